// The session watcher: the long-running task that books every game session that has ended, and
// carries four periodic duties that need no task of their own.
//
// Ticks. The task waits 2 s (`kWatchTick`), works, and waits again; each wait begins only when
// the previous tick's work has ended, so ticks never overlap and a slow network only delays
// the next one. The tick counter starts at 0 with every run and is increased at the beginning
// of each tick. Duties that fall on one tick run in this order, before the sessions:
//   every 15th tick   the persisted queue is resumed (`resume_queue`), and `App.sync_wakeup`
//                     is given when automatic updates have just become allowed (the answer of
//                     `auto_update_allowed_now` went from false to true since the last look;
//                     the first look is taken when the task starts)
//   every 60th tick   while the sign-in is "online" or "offline" and `App.online` is true, a
//                     valid access token is asked for; when the account service refuses the
//                     session (`Unauthorized`) and the sign-in is still "online" or "offline",
//                     the account data are reset as expired; any other answer is dropped
//   every 300th tick  the progress delivery is retried, then the cloud-save upload of every
//                     game whose save alert is "pending" and that is not running
//   every tick        the ended sessions (`RunningGames::finished_sessions`) are booked one
//                     after the other, in the order given, and the overview is emitted once
//                     after the last; with no ended session nothing is emitted
//
// Booking one session {slug, seconds}, in this order:
//    1. the installed version: the `version` of the product's `GameRecord`, none without one
//    2. the usage event "launcher.session" {"seconds": seconds} (kept only with consent)
//    3. the play time: `record_play_session`, then the state is saved
//    4. the session start: the clock's now minus `seconds`, used only to judge the events' times
//    5. the events journal, read and deleted; each accepted event recorded, in order
//    6. the progress journal, read (core/protocollo.hpp)
//    7. with at least one achievement: `new_achievements`, then the state is saved; the count
//       to announce is the number of ids it returns, else 0
//    8. with any achievement, score or progress value: the journal's progress is kept under the
//       signed-in account (the empty subject when signed out) and the installed version, and
//       "progressi.json" written (progress_delivery.hpp `keep_journal_progress`), then the
//       journal is deleted
//    9. the progress delivery, in every case, so that earlier sessions' progress is retried
//   10. the cloud-save upload of the game
//   11. the overview, then, with a count above 0, the "achievements" notification
//   12. the waiting update: the product is queued again (its recorded job error removed first)
//       when its folder holds a fully staged version ("ready.json"), or when its last job
//       failed with code "running" and either it has no automatic queue entry or automatic
//       updates are allowed now; a refusal of the queue is dropped
//
// Nothing is lost to a launcher that dies in the middle of a booking. The play time is saved
// at step 3, before anything else is read. The progress journal stays on disk until its
// content is in "progressi.json": it is read a second time under `App.pending`'s lock at step
// 8, merged, saved, and only then deleted, so a launcher killed at any moment before that
// finds it again after the game's next session (a journal never booked is read together with
// the next one, core/launch.hpp). A kill in the instant between the save and the deletion
// books the journal twice: achievements and counters are unchanged by that (a union, a
// maximum), scores are sent twice.
//
// Failures. No step stops the task or a booking: every operation called either cannot fail or
// handles and logs its own failures, and the task itself logs nothing of them. A poisoned lock
// of `App` (`LockFailure`, "lock") ends the task with a WARN line; the launcher runs on without
// a session watcher. Any other exception out of a booking (no memory, say) costs that booking
// its remaining steps, with a WARN line, and the tick goes on with the next session.
//
// Locks. The task takes the blocking locks of `App` one at a time, for short sections that do
// not wait, and never holds one while it calls another operation; `App.pending` is waited for
// at step 8 and held only while the journal is read, merged and saved.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <vestrilo/base/runtime.hpp>
#include <vestrilo/core/running_games.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/links.hpp"
#include "vestrilo/app/startup_task.hpp"

namespace vestrilo::app {

inline constexpr std::chrono::seconds kWatchTick{2};
inline constexpr std::uint64_t kQueueResumeTicks = 15;
inline constexpr std::uint64_t kSessionCheckTicks = 60;
inline constexpr std::uint64_t kRetryTicks = 300;

// Books one ended session, steps 1 to 12 above. The caller holds no lock.
void book_session(App& app, Desktop& desktop, const core::FinishedSession& session);

// The task's state and one tick of its work, for the loop below and for tests, which drive
// the ticks without waiting.
class SessionWatcher {
  public:
    // Takes the first look at `auto_update_allowed_now`.
    SessionWatcher(App& app, Desktop& desktop);

    // One tick: the counter increased, the duties that fall due, the ended sessions booked.
    void tick();

    [[nodiscard]] std::uint64_t ticks() const noexcept { return ticks_; }

  private:
    void resume_and_wake();
    void check_session();
    void retry_deliveries();
    void book_finished_sessions();

    App& app_;
    Desktop& desktop_;
    std::uint64_t ticks_ = 0;
    bool last_allowed_ = false;
};

// Waits `kWatchTick` through `waiter`, ticks, and again, until `stop` fires (checked before
// each wait). A `LockFailure` ends the loop after a WARN line.
void run_session_watcher(App& app, Desktop& desktop, Waiter& waiter,
                         const base::runtime::CancelToken& stop);

// The task as the setup hook spawns it: the real waits, and no end but the process's.
void watch_game_sessions(std::shared_ptr<App> app, std::shared_ptr<Desktop> desktop,
                         base::runtime::Runtime& runtime);

}  // namespace vestrilo::app
