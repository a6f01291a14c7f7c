#include <algorithm>
#include <charconv>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <vestrilo/base/semver.hpp>

namespace vestrilo::base::semver {
namespace {

constexpr bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

constexpr bool is_identifier_char(char c) noexcept {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

constexpr bool all_digits(std::string_view s) noexcept {
    return std::all_of(s.begin(), s.end(), is_digit);
}

constexpr bool has_leading_zero(std::string_view digits) noexcept {
    return digits.size() > 1 && digits.front() == '0';
}

std::optional<std::uint64_t> parse_number(std::string_view text) noexcept {
    if (text.empty() || !all_digits(text) || has_leading_zero(text)) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Splits on '.', refusing empty identifiers; `numeric_rule` adds the pre-release ban on leading
// zeros in numeric identifiers, which build metadata does not have.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text,
                                                          bool numeric_rule) {
    std::vector<std::string> out;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view id = text.substr(0, dot);
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char)) {
            return std::nullopt;
        }
        if (numeric_rule && all_digits(id) && has_leading_zero(id)) return std::nullopt;
        out.emplace_back(id);
        if (dot == std::string_view::npos) return out;
        text.remove_prefix(dot + 1);
    }
}

// Numeric identifiers are compared by value without converting them: SemVer sets no size limit
// on them, and without leading zeros a longer digit string is always the larger number.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) noexcept {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_numeric) return std::strong_ordering::less;
    if (b_numeric) return std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

void append_identifiers(std::string& out, char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        out.push_back(i == 0 ? lead : '.');
        out.append(ids[i]);
    }
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) noexcept {
    if (const auto order = a.major <=> b.major; order != 0) return order;
    if (const auto order = a.minor <=> b.minor; order != 0) return order;
    if (const auto order = a.patch <=> b.patch; order != 0) return order;

    // A release outranks every pre-release of the same core version.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]);
            order != 0) {
            return order;
        }
    }
    return a.pre_release.size() <=> b.pre_release.size();
}

bool operator==(const Version& a, const Version& b) noexcept {
    return (a <=> b) == 0;
}

bool identical(const Version& a, const Version& b) noexcept {
    return a == b && a.build == b.build;
}

std::optional<Version> parse(std::string_view text) {
    Version version;

    // '+' cannot occur before the build metadata and '-' cannot occur in the core, so the first
    // of each marks where the next section starts.
    if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
        auto build = parse_identifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        version.build = std::move(*build);
        text = text.substr(0, plus);
    }
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        auto pre_release = parse_identifiers(text.substr(dash + 1), true);
        if (!pre_release) return std::nullopt;
        version.pre_release = std::move(*pre_release);
        text = text.substr(0, dash);
    }

    std::uint64_t* const core[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        const auto number = parse_number(text.substr(0, dot));
        if (!number) return std::nullopt;
        *core[i] = *number;
        text = i < 2 ? text.substr(dot + 1) : std::string_view{};
    }
    return version;
}

std::string to_string(const Version& version) {
    std::string out = std::to_string(version.major);
    out.push_back('.');
    out.append(std::to_string(version.minor));
    out.push_back('.');
    out.append(std::to_string(version.patch));
    append_identifiers(out, '-', version.pre_release);
    append_identifiers(out, '+', version.build);
    return out;
}

}  // namespace vestrilo::base::semver
