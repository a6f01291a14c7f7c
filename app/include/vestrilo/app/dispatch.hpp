// `invoke_handler`: the one entry of the page's commands. It matches the command name, decodes
// the arguments from the call's payload, runs the body inline or as a future on the runtime's
// workers, and answers the call exactly once.
//
// Where a command runs. The 14 commands that never wait (`overview`, `take_deep_link`,
// `pause`, `cancel`, `cancel_sign_in`, `open_game_folder`, `toggle_fullscreen`, `install`,
// `resume`, `dismiss_error`, `open_link`, `steam_keyboard`, `set_library_prefs`,
// `mark_news_read`) run inside `invoke_handler`, on the shell's main thread, and are answered
// before it returns. The other 25 are moved whole (payload and reply) into a task on the
// runtime's worker pool, which decodes their arguments there, runs the body and answers; the
// dispatcher keeps no handle of it, and nothing orders two such tasks.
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
// The check runs where the body runs: inline on the main thread, or at the start of the future.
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

#include <memory>

#include <vestrilo/base/runtime.hpp>
#include <vestrilo/shell/shell.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

struct Dispatcher {
    std::shared_ptr<App> app;
    std::shared_ptr<Desktop> desktop;
    base::runtime::Runtime& runtime;  // its workers run the command futures
};

// True when `call.command` is one of the launcher's commands (compared exactly): the call is
// then answered through `call.reply`, which must be set (an inline one before this returns).
// False for any other name, leaving the call unanswered for the shell.
bool invoke_handler(const Dispatcher& dispatcher, shell::IpcCall call);

}  // namespace vestrilo::app
