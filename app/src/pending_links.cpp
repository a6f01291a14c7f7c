#include "vestrilo/app/pending_links.hpp"

namespace vestrilo::app {

void NoTelemetry::record_event(App& /*app*/, std::string_view /*name*/,
                               std::optional<std::string> /*product*/,
                               std::optional<std::string> /*build_version*/,
                               std::string /*properties*/) {}

core::Result<void> NoTelemetry::sync_consent(App& /*app*/) {
    return core::fail(core::Error::config(std::string(kNotInThisVersion)));
}

void NoTelemetry::send_hardware_report(App& /*app*/) {}

void NoTelemetry::flush_telemetry(App& /*app*/) {}

void NoTelemetry::save_telemetry(App& /*app*/) {}

void NoNotifications::notify(App& /*app*/, Desktop& /*desktop*/,
                             const Notification& /*notification*/, std::string_view /*slug*/) {}

SavesCheck NoCloudSaves::check_saves_before_launch(App& /*app*/, std::string_view /*slug*/) {
    return SavesGoOn{};
}

}  // namespace vestrilo::app
