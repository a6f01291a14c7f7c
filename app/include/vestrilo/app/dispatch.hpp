// `invoke_handler`: the one entry of the page's commands. It matches the command name, decodes
// the arguments from the call's payload, runs the body inline or as a future on the runtime's
// workers, and answers the call exactly once.
//
// Replies. Success resolves with the body's JSON text. A failed command rejects with its
// `CommandError` object {"code", "message"}; an argument that cannot be decoded rejects with a
// JSON string, "invalid args `{key}` for command `{command}`: {detail}". The page tells the two
// apart by type.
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
    base::runtime::Runtime* runtime = nullptr;  // its workers run the command futures
};

// True when `call.command` is one of the launcher's commands: the call is then answered (an
// inline one before this returns). False for any other name, leaving the call unanswered for
// the shell.
bool invoke_handler(const Dispatcher& dispatcher, shell::IpcCall call);

}  // namespace vestrilo::app
