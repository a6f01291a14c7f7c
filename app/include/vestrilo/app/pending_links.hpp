// The links this version of the launcher does not have yet. `App` needs an implementation of
// each of its links (links.hpp) and refuses to be assembled without, so start-up hands in
// these, which do nothing. Each part replaces its stand-in with the real thing as it lands. All
// of them are stateless and safe from any thread.
//
// A launch meets one: the cloud-save check before it has nothing to do (no saves are kept
// in the cloud yet, so a game always starts on the saves this computer has), and nothing is
// sent after a session.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

inline constexpr std::string_view kNotInThisVersion = "non disponibile in questa versione";

class NoCloudSaves final : public SavesLink {
  public:
    SavesCheck check_saves_before_launch(App& app, std::string_view slug) override;
    void upload_saves_after_session(App& app, std::string_view slug,
                                    std::optional<std::string> installed_version) override;
};

}  // namespace vestrilo::app
