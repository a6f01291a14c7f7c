// `invoke_handler`: the one entry of the page's commands. It matches the command name, decodes
// the arguments from the call's payload, runs the body inline or as a future on the runtime's
// workers, and answers the call exactly once.
//
// Where a command runs. The 14 commands that never wait run in the order they were called.
// Six of them only ask the shell for something it does at once (`take_deep_link`,
// `cancel_sign_in`, `open_game_folder`, `toggle_fullscreen`, `open_link`, `steam_keyboard`):
// they run inside `invoke_handler`, on the shell's main thread, and are answered before it
// returns. The eight that build the overview or save the state (`overview`, `pause`,
// `cancel`, `install`, `resume`, `dismiss_error`, `set_library_prefs`, `mark_news_read`) go
// into the dispatcher's `CommandLane`, whose one worker runs them in call order: with a large
// library, the overview and the save of "state.json" would hold the window for tens of
// milliseconds. Each is still saved before its events and answered after both. The other 25
// are moved whole (payload and reply) into a task on the runtime's worker pool, which decodes
// their arguments there, runs the body and answers; the dispatcher keeps no handle of it, and
// nothing orders two such tasks.
//
// Arguments are read from the payload object key by key in the order the command declares
// them; the first that fails ends the call before the body runs (dispatch_args.hpp has the
// kinds and the failure texts). The shared `App` and the application handle come from the
// `Dispatcher`, never from the payload.
//
// Who may call. Each row of the table also says which account may call the command, and the
// dispatcher checks it once, after the arguments are decoded and before the body runs, so an
// argument error always wins over a refused account and a refused call has touched nothing:
//   anyone                no check;
//   signed in             `require_signed_in` (helpers.hpp), its "unauthorized" the answer;
//   signed in, else null  the same check, but a refused call is answered null (`dismiss_error`,
//                         which has nothing to do without an account and never fails);
//   owned                 signed in, then `ensure_owned` of the `slug` argument, its
//                         "not_owned" the answer.
// The check runs where the body runs: inline on the main thread, in the lane, or at the start
// of the future.
// docs/commands.md lists the commands of each kind.
//
// Replies. Success resolves with the body's JSON text. A failed command rejects with its
// `CommandError` object {"code", "message"}; an argument that cannot be decoded rejects with a
// JSON string, "invalid args `{key}` for command `{command}`: {detail}". The page tells the two
// apart by type. A body that throws (a poisoned lock's `LockFailure`, an overview that cannot
// be written, anything else) is answered too: rejected with the exception's text as a JSON
// string ("lock" for a poisoned lock), and logged at ERROR "comando interrotto" (target
// `vestrilo_launcher_lib::dispatch`). A future that the worker pool refuses (it does so only
// while it shuts down) is rejected with "command {command} could not be started".
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include <vestrilo/base/runtime.hpp>
#include <vestrilo/shell/shell.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

// The commands that change or read the launcher's record run here, one after the other in
// the order they were called, on a worker of the pool: one at a time, so each sees what the
// one before it did, as it would on the main thread, but without holding the window while
// it saves "state.json" and builds the overview. At most one worker drains the lane at a time,
// and only while something waits in it; it holds a share of the lane while it does. Held by
// `std::shared_ptr`.
class CommandLane : public std::enable_shared_from_this<CommandLane> {
  public:
    // Queues `task` behind every task queued before it. False when the pool refuses to start
    // a worker for an empty lane (only while it shuts down): the task is then not kept.
    bool run(base::runtime::WorkerPool& workers, base::runtime::UniqueFunction<void()> task);

  private:
    void drain();

    std::mutex mutex_;
    std::deque<base::runtime::UniqueFunction<void()>> waiting_;
    bool draining_ = false;
};

struct Dispatcher {
    std::shared_ptr<App> app;
    std::shared_ptr<Desktop> desktop;
    base::runtime::Runtime& runtime;  // its workers run the command futures
    std::shared_ptr<CommandLane> lane = std::make_shared<CommandLane>();
};

// True when `call.command` is one of the launcher's commands (compared exactly): the call is
// then answered through `call.reply`, which must be set (an inline one before this returns).
// False for any other name, leaving the call unanswered for the shell.
bool invoke_handler(const Dispatcher& dispatcher, shell::IpcCall call);

}  // namespace vestrilo::app
