// `App`: the one application record of a run.
//
// Start-up assembles it once (`make_app`), after every local file has been read, and from then
// on it is shared by `std::shared_ptr` between the shell, the setup hook, every command and
// every background task. It is never replaced, never rebuilt and never torn down in an orderly
// way: the process ends with the shell's event loop while tasks may still hold it, which is
// why everything a task touches is owned by `App` or by the task.
//
// Everything the launcher keeps in memory between two commands lives here, each mutable part
// behind its own lock (`Guarded`, guarded.hpp). Users reach the fields directly; `App` has no
// operations of its own. The shared helpers (helpers.hpp) and `build_overview`
// (build_overview.hpp) are the operations every command and task uses on it.
//
// Fields that never change after assembly (`config`, `http`, `api`, `paths`, `jobs_gate`,
// `links`) are read without a lock. `session` keeps its own locks. `online` is an atomic flag.
// `sync_wakeup` is a one-permit notification: given while the start-up task is not waiting, it
// ends that task's next wait at once.
//
// Lock kinds. The blocking locks (`state`, `jobs`, `latest_releases`, `job_errors`, `sign_in`,
// `hardware`, `launcher_update`, each part of `social`, `notification_prefs`, `news`,
// `save_alerts`, and the registry inside `running_games`) are held only for short sections
// that never wait: no network, no sleep, never across another operation's wait. `telemetry`
// and `pending` are the exception: their holders (the telemetry upload, the progress delivery)
// keep them across network calls and file writes, on worker threads only, never on the main
// thread. `jobs_gate`'s single permit is held by the job runner for a whole job. A product's
// guard in `save_guards` is held across the cloud-save work on that game and is taken before
// any other lock (save_guards.hpp).
//
// Lock order. When several blocking locks are held at once they are taken in this order:
//     state, jobs, latest_releases, job_errors,
//     then running_games or save_alerts (one lookup or change each, never both at once),
//     then sign_in, launcher_update, news.
// The download limiter's own lock may be taken while `state` is held, the install-status
// cache's (core/game_folder_status.hpp) while the overview holds `state`, `jobs`,
// `latest_releases` and `job_errors`, and the runner count's (job_runners.hpp) while the job
// queue holds `jobs`; all three are innermost and never held across a wait. The kept overview
// texts' lock (`overview_texts`) is taken alone, never waited for. The one
// operation that goes the other way is `mark_news_read`, which holds `news` while it takes
// `state`; no code holds `state` while it takes `news` (`build_overview` releases its four
// locks before it takes `news`), so the two orders cannot meet. Every other lock is taken
// alone. A thread that asks again for a lock it holds, or any thread that meets a poisoned
// one, fails the operation with `LockFailure` ("lock") instead of deadlocking or using a
// half-changed value.
//
// `persist_state` takes the state lock itself to save: change the state through
// `update_state` (helpers.hpp), or release the lock before calling it.
//
// In memory only: `jobs`, `latest_releases`, `job_errors`, `hardware`, `launcher_update`,
// `social`, `notification_prefs`, `news`, `save_alerts` and `online` begin every run empty,
// none or false, whatever the previous run held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/runtime_gate.hpp>
#include <vestrilo/base/runtime_notify.hpp>
#include <vestrilo/base/time.hpp>
#include <vestrilo/core/api.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/core/game_folder.hpp>
#include <vestrilo/core/http.hpp>
#include <vestrilo/core/jobs.hpp>
#include <vestrilo/core/news.hpp>
#include <vestrilo/core/overview.hpp>
#include <vestrilo/core/running_games.hpp>
#include <vestrilo/core/state.hpp>

#include "vestrilo/app/guarded.hpp"
#include "vestrilo/app/job_runners.hpp"
#include "vestrilo/app/links.hpp"
#include "vestrilo/app/paths.hpp"
#include "vestrilo/app/save_guards.hpp"

namespace vestrilo::core {
// The telemetry queue of "telemetry.json" and the pending deliveries of "progressi.json" are
// defined with their own code; `App` holds them by pointer until then.
struct TelemetryQueue;
struct InAttesa;  // waiting: the pending deliveries
}  // namespace vestrilo::core

namespace vestrilo::app {

// The last hardware report the page sent in this run; never written to disk.
struct FromUi {
    std::string gpu;
    std::uint32_t screen_w = 0;
    std::uint32_t screen_h = 0;
    float scale = 0;
    std::uint32_t refresh_hz = 0;
    std::uint32_t gamepads = 0;
    std::string locale;

