// The bodies of the commands that commands.hpp does not declare: the five that belong to the
// dispatcher itself (commands_dispatcher.cpp) and the account's (commands_account.cpp).
#pragma once

#include <optional>
#include <string>

#include <vestrilo/base/json.hpp>

#include "vestrilo/app/commands.hpp"
#include "vestrilo/app/login_texts.hpp"

namespace vestrilo::app {

// ---- The dispatcher's own (commands_dispatcher.cpp) ----------------------------------------

// The overview as `build_overview` assembles it.
CommandResult overview(CommandContext& context);
// The deep link of the first launch as a JSON string, once; null when there is none (left).
// Throws `LockFailure` on a poisoned slot, which the dispatcher answers with "lock".
CommandResult take_deep_link(CommandContext& context);
// Pause and cancel the product's job through the job queue; the job queue's `CommandError` as
// it is.
CommandResult pause(CommandContext& context, const std::string& slug);
CommandResult cancel(CommandContext& context, const std::string& slug);
// Fires the cancellation of the sign-in in progress, if any; null. Never fails.
CommandResult cancel_sign_in(CommandContext& context);

// ---- The account (commands_account.cpp) ----------------------------------------------------

// In this order, each step done before the next: the pending progress delivered and the
// queued telemetry flushed while the session still signs for them, the session ended
// (SessionLink::sign_out_session), the account data reset (not as expired, which saves the
// state and emits "overview"); then the fresh overview. Never fails.
CommandResult sign_out(CommandContext& context);

CommandResult sign_in(CommandContext& context, const LoginTexts& texts);

}  // namespace vestrilo::app
