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
// `set_bandwidth_limit` replaces the rate at once: downloads ask for the rate with every piece
// they pass through, so running ones follow a new limit from their next piece on, and each
// change starts the accounting again (the time the old rate was measured from is forgotten, so
// a burst saved up under a low limit cannot be spent under a high one). Until the first call
// there is no limit.
//
// The limiter's state sits behind its own mutex ("banda"), held only to read or replace the
// rate. The settings command sets the limit while it holds the state lock; nothing that holds
// the limiter's lock takes any other, so that order cannot deadlock. Nothing here fails.
#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace vestrilo::core
