#include "vestrilo/app/job_runner.hpp"

#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <vestrilo/base/json_writer.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/base/time.hpp>
#include <vestrilo/core/updater.hpp>

#include "vestrilo/app/guarded.hpp"
#include "vestrilo/app/helpers.hpp"
#include "vestrilo/app/job_progress.hpp"

namespace vestrilo::app {

namespace log = base::log;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_lib";
constexpr double kBytesPerMb = 1'000'000.0;
constexpr std::uint64_t kWholeMb = 1'000'000;
// The context of a failure the install threw rather than returned.
constexpr std::string_view kInstallContext = "installazione";

double one_decimal(double value) {
    return std::round(value * 10.0) / 10.0;
}

void begin_properties(base::json::Writer& json, std::string_view result) {
    json.begin_object();
    json.key("result");
    json.string(result);
}

void seconds_and_from(base::json::Writer& json, double seconds,
                      const std::optional<std::string>& from) {
    json.key("seconds");
    json.floating(std::round(seconds));
    json.key("from");
    if (from) {
        json.string(*from);
    } else {
        json.null();
    }
}

// What the runner reads of the state and the releases before the install.
struct Before {
    std::optional<std::string> installed;
    std::optional<core::Known> threshold;
    std::optional<core::VerifiedBuild> cached;
};

Before read_before(App& app, std::string_view slug) {
    Before before;
    app.state.with([&](const core::State& state) {
        if (const auto game = state.games.find(std::string(slug)); game != state.games.end()) {
            before.installed = game->second.version;
        }
    });
    app.state.with([&](const core::State& state) {
        if (const auto known = state.known.find(std::string(slug)); known != state.known.end()) {
            before.threshold = known->second;
        }
    });
    app.latest_releases.with([&](const core::LatestReleases& releases) {
        if (const auto* release = core::find_slug(releases, slug); release && release->build) {
            before.cached = release->build;
        }
    });
    return before;
}

// The job's turn in line (job_line.hpp), then the gate, both racing the job's token. The place
// is left as soon as the gate is held or the wait given up, so the next job may ask.
std::optional<base::runtime::GatePermit> take_gate(base::runtime::Gate& gate,
                                                   const JobStart& start) {
    if (start.place && !start.place->wait_turn(start.cancel)) {
        start.place->leave();
        return std::nullopt;
    }
    auto permit = gate.acquire(start.cancel);
    if (start.place) start.place->leave();
    if (!permit) return std::nullopt;
    return std::move(*permit);
}

core::JobContext job_context(App& app, Desktop& desktop, const JobStart& start) {
    // The callbacks keep their own shares: the downloads may call them from their threads.
    auto shared_app = app.shared_from_this();
    core::JobContext context;
    context.api = &app.api;
    context.http = app.http;
    context.tokens = [session = app.session] {
        return session->valid_access_token();
    };
    context.progress = progress_reporter(shared_app, desktop.shared_from_this(), start.slug);
    context.cancel = start.cancel;
    context.is_running = running_check(shared_app, start.slug);
    return context;
}

void record_success(App& app, Desktop& desktop, const JobStart& start, const Before& before,
                    const core::LatestInstalled& done, double seconds) {
    const core::InstallOutcome& outcome = done.outcome;
    const std::string installed_at = base::time::now_rfc3339(*app.links.clock);
    update_state(app, [&](core::State& state) {
        state.known[start.slug] = done.known;
        state.games[start.slug] =
            core::GameRecord{start.folder, outcome.version, outcome.files_bytes, installed_at};
    });
    // A job that reinstalled the version already there has nothing new to announce.
    if (before.installed != outcome.version) {
        app.links.notices->notify(
            app, desktop,
            Installed{game_title(app, start.slug), outcome.version, before.installed.has_value()},
            start.slug);
    }
    app.links.telemetry->record_event(app, before.installed ? kUpdateEvent : kInstallEvent,
                                      start.slug, outcome.version,
                                      success_properties(outcome, seconds));
}

void record_failure(App& app, const JobStart& start, const Before& before, core::Error&& error,
                    double seconds) {
    log::warn(kTarget, kInstallFailed,
              {log::field("slug", start.slug), log::field("error", core::error_text(error))});
    if (!error.is<core::errors::Running>()) {
        app.links.telemetry->record_event(
            app, before.installed ? kUpdateEvent : kInstallEvent, start.slug, std::nullopt,
            failure_properties(core::error_code(error), seconds, before.installed));
    }
    auto shown = core::command_error_from(std::move(error));
    app.job_errors.with(
        [&](core::JobErrors& errors) { errors.insert_or_assign(start.slug, std::move(shown)); });
}

}  // namespace

