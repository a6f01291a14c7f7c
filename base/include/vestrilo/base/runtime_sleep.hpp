// Cancellable sleeps for the pollers that loop forever between rounds. The idiom is
//
//     while (runtime::sleep_for(interval, token)) poll_once();
//
// so the result answers "should I go on?": true when the whole time elapsed with the token
// still quiet, false as soon as the token has fired (including when it had fired before the
// call, in which case the call returns at once without sleeping). With a token that can
// never fire and no deadline (duration::max()), it never returns.
//
// Each sleep owns a private mutex and condition variable on its own stack; the only shared
// thing is the token's stop state, into which the sleep registers a wake-up callback for its
// duration. The cancelling thread takes the private mutex only to set the wake flag, so a
// cancel wakes the sleeper promptly rather than at its next timeout. When the call returns
// the callback is deregistered: nothing of the sleep outlives it.
#pragma once

#include <chrono>

#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/base/runtime_deadline.hpp>

namespace vestrilo::base::runtime {

[[nodiscard]] bool sleep_until(Deadline deadline, const CancelToken& token);

template <class Rep, class Period>
[[nodiscard]] bool sleep_for(std::chrono::duration<Rep, Period> delay, const CancelToken& token) {
    return sleep_until(deadline_after(delay), token);
}

}  // namespace vestrilo::base::runtime
