// The desktop notifications as this version of the launcher has them: not yet. `App` needs an
// implementation of each of its links (links.hpp) and refuses to be assembled without, so
// start-up hands in these, which do nothing and say so where a caller can tell:
//   - no desktop notification is shown.
// Each part replaces its stand-in with the real thing as it lands. All of them are stateless
// and safe from any thread.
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

}  // namespace vestrilo::app
