/*
 * Checks how an install job's duration and result become event properties, as JSON strings
 * compared character by character. Two time points go through job_seconds, which has a floor of
 * one millisecond; the seconds then go with an outcome to success_properties, or with an error
 * code and the earlier version to failure_properties. Some cases pass the seconds directly, to
 * reach values below that floor, such as zero.
 */
#include "vestrilo/app/job_runner.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
#include <string>

namespace vestrilo::app {
namespace {

using namespace std::chrono_literals;

TEST(JobSeconds, AtLeastAMillisecondWhateverTheClockSays) {
    const auto start = std::chrono::steady_clock::time_point(100s);
    struct Case {
        const char* name;
        std::chrono::steady_clock::duration after;
        double seconds;
    };
    // The differences of 0, -5 s and 0.4 ms meet the 0.001 floor, which keeps a later division by
    // the seconds finite; 1.5 s passes unchanged.
    const Case cases[] = {
        {"no time at all", 0s, 0.001},
        {"a clock that went back", -5s, 0.001},
        {"under a millisecond", 400us, 0.001},
        {"a second and a half", 1500ms, 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(job_seconds(start, start + c.after), c.seconds);
    }
}

TEST(JobEventProperties, ASuccessInDecimalMegabytesRoundedToOneDecimal) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        core::InstallOutcome outcome;
        double seconds;
        std::string expected;
    };
    // The byte counts after the two versions feed files_mb, then mb and mbps, then net_mb. In the
    // second case 2,450,000 bytes show as 2.5, and 2.45 * 8 / 2.5 is 7.84, shown as 7.8; dividing
    // by the displayed 3.0 would give 6.5. The whole-megabyte fields truncate, so 1,999,999 gives
    // 1. JSON has no infinity or NaN, so a non-finite rate or duration is null.
    const Case cases[] = {
        {"a job of less than a millisecond",
         {"1.0.0", std::nullopt, 45, 45, 45},
         job_seconds({}, {}),
         R"({"result":"ok","seconds":0.0,"from":null,"mb":0.0,"mbps":0.4,"net_mb":0,)"
         R"("files_mb":0})"},
        {"halves away from zero, rates from the unrounded seconds",
         {"2.0.0", "1.0.0", 3'000'000, 2'450'000, 1'999'999},
         2.5,
         R"({"result":"ok","seconds":3.0,"from":"1.0.0","mb":2.5,"mbps":7.8,"net_mb":1,)"
         R"("files_mb":3})"},
        {"a mebibyte is not a megabyte",
         {"1.1.0", "1.0.0", 999'999, 1'048'576, 1'048'576},
         1.0,
         R"({"result":"ok","seconds":1.0,"from":"1.0.0","mb":1.0,"mbps":8.4,"net_mb":1,)"
         R"("files_mb":0})"},
        {"nothing fetched",
         {"1.1.0", "1.0.0", 45, 0, 0},
         42.0,
         R"({"result":"ok","seconds":42.0,"from":"1.0.0","mb":0.0,"mbps":0.0,"net_mb":0,)"
         R"("files_mb":0})"},
        {"a rate over no time is null",
         {"1.0.0", std::nullopt, 45, 45, 45},
         0.0,
         R"({"result":"ok","seconds":0.0,"from":null,"mb":0.0,"mbps":null,"net_mb":0,)"
         R"("files_mb":0})"},
        {"nothing over no time is null too",
         {"1.0.0", std::nullopt, 0, 0, 0},
         0.0,
         R"({"result":"ok","seconds":0.0,"from":null,"mb":0.0,"mbps":null,"net_mb":0,)"
         R"("files_mb":0})"},
        {"an endless job",
         {"1.0.0", std::nullopt, 45, 45, 45},
         kInf,
         R"({"result":"ok","seconds":null,"from":null,"mb":0.0,"mbps":0.0,"net_mb":0,)"
         R"("files_mb":0})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(success_properties(c.outcome, c.seconds), c.expected);
    }
}

TEST(JobEventProperties, AFailureNamesItsCodeAndTheVersionInstalledBefore) {
    struct Case {
        const char* name;
        std::string code;
        double seconds;
        std::optional<std::string> installed;
        std::string expected;
    };
    // The expected text carries the code without the context string scrittura. Seconds round as
    // for a success, 12.5 to 13.0, and an absent version becomes null.
    const Case cases[] = {
        {"a full device", std::string(core::error_code(core::Error::io_errno("scrittura", ENOSPC))),
         12.5, "1.0.0", R"({"result":"error","code":"no_space","seconds":13.0,"from":"1.0.0"})"},
        {"a first install", "offline", 0.4, std::nullopt,
         R"({"result":"error","code":"offline","seconds":0.0,"from":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure_properties(c.code, c.seconds, c.installed), c.expected);
    }
}

}  // namespace
}  // namespace vestrilo::app
