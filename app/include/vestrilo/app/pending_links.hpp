// The desktop notifications as this version of the launcher has them: not yet. `App` needs an
// implementation of each of its links (links.hpp) and refuses to be assembled without, so
// start-up hands in these, which do nothing and say so where a caller can tell:
//   - no desktop notification is shown.
// Each part replaces its stand-in with the real thing as it lands. All of them are stateless
// and safe from any thread.
//
// A launch meets one more: the cloud-save check before it has nothing to do (no saves are kept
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

class NoNotifications final : public NotificationLink {
  public:
    void notify(App& app, Desktop& desktop, const Notification& notification,
                std::string_view slug) override;
};

class NoCloudSaves final : public SavesLink {
  public:
    SavesCheck check_saves_before_launch(App& app, std::string_view slug) override;
    void upload_saves_after_session(App& app, std::string_view slug,
                                    std::optional<std::string> installed_version) override;
};

}  // namespace vestrilo::app