    friend bool operator==(const FromUi&, const FromUi&) = default;
};

// What the social poller remembers, one lock per part: the keys of the items already shown,
// and the marker of the latest notification seen (0 makes the next pulse read them all).
struct SocialMemory {
    Guarded<std::set<std::string>> seen;
    Guarded<std::int64_t> latest{0};
};

// The overviews handed to the page, numbered before each reads the record (build_overview.hpp),
// all under the one lock. `shown` is the newest handed over, as an event or an answer: the page
// keeps the newest it has, so it shows that one once it has arrived. `undecided` holds the
// numbers built for the page and neither handed over nor dropped yet. `asked_at` is the number
// of the first overview built for an answer (0 before): the page asks for one as it starts.
struct OverviewOrder {
    std::mutex lock;
    std::uint64_t asked_at = 0;
    std::uint64_t next = 0;
    std::uint64_t shown = 0;
    std::optional<base::crypto::Sha256Digest> shown_body;  // none: not known, never equal
    std::set<std::uint64_t> undecided;
};

// What `App` needs besides its record: the machine views that tests replace, and the parts
// built on their own (links.hpp). Set once at assembly, read without a lock.
struct AppLinks {
    std::shared_ptr<const base::time::Clock> clock;  // wall, monotonic and local hour
    const core::MachineProbe* machine = nullptr;     // statvfs and /proc
    std::shared_ptr<JobControl> jobs;                // the job queue's stop and start
    std::shared_ptr<TelemetryLink> telemetry;        // the usage-data queue and consent
    std::shared_ptr<LibraryLink> library;            // the account library's sync
    std::shared_ptr<ProgressLink> progress;          // the pending progress's delivery
    std::shared_ptr<NotificationLink> notices;       // the desktop notifications
    std::shared_ptr<SavesLink> saves;                // the cloud-save check before a launch
    core::Sessione sessione;                         // session: detected once, before assembly
};

// What start-up hands to `make_app`. Production passes base::time::SystemClock and
// core::system_machine(); tests pass fakes.
struct AppParts {
    core::LauncherConfig config;
    core::http::HttpClient http;
    std::shared_ptr<SessionLink> session;
    AppPaths paths;
    core::State state;                                // as load_state read it
    std::shared_ptr<core::TelemetryQueue> telemetry;  // as its loader read it, or none yet
    std::shared_ptr<core::InAttesa> pending;          // as its loader read it, or none yet
    AppLinks links;
};

// Shared from itself: the job queue gives each runner task a share (job_queue.hpp), so that
// `App` outlives the task whoever dropped theirs.
struct App : std::enable_shared_from_this<App> {
    // Only `make_app` makes one.
    class Key {
        friend core::Result<std::shared_ptr<App>> make_app(AppParts parts);
        Key() = default;
    };
    App(Key, AppParts parts);
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const core::LauncherConfig config;
    const core::http::HttpClient http;  // the same client as `api`'s
    const core::ApiClient api;
    const std::shared_ptr<SessionLink> session;
    const AppPaths paths;
    Guarded<core::State> state;
    core::RunningGames running_games;  // its lock is inside
    Guarded<core::JobsMap> jobs;
    JobRunners job_runners;  // its lock is inside; the runners alive per product
    Guarded<core::LatestReleases> latest_releases;
    Guarded<core::JobErrors> job_errors;
    Guarded<std::shared_ptr<core::TelemetryQueue>> telemetry;  // held across network calls
    Guarded<std::shared_ptr<core::InAttesa>> pending;          // held across network calls
    Guarded<core::SignIn> sign_in;
    Guarded<std::optional<FromUi>> hardware;
    const std::shared_ptr<base::runtime::Gate> jobs_gate;  // exactly one permit
    Guarded<std::optional<core::LauncherUpdateView>> launcher_update;
    SocialMemory social;
    Guarded<std::vector<std::string>> notification_prefs;  // kinds switched off
    Guarded<std::vector<core::NewsItem>> news;             // at most 20, newest first
    Guarded<core::SlugMap<core::SaveAlert>> save_alerts;
    SaveGuards save_guards;  // one per product, held across network calls (save_guards.hpp)
    std::atomic<bool> online{false};
    base::runtime::Notify sync_wakeup;
    OverviewOrder overview_order;
    core::OverviewTexts overview_texts;  // its lock is inside: the games' texts, kept
    const AppLinks links;
};

// The record of a run: sign-in "checking", `online` false, every in-memory map empty, the job
// gate with its one permit. Refused with a `Config` error ("collegamento mancante: {name}")
// when the session, the clock, the machine or any of the links is missing.
[[nodiscard]] core::Result<std::shared_ptr<App>> make_app(AppParts parts);

}  // namespace vestrilo::app
