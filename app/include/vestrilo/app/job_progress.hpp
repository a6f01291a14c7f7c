// The two callbacks the job runner lends to one job's install steps (through its
// core::JobContext): the progress reporter and the is-running question. The runner makes one
// set per job, after the job has obtained the job gate, and drops it when the job ends.
//
// The progress reporter records every report in the job's `JobHandle` (so the next overview
// shows the newest one) and sends it to the page as the event "progress", at most once every
// 200 ms per job and always when `done` equals `total` (0 of 0 included). Its first report is
// sent at once: the last emission starts one second before the reporter was made. The payload
// is compact JSON with exactly the keys "done", "phase", "slug", "total", in that order; a
// phase outside 1..4 is sent as "queued".
//
// It may be called from any thread, as often as the steps like. It holds `App.jobs` only to
// replace the one handle's progress and releases it before it takes its own emission lock;
// the emission lock is held across the decision and the emit, so one job's events leave in
// the order of their decisions and two reports cannot both pass the 200 ms test for one
// interval. A report for a job whose handle is already gone only emits. Times come from
// `App.links.clock` (monotonic), so tests move them by hand; a clock reading earlier than the
// last emission counts as no time elapsed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <vestrilo/core/jobs.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

// The event's JSON text: {"done":..,"phase":"..","slug":"..","total":..}.
[[nodiscard]] std::string progress_payload(std::string_view slug,
                                           const core::JobProgress& progress);

// The job's report_progress for `slug`, sending through `events`.
[[nodiscard]] std::function<void(const core::JobProgress&)> progress_reporter(
    std::shared_ptr<App> app, std::shared_ptr<EventSink> events, std::string slug);

// The job's is-running callback: whether `slug`'s game process is alive in the registry of
// running games (an exited process counts as not running).
[[nodiscard]] std::function<bool()> running_check(std::shared_ptr<App> app, std::string slug);

}  // namespace vestrilo::app
