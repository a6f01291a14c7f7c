// The download of a build's content objects into a game folder's ".cache" (docs/downloads.md).
//
// A build's files are stored on the content network once per distinct SHA-256 digest, each
// behind a signed link that only the API hands out. `download_objects` asks the API for the
// links, fetches the objects into "{sha}.part" files, resumes what an earlier attempt, a pause
// or a killed process left behind with a Range request, hashes the bytes as they arrive (a
// finished object is never read a second time), checks size and digest, syncs the part file
// and renames it to the bare digest. Every chunk passes the process-wide bandwidth limiter
// (banda.hpp).
//
// At most 3 objects are transferred at once in the whole process, whichever jobs or calls ask:
// the limit is one process-wide counter of transfer slots, not a per-call one. A call blocks
// its thread (a job runner's) and runs its objects on at most 3 threads of its own, joined
// before it returns. The job's cancel token stops everything within one chunk: transfers,
// retry waits and bandwidth waits all race it, and the call then returns `Cancelled`, leaving
// the part files with what was written.
//
// Retries, per object: an expired link (403, 410) is asked again of the API, a broken or wrong
// transfer is tried again after 1, 2, 4 and 8 s (WARN "download interrotto, riprendo" with
// `sha` and `error`, target "vestrilo_launcher_core::install"); at most 4 such attempts in any
// mix. A 429 or 503 waits as "Retry-After" says (1 to 60 s, 2 s when absent or unreadable), at
// most 60 times. The first object that fails for good ends the call with its error.
//
// Signed links never reach a log line or an error text: they carry their signature in the
// query, and the HTTP client's failure texts are already free of addresses.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <vestrilo/base/runtime_cancel.hpp>

#include "vestrilo/core/api.hpp"
#include "vestrilo/core/error.hpp"
#include "vestrilo/core/job_context.hpp"

namespace vestrilo::core {

// The objects to obtain: digest (64 lower-case hex digits) -> size in bytes.
using ObjectSizes = std::map<std::string, std::uint64_t, std::less<>>;

// Signed download links for the digests, from POST "/v1/me/downloads/objects" with the bearer
// token and {"build_id", "sha256"}, in batches of at most 1000 digests taken in list order,
// one after another; the replies' "urls" maps are merged (a later entry for a digest replaces
// an earlier one). An empty list sends nothing. A digest the API leaves out is absent from the
// result. Any failure ends the call with that error (`check_response`'s mapping; a body that
// is not {"urls": {...}} is `Server` 200 "risposta non valida: {}"), the earlier batches'
// links dropped.
[[nodiscard]] Result<std::map<std::string, std::string, std::less<>>> object_urls(
    const ApiClient& api, std::string_view token, std::string_view build_id,
    std::span<const std::string> digests, const base::runtime::CancelToken& cancel = {});

// How a retry waits: for the whole duration, or until the token fires. Tests replace it to
// record the waits instead of sitting through them.
using RetryWait =
    std::function<void(std::chrono::seconds delay, const base::runtime::CancelToken& cancel)>;

// Brings every object of `objects` into `cache` under its digest. The caller leaves out
// objects of size 0 and those already complete there. `net_bytes` gains every byte received
// from the network. Reports "downloading" progress through `context.progress`: once before the
// transfers start, every 250 ms while they run, and once more at the end (done = total).
// Fails with the token's error, the links' error, `Cancelled` when the job's token fires, or
// the first object's error that no retry mends. `context.api` must be set; without
// `context.http` the objects go through the API client's own (the same shared client).
// `context.is_running` is not used.
[[nodiscard]] Result<void> download_objects(const JobContext& context, std::string_view build_id,
                                            const std::filesystem::path& cache,
                                            const ObjectSizes& objects,
                                            std::atomic<std::uint64_t>& net_bytes,
                                            const RetryWait& wait = {});

// The seconds a 429 or 503 reply asks to wait, from its "Retry-After" value: visible ASCII,
// trimmed, an unsigned decimal number (a leading "+" allowed), capped at 60, 0 read as 1;
// absent or anything else is 2. Pure.
[[nodiscard]] std::chrono::seconds retry_after_delay(const std::optional<std::string>& value);

}  // namespace vestrilo::core
