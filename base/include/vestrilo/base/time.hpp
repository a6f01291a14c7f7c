// Timestamps as the launcher exchanges them with store services (RFC 3339 date-times) and the
// clock every other module asks for the current time. Callers may rely on: parsing never throws
// and refuses anything outside the strict RFC 3339 date-time grammar (docs/grammars.md); every
// DateTime that exists can be formatted, because its instant and its local reading both lie
// within years 0000-9999; two DateTimes compare as instants, whatever offsets they were written
// with. Code that needs "now" takes a const Clock& so that tests can substitute a fake one and
// never sleep.
#pragma once

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace vestrilo::base::time {

// An instant on the UTC time line together with the offset it was written in. Whole seconds and
// the nanoseconds within the second are held apart because a 64-bit nanosecond count only
// reaches years 1677-2262, while services do send "0001-01-01T00:00:00Z" as a null date and
// "9999-12-31T23:59:59Z" as "never".
class DateTime {
  public:
    static constexpr std::chrono::minutes kMaxOffset{23 * 60 + 59};

    // 1970-01-01T00:00:00Z.
    constexpr DateTime() noexcept = default;

    // Every sys_time<nanoseconds> lies within the representable years, so this cannot fail.
    [[nodiscard]] static DateTime from_sys(
        std::chrono::sys_time<std::chrono::nanoseconds> utc) noexcept;
    // std::nullopt when the offset exceeds +-23:59.
    [[nodiscard]] static std::optional<DateTime> from_sys(
        std::chrono::sys_time<std::chrono::nanoseconds> utc, std::chrono::minutes offset) noexcept;

    [[nodiscard]] constexpr std::chrono::sys_seconds utc_seconds() const noexcept {
        return seconds_;
    }
    // Always within [0, 1 s).
    [[nodiscard]] constexpr std::chrono::nanoseconds subsecond() const noexcept {
        return subsecond_;
    }
    // Local time minus UTC: +02:00 is 120 minutes.
    [[nodiscard]] constexpr std::chrono::minutes offset() const noexcept { return offset_; }

    // std::nullopt outside the years a 64-bit nanosecond count can reach (1677-2262).
    [[nodiscard]] std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> to_sys()
        const noexcept;

    // The same instant read with another offset; std::nullopt when the offset exceeds +-23:59 or
    // the local reading would leave years 0000-9999.
    [[nodiscard]] std::optional<DateTime> with_offset(std::chrono::minutes offset) const noexcept;

    // Instants are equal when they name the same moment: "10:00+02:00" equals "08:00Z". Compare
    // offset() as well where the written form matters.
    friend constexpr bool operator==(const DateTime& a, const DateTime& b) noexcept {
        return a.seconds_ == b.seconds_ && a.subsecond_ == b.subsecond_;
    }
    friend constexpr std::strong_ordering operator<=>(const DateTime& a,
                                                      const DateTime& b) noexcept {
        if (const auto order = a.seconds_ <=> b.seconds_; order != 0) return order;
        return a.subsecond_ <=> b.subsecond_;
    }

  private:
    friend std::optional<DateTime> parse_rfc3339(std::string_view text) noexcept;

    constexpr DateTime(std::chrono::sys_seconds seconds, std::chrono::nanoseconds subsecond,
                       std::chrono::minutes offset) noexcept
        : seconds_(seconds), subsecond_(subsecond), offset_(offset) {}

    std::chrono::sys_seconds seconds_{};
    std::chrono::nanoseconds subsecond_{};
    std::chrono::minutes offset_{};
};

// What an RFC 3339 date-time says, field by field, before it becomes an instant. Most callers
// want parse_rfc3339(); this is for the few with a rule of their own on top of the grammar
// (the manifest allows a leap second only at the end of a month in UTC, and does not need the
// instant to lie within years 0000-9999), so that they never read the text a second time.
struct Rfc3339Fields {
    std::chrono::year_month_day date;  // always a real calendar date, years 0000-9999
    int hour = 0;                      // 0-23
    int minute = 0;                    // 0-59
    int second = 0;                    // 0-60
    // The fraction's first nine digits; the rest are cut.
    std::chrono::nanoseconds subsecond{};
    // Local time minus UTC, within +-23:59; "-00:00" is zero.
    std::chrono::minutes offset{};

    [[nodiscard]] constexpr bool leap_second() const noexcept { return second == 60; }
    // The UTC second the text names, a leap second counted as second 59 (see parse_rfc3339).
    // It may lie outside years 0000-9999 when the offset crosses the first or last day.
    [[nodiscard]] std::chrono::sys_seconds utc_second() const noexcept;
};

// What stands between the date and the time: "T" or "t", as RFC 3339 section 5.6 writes it, or
// any one byte, for texts made by tools that put a space there as the RFC's own note allows.
enum class Separator : bool { t, any_byte };

// The grammar parse_rfc3339() describes, with the separator chosen; std::nullopt for any text
// outside it or a date that is not in the calendar.
[[nodiscard]] std::optional<Rfc3339Fields> read_rfc3339(std::string_view text,
                                                        Separator separator) noexcept;

// Accepts exactly "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", with "t" and "z" allowed in
// lower case and one or more fraction digits; digits past the nanosecond are cut, never
// rounded, so a fraction cannot carry into the next second. Second 60, a leap second, is taken
// wherever the grammar has it (which month ends really had one is a table this reader does not
// carry). The system clock and std::chrono do not count leap seconds, so it is read as the last
// nanosecond of second 59, whatever its fraction: it still orders after every instant of :59
// and before every instant of the following second, as the real one does, and a marker taken
// from it covers it. The price is that instants inside one leap second compare equal.
// "-00:00" (offset unknown) is read as UTC. Dates are checked for real month lengths, and both
// the written local time and the resulting UTC instant must lie within years 0000-9999.
[[nodiscard]] std::optional<DateTime> parse_rfc3339(std::string_view text) noexcept;

// The instant in UTC with "Z", e.g. "2026-11-20T09:05:03Z". A fraction appears only when
// non-zero, without trailing zeros ("...:03.25Z"), so equal instants always format alike.
[[nodiscard]] std::string format_rfc3339(const DateTime& value);

// The instant as read in its own offset, e.g. "2026-11-20T11:05:03+02:00"; a zero offset is
// written "Z". Formatting a parsed value gives back the text it came from, up to letter case,
// trailing fraction zeros and "+00:00"/"-00:00" turning into "Z".
[[nodiscard]] std::string format_rfc3339_with_offset(const DateTime& value);

// The source of the current time. Wall time is for timestamps shown or sent; monotonic time is
// for measuring intervals and deadlines, which must not jump when the user or NTP changes the
// clock; the local hour drives things like "quiet hours" for downloads.
class Clock {
  public:
    virtual ~Clock() = default;

    [[nodiscard]] virtual std::chrono::system_clock::time_point wall_now() const = 0;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point monotonic_now() const = 0;
    // 0-23 in the user's time zone.
    [[nodiscard]] virtual int local_hour() const = 0;

  protected:
    // Clocks are handed around by reference; copying through the base would slice.
    Clock() = default;
    Clock(const Clock&) = default;
    Clock& operator=(const Clock&) = default;
};

class SystemClock final : public Clock {
  public:
    [[nodiscard]] std::chrono::system_clock::time_point wall_now() const override;
    [[nodiscard]] std::chrono::steady_clock::time_point monotonic_now() const override;
    // Uses the process time zone (TZ and /etc/localtime); falls back to the UTC hour if the C
    // library cannot convert the time.
    [[nodiscard]] int local_hour() const override;
};

// The clock's wall time in UTC, formatted as format_rfc3339() does.
[[nodiscard]] std::string now_rfc3339(const Clock& clock);

}  // namespace vestrilo::base::time
