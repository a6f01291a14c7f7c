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

void NoPendingProgress::upload_progress(App& /*app*/) {}

void NoNotifications::notify(App& /*app*/, Desktop& /*desktop*/,
                             const Notification& /*notification*/, std::string_view /*slug*/) {}

}  // namespace vestrilo::app
