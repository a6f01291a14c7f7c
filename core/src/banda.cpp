#include "vestrilo/core/banda.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include <vestrilo/base/runtime_sleep.hpp>

namespace vestrilo::core {

namespace {

constexpr std::uint64_t kBytesPerKilobyte = 1000;
// The smallest burst, in bytes and in time, the clock may lag behind real time by.
constexpr double kMinBurstBytes = 65536.0;
constexpr double kMinBurstSeconds = 0.5;

// The one limiter of the process, alive from load to exit. `start` is the origin of the
// virtual clock: none until a download first paces against the rate, and cleared by every
// change of it; `next` is read only while `start` is set.
struct BandwidthLimiter {
    std::atomic<std::uint64_t> rate{0};  // bytes per second; 0: no limit
    std::mutex banda;
    std::optional<std::chrono::steady_clock::time_point> start;
    double next = 0.0;
};

BandwidthLimiter& limiter() {
    static BandwidthLimiter instance;
    return instance;
}

// Seconds as a duration, to the nearest nanosecond with ties to the even one; saturated, since
// a clock far ahead would otherwise overflow the count.
std::chrono::nanoseconds to_nanoseconds(double seconds) {
    const long double whole = std::floor(static_cast<long double>(seconds));
    const long double fraction = static_cast<long double>(seconds) - whole;
    const long double nanos = std::nearbyint(fraction * 1e9L);  // default mode: ties to even
    constexpr auto kMaxNanos = std::numeric_limits<std::int64_t>::max();
    const long double total = whole * 1e9L + nanos;
    if (total >= static_cast<long double>(kMaxNanos)) return std::chrono::nanoseconds(kMaxNanos);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

// Steps 2 to 7 of a paced chunk, under the lock; the delay it must wait.
std::chrono::nanoseconds advance(BandwidthLimiter& l, std::uint64_t rate, std::uint64_t bytes,
                                 std::chrono::steady_clock::time_point now) {
    const std::lock_guard lock(l.banda);
    double clock = l.next;
    if (!l.start) {
        l.start = now;
        clock = -std::numeric_limits<double>::infinity();
    }
    const double elapsed =
        now < *l.start ? 0.0 : std::chrono::duration<double>(now - *l.start).count();
    const auto step = throttle_delay(rate, bytes, clock, elapsed);
    l.next = step.next;
    return step.delay;
}

}  // namespace

std::optional<std::uint32_t> download_limit_from(std::optional<std::uint32_t> kbps) noexcept {
    if (!kbps || *kbps == 0) return std::nullopt;
    return std::clamp(*kbps, kMinDownloadKbps, kMaxDownloadKbps);
}

void set_bandwidth_limit(std::optional<std::uint32_t> kbps) {
    auto& l = limiter();
    const std::uint64_t rate = kbps ? static_cast<std::uint64_t>(*kbps) * kBytesPerKilobyte : 0;
    l.rate.store(rate, std::memory_order_relaxed);
    const std::lock_guard lock(l.banda);
    l.start.reset();
}

std::optional<std::uint32_t> bandwidth_limit() {
    const auto rate = bandwidth_bytes_per_second();
    if (rate == 0) return std::nullopt;
    return static_cast<std::uint32_t>(rate / kBytesPerKilobyte);
}

std::uint64_t bandwidth_bytes_per_second() {
    return limiter().rate.load(std::memory_order_relaxed);
}

ThrottleStep throttle_delay(std::uint64_t rate, std::uint64_t bytes, double next,
                            double elapsed) noexcept {
    const double r = static_cast<double>(std::max<std::uint64_t>(rate, 1));
    const double window = std::max(kMinBurstBytes / r, kMinBurstSeconds);
    const double floor = elapsed - window;
    const double base = std::isnan(floor) ? next : std::fmax(next, floor);
    const double new_next = base + static_cast<double>(bytes) / r;
    const double ahead = new_next - elapsed;
    // A comparison with NaN is false, so a clock that is not a number never waits.
    const auto delay = ahead > 0 ? to_nanoseconds(ahead) : std::chrono::nanoseconds(0);
    return ThrottleStep{new_next, delay};
}

void throttle(std::uint64_t bytes, const base::runtime::CancelToken& cancel) {
    auto& l = limiter();
    const std::uint64_t rate = l.rate.load(std::memory_order_relaxed);
    if (rate == 0) return;
    const auto delay = advance(l, rate, bytes, std::chrono::steady_clock::now());
    if (delay > std::chrono::nanoseconds::zero()) (void)base::runtime::sleep_for(delay, cancel);
}

std::chrono::nanoseconds banda_seam::throttle_at(std::uint64_t bytes,
                                                 std::chrono::steady_clock::time_point now) {
    auto& l = limiter();
    const std::uint64_t rate = l.rate.load(std::memory_order_relaxed);
    if (rate == 0) return std::chrono::nanoseconds(0);
    return advance(l, rate, bytes, now);
}

}  // namespace vestrilo::core
