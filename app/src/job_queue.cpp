#include "vestrilo/app/job_queue.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/runtime_task.hpp>
#include <vestrilo/core/game_folder.hpp>

#include "vestrilo/app/auto_updates.hpp"
#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace log = base::log;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_lib";
constexpr std::string_view kCleanupFailed = "pulizia dopo l'annullamento";
constexpr std::string_view kTransientCodes[] = {"server", "offline", "running", "unauthorized",
                                                "too_many_requests"};

// The product's first queue entry, which is the one every change of a single entry touches.
core::QueueEntry* first_entry(core::State& state, std::string_view slug) {
    const auto found =
        std::find_if(state.queue.begin(), state.queue.end(),
                     [&](const core::QueueEntry& entry) { return entry.slug == slug; });
    return found == state.queue.end() ? nullptr : &*found;
}

void remove_entries(core::State& state, std::string_view slug) {
    std::erase_if(state.queue, [&](const core::QueueEntry& entry) { return entry.slug == slug; });
}

// Counts the runner out when its task ends, however it ends (an exception escaping the runner
// is caught and logged by the task's thread, after this has run).
class RunnerExit {
  public:
    RunnerExit(App& app, std::string slug) : app_(app), slug_(std::move(slug)) {}
    RunnerExit(const RunnerExit&) = delete;
    RunnerExit& operator=(const RunnerExit&) = delete;
    ~RunnerExit() { app_.job_runners.leave(slug_); }

  private:
    App& app_;
    std::string slug_;
};

}  // namespace

void clear_job_error(App& app, std::string_view slug) {
    app.job_errors.with([&](core::JobErrors& errors) {
        if (const auto found = errors.find(slug); found != errors.end()) errors.erase(found);
    });
}

void wait_job_ended(App& app, std::string_view slug) {
    app.job_runners.wait_until_none(slug);
}

bool is_transient_code(std::string_view code) noexcept {
    return std::find(std::begin(kTransientCodes), std::end(kTransientCodes), code) !=
           std::end(kTransientCodes);
}

tl::expected<void, core::CommandError> enqueue_job(App& app, Desktop& desktop,
                                                   std::string_view slug, const JobRunner& runner) {
    if (auto signed_in = require_signed_in(app); !signed_in) return signed_in;
    auto folder = game_dir(app, slug);
    if (!folder) return tl::unexpected(core::command_error_from(std::move(folder.error())));

    base::runtime::CancelSource source;
    JobStart start{std::string(slug), std::move(*folder), source.token(), nullptr};
    // The test and the insertion under one hold, so two concurrent calls start one runner.
    const bool inserted = app.jobs.with([&](core::JobsMap& jobs) {
        if (jobs.contains(slug)) return false;
        core::JobHandle handle;
        handle.cancel = std::move(source);
        jobs.emplace(std::string(slug), std::move(handle));
        app.job_runners.enter(slug);
        return true;
    });
    if (!inserted) return {};

    update_state(app, [&](core::State& state) {
        if (core::QueueEntry* entry = first_entry(state, slug)) {
            entry->paused = false;
        } else {
            state.queue.push_back({std::string(slug), false, 0, false});
        }
    });
    clear_job_error(app, slug);
    emit_overview(app, desktop);

    const bool started =
        base::runtime::spawn_task("vl-job", [&app, &desktop, runner, start = std::move(start)] {
            const RunnerExit counted_out(app, start.slug);
            runner(app, desktop, start);
        });
    if (!started) {
        app.job_runners.leave(slug);
        // A handle without a runner would hold the product as "queued" for the rest of the run;
        // the entry stays for the next resume of the queue.
        app.jobs.with([&](core::JobsMap& jobs) {
            if (const auto found = jobs.find(slug); found != jobs.end()) jobs.erase(found);
        });
        emit_overview(app, desktop);
        return tl::unexpected(
            core::command_error_from(core::Error::io_errno("avvio del lavoro", EAGAIN)));
    }
    return {};
}

tl::expected<void, core::CommandError> stop_job(App& app, EventSink& events, std::string_view slug,
                                                bool cancel) {
    const bool had_runner = app.jobs.with([&](core::JobsMap& jobs) {
        const auto found = jobs.find(slug);
        if (found == jobs.end()) return false;
        // Recorded before the token fires, so the runner's cleanup reads it.
        found->second.stop = cancel ? core::StopRequest::cancel : core::StopRequest::pause;
        found->second.cancel.cancel();
        return true;
    });
    if (had_runner) return {};

    auto folder = game_dir(app, slug);
    if (!folder) return tl::unexpected(core::command_error_from(std::move(folder.error())));
    app.state.with([&](core::State& state) {
        if (cancel) {
            remove_entries(state, slug);
        } else if (core::QueueEntry* entry = first_entry(state, slug)) {
            entry->paused = true;
        }
    });
    if (cancel) {
        if (auto discarded = core::discard_staging(*folder); !discarded) {
            return tl::unexpected(core::command_error_from(std::move(discarded.error())));
        }
        clear_job_error(app, slug);
    }
    persist_state(app);
    emit_overview(app, events);
    return {};
}

