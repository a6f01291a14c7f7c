// Deadlines for the waits of the runtime. Everything is measured on the steady clock so that
// a wall-clock jump (NTP, suspend/resume adjustments) never shortens or stretches a wait.
// Deadline::max() means "no deadline"; deadline_after saturates to it instead of overflowing,
// so callers may pass duration::max() to mean "wait until cancelled".
#pragma once

#include <chrono>

namespace vestrilo::base::runtime {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline constexpr Deadline kNoDeadline = Deadline::max();

template <class Rep, class Period>
[[nodiscard]] Deadline deadline_after(std::chrono::duration<Rep, Period> delay) noexcept {
    const Deadline now = Clock::now();
    if (delay <= delay.zero()) return now;
    const Clock::duration room = kNoDeadline - now;
    // Compared in floating point first because converting a huge delay (hours::max()) to clock
    // ticks would itself overflow.
    using Approx = std::chrono::duration<long double, Clock::period>;
    if (Approx(delay) >= Approx(room)) return kNoDeadline;
    const auto ticks = std::chrono::ceil<Clock::duration>(delay);
    return ticks >= room ? kNoDeadline : now + ticks;
}

}  // namespace vestrilo::base::runtime
