// A Clock that moves only when a test says so, so that expiry, back-off and scheduling logic can
// be tested without sleeping and without flakiness. It is safe to share between the test thread
// and the threads of the code under test.
#pragma once

#include <chrono>
#include <mutex>

#include <vestrilo/base/time.hpp>

namespace vestrilo::test {

class FakeClock final : public base::time::Clock {
  public:
    // 2026-01-01T12:00:00Z: tests that never set the time still see a plausible date and a
    // midday local hour.
    static constexpr std::chrono::sys_seconds kDefaultStart{
        std::chrono::sys_days{std::chrono::year{2026} / 1 / 1} + std::chrono::hours{12}};

    FakeClock() = default;
    explicit FakeClock(std::chrono::system_clock::time_point wall) : wall_(wall) {}

    [[nodiscard]] std::chrono::system_clock::time_point wall_now() const override {
        const std::lock_guard lock(mutex_);
        return wall_;
    }

    [[nodiscard]] std::chrono::steady_clock::time_point monotonic_now() const override {
        const std::lock_guard lock(mutex_);
        return monotonic_;
    }

    // The hour of the wall time shifted by the configured offset, so that advancing the clock
    // past midnight or changing the offset behaves as it would on a real desktop.
    [[nodiscard]] int local_hour() const override {
        const std::lock_guard lock(mutex_);
        const auto local = std::chrono::floor<std::chrono::seconds>(wall_) + utc_offset_;
        const auto since_midnight = local - std::chrono::floor<std::chrono::days>(local);
        return static_cast<int>(std::chrono::floor<std::chrono::hours>(since_midnight).count());
    }

    // Time passing: both clocks move. Negative amounts are ignored because a monotonic clock
    // never runs backwards; use set_wall() to step the wall clock back.
    void advance(std::chrono::nanoseconds amount) {
        if (amount < std::chrono::nanoseconds::zero()) return;
        const std::lock_guard lock(mutex_);
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(amount);
        monotonic_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(amount);
    }

    // A clock step (user change, NTP correction): only the wall clock jumps.
    void set_wall(std::chrono::system_clock::time_point wall) {
        const std::lock_guard lock(mutex_);
        wall_ = wall;
    }

    // The local time zone's offset from UTC, e.g. +02:00 is std::chrono::hours{2}.
    void set_utc_offset(std::chrono::minutes offset) {
        const std::lock_guard lock(mutex_);
        utc_offset_ = offset;
    }

  private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point wall_{kDefaultStart};
    // Away from the epoch so that code subtracting a timeout from "now" does not underflow.
    std::chrono::steady_clock::time_point monotonic_{std::chrono::hours{24}};
    std::chrono::minutes utc_offset_{0};
};

}  // namespace vestrilo::test
