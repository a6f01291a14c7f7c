#include "vestrilo/core/banda.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace vestrilo::core {

namespace {

constexpr std::uint64_t kBytesPerKilobyte = 1000;

// The one limiter of the process. `start` is when the current rate began to be measured;
// none until a download first paces against it, and cleared by every change of the rate.
struct BandwidthLimiter {
    std::mutex banda;
    std::uint64_t bytes_per_second = 0;  // 0: no limit
    std::optional<std::chrono::steady_clock::time_point> start;
};

BandwidthLimiter& limiter() {
    static BandwidthLimiter instance;
    return instance;
}

}  // namespace

std::optional<std::uint32_t> download_limit_from(std::optional<std::uint32_t> kbps) noexcept {
    if (!kbps || *kbps == 0) return std::nullopt;
    return std::clamp(*kbps, kMinDownloadKbps, kMaxDownloadKbps);
}

void set_bandwidth_limit(std::optional<std::uint32_t> kbps) {
    auto& l = limiter();
    const std::lock_guard lock(l.banda);
    l.bytes_per_second = kbps ? static_cast<std::uint64_t>(*kbps) * kBytesPerKilobyte : 0;
    l.start.reset();
}

std::optional<std::uint32_t> bandwidth_limit() {
    const auto rate = bandwidth_bytes_per_second();
    if (rate == 0) return std::nullopt;
    return static_cast<std::uint32_t>(rate / kBytesPerKilobyte);
}

std::uint64_t bandwidth_bytes_per_second() {
    auto& l = limiter();
    const std::lock_guard lock(l.banda);
    return l.bytes_per_second;
}

}  // namespace vestrilo::core
