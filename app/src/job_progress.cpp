/*
 * Stores a running job's latest progress in its table entry and passes it on as progress events at
 * a limited rate. The entry is updated on each report, while events are thinned out and sent one
 * at a time.
 */
#include "vestrilo/app/job_progress.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include <vestrilo/base/json_writer.hpp>

namespace vestrilo::app {

namespace {

constexpr auto kEmitEvery = std::chrono::milliseconds(200);

class ProgressReporter {
  public:
    // Starting one second in the past lets the first report through the 200 ms limit.
    ProgressReporter(std::shared_ptr<App> app, std::shared_ptr<EventSink> events, std::string slug)
        : app_(std::move(app)),
          events_(std::move(events)),
          slug_(std::move(slug)),
          last_emit_(app_->links.clock->monotonic_now() - std::chrono::seconds(1)) {}

    void report(const core::JobProgress& progress) {
        {
            // The inner block ends this hold before the event is sent. A job no longer in the
            // table is skipped, but its event may still go out.
            const auto jobs = app_->jobs.lock();
            if (const auto found = jobs->find(slug_); found != jobs->end()) {
                found->second.progress = progress;
            }
        }
        const std::lock_guard hold(emission_);
        const auto now = app_->links.clock->monotonic_now();
        const auto elapsed = now > last_emit_ ? now - last_emit_ : decltype(now - last_emit_){};
        // Within 200 ms only a report with done equal to total passes: 40 of 100 is dropped, 100
        // of 100 is sent.
        if (elapsed < kEmitEvery && progress.done != progress.total) return;
        last_emit_ = now;
        events_->emit("progress", progress_payload(slug_, progress));
    }

  private:
    std::shared_ptr<App> app_;
    std::shared_ptr<EventSink> events_;
    std::string slug_;
    std::mutex emission_;
    std::chrono::steady_clock::time_point last_emit_;
};

}  // namespace

std::string progress_payload(std::string_view slug, const core::JobProgress& progress) {
    std::string out;
    base::json::Writer writer(out);
    writer.begin_object();
    writer.key("done");
    writer.unsigned_integer(progress.done);
    writer.key("phase");
    writer.string(core::job_phase_text(progress.phase));
    writer.key("slug");
    writer.string(slug);
    writer.key("total");
    writer.unsigned_integer(progress.total);
    writer.end_object();
    return out;
}

std::function<void(const core::JobProgress&)> progress_reporter(std::shared_ptr<App> app,
                                                                std::shared_ptr<EventSink> events,
                                                                std::string slug) {
    // std::function needs a copyable target and the mutex is not, so copies share one reporter and
    // with it one limit.
    auto reporter =
        std::make_shared<ProgressReporter>(std::move(app), std::move(events), std::move(slug));
    return [reporter](const core::JobProgress& progress) {
        reporter->report(progress);
    };
}

std::function<bool()> running_check(std::shared_ptr<App> app, std::string slug) {
    return [app = std::move(app), slug = std::move(slug)] {
        return app->running_games.is_running(slug);
    };
}

}  // namespace vestrilo::app
