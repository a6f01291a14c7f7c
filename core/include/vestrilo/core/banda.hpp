// banda (bandwidth): the download rate limit, one for the whole process, shared by every
// download of every job.
//
// The user chooses a limit in `Settings.download_kbps`, in units of 1000 bytes per second. The
// page may send any 32-bit number, so the value is first brought into the range the limiter
// is built for (`download_limit_from`): absent or 0 means no limit; anything else is clamped to
// 256 .. 1,000,000 (256 kB/s to 1 GB/s). Below 256 a download would crawl so slowly that its
// read time-out could cut it off; above 1,000,000 the number only claims a precision no link
// has. Start-up and the settings command apply the same rule, so what the state holds is
// always a value the limiter accepts.
//
// Pacing happens after the fact: a download writes and counts each chunk it receives, then
// calls `throttle`, which advances a virtual clock by bytes / rate and waits while that clock
// runs ahead of real time. Every download of the process advances the same clock, so the cap
// holds for their sum. The clock may lag behind real time by at most a window of
// max(65536 bytes / rate, 0.5 s), which bounds the burst an idle spell can save up.
//
// `set_bandwidth_limit` replaces the rate at once: `throttle` reads the rate with every chunk,
// so running downloads follow a new limit from their next chunk on (a wait already under way
// runs to its end), and each change restarts the accounting (the clock's origin is forgotten,
// so a burst saved up under a low limit cannot be spent under a high one). Until the first
// call there is no limit.
//
// The rate is one atomic word, read without a lock. The clock's origin and position sit behind
// the limiter's own mutex ("banda"), held only around a few floating-point operations and
// never across a wait. The settings command sets the limit while it holds the state lock;
// nothing that holds the limiter's lock takes any other, so that order cannot deadlock.
// Nothing here fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include <vestrilo/base/runtime_cancel.hpp>

namespace vestrilo::core {

inline constexpr std::uint32_t kMinDownloadKbps = 256;
inline constexpr std::uint32_t kMaxDownloadKbps = 1'000'000;

// The limit a chosen value stands for: none for an absent or 0 value, else the value clamped
// to kMinDownloadKbps .. kMaxDownloadKbps.
[[nodiscard]] std::optional<std::uint32_t> download_limit_from(
    std::optional<std::uint32_t> kbps) noexcept;

// Sets the process-wide limit, in units of 1000 bytes per second; absent or 0 lifts it. The
// caller clamps first (`download_limit_from`); the value is taken as given.
void set_bandwidth_limit(std::optional<std::uint32_t> kbps);

// The limit in force, in units of 1000 bytes per second; none when downloads are unlimited.
[[nodiscard]] std::optional<std::uint32_t> bandwidth_limit();

// The same in bytes per second, 0 meaning no limit; what the download engine paces against.
[[nodiscard]] std::uint64_t bandwidth_bytes_per_second();

// Paces one chunk of `bytes` just received against the limit: returns at once when there is
// none (one atomic read), else waits as long as the limiter's clock runs ahead of real time,
// or until `cancel` fires. A fired token only shortens the wait; the caller notices the stop
// at its own next check.
void throttle(std::uint64_t bytes, const base::runtime::CancelToken& cancel);

struct ThrottleStep {
    double next = 0;                    // the clock after the chunk, seconds since its origin
    std::chrono::nanoseconds delay{0};  // how long the chunk must wait

    friend bool operator==(const ThrottleStep&, const ThrottleStep&) = default;
};

// The arithmetic of one chunk, pure: with r = rate (1 when 0), the clock `next` moves to
// max(next, elapsed - window) + bytes / r, window = max(65536 / r, 0.5) s, and the delay is
// how far that is ahead of `elapsed`, never negative, rounded to the nanosecond (ties to even).
// `next` is -infinity for the first chunk after a reset. A value that is not a number counts
// as no floor (the clock alone) and as no delay.
[[nodiscard]] ThrottleStep throttle_delay(std::uint64_t rate, std::uint64_t bytes, double next,
                                          double elapsed) noexcept;

// For tests only: `throttle` at a given moment of the monotonic clock, returning the delay it
// would wait instead of waiting; so that several streams can be paced on a clock the test moves.
namespace banda_seam {
[[nodiscard]] std::chrono::nanoseconds throttle_at(std::uint64_t bytes,
                                                   std::chrono::steady_clock::time_point now);
}  // namespace banda_seam

}  // namespace vestrilo::core
