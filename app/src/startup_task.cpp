#include "vestrilo/app/startup_task.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <exception>
#include <future>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <vestrilo/base/json_writer.hpp>
#include <vestrilo/base/log.hpp>

#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace log = base::log;
namespace runtime = base::runtime;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_lib::startup_task";

class SystemWaiter final : public Waiter {
  public:
    bool wait(milliseconds duration, runtime::Notify& wakeup,
              const runtime::CancelToken& stop) override {
        return wakeup.wait_for(duration, stop) == runtime::WaitStatus::ready;
    }
};

// One restore on a worker: the outcome, and the notification that it is there. Shared with
// the worker, which may still be signalling when the task has moved on.
struct RestoreRun {
    std::promise<RestoreOutcome> outcome;
    runtime::Notify done;
};

std::future<RestoreOutcome> start_restore(const std::shared_ptr<App>& app,
                                          const std::shared_ptr<RestoreRun>& run,
                                          runtime::Runtime& rt) {
    auto result = run->outcome.get_future();
    auto body = [app, run] {
        try {
            run->outcome.set_value(app->session->restore_session());
        } catch (...) {
            run->outcome.set_exception(std::current_exception());
        }
        run->done.notify_one();
    };
    if (!rt.workers().spawn(body)) body();
    return result;
}

// The restore, raced against the deadline when a refresh token is stored. A deadline that
// comes first shows "offline" at once; the outcome is still waited for.
RestoreOutcome restore_with_deadline(const std::shared_ptr<App>& app, Desktop& desktop,
                                     runtime::Runtime& rt, Waiter& waiter,
                                     const runtime::CancelToken& stop) {
    const auto& clock = *app->links.clock;
    const auto stored = app->session->stored_refresh_token();
    const bool armed = stored.has_value() && stored->has_value();
    const auto deadline = clock.monotonic_now() + kRestoreDeadline;

    const auto run = std::make_shared<RestoreRun>();
    auto outcome = start_restore(app, run, rt);
    if (armed) {
        const auto left =
            std::max(std::chrono::ceil<milliseconds>(deadline - clock.monotonic_now()),
                     milliseconds::zero());
        if (!waiter.wait(left, run->done, stop)) {
            constexpr std::array kChecking{core::SignInState::checking};
            (void)set_sign_in(*app, core::SignInState::offline, std::nullopt, kChecking);
            emit_overview(*app, desktop);
        }
    }
    return outcome.get();
}

// The states a restore's outcome may replace: its own "checking", and the "offline" its deadline
// showed. Anything else was settled while it ran (a sign-out, a sign-in through the browser)
// and is the user's later word; the restore must not bring an account back over it.
constexpr std::array kStarting{core::SignInState::checking, core::SignInState::offline};

// The restore's outcome as a sign-in. True when a session was restored and shown.
bool settle_sign_in(App& app, Desktop& desktop, RestoreOutcome outcome) {
    if (auto* restored = std::get_if<RestoredSession>(&outcome)) {
        if (!set_sign_in(app, core::SignInState::online, std::move(restored->claims), kStarting)) {
            return false;
        }
        app.online.store(true);
        return true;
    }
    if (std::holds_alternative<RestoreFailed>(outcome)) {
        (void)set_sign_in(app, core::SignInState::offline, std::nullopt, kStarting);
        return false;
    }
    const bool cached = app.state.with([](const core::State& s) { return s.account.has_value(); });
    if (cached) {
        (void)reset_account_data(app, desktop, true, kStarting);
        return false;
    }
    // Read and replaced in one section, so a sign-in finished meanwhile is not overwritten.
    const bool replaced = app.sign_in.with([](core::SignIn& sign_in) {
        if (sign_in.state != core::SignInState::checking &&
            sign_in.state != core::SignInState::signed_out) {
            return false;
        }
        sign_in = {core::SignInState::signed_out, std::nullopt, std::nullopt, false};
        return true;
    });
    if (!replaced) (void)reset_account_data(app, desktop, true, kStarting);
    return false;
}

bool telemetry_file_missing(const App& app) {
    struct stat info {};
    return ::stat(app.paths.telemetry_file.c_str(), &info) != 0;
}

std::string launch_properties(bool first_run, std::string_view platform, bool signed_in) {
    std::string out;
    base::json::Writer json(out);
    json.begin_object();
    json.key("first_run");
    json.boolean(first_run);
    json.key("platform");
    json.string(platform);
    json.key("signed_in");
    json.boolean(signed_in);
    json.end_object();
    return out;
}

// Everything before the loop: the sign-in, the launch event, the consent, the queue.
void start(const std::shared_ptr<App>& app, Desktop& desktop, runtime::Runtime& rt, Waiter& waiter,
           const runtime::CancelToken& stop) {
    const bool signed_in =
        settle_sign_in(*app, desktop, restore_with_deadline(app, desktop, rt, waiter, stop));
    emit_overview(*app, desktop);
    const bool first_run = telemetry_file_missing(*app);
    app->links.telemetry->record_event(
        *app, "launcher.start", std::nullopt, std::nullopt,
        launch_properties(first_run, app->config.platform, signed_in));
    (void)app->links.telemetry->sync_consent(*app);
    app->links.jobs->resume_queue(*app, desktop);
}

void log_escape(std::string_view stage, const std::exception& failure) {
    log::warn(kTarget, "passo dell'avvio non riuscito",
              {log::field("fase", stage), log::field("error", failure.what())});
}

}  // namespace

Waiter& system_waiter() {
    static SystemWaiter waiter;
    return waiter;
}

seconds next_wait(std::optional<seconds> previous, bool online) {
    if (online) return kOnlineSyncWait;
    if (!previous || *previous > kLongestOfflineWait) return kFirstOfflineWait;
    return std::clamp(*previous * 2, kFirstOfflineWait, kLongestOfflineWait);
}

void run_startup_task(const std::shared_ptr<App>& app, const std::shared_ptr<Desktop>& desktop,
                      runtime::Runtime& rt, Waiter& waiter, const runtime::CancelToken& stop) {
    try {
        start(app, *desktop, rt, waiter, stop);
    } catch (const std::exception& failure) {
        log_escape("avvio", failure);
    }
    std::optional<seconds> previous;
    while (!stop.is_cancelled()) {
        try {
            app->links.library->sync_library(*app, *desktop);
            app->links.jobs->schedule_auto_updates(*app, *desktop);
        } catch (const std::exception& failure) {
            log_escape("sincronizzazione", failure);
        }
        // A wait cut short by `sync_wakeup` still counts as taken (see the header).
        previous = next_wait(previous, app->online.load());
        (void)waiter.wait(*previous, app->sync_wakeup, stop);
    }
}

void startup_task(std::shared_ptr<App> app, std::shared_ptr<Desktop> desktop,
                  runtime::Runtime& rt) {
    run_startup_task(app, desktop, rt, system_waiter(), runtime::CancelToken());
}

}  // namespace vestrilo::app
