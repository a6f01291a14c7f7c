#include "vestrilo/app/pending_links.hpp"

#include "vestrilo/app/auto_updates.hpp"

namespace vestrilo::app {

tl::expected<void, core::CommandError> NoJobQueue::stop_job(App& /*app*/, EventSink& /*events*/,
                                                            std::string_view /*slug*/,
                                                            bool /*cancel*/) {
    return {};
}

tl::expected<void, core::CommandError> NoJobQueue::enqueue_job(App& /*app*/, Desktop& /*desktop*/,
                                                               std::string_view /*slug*/) {
    return tl::unexpected(
        core::command_error_from(core::Error::config(std::string(kNotInThisVersion))));
}

void NoJobQueue::set_queue_auto(App& /*app*/, std::string_view /*slug*/, bool /*automatic*/) {}

void NoJobQueue::resume_queue(App& /*app*/, Desktop& /*desktop*/) {}

void NoJobQueue::schedule_auto_updates(App& app, Desktop& desktop) {
    app::schedule_auto_updates(app, desktop);
}

void NoTelemetry::record_event(App& /*app*/, std::string_view /*name*/,
                               std::optional<std::string> /*product*/, std::string /*properties*/) {
}

core::Result<void> NoTelemetry::sync_consent(App& /*app*/) {
    return core::fail(core::Error::config(std::string(kNotInThisVersion)));
}

void NoTelemetry::send_hardware_report(App& /*app*/) {}

void NoTelemetry::flush_telemetry(App& /*app*/) {}

void NoTelemetry::save_telemetry(App& /*app*/) {}

void NoNotifications::notify(App& /*app*/, Desktop& /*desktop*/,
                             const Notification& /*notification*/, std::string_view /*slug*/) {}

}  // namespace vestrilo::app
