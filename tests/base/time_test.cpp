#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/time.hpp>

#include "support/fake_clock.hpp"

namespace vestrilo::base::time {
namespace {

using namespace std::chrono_literals;
namespace chr = std::chrono;

TEST(TimeParse, AcceptsRfc3339AndNormalisesToUtc) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view utc;
        chr::minutes offset;
    };
    const Case cases[] = {
        {"plain utc", "2026-11-20T09:05:03Z", "2026-11-20T09:05:03Z", 0min},
        {"lower-case t and z", "2026-11-20t09:05:03z", "2026-11-20T09:05:03Z", 0min},
        {"positive offset", "2026-11-20T11:05:03+02:00", "2026-11-20T09:05:03Z", 120min},
        {"negative offset with minutes", "2026-11-20T03:35:03-05:30", "2026-11-20T09:05:03Z",
         -330min},
        {"plus zero offset", "2026-11-20T09:05:03+00:00", "2026-11-20T09:05:03Z", 0min},
        {"unknown offset reads as utc", "2026-11-20T09:05:03-00:00", "2026-11-20T09:05:03Z", 0min},
        {"largest offsets", "2026-03-01T23:59:00+23:59", "2026-03-01T00:00:00Z", 1439min},
        {"smallest offset crosses a day", "2026-03-01T01:00:00-23:59", "2026-03-02T00:59:00Z",
         -1439min},
        {"offset crosses new year", "2026-01-01T00:30:00+01:00", "2025-12-31T23:30:00Z", 60min},
        {"two-digit fraction", "2026-11-20T09:05:03.25Z", "2026-11-20T09:05:03.25Z", 0min},
        {"zero fraction dropped", "2026-11-20T09:05:03.000Z", "2026-11-20T09:05:03Z", 0min},
        {"trailing zeros dropped", "2026-11-20T09:05:03.100000000Z", "2026-11-20T09:05:03.1Z",
         0min},
        {"nine digits", "2026-11-20T09:05:03.123456789Z", "2026-11-20T09:05:03.123456789Z", 0min},
        {"leading fraction zeros kept", "2026-11-20T09:05:03.000000001Z",
         "2026-11-20T09:05:03.000000001Z", 0min},
        {"leap day", "2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z", 0min},
        {"leap day of a 400 year", "2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z", 0min},
        {"first instant", "0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z", 0min},
        {"null date sent by services", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", 0min},
        {"last instant", "9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z", 0min},
        {"before the epoch", "1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z", 0min},
        // Past the nanosecond, digits are cut, never rounded up into the next second.
        {"ten fraction digits", "2026-11-20T09:05:03.1234567890Z", "2026-11-20T09:05:03.123456789Z",
         0min},
        {"cut, not rounded", "2026-11-20T09:05:03.9999999999Z", "2026-11-20T09:05:03.999999999Z",
         0min},
        {"many fraction digits", "2026-11-20T09:05:03.50000000000000000000000001+01:00",
         "2026-11-20T08:05:03.5Z", 60min},
        // A leap second is the last nanosecond of the second before it, whatever its fraction.
        {"leap second", "2016-12-31T23:59:60Z", "2016-12-31T23:59:59.999999999Z", 0min},
        {"leap second with a fraction", "2016-12-31T23:59:60.25Z", "2016-12-31T23:59:59.999999999Z",
         0min},
        {"leap second in an offset", "2017-01-01T00:59:60+01:00", "2016-12-31T23:59:59.999999999Z",
         60min},
        {"leap second at the last instant", "9999-12-31T23:59:60Z",
         "9999-12-31T23:59:59.999999999Z", 0min},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<DateTime> parsed = parse_rfc3339(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(format_rfc3339(*parsed), c.utc);
        EXPECT_EQ(parsed->offset(), c.offset);
    }
}

TEST(TimeParse, RefusesAnythingOutsideTheGrammarOrCalendar) {
    struct Case {
        const char* name;
        std::string_view text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"date only", "2026-11-20"},
        {"missing offset", "2026-11-20T09:05:03"},
        {"space separator", "2026-11-20 09:05:03Z"},
        {"missing seconds", "2026-11-20T09:05Z"},
        {"short year", "226-11-20T09:05:03Z"},
        {"five-digit year", "20260-11-20T09:05:03Z"},
        {"signed year", "+2026-11-20T09:05:03Z"},
        {"one-digit month", "2026-1-20T09:05:03Z"},
        {"empty fraction", "2026-11-20T09:05:03.Z"},
        {"letter after many fraction digits", "2026-11-20T09:05:03.1234567890xZ"},
        {"comma fraction", "2026-11-20T09:05:03,25Z"},
        {"month zero", "2026-00-20T09:05:03Z"},
        {"month thirteen", "2026-13-20T09:05:03Z"},
        {"day zero", "2026-11-00T09:05:03Z"},
        {"april 31", "2026-04-31T09:05:03Z"},
        {"february 29 in a common year", "2026-02-29T09:05:03Z"},
        {"february 29 in a century year", "1900-02-29T09:05:03Z"},
        {"hour 24", "2026-11-20T24:00:00Z"},
        {"minute 60", "2026-11-20T09:60:03Z"},
        {"second 61", "2026-11-20T09:05:61Z"},
        {"offset hour 24", "2026-11-20T09:05:03+24:00"},
        {"offset minute 60", "2026-11-20T09:05:03+02:60"},
        {"offset without colon", "2026-11-20T09:05:03+0200"},
        {"offset hours only", "2026-11-20T09:05:03+02"},
        {"offset too long", "2026-11-20T09:05:03+02:000"},
        {"named zone", "2026-11-20T09:05:03UTC"},
        {"trailing space", "2026-11-20T09:05:03Z "},
        {"leading space", " 2026-11-20T09:05:03Z"},
        {"text after z", "2026-11-20T09:05:03Zx"},
        {"non-digit in year", "2O26-11-20T09:05:03Z"},
        {"utc falls after year 9999", "9999-12-31T23:30:00-01:00"},
        {"utc falls before year 0000", "0000-01-01T00:30:00+01:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_rfc3339(c.text), std::nullopt);
    }
}

TEST(TimeFields, ReadTheGrammarWithoutMakingAnInstant) {
    struct Case {
        const char* name;
        std::string_view text;
        Separator separator;
        std::optional<std::string_view> utc_second;  // as format_rfc3339 writes it
        bool leap;
    };
    const Case cases[] = {
        {"plain", "2026-11-20T11:05:03.25+02:00", Separator::t, "2026-11-20T09:05:03Z", false},
        {"space refused by default", "2026-11-20 11:05:03Z", Separator::t, std::nullopt, false},
        {"space as any byte", "2026-11-20 11:05:03Z", Separator::any_byte, "2026-11-20T11:05:03Z",
         false},
        {"control byte as any byte",
         "2026-11-20\x01"
         "11:05:03Z",
         Separator::any_byte, "2026-11-20T11:05:03Z", false},
        {"no byte at all", "2026-11-2011:05:03Z", Separator::any_byte, std::nullopt, false},
        {"leap second counts as second 59", "2017-01-01T00:59:60+01:00", Separator::t,
         "2016-12-31T23:59:59Z", true},
        {"leap second anywhere the grammar has it", "2026-11-20T10:15:60Z", Separator::t,
         "2026-11-20T10:15:59Z", true},
        {"calendar still checked", "2026-02-29 10:00:00Z", Separator::any_byte, std::nullopt,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Rfc3339Fields> fields = read_rfc3339(c.text, c.separator);
        ASSERT_EQ(fields.has_value(), c.utc_second.has_value());
        if (!fields) continue;
        EXPECT_EQ(fields->leap_second(), c.leap);
        const auto utc = DateTime::from_sys(fields->utc_second());
        EXPECT_EQ(format_rfc3339(utc), *c.utc_second);
    }

    // The fields of a time whose UTC reading leaves years 0000-9999, which parse_rfc3339 refuses.
    const auto late = read_rfc3339("9999-12-31T23:30:00.1234567891-01:00", Separator::t);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->date, chr::year{9999} / 12 / 31);
    EXPECT_EQ(late->hour, 23);
    EXPECT_EQ(late->minute, 30);
    EXPECT_EQ(late->second, 0);
    EXPECT_EQ(late->subsecond, 123456789ns);
    EXPECT_EQ(late->offset, -60min);
    EXPECT_EQ(late->utc_second(), chr::sys_days{chr::year{10000} / 1 / 1} + 30min);
    EXPECT_EQ(parse_rfc3339("9999-12-31T23:30:00.1234567891-01:00"), std::nullopt);
}

TEST(TimeFormat, KeepsTheOwnOffsetWhenAsked) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view with_offset;
    };
    const Case cases[] = {
        {"positive", "2026-11-20T11:05:03+02:00", "2026-11-20T11:05:03+02:00"},
        {"negative with fraction", "2026-11-20T03:35:03.5-05:30", "2026-11-20T03:35:03.5-05:30"},
        {"local date differs from utc", "2026-01-01T00:30:00+01:00", "2026-01-01T00:30:00+01:00"},
        {"zero offset is z", "2026-11-20T09:05:03+00:00", "2026-11-20T09:05:03Z"},
        {"case and zeros normalised", "2026-11-20t09:05:03.120z", "2026-11-20T09:05:03.12Z"},
        {"local year 0000", "0000-01-01T00:30:00-01:00", "0000-01-01T00:30:00-01:00"},
        {"leap second", "2017-01-01T00:59:60.5+01:00", "2017-01-01T00:59:59.999999999+01:00"},
        {"fraction cut", "2026-11-20T09:05:03.0000000001-02:00", "2026-11-20T09:05:03-02:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<DateTime> parsed = parse_rfc3339(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(format_rfc3339_with_offset(*parsed), c.with_offset);
    }
}

TEST(TimeCompare, ComparesInstantsAcrossOffsets) {
    struct Case {
        const char* name;
        std::string_view earlier_or_same;
        std::string_view later_or_same;
        bool same;
    };
    const Case cases[] = {
        {"same instant, different offsets", "2026-11-20T11:05:03+02:00",
         "2026-11-20T04:05:03-05:00", true},
        {"trailing fraction zeros", "2026-11-20T09:05:03.5Z", "2026-11-20T09:05:03.500Z", true},
        {"later wall reading is earlier instant", "2026-11-20T10:00:00+02:00",
         "2026-11-20T09:00:00Z", false},
        {"one nanosecond apart", "2026-11-20T09:05:03.000000001Z", "2026-11-20T09:05:03.000000002Z",
         false},
        {"fraction below next second", "2026-11-20T09:05:03.999999999Z", "2026-11-20T09:05:04Z",
         false},
        {"before the epoch", "1969-12-31T23:59:59.25Z", "1969-12-31T23:59:59.75Z", false},
        {"digits past the nanosecond", "2026-11-20T09:05:03.1234567891Z",
         "2026-11-20T09:05:03.1234567899Z", true},
        {"leap second after its minute's last second", "2016-12-31T23:59:59.999Z",
         "2016-12-31T23:59:60Z", false},
        {"leap second before the next second", "2016-12-31T23:59:60.9Z", "2017-01-01T00:00:00Z",
         false},
        {"leap second written in another offset", "2016-12-31T23:59:60Z",
         "2016-12-31T18:59:60-05:00", true},
        {"one leap second, one instant", "2016-12-31T23:59:60.1Z", "2016-12-31T23:59:60.9Z", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<DateTime> a = parse_rfc3339(c.earlier_or_same);
        const std::optional<DateTime> b = parse_rfc3339(c.later_or_same);
        ASSERT_TRUE(a.has_value() && b.has_value());
        EXPECT_EQ(*a == *b, c.same);
        EXPECT_EQ(*a < *b, !c.same);
        EXPECT_FALSE(*b < *a);
    }
}

TEST(TimeConvert, RoundTripsThroughSysTimeWhereItReaches) {
    struct Case {
        const char* name;
        std::string_view text;
        std::optional<chr::sys_time<chr::nanoseconds>> sys;
    };
    const Case cases[] = {
        {"epoch", "1970-01-01T00:00:00Z", chr::sys_time<chr::nanoseconds>{}},
        {"half a second before the epoch", "1969-12-31T23:59:59.5Z",
         chr::sys_time<chr::nanoseconds>{-500ms}},
        {"with offset", "2026-11-20T11:05:03.25+02:00",
         chr::sys_days{chr::year{2026} / 11 / 20} + 9h + 5min + 3s + 250ms},
        {"last nanosecond count", "2262-04-11T23:47:16.854775807Z",
         chr::sys_time<chr::nanoseconds>{chr::nanoseconds::max()}},
        {"first nanosecond count", "1677-09-21T00:12:43.145224192Z",
         chr::sys_time<chr::nanoseconds>{chr::nanoseconds::min()}},
        {"past the last count", "2262-04-11T23:47:16.854775808Z", std::nullopt},
        {"null date", "0001-01-01T00:00:00Z", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<DateTime> parsed = parse_rfc3339(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->to_sys(), c.sys);
        if (c.sys) {
            const DateTime back = DateTime::from_sys(*c.sys);
            EXPECT_EQ(back, *parsed);
            EXPECT_EQ(back.offset(), 0min);
        }
    }
}

TEST(TimeConvert, OffsetsAreValidated) {
    const chr::sys_time<chr::nanoseconds> instant{chr::sys_days{chr::year{2026} / 11 / 20} + 9h};
    const std::optional<DateTime> east = DateTime::from_sys(instant, 23h + 59min);
    ASSERT_TRUE(east.has_value());
    EXPECT_EQ(format_rfc3339_with_offset(*east), "2026-11-21T08:59:00+23:59");
    EXPECT_EQ(DateTime::from_sys(instant, 24h), std::nullopt);
    EXPECT_EQ(DateTime::from_sys(instant, -24h), std::nullopt);

    const std::optional<DateTime> west = east->with_offset(-90min);
    ASSERT_TRUE(west.has_value());
    EXPECT_EQ(*west, *east);
    EXPECT_EQ(format_rfc3339_with_offset(*west), "2026-11-20T07:30:00-01:30");

    // The local reading would be 10000-01-01, which cannot be written in four digits.
    const std::optional<DateTime> last = parse_rfc3339("9999-12-31T23:30:00Z");
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->with_offset(1h), std::nullopt);
    EXPECT_TRUE(last->with_offset(-1h).has_value());
}

TEST(TimeClock, FakeClockMovesOnlyWhenTold) {
    test::FakeClock clock;
    EXPECT_EQ(now_rfc3339(clock), "2026-01-01T12:00:00Z");
    const auto start = clock.monotonic_now();

    clock.advance(90min + 250ms);
    EXPECT_EQ(now_rfc3339(clock), "2026-01-01T13:30:00.25Z");
    EXPECT_EQ(clock.monotonic_now() - start, 90min + 250ms);

    // A wall clock step leaves the monotonic clock alone, as NTP corrections do.
    clock.set_wall(chr::sys_days{chr::year{2025} / 6 / 1});
    EXPECT_EQ(now_rfc3339(clock), "2025-06-01T00:00:00Z");
    EXPECT_EQ(clock.monotonic_now() - start, 90min + 250ms);

    clock.advance(-1h);
    EXPECT_EQ(clock.monotonic_now() - start, 90min + 250ms);
}

TEST(TimeClock, FakeLocalHourFollowsOffsetAndWallTime) {
    struct Case {
        const char* name;
        chr::minutes offset;
        int hour;
    };
    // Wall time 23:30Z.
    const Case cases[] = {
        {"utc", 0min, 23},     {"east crosses midnight", 60min, 0}, {"half-hour zone", 330min, 5},
        {"west", -300min, 18}, {"far west", -(23h + 59min), 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeClock clock(chr::sys_days{chr::year{2026} / 3 / 1} + 23h + 30min);
        clock.set_utc_offset(c.offset);
        EXPECT_EQ(clock.local_hour(), c.hour);
    }
}

TEST(TimeClock, SystemClockLocalHourIsAnHourOfTheDay) {
    const SystemClock clock;
    const int hour = clock.local_hour();
    EXPECT_GE(hour, 0);
    EXPECT_LE(hour, 23);
    EXPECT_TRUE(parse_rfc3339(now_rfc3339(clock)).has_value());
}

}  // namespace
}  // namespace vestrilo::base::time
