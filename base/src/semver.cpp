/*
 * Parses, orders and prints semantic versions. Text goes through Reader, a cursor that moves left
 * to right once and yields either a Version or the first Fault it meets. Ordering compares the
 * numeric core, then the pre-release identifiers, and leaves build metadata out, so equality
 * ignores it too; identical() is the stricter test. The digit helpers serve both parsing and
 * comparison, and printing puts the parts back in the order the reader takes them.
 */
#include <algorithm>
#include <charconv>
#include <compare>
#include <cstddef>
#include <cstdint>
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

// Also true for an empty string; identifiers() refuses an empty identifier before asking.
constexpr bool all_digits(std::string_view s) noexcept {
    return std::all_of(s.begin(), s.end(), is_digit);
}

// A lone "0" is a proper number and gives false; "00" and "01" give true.
constexpr bool has_leading_zero(std::string_view digits) noexcept {
    return digits.size() > 1 && digits.front() == '0';
}

tl::unexpected<Fault> fault(Fault::Kind kind, Part part, std::size_t position = 0,
                            std::string identifier = {}) {
    return tl::unexpected(Fault{kind, part, position, std::move(identifier)});
}

// The grammar read once, from the left, so that the first byte that does not fit is the fault
// reported: "1.0.0-rc_1" is refused at the underscore, not for some later or broader reason.
class Reader {
  public:
    explicit Reader(std::string_view text) noexcept : text_(text) {}

    tl::expected<Version, Fault> version() {
        if (text_.empty()) return fault(Fault::Kind::empty, Part::major);
        Version out;
        // The two arrays run in step: index i picks both the field to fill and the part a fault
        // names.
        std::uint64_t* const core[] = {&out.major, &out.minor, &out.patch};
        constexpr Part parts[] = {Part::major, Part::minor, Part::patch};
        for (std::size_t i = 0; i < 3; ++i) {
            if (i > 0) {
                // "1.2" ends here and reports patch as missing, while "1.2-rc" has a byte to show
                // and is refused at position 3.
                if (at_end()) return fault(Fault::Kind::missing_component, parts[i]);
                if (text_[pos_] != '.') return unexpected_here();
                ++pos_;
            }
            auto number = core_number(parts[i]);
            if (!number) return tl::unexpected(std::move(number.error()));
            *core[i] = *number;
        }
        // The '-' is tested before the '+', which fixes their order. In "1.0.0+a-b" this test
        // fails at the '+', and the later hyphen is just a character of the build identifier.
        if (!at_end() && text_[pos_] == '-') {
            auto ids = identifiers(Part::pre_release);
            if (!ids) return tl::unexpected(std::move(ids.error()));
            out.pre_release = std::move(*ids);
        }
        if (!at_end() && text_[pos_] == '+') {
            auto ids = identifiers(Part::build);
            if (!ids) return tl::unexpected(std::move(ids.error()));
            out.build = std::move(*ids);
        }
        if (!at_end()) return unexpected_here();
        return out;
    }

  private:
    [[nodiscard]] bool at_end() const noexcept { return pos_ == text_.size(); }

    [[nodiscard]] tl::unexpected<Fault> unexpected_here() const {
        // The position locates this fault; the part is fixed at major whatever was being read.
        return fault(Fault::Kind::unexpected_character, Part::major, pos_);
    }

    tl::expected<std::uint64_t, Fault> core_number(Part part) {
        const std::size_t start = pos_;
        while (!at_end() && is_digit(text_[pos_]))
            ++pos_;
        // Without a digit the cause depends on what follows: "1." lacks its minor, "1.x" has an
        // unexpected character at position 2.
        if (pos_ == start) {
            if (at_end()) return fault(Fault::Kind::missing_component, part);
            return unexpected_here();
        }
        const std::string_view digits = text_.substr(start, pos_ - start);
        if (has_leading_zero(digits)) return fault(Fault::Kind::leading_zero_in_component, part);
        std::uint64_t value = 0;
        // The view holds digits only, so the one possible error is overflow: 18446744073709551615
        // fits, one more does not.
        if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec !=
            std::errc{}) {
            return fault(Fault::Kind::component_too_large, part);
        }
        return value;
    }

    // After the '-' or '+' at the current byte: dot-separated identifiers, never empty. A
    // pre-release ends where the build metadata begins; build metadata ends with the text.
    // Only pre-release numbers may not have leading zeros.
    tl::expected<std::vector<std::string>, Fault> identifiers(Part part) {
        const bool pre_release = part == Part::pre_release;
        std::vector<std::string> out;
        ++pos_;
        while (true) {
            const std::size_t start = pos_;
            // A '+' ends a pre-release but is no identifier character, so a second one in build
            // metadata, as in "1.0.0+a+b", is refused at position 7.
            while (!at_end() && text_[pos_] != '.' && !(pre_release && text_[pos_] == '+')) {
                if (!is_identifier_char(text_[pos_])) return unexpected_here();
                ++pos_;
            }
            const std::string_view id = text_.substr(start, pos_ - start);
            // Reached by "1.0.0-", "1.0.0-a..b" and "1.0.0-+b" alike.
            if (id.empty()) return fault(Fault::Kind::empty_identifier, part);
            // "1.0.0-01" is refused; "1.0.0-0a" passes because of its letter, and "1.0.0+01"
            // because it is build metadata.
            if (pre_release && all_digits(id) && has_leading_zero(id)) {
                return fault(Fault::Kind::leading_zero_in_identifier, part, 0, std::string(id));
            }
            out.emplace_back(id);
            // A '+' is left unread here, since version() tests for it next.
            if (at_end() || text_[pos_] != '.') return out;
            ++pos_;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Numeric identifiers are compared by value without converting them: SemVer sets no size limit
// on them, and without leading zeros a longer digit string is always the larger number.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) noexcept {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        if (a.size() != b.size()) return a.size() <=> b.size();
        // At equal length the byte order of digits is also their numeric order.
        return a.compare(b) <=> 0;
    }
    // Numbers rank below identifiers with a letter or hyphen: 1.0.0-1 comes before 1.0.0-alpha.
    if (a_numeric) return std::strong_ordering::less;
    if (b_numeric) return std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

// An empty list writes nothing, not even the lead; "rc" and "1" with '-' give "-rc.1".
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
        // false orders before true, so the side without a pre-release is the greater one, and two
        // releases come out equal.
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto order = compare_identifiers(a.pre_release[i], b.pre_release[i]);
            order != 0) {
            return order;
        }
    }
    // When the shared identifiers all match, the shorter list is lower: 1.0.0-alpha comes before
    // 1.0.0-alpha.1.
    return a.pre_release.size() <=> b.pre_release.size();
}

bool operator==(const Version& a, const Version& b) noexcept {
    return (a <=> b) == 0;
}

// 1.0.0+a and 1.0.0+b are equal under == but not identical.
bool identical(const Version& a, const Version& b) noexcept {
    return a == b && a.build == b.build;
}

tl::expected<Version, Fault> parse(std::string_view text) {
    return Reader(text).version();
}

// Identifiers are written as they stand, so a Version filled in by hand is not checked here.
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
