#include <time.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/time.hpp>

namespace vestrilo::base::time {
namespace {

namespace chr = std::chrono;

constexpr chr::sys_seconds kFirstSecond{chr::sys_days{chr::year{0} / 1 / 1}};
constexpr chr::sys_seconds kPastLastSecond{chr::sys_days{chr::year{10000} / 1 / 1}};

constexpr chr::nanoseconds kLastNanosecond{999'999'999};

constexpr bool in_years(chr::sys_seconds t) noexcept {
    return t >= kFirstSecond && t < kPastLastSecond;
}

constexpr bool valid_offset(chr::minutes offset) noexcept {
    return offset >= -DateTime::kMaxOffset && offset <= DateTime::kMaxOffset;
}

constexpr bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// Exactly `count` digits at `pos`: fields are fixed-width, so no sign, space or short field.
constexpr std::optional<int> read_number(std::string_view text, std::size_t pos,
                                         std::size_t count) noexcept {
    if (pos + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

void append_padded(std::string& out, long long value, int width) {
    std::array<char, 20> digits{};
    int n = 0;
    do {
        digits[static_cast<std::size_t>(n++)] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 || n < width);
    while (n > 0)
        out.push_back(digits[static_cast<std::size_t>(--n)]);
}

// Writes the civil reading of `local` (already shifted by the offset) without any zone suffix.
// The DateTime invariants guarantee the year has four digits.
void append_civil(std::string& out, chr::sys_seconds local, chr::nanoseconds subsecond) {
    const chr::sys_days day = chr::floor<chr::days>(local);
    const chr::year_month_day date{day};
    const chr::hh_mm_ss<chr::seconds> clock{local - day};

    append_padded(out, static_cast<int>(date.year()), 4);
    out.push_back('-');
    append_padded(out, static_cast<unsigned>(date.month()), 2);
    out.push_back('-');
    append_padded(out, static_cast<unsigned>(date.day()), 2);
    out.push_back('T');
    append_padded(out, clock.hours().count(), 2);
    out.push_back(':');
    append_padded(out, clock.minutes().count(), 2);
    out.push_back(':');
    append_padded(out, clock.seconds().count(), 2);

    if (subsecond == chr::nanoseconds::zero()) return;
    std::string fraction;
    append_padded(fraction, subsecond.count(), 9);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out.push_back('.');
    out.append(fraction);
}

void append_offset(std::string& out, chr::minutes offset) {
    if (offset == chr::minutes::zero()) {
        out.push_back('Z');
        return;
    }
    out.push_back(offset < chr::minutes::zero() ? '-' : '+');
    const chr::minutes magnitude = chr::abs(offset);
    append_padded(out, magnitude.count() / 60, 2);
    out.push_back(':');
    append_padded(out, magnitude.count() % 60, 2);
}

}  // namespace

DateTime DateTime::from_sys(chr::sys_time<chr::nanoseconds> utc) noexcept {
    // Plain integer division rather than chrono::floor and a subtraction: the subtraction would
    // convert the floored seconds back to nanoseconds, which overflows for the earliest counts.
    // Instants before 1970 borrow a second so that the subsecond stays non-negative.
    const std::int64_t nanos = utc.time_since_epoch().count();
    std::int64_t seconds = nanos / 1'000'000'000;
    std::int64_t subsecond = nanos % 1'000'000'000;
    if (subsecond < 0) {
        subsecond += 1'000'000'000;
        --seconds;
    }
    return DateTime(chr::sys_seconds{chr::seconds{seconds}}, chr::nanoseconds{subsecond},
                    chr::minutes::zero());
}

std::optional<DateTime> DateTime::from_sys(chr::sys_time<chr::nanoseconds> utc,
                                           chr::minutes offset) noexcept {
    if (!valid_offset(offset)) return std::nullopt;
    DateTime value = from_sys(utc);
    // A nanosecond count stays within 1677-2262, so no offset can push it out of the years.
    value.offset_ = offset;
    return value;
}

std::optional<chr::sys_time<chr::nanoseconds>> DateTime::to_sys() const noexcept {
    std::int64_t seconds = seconds_.time_since_epoch().count();
    std::int64_t subsecond = subsecond_.count();
    // Borrow a second for negative instants, otherwise the most negative nanosecond count
    // (whose whole-second count alone does not fit) would be refused.
    if (seconds < 0 && subsecond > 0) {
        ++seconds;
        subsecond -= 1'000'000'000;
    }
    std::int64_t nanos = 0;
    if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000'000}, &nanos) ||
        __builtin_add_overflow(nanos, subsecond, &nanos)) {
        return std::nullopt;
    }
    return chr::sys_time<chr::nanoseconds>{chr::nanoseconds{nanos}};
}

std::optional<DateTime> DateTime::with_offset(chr::minutes offset) const noexcept {
    if (!valid_offset(offset) || !in_years(seconds_ + offset)) return std::nullopt;
    return DateTime(seconds_, subsecond_, offset);
}

chr::sys_seconds Rfc3339Fields::utc_second() const noexcept {
    return chr::sys_days{date} + chr::hours{hour} + chr::minutes{minute} +
           chr::seconds{leap_second() ? 59 : second} - offset;
}

std::optional<Rfc3339Fields> read_rfc3339(std::string_view text, Separator separator) noexcept {
    // The fixed-width prefix "YYYY-MM-DDTHH:MM:SS" is 19 characters; at least a "Z" must follow.
    if (text.size() < 20) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    if (separator == Separator::t && text[10] != 'T' && text[10] != 't') return std::nullopt;
    const auto year = read_number(text, 0, 4);
    const auto month = read_number(text, 5, 2);
    const auto day = read_number(text, 8, 2);
    const auto hour = read_number(text, 11, 2);
    const auto minute = read_number(text, 14, 2);
    const auto second = read_number(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

    Rfc3339Fields fields;
    fields.date = chr::year_month_day{chr::year{*year}, chr::month{static_cast<unsigned>(*month)},
                                      chr::day{static_cast<unsigned>(*day)}};
    // ok() knows month lengths and the Gregorian leap-year rule, including year 0000.
    if (!fields.date.ok()) return std::nullopt;
    fields.hour = *hour;
    fields.minute = *minute;
    fields.second = *second;

    std::size_t pos = 19;
    if (text[pos] == '.') {
        ++pos;
        const std::size_t first_digit = pos;
        std::int64_t nanos = 0;
        while (pos < text.size() && is_digit(text[pos])) {
            // Digits past the nanosecond are read and dropped: cut, not rounded, so no
            // fraction can carry into the next second.
            if (pos - first_digit < 9) nanos = nanos * 10 + (text[pos] - '0');
            ++pos;
        }
        const std::size_t digits = pos - first_digit;
        if (digits == 0) return std::nullopt;
        for (std::size_t i = digits; i < 9; ++i)
            nanos *= 10;
        fields.subsecond = chr::nanoseconds{nanos};
    }

    if (pos >= text.size()) return std::nullopt;
    const char zone = text[pos];
    if (zone == 'Z' || zone == 'z') {
        if (pos + 1 != text.size()) return std::nullopt;
    } else if (zone == '+' || zone == '-') {
        if (pos + 6 != text.size() || text[pos + 3] != ':') return std::nullopt;
        const auto offset_hours = read_number(text, pos + 1, 2);
        const auto offset_minutes = read_number(text, pos + 4, 2);
        if (!offset_hours || !offset_minutes || *offset_hours > 23 || *offset_minutes > 59) {
            return std::nullopt;
        }
        fields.offset = chr::hours{*offset_hours} + chr::minutes{*offset_minutes};
        if (zone == '-') fields.offset = -fields.offset;
    } else {
        return std::nullopt;
    }
    return fields;
}

std::optional<DateTime> parse_rfc3339(std::string_view text) noexcept {
    const std::optional<Rfc3339Fields> fields = read_rfc3339(text, Separator::t);
    if (!fields) return std::nullopt;
    const chr::sys_seconds utc = fields->utc_second();
    if (!in_years(utc)) return std::nullopt;
    // A leap second has no place on the system clock's time line; it becomes the last
    // nanosecond of the second before it, so it still orders after all of that second and
    // before the next one.
    return DateTime(utc, fields->leap_second() ? kLastNanosecond : fields->subsecond,
                    fields->offset);
}

std::string format_rfc3339(const DateTime& value) {
    std::string out;
    out.reserve(30);
    append_civil(out, value.utc_seconds(), value.subsecond());
    out.push_back('Z');
    return out;
}

std::string format_rfc3339_with_offset(const DateTime& value) {
    std::string out;
    out.reserve(35);
    append_civil(out, value.utc_seconds() + value.offset(), value.subsecond());
    append_offset(out, value.offset());
    return out;
}

chr::system_clock::time_point SystemClock::wall_now() const {
    return chr::system_clock::now();
}

chr::steady_clock::time_point SystemClock::monotonic_now() const {
    return chr::steady_clock::now();
}

int SystemClock::local_hour() const {
    const std::time_t now = chr::system_clock::to_time_t(wall_now());
    std::tm local{};
    // localtime_r rather than localtime: the latter shares a static buffer between threads.
    if (localtime_r(&now, &local) != nullptr) return local.tm_hour;
    const chr::sys_seconds utc{chr::seconds{now}};
    return static_cast<int>(chr::hh_mm_ss{utc - chr::floor<chr::days>(utc)}.hours().count());
}

std::string now_rfc3339(const Clock& clock) {
    return format_rfc3339(
        DateTime::from_sys(chr::time_point_cast<chr::nanoseconds>(clock.wall_now())));
}

}  // namespace vestrilo::base::time
