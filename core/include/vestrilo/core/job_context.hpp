// What the job runner lends to one install job: the clients, the session's token source, the
// job's progress callback, its cancellation token and its is-running callback. `install_build`
// receives it and passes it on to the downloads; both only borrow it for the length of the
// call, so everything it refers to (the `ApiClient` above all) outlives the job.
//
// The callbacks are the runner's: `progress` records the report in the job's `JobHandle` and
// sends the rate-limited "progress" event; it may be called from any thread, as often as the
// caller likes, and never fails. `is_running` answers whether the product's game runs now.
// `tokens` blocks the calling thread while the session refreshes its access token.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <vestrilo/base/runtime_cancel.hpp>

#include "vestrilo/core/api.hpp"
#include "vestrilo/core/error.hpp"
#include "vestrilo/core/http.hpp"
#include "vestrilo/core/jobs.hpp"

namespace vestrilo::core {

struct JobContext {
    const ApiClient* api = nullptr;  // the App's; outlives the job
    // The shared client, for the objects themselves. A client has no empty state, hence the
    // optional; the runner always sets it, and the downloads refuse a context without one.
    std::optional<http::HttpClient> http;
    std::function<Result<std::string>()> tokens;       // a valid access token (the session's)
    std::function<void(const JobProgress&)> progress;  // the job's report_progress
    base::runtime::CancelToken cancel;                 // the job's
    std::function<bool()> is_running;                  // the product's game runs
};

}  // namespace vestrilo::core
