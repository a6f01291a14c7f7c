// The job queue: the bookkeeping around each product's install or update job. It keeps the
// in-memory record of every queued or running job (`App.jobs`), the persisted install queue
// (`State.queue`) and clears a product's last failure (`App.job_errors`) when it is queued
// again. Whatever else starts, stops or restarts a job goes through here.
//
// A job is one runner task per product. `enqueue_job` inserts the product's `JobHandle` and
// starts the runner on a task of its own (base/runtime_task.hpp) with a token of the handle's
// cancellation source, and counts the runner in `App.job_runners` until its task returns (the
// runner removes the handle itself a little earlier, before it records its end). What
// the runner does (wait for `App.jobs_gate` while watching the token, install, record the
// result) is its own; this file relies on how it ends:
//   - when its token fires while it waits for the gate, or its job ends cancelled, it calls
//     `cleanup_cancelled_job`, which reads what the user asked (`JobHandle.stop`) and pauses
//     or cancels the queue entries accordingly;
//   - otherwise it removes the handle itself, drops the queue entries on success or on a
//     failure that another try cannot mend (`is_transient_code` false) and keeps them on a
//     transient failure, for `resume_queue` to restart.
//
// States of a product's job as seen here:
//   queued     handle (phase "queued"), entry not paused
//   running    handle (phase "preparing" to "installing"), entry
//   paused     no handle, entry `paused` (with the download's byte total when paused while
//              downloading)
//   cancelled  no handle, no entry, the partial download discarded
//   done       no handle, no entry
//   failed     no handle, the failure recorded, the entry kept only when the code is transient
//
// Locking. Each operation takes the locks of `App` one at a time, except `resume_queue`, which
// holds `state`, `jobs` and `job_errors` together in that order (app.hpp's order) while it
// picks the entries to restart. No lock is held across a file operation, a save, the overview
// or the start of a runner; the caller holds none. Every change of `State.queue` is followed
// by a save, except when `stop_job`'s cancel fails to discard the partial download (the change
// then reaches "state.json" with the next save).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/core/command_error.hpp>
#include <vestrilo/core/jobs.hpp>
#include <vestrilo/core/running_games.hpp>
#include <vestrilo/core/state.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/job_line.hpp"
#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

// What a runner is started with: the product, its folder as it was when the job was queued
// (fixed for the whole job even if the library folder moves meanwhile), and its token on the
// job's cancellation, the one `stop_job` fires.
struct JobStart {
    std::string slug;
    std::filesystem::path folder;
    base::runtime::CancelToken cancel;
    // Its place in the line of queued jobs (job_line.hpp), given by `JobQueue`: the runner
    // waits its turn there before it asks for the job gate and leaves once it holds the gate
    // or stops waiting. None: the runner asks for the gate at once.
    std::shared_ptr<JobLine::Place> place;
};

// The body of one job's runner task. It runs on the task `enqueue_job` starts and may block
// for the whole job. The free functions below hand it `App` and the shell handle by reference
// only, so their callers keep both alive for as long as a runner may run; `JobQueue`, the
// production link, does that itself (see there). Must not be empty.
using JobRunner = std::function<void(App& app, Desktop& desktop, const JobStart& start)>;

// The five failure codes that leave a product in the queue for another try: "server",
// "offline", "running", "unauthorized", "too_many_requests". Exact bytes: "Offline" or
// " offline" are not among them.
[[nodiscard]] bool is_transient_code(std::string_view code) noexcept;

// Queues the product and starts its runner. Refused, changing nothing, when not signed in
// ("unauthorized") or when the slug gives no folder ("verification"). A product that has a job
// already succeeds at once and nothing changes (no un-pause, no save, no overview). Otherwise:
// the handle {0, 0, "queued"} is inserted, the product's first queue entry un-paused (keeping
// its `total`, `auto` and place) or a new entry appended, the state saved, the product's last
// failure cleared, the overview emitted, and the runner started.
[[nodiscard]] tl::expected<void, core::CommandError> enqueue_job(App& app, Desktop& desktop,
                                                                 std::string_view slug,
                                                                 const JobRunner& runner);

