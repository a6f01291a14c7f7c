#include "vestrilo/app/pending_links.hpp"

namespace vestrilo::app {

tl::expected<void, core::CommandError> NoJobQueue::stop_job(App& /*app*/, EventSink& /*events*/,
                                                            std::string_view /*slug*/,
                                                            bool /*cancel*/) {
    return {};
}

void NoJobQueue::resume_queue(App& /*app*/, Desktop& /*desktop*/) {}

void NoJobQueue::schedule_auto_updates(App& /*app*/, Desktop& /*desktop*/) {}

void NoTelemetry::record_event(App& /*app*/, std::string_view /*name*/,
                               std::optional<std::string> /*product*/, std::string /*properties*/) {
}

core::Result<void> NoTelemetry::sync_consent(App& /*app*/) {
    return core::fail(core::Error::config(std::string(kNotInThisVersion)));
}

void NoTelemetry::send_hardware_report(App& /*app*/) {}

void NoTelemetry::flush_telemetry(App& /*app*/) {}

void NoTelemetry::save_telemetry(App& /*app*/) {}

void NoPendingProgress::upload_progress(App& /*app*/) {}

core::Result<void> NoLibrarySync::sync_library(App& /*app*/, Desktop& /*desktop*/) {
    return core::fail(core::Error::config(std::string(kNotInThisVersion)));
}

}  // namespace vestrilo::app
