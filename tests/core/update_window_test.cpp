#include "vestrilo/core/update_window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_clock.hpp"

namespace vestrilo::core {
namespace {

TEST(UpdateWindow, AllowsTheHoursFromDalleUpToAlle) {
    struct Case {
        const char* name;
        bool auto_update;
        std::optional<Finestra> window;
        std::vector<int> allowed;  // the hours 0..23 that are allowed
    };
    std::vector<int> every(24);
    for (int h = 0; h < 24; ++h)
        every[static_cast<std::size_t>(h)] = h;
    const Case cases[] = {
        {"no window", true, std::nullopt, every},
        {"switched off, no window", false, std::nullopt, {}},
        {"switched off, a window holding every hour", false, Finestra{5, 5}, {}},
        {"02 to 06", true, Finestra{2, 6}, {2, 3, 4, 5}},
        {"past midnight, 22 to 06", true, Finestra{22, 6}, {0, 1, 2, 3, 4, 5, 22, 23}},
        {"past midnight, 23 to 01", true, Finestra{23, 1}, {0, 23}},
        {"equal hours: no limit", true, Finestra{10, 10}, every},
        {"hours of 24 and more wrap: 26 to 4 is 2 to 4", true, Finestra{26, 4}, {2, 3}},
        {"24 to 24 is no limit", true, Finestra{24, 0}, every},
        {"255 to 3 is 15 to 3",
         true,
         Finestra{255, 3},
         {0, 1, 2, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
        {"0 to 24 is no limit", true, Finestra{0, 24}, every},
        {"23 to 0", true, Finestra{23, 0}, {23}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings;
        settings.auto_update = c.auto_update;
        settings.update_window = c.window;
        std::vector<int> allowed;
        for (int h = 0; h < 24; ++h) {
            if (auto_update_allowed_at(settings, h)) allowed.push_back(h);
        }
        EXPECT_EQ(allowed, c.allowed);
    }
}

TEST(UpdateWindow, AsksTheClockForTheLocalHour) {
    Settings settings;
    settings.update_window = Finestra{23, 1};
    test::FakeClock clock(std::chrono::sys_days{std::chrono::year{2026} / 6 / 1} +
                          std::chrono::minutes{30});  // 00:30 UTC
    EXPECT_TRUE(auto_update_allowed(settings, clock));
    clock.set_utc_offset(std::chrono::minutes{30});  // 01:00 local
    EXPECT_FALSE(auto_update_allowed(settings, clock));
    clock.set_utc_offset(std::chrono::minutes{-90});  // 23:00 local, the day before
    EXPECT_TRUE(auto_update_allowed(settings, clock));
}

}  // namespace
}  // namespace vestrilo::core