double job_seconds(std::chrono::steady_clock::time_point start,
                   std::chrono::steady_clock::time_point now) {
    constexpr double kShortest = 0.001;
    if (now < start) return kShortest;
    const double seconds = std::chrono::duration<double>(now - start).count();
    return seconds < kShortest ? kShortest : seconds;
}

std::string success_properties(const core::InstallOutcome& outcome, double seconds) {
    const double fetched_mb = static_cast<double>(outcome.fetched_bytes) / kBytesPerMb;
    std::string out;
    base::json::Writer json(out);
    begin_properties(json, "ok");
    seconds_and_from(json, seconds, outcome.from);
    json.key("mb");
    json.floating(one_decimal(fetched_mb));
    json.key("mbps");
    json.floating(one_decimal(fetched_mb * 8.0 / seconds));
    json.key("net_mb");
    json.unsigned_integer(outcome.net_bytes / kWholeMb);
    json.key("files_mb");
    json.unsigned_integer(outcome.files_bytes / kWholeMb);
    json.end_object();
    return out;
}

std::string failure_properties(std::string_view code, double seconds,
                               const std::optional<std::string>& installed) {
    std::string out;
    base::json::Writer json(out);
    begin_properties(json, "error");
    json.key("code");
    json.string(code);
    seconds_and_from(json, seconds, installed);
    json.end_object();
    return out;
}

namespace {

// The install, with anything but a poisoned lock that it throws made a failure of the job like
// any other. Left to end the task, it would leave the product's handle behind: the game shown
// "queued" for the rest of the run, and an uninstall waiting for a job that never ends.
core::Result<core::LatestInstalled> install_caught(const core::JobContext& context, App& app,
                                                   const JobStart& start, const Before& before,
                                                   base::runtime::BlockingPool& blocking) {
    try {
        return core::install_latest(context, app.config, start.folder, start.slug, before.threshold,
                                    before.cached, blocking, *app.links.machine);
    } catch (const LockFailure&) {
        throw;
    } catch (const std::exception& failure) {
        return core::fail(
            core::Error::io(std::string(kInstallContext),
                            core::IoFailure::custom(std::errc::io_error, failure.what())));
    }
}

}  // namespace

void run_job(App& app, Desktop& desktop, const JobStart& start,
             base::runtime::BlockingPool& blocking) {
    // From a clone of the gate's handle: the permit must not outlive the gate it returns to.
    const std::shared_ptr<base::runtime::Gate> gate = app.jobs_gate;
    auto permit = take_gate(*gate, start);
    if (!permit) {
        cleanup_cancelled_job(app, desktop, start.slug, start.folder);
        return;
    }

    const auto started = app.links.clock->monotonic_now();
    const Before before = read_before(app, start.slug);
    const core::JobContext context = job_context(app, desktop, start);
    auto result = install_caught(context, app, start, before, blocking);

    if (!result && result.error().is<core::errors::Cancelled>()) {
        cleanup_cancelled_job(app, desktop, start.slug, start.folder);
        app.links.telemetry->flush_telemetry(app);
        return;
    }

    app.jobs.with([&](core::JobsMap& jobs) {
        if (const auto found = jobs.find(start.slug); found != jobs.end()) jobs.erase(found);
    });
    const bool keep_entry = !result && is_transient_code(core::error_code(result.error()));
    update_state(app, [&](core::State& state) {
        if (keep_entry) return;
        std::erase_if(state.queue,
                      [&](const core::QueueEntry& entry) { return entry.slug == start.slug; });
    });

    const double seconds = job_seconds(started, app.links.clock->monotonic_now());
    if (result) {
        record_success(app, desktop, start, before, *result, seconds);
    } else {
        record_failure(app, start, before, std::move(result.error()), seconds);
    }
    emit_overview(app, desktop);
    app.links.telemetry->flush_telemetry(app);
}

JobRunner job_runner(base::runtime::BlockingPool& blocking) {
    return [&blocking](App& app, Desktop& desktop, const JobStart& start) {
        run_job(app, desktop, start, blocking);
    };
}

}  // namespace vestrilo::app
