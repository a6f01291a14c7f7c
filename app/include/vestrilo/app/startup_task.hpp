// The start-up task: the first background task the setup hook spawns (setup.hpp). It turns
// the stored session into the sign-in the page shows, records the launch, and then keeps the
// account's library in sync for the rest of the run.
//
// The sign-in. When a refresh token is stored, the session restore races a deadline of 6 s
// (`kRestoreDeadline`, measured on `App.links.clock` from the moment the token was found): the
// restore runs on a worker of the runtime while this task waits, so a slow account service
// shows "offline" after 6 s and the final state when the restore ends, however late. Without a
// stored token (or when the credential store fails) no deadline is armed. How it ends:
//   restored session   `App.online` true, "online" with the session's claims (none keeps the
//                      cached account)
//   restore failed     "offline", cached account kept, `App.online` untouched
//   no session         with a cached account: the account data reset as expired (the page
//                      shows "signed_out" with the cached name and `expired`); without one:
//                      "signed_out" when the sign-in still shows "checking" or "signed_out",
//                      the expired reset when it shows "online" or "offline" (the deadline
//                      already fired)
// Then the overview is emitted, the launch recorded ("launcher.start", properties
// {first_run, platform, signed_in}: `first_run` when "telemetry.json" cannot be looked at
// now), the consent synced and the install queue resumed, each waited for in that order.
//
// The loop. Each round syncs the library (which keeps `App.online` up to date), schedules the
// automatic updates, then waits: `next_wait` of the previous wait and `App.online`. Giving
// `App.sync_wakeup` ends the current wait at once (or the next one, when none is running) and
// the loop syncs again; the next wait is chosen as if the cut one had been waited in full, so
// a burst of wake-ups cannot reset the back-off.
//
// Failures never end the task: the restore's become sign-in states, the syncs report through
// their own logs, and an exception escaping a round (a poisoned lock) is logged at WARN
// (target `vestrilo_launcher_lib::startup_task`) before the loop goes on. The task takes
// `App.state` and `App.sign_in` one after the other, never both, and holds no lock while it
// waits.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <vestrilo/base/runtime.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

inline constexpr std::chrono::seconds kRestoreDeadline{6};
inline constexpr std::chrono::seconds kOnlineSyncWait{3600};
inline constexpr std::chrono::seconds kFirstOfflineWait{15};
inline constexpr std::chrono::seconds kLongestOfflineWait{300};

// The task's waits: the restore's deadline and the pauses between library syncs. Production
// sleeps on the steady clock; tests answer at once and record what was asked.
class Waiter {
  public:
    virtual ~Waiter() = default;
    // Waits until `duration` has passed, `wakeup` is given or `stop` fires, whichever comes
    // first. True only when woken by `wakeup`, which the wait then consumes; a wake-up given
    // before the call is kept by the notification and ends the wait at once.
    virtual bool wait(std::chrono::milliseconds duration, base::runtime::Notify& wakeup,
                      const base::runtime::CancelToken& stop) = 0;

  protected:
    Waiter() = default;
    Waiter(const Waiter&) = default;
    Waiter& operator=(const Waiter&) = default;
};

// The real waits (Notify::wait_for on the steady clock). Stateless, shared by the process.
[[nodiscard]] Waiter& system_waiter();

// The pause after a library sync: `kOnlineSyncWait` while online; offline, 15 s after no wait
// or after one longer than 300 s, else twice the previous wait within 15 s to 300 s. So
// offline pauses run 15, 30, 60, 120, 240, 300, 300, ... and start again at 15 after an hour.
[[nodiscard]] std::chrono::seconds next_wait(std::optional<std::chrono::seconds> previous,
                                             bool online);

// The task as the setup hook spawns it: the real waits, and no end but the process's. `runtime`
// runs the session restore and must outlive the task (the program's runtime does).
void startup_task(std::shared_ptr<App> app, std::shared_ptr<Desktop> desktop,
                  base::runtime::Runtime& runtime);

// The same with the waits given and an end: returns when `stop` has fired, checked before each
// round of the loop. For tests.
void run_startup_task(const std::shared_ptr<App>& app, const std::shared_ptr<Desktop>& desktop,
                      base::runtime::Runtime& runtime, Waiter& waiter,
                      const base::runtime::CancelToken& stop);

}  // namespace vestrilo::app
