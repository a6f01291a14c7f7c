// The job runners alive per product (`App.job_runners`), so that whoever is about to remove a
// game folder can wait until no runner may still write into it.
//
// A product's `JobHandle` does not say that: the runner removes the handle before it records
// its result (the queue, the installed game, the overview, telemetry), and a cancelled runner
// discards its partial download after the cleanup removed the handle. So the job queue counts
// the runners itself: `enter` when it makes a product's handle (under the jobs lock, so a
// runner is counted from the moment a stop can reach it), `leave` when the runner's task has
// returned, or at once when its task could not be started.
//
// The count is the last thing a runner's task touches: `App` must outlive it, not only the
// runner's body.
//
// `wait_until_none` blocks until the product has no runner left. A runner queued for the
// product after the wait began is waited for too: a wait ends only when nobody writes there.
// Callers stop the product's job first (a cancelled runner ends at its next check of the token
// or at a time-out of the request it waits on), and never wait on a thread a runner needs to
// end: not the main thread, not while holding a lock of `App`.
//
// The mutex here is innermost: taken inside the jobs lock by `enter`, never held while any
// other lock is taken, never held across the wait's sleep (the condition variable releases it).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>

#include <vestrilo/core/jobs.hpp>

namespace vestrilo::app {

class JobRunners {
  public:
    void enter(std::string_view slug);
    void leave(std::string_view slug);
    // The runners of the product alive now.
    [[nodiscard]] std::size_t alive(std::string_view slug) const;
    void wait_until_none(std::string_view slug) const;
    // Until no product has a runner left: what must come before `App` may go (tests; the
    // launcher's `App` lives until the process ends).
    void wait_until_none() const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable left_;
    core::SlugMap<std::size_t> alive_;
};

}  // namespace vestrilo::app