void set_queue_auto(App& app, std::string_view slug, bool automatic) {
    const bool changed = app.state.with([&](core::State& state) {
        core::QueueEntry* entry = first_entry(state, slug);
        if (entry == nullptr || entry->automatic == automatic) return false;
        entry->automatic = automatic;
        return true;
    });
    if (changed) persist_state(app);
}

void cleanup_cancelled_job(App& app, EventSink& events, std::string_view slug,
                           const std::filesystem::path& folder) {
    std::optional<core::JobHandle> removed = app.jobs.with([&](core::JobsMap& jobs) {
        std::optional<core::JobHandle> handle;
        if (const auto found = jobs.find(slug); found != jobs.end()) {
            handle = std::move(found->second);
            jobs.erase(found);
        }
        return handle;
    });
    const bool cancel = removed && removed->stop == core::StopRequest::cancel;

    app.state.with([&](core::State& state) {
        if (cancel) {
            remove_entries(state, slug);
            return;
        }
        core::QueueEntry* entry = first_entry(state, slug);
        if (entry == nullptr) return;
        entry->paused = true;
        // The byte total lets the overview show the paused download's share before it resumes.
        if (removed && removed->progress.phase == core::JobPhase::downloading &&
            removed->progress.total != 0) {
            entry->total = removed->progress.total;
        }
    });
    if (cancel) {
        if (auto discarded = core::discard_staging(folder); !discarded) {
            log::warn(kTarget, kCleanupFailed,
                      {log::field("slug", slug),
                       log::field("error", core::error_text(discarded.error()))});
        }
    }
    persist_state(app);
    emit_overview(app, events);
}

std::vector<std::string> resumable_queue_entries(const std::vector<core::QueueEntry>& queue,
                                                 const core::JobsMap& jobs,
                                                 const core::JobErrors& job_errors, bool allowed,
                                                 core::RunningGames& running_games) {
    std::vector<std::string> slugs;
    for (const auto& entry : queue) {
        if (entry.paused) continue;
        if (jobs.contains(entry.slug)) continue;
        if (entry.automatic && !allowed) continue;
        if (const auto* error = core::find_slug(job_errors, entry.slug);
            error != nullptr && !is_transient_code(error->code)) {
            continue;
        }
        if (running_games.is_running(entry.slug)) continue;
        slugs.push_back(entry.slug);
    }
    return slugs;
}

std::vector<std::string> resumable_now(App& app) {
    const bool allowed = auto_update_allowed_now(app);
    const auto state = app.state.lock();
    const auto jobs = app.jobs.lock();
    const auto job_errors = app.job_errors.lock();
    return resumable_queue_entries(state->queue, *jobs, *job_errors, allowed, app.running_games);
}

void resume_queue(App& app, Desktop& desktop, const JobRunner& runner) {
    for (const auto& slug : resumable_now(app))
        (void)enqueue_job(app, desktop, slug, runner);
}

namespace {

// The runner as a job's task is to run it: holding a share of `App` and of the shell handle
// for as long as the task lives, since the task outlives the call that queued the job and the
// caller's share with it. The shares are taken here, while the caller still holds its own;
// none when either is not held by a `shared_ptr` at all.
// With it, the job's place in `line`, taken now: a job that is not started after all drops
// its place with the runner and leaves the line at once.
std::optional<JobRunner> sharing(App& app, Desktop& desktop, const JobRunner& runner,
                                 JobLine& line) {
    auto app_share = app.weak_from_this().lock();
    auto desktop_share = desktop.weak_from_this().lock();
    if (!app_share || !desktop_share) return std::nullopt;
    return JobRunner(
        [app_share = std::move(app_share), desktop_share = std::move(desktop_share), runner,
         place = line.join()](App& /*borrowed*/, Desktop& /*borrowed*/, const JobStart& start) {
            JobStart placed = start;
            placed.place = place;
            runner(*app_share, *desktop_share, placed);
        });
}

core::CommandError unshared() {
    return core::command_error_from(
        core::Error::config("lavoro non avviabile: applicazione non condivisa"));
}

}  // namespace

tl::expected<void, core::CommandError> JobQueue::stop_job(App& app, EventSink& events,
                                                          std::string_view slug, bool cancel) {
    return app::stop_job(app, events, slug, cancel);
}

tl::expected<void, core::CommandError> JobQueue::enqueue_job(App& app, Desktop& desktop,
                                                             std::string_view slug) {
    const auto runner = sharing(app, desktop, runner_, line_);
    if (!runner) return tl::unexpected(unshared());
    return app::enqueue_job(app, desktop, slug, *runner);
}

void JobQueue::set_queue_auto(App& app, std::string_view slug, bool automatic) {
    app::set_queue_auto(app, slug, automatic);
}

void JobQueue::resume_queue(App& app, Desktop& desktop) {
    // One enqueue_job each, so that every restarted job takes its own place in line, in queue
    // order. A refusal (no shares, signed out) leaves the entry for the next call.
    for (const auto& slug : resumable_now(app))
        (void)enqueue_job(app, desktop, slug);
}

void JobQueue::schedule_auto_updates(App& app, Desktop& desktop) {
    app::schedule_auto_updates(app, desktop);
}

}  // namespace vestrilo::app
