// The usage-data queue and the desktop notifications as this version of the launcher has
// them: not yet. `App` needs an implementation of each of their links (links.hpp) and refuses
// to be assembled without, so start-up hands in these, which do nothing and say so where a
// caller can tell:
//   - no usage event is kept and nothing is sent, saved or flushed;
//   - no desktop notification is shown;
//   - the consent sync fails with a `Config` error, "non disponibile in questa versione",
//     rather than claim a success nobody made. Its callers go on, as they do after any failed sync.
// Each part replaces its stand-in with the real thing as it lands. All of them are stateless
// and safe from any thread.
//
// A launch meets two more of them: the cloud-save check before it has nothing to do (no saves
// are kept in the cloud yet, so a game always starts on the saves this computer has), and the
// session ticket the API issues is not kept (with no delivery of progress there is nothing to
// deliver under it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

inline constexpr std::string_view kNotInThisVersion = "non disponibile in questa versione";

class NoTelemetry final : public TelemetryLink {
  public:
    void record_event(App& app, std::string_view name, std::optional<std::string> product,
                      std::optional<std::string> build_version, std::string properties) override;
    core::Result<void> sync_consent(App& app) override;
    void send_hardware_report(App& app) override;
    void flush_telemetry(App& app) override;
    void save_telemetry(App& app) override;
};

class NoNotifications final : public NotificationLink {
  public:
    void notify(App& app, Desktop& desktop, const Notification& notification,
                std::string_view slug) override;
};

class NoCloudSaves final : public SavesLink {
  public:
    SavesCheck check_saves_before_launch(App& app, std::string_view slug) override;
};

}  // namespace vestrilo::app