// Pauses (`cancel` false) or cancels the product's job. With a runner: the request is recorded
// on its handle and its token fired, nothing else (the runner's cleanup does the rest).
// Without one: cancel drops every queue entry of the product, discards its partial download
// and clears its last failure; pause marks its first entry paused; then the state is saved and
// the overview emitted. A failed discard is answered as the command's error after the queue
// changed in memory only, with the failure kept and no overview.
[[nodiscard]] tl::expected<void, core::CommandError> stop_job(App& app, EventSink& events,
                                                              std::string_view slug, bool cancel);

// Blocks until no runner of the product is alive: every runner started for it has returned,
// its files closed and its result or cleanup recorded (job_runners.hpp). Stop the job first; a
// runner queued meanwhile is waited for too. Never on the main thread, never holding a lock.
void wait_job_ended(App& app, std::string_view slug);

// Removes the product's last failure, if any. No save (failures live in memory), no overview.
void clear_job_error(App& app, std::string_view slug);

// Sets `auto` of the product's first queue entry and saves when it changed; nothing without an
// entry. No overview.
void set_queue_auto(App& app, std::string_view slug, bool automatic);

// For the runner only, after its token fired before it got the gate or its job ended
// cancelled: removes the product's handle; a `Cancel` request drops every queue entry and
// discards the partial download (a failure is logged at WARN "pulizia dopo l'annullamento"
// and the cleanup goes on); anything else (a pause, no request, no handle) pauses the first
// entry, which keeps the download's byte total when the job was downloading with one known.
// Then the state is saved and the overview emitted. The product's last failure is left as is.
void cleanup_cancelled_job(App& app, EventSink& events, std::string_view slug,
                           const std::filesystem::path& folder);

// The queue entries to restart, in queue order: each one that is not paused, has no job, is
// not automatic while automatic updates are not `allowed`, has no last failure with a code
// that is not transient, and whose game does not run. The caller holds the state, jobs and
// job errors locks; the registry of running games takes its own inside them.
[[nodiscard]] std::vector<std::string> resumable_queue_entries(
    const std::vector<core::QueueEntry>& queue, const core::JobsMap& jobs,
    const core::JobErrors& job_errors, bool allowed, core::RunningGames& running_games);

// The entries `resumable_queue_entries` picks now, over the state, jobs and job errors locks
// held together in that order. Whether automatic updates may run is asked before any lock is
// taken.
[[nodiscard]] std::vector<std::string> resumable_now(App& app);

// Restarts the entries `resumable_now` picks, one `enqueue_job` each in queue order, ignoring
// their results (a refused one stays queued for the next call).
void resume_queue(App& app, Desktop& desktop, const JobRunner& runner);

// The job queue as `App` reaches it (links.hpp), over one runner for every job. The automatic
// updates are those of auto_updates.hpp.
//
// Order. Each job it starts takes a place in its line (job_line.hpp) when it is queued, so
// jobs obtain the job gate in the order they were queued, whichever runner's thread starts
// first.
//
// Ownership. The link's calls give `App&` and `Desktop&`, and a runner's task outlives the
// call that started it. So each `enqueue_job` and `resume_queue` takes a share of both
// (`weak_from_this`, app.hpp and links.hpp) while its caller still holds one, and the task
// keeps those shares until it ends: `App` and the shell handle live as long as any runner,
// whoever drops theirs first. `App` owns this link and the link owns no share of `App`, so
// nothing holds itself alive; only running tasks do. A call whose `App` or shell handle is not
// held by a `shared_ptr` (never in the program) starts nothing: `enqueue_job` answers a
// `Config` error "lavoro non avviabile: applicazione non condivisa", `resume_queue` leaves the
// entries for its next call.
class JobQueue final : public JobControl {
  public:
    explicit JobQueue(JobRunner runner) : runner_(std::move(runner)) {}

    tl::expected<void, core::CommandError> stop_job(App& app, EventSink& events,
                                                    std::string_view slug, bool cancel) override;
    tl::expected<void, core::CommandError> enqueue_job(App& app, Desktop& desktop,
                                                       std::string_view slug) override;
    void set_queue_auto(App& app, std::string_view slug, bool automatic) override;
    void resume_queue(App& app, Desktop& desktop) override;
    void schedule_auto_updates(App& app, Desktop& desktop) override;

  private:
    const JobRunner runner_;
    JobLine line_;
};

}  // namespace vestrilo::app
