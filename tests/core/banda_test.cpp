// The limiter's arithmetic (its worked values, the edges of the formula), the rate as the
// settings give it, pacing on a clock the test moves (one stream, three at once, a change of
// rate on the way), and a stop that ends a wait.
#include "vestrilo/core/banda.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>

#include <vestrilo/base/runtime_cancel.hpp>

namespace core = vestrilo::core;
namespace rt = vestrilo::base::runtime;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ThrottleDelay, WorkedValuesAndEdges) {
    struct Case {
        const char* name;
        std::uint64_t rate;
        std::uint64_t bytes;
        double next;
        double elapsed;
        double new_next;
        nanoseconds delay;
    };
    const Case cases[] = {
        // The worked values: 1,000,000 bytes per second, a window of 0.5 s.
        {"first chunk after a reset", 1'000'000, 16'384, kNegInf, 0.0, -0.483616, 0ns},
        {"steady stream, clock 0.2 s ahead", 1'000'000, 100'000, 1.2, 1.0, 1.3, 300ms},
        {"after 10 s idle", 1'000'000, 100'000, 2.0, 12.0, 11.6, 0ns},
        {"one chunk larger than the window", 1'000'000, 1'000'000, kNegInf, 0.0, 0.5, 500ms},
        // Below 131,072 bytes per second the window is 65536 bytes' worth, not 0.5 s.
        {"window of 65536 bytes at 65536 B/s", 65'536, 65'536, kNegInf, 0.0, 0.0, 0ns},
        {"clock exactly on time", 1'000'000, 0, 3.0, 3.0, 3.0, 0ns},
        {"clock behind, inside the window", 1'000'000, 100'000, 0.7, 1.0, 0.8, 0ns},
        // Rate 0 computes as 1 byte per second (throttle never passes it).
        {"rate 0 counts as 1 B/s", 0, 2, 0.0, 0.0, 2.0, 2s},
        // The callers' lowest rate: 256,000 bytes per second.
        {"lowest rate, one 64 KiB chunk ahead", 256'000, 65'536, 10.0, 10.0, 10.256, 256ms},
        // Something that is not a number never waits.
        {"elapsed not a number", 1'000'000, 1000, 1.0, kNaN, 1.001, 0ns},
        {"clock not a number", 1'000'000, 1000, kNaN, 1.0, 0.501, 0ns},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto step = core::throttle_delay(c.rate, c.bytes, c.next, c.elapsed);
        EXPECT_NEAR(step.next, c.new_next, 1e-9);
        EXPECT_EQ(step.delay, c.delay);
    }
}

TEST(ThrottleDelay, RoundsToTheNearestNanosecond) {
    struct Case {
        double ahead;
        nanoseconds delay;
    };
    // next - elapsed with elapsed 0 and no bytes: the delay is `next` itself.
    const Case cases[] = {
        {0.0000000004, 0ns},  // 0.4 ns
        {0.0000000006, 1ns},  // 0.6 ns
        {1.0000000016, 1'000'000'002ns},
        {2.5, 2'500'000'000ns},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ahead);
        EXPECT_EQ(core::throttle_delay(1'000'000, 0, c.ahead, 0.0).delay, c.delay);
    }
    // A clock ahead by more than a duration holds saturates rather than wrapping.
    EXPECT_EQ(core::throttle_delay(1, 0, 1e300, 0.0).delay, nanoseconds::max());
}

TEST(BandwidthLimit, RatesFromTheSetting) {
    struct Case {
        std::optional<std::uint32_t> kbps;
        std::uint64_t bytes_per_second;
    };
    const Case cases[] = {
        {std::nullopt, 0},
        {0u, 0},
        {256u, 256'000},
        {1'000'000u, 1'000'000'000},  // formed in 64 bits
        {4'294'967'295u, 4'294'967'295'000},
    };
    for (const auto& c : cases) {
        core::set_bandwidth_limit(c.kbps);
        EXPECT_EQ(core::bandwidth_bytes_per_second(), c.bytes_per_second);
    }
    core::set_bandwidth_limit(std::nullopt);
}

TEST(Throttle, UnlimitedNeverWaits) {
    core::set_bandwidth_limit(std::nullopt);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(core::banda_seam::throttle_at(std::uint64_t{1} << 40, t0), 0ns);
    // throttle itself returns without a wait: a terabyte at any rate would take for ever.
    core::throttle(std::uint64_t{1} << 40, {});
}

TEST(Throttle, OneStreamOnAMovedClock) {
    core::set_bandwidth_limit(1000u);  // 1,000,000 bytes per second
    const auto t0 = std::chrono::steady_clock::now();
    // The first chunk starts the clock and passes; the burst of 0.5 s worth then runs out.
    EXPECT_EQ(core::banda_seam::throttle_at(16'384, t0), 0ns);
    EXPECT_EQ(core::banda_seam::throttle_at(483'616, t0), 0ns);
    EXPECT_EQ(core::banda_seam::throttle_at(100'000, t0), 100ms);
    // Real time catches up with the clock: no wait; then it runs ahead again.
    EXPECT_EQ(core::banda_seam::throttle_at(0, t0 + 100ms), 0ns);
    EXPECT_EQ(core::banda_seam::throttle_at(250'000, t0 + 100ms), 250ms);
    // A clock reading before the origin counts as no time elapsed.
    EXPECT_EQ(core::banda_seam::throttle_at(0, t0 - 1s), 350ms);
    // After 10 s idle the credit is the window alone: 0.5 s worth passes, then pacing.
    EXPECT_EQ(core::banda_seam::throttle_at(500'000, t0 + 10s), 0ns);
    EXPECT_EQ(core::banda_seam::throttle_at(1'000, t0 + 10s), 1ms);
    core::set_bandwidth_limit(std::nullopt);
}

TEST(Throttle, AChangeOfRateRestartsTheAccounting) {
    core::set_bandwidth_limit(1000u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(core::banda_seam::throttle_at(1'500'000, t0), 1s);  // 1 s in debt
    // The new rate applies from the next chunk, with a fresh burst allowance.
    core::set_bandwidth_limit(2000u);
    EXPECT_EQ(core::bandwidth_bytes_per_second(), 2'000'000u);
    EXPECT_EQ(core::banda_seam::throttle_at(1'000'000, t0), 0ns);
    EXPECT_EQ(core::banda_seam::throttle_at(200'000, t0), 100ms);
    core::set_bandwidth_limit(std::nullopt);
}

// Three downloads draw on one budget: each passes its chunks as soon as the limiter lets it,
// and over 10 s of the test's clock their sum is the rate's worth plus the one burst.
TEST(Throttle, ThreeStreamsShareTheCap) {
    struct Case {
        std::uint32_t kbps;
        std::uint64_t chunk;
    };
    const Case cases[] = {{256, 16'384}, {2'000, 65'536}, {50'000, 1'048'576}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kbps);
        core::set_bandwidth_limit(c.kbps);
        const double rate = c.kbps * 1000.0;
        const auto t0 = std::chrono::steady_clock::now();
        std::array<nanoseconds, 3> free_at{};  // when each stream may offer its next chunk
        std::array<std::uint64_t, 3> passed{};
        const nanoseconds horizon = 10s;
        for (;;) {
            std::size_t s = 0;
            for (std::size_t i = 1; i < free_at.size(); ++i)
                if (free_at[i] < free_at[s]) s = i;
            if (free_at[s] >= horizon) break;
            const auto delay = core::banda_seam::throttle_at(c.chunk, t0 + free_at[s]);
            passed[s] += c.chunk;
            free_at[s] += delay;
            // A chunk that passes without a wait still takes a moment to arrive.
            if (delay == 0ns) free_at[s] += std::chrono::microseconds(1);
        }
        const double total = static_cast<double>(passed[0] + passed[1] + passed[2]);
        EXPECT_GE(total, rate * 10.0);
        EXPECT_LE(total, rate * 10.5 + 3.0 * static_cast<double>(c.chunk));
        for (const auto bytes : passed)
            EXPECT_GT(bytes, 0u);
    }
    core::set_bandwidth_limit(std::nullopt);
}

TEST(Throttle, AStopEndsTheWait) {
    core::set_bandwidth_limit(256u);
    core::throttle(1, {});  // starts the clock with its burst
    // 256 MB at 256 kB/s is 1000 s of waiting: only the stop can end it.
    rt::CancelSource stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(10ms);
        stop.cancel();
    });
    core::throttle(256'000'000, stop.token());
    stopper.join();
    // A token that has fired already does not wait at all.
    core::throttle(256'000'000, stop.token());
    core::set_bandwidth_limit(std::nullopt);
}

}  // namespace
