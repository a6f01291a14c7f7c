// API paths to addresses: the WHATWG URL Standard's basic URL parser, as far as a reference
// resolved against an http or https root needs it, followed by the origin check that keeps
// the bearer token on the API's own host.
//
// The subset: every state a relative reference or an absolute http(s) URL passes through
// (relative, relative slash, special authority, host, port, path, query, fragment), with the
// standard's percent-encode sets, dot segments and backslashes read as slashes. Beyond it,
// the parser answers conservatively, since everything beyond it is refused anyway: a scheme
// other than the root's is refused before its remainder is looked at, and a host that is not
// plain ASCII after percent-decoding is refused instead of being put through IDNA (the root's
// host is ASCII, so such a host could at best turn out equal to it).

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "vestrilo/core/api.hpp"

namespace vestrilo::core {

namespace {

// A parsed URL as far as the launcher needs one.
struct Record {
    std::string scheme;
    bool has_credentials = false;
    std::string host;                   // serialised: lower-case domain, dotted IPv4, [IPv6]
    std::optional<std::uint16_t> port;  // none for the scheme's default
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

}  // namespace

struct ApiClient::Base {
    tl::expected<Record, std::string> record;
};

namespace {

using Parsed = tl::expected<Record, std::string>;

// Failure descriptions, worded as URL parsers commonly word them.
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomain = "invalid domain character";
constexpr std::string_view kInternational = "invalid international domain name";
constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kLeavesApi = "l'indirizzo esce dall'API";

tl::unexpected<std::string> failure(std::string_view reason) {
    return tl::unexpected(std::string(reason));
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

enum class EncodeSet { fragment, special_query, path };

bool in_set(unsigned char byte, EncodeSet set) {
    if (byte < 0x20 || byte > 0x7E) return true;  // the C0 control percent-encode set
    switch (byte) {
        case ' ':
        case '"':
        case '<':
        case '>':
            return true;
        case '`':
            return set != EncodeSet::special_query;
        case '#':
        case '\'':
            return set != EncodeSet::fragment;
        case '?':
        case '^':
        case '{':
        case '}':
            return set == EncodeSet::path;
        default:
            return false;
    }
}

void append_encoded(std::string& out, char c, EncodeSet set) {
    const auto byte = static_cast<unsigned char>(c);
    if (!in_set(byte, set)) {
        out.push_back(c);
        return;
    }
    constexpr std::string_view digits = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(digits[byte >> 4U]);
    out.push_back(digits[byte & 0x0FU]);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool is_single_dot(std::string_view segment) {
    return segment == "." || equals_ignoring_case(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
    return segment == ".." || equals_ignoring_case(segment, ".%2e") ||
           equals_ignoring_case(segment, "%2e.") || equals_ignoring_case(segment, "%2e%2e");
}

// The standard's percent-decode: a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            const auto value = [](char c) {
                return is_digit(c) ? c - '0' : lower(c) - 'a' + 10;
            };
            out.push_back(static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// One IPv4 part: decimal, octal with a leading 0, or hex with 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    unsigned base = 10;
    if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
        part.remove_prefix(2);
        base = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        base = 8;
    }
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (const char c : part) {
        unsigned digit = 0;
        if (is_digit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && is_hex(c)) {
            digit = static_cast<unsigned>(lower(c) - 'a' + 10);
        } else {
            return std::nullopt;
        }
        if (digit >= base) return std::nullopt;
        value = value * base + digit;
        if (value > 0xFFFFFFFFULL * 256) return std::nullopt;  // far past any valid address
    }
    return value;
}

// Whether the host's last label is a number, which makes the whole host an IPv4 address.
bool ends_in_number(std::string_view host) {
    if (host.ends_with('.')) host.remove_suffix(1);
    const auto dot = host.rfind('.');
    const auto last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) return false;
    bool digits_only = true;
    for (const char c : last)
        digits_only = digits_only && is_digit(c);
    if (digits_only) return true;
    // Otherwise only a hex number ("0x7f") makes it one.
    return last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x' &&
           ipv4_number(last).has_value();
}

tl::expected<std::string, std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (parts.size() > 4) return failure(kInvalidIpv4);
    std::vector<std::uint64_t> numbers;
    for (const auto part : parts) {
        const auto number = ipv4_number(part);
        if (!number) return failure(kInvalidIpv4);
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return failure(kInvalidIpv4);
    const auto rest_bits = 8U * (5U - static_cast<unsigned>(numbers.size()));
    if (numbers.back() >= (std::uint64_t{1} << rest_bits)) return failure(kInvalidIpv4);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8U * (3U - static_cast<unsigned>(i)));
    return std::to_string((address >> 24U) & 0xFFU) + "." +
           std::to_string((address >> 16U) & 0xFFU) + "." +
           std::to_string((address >> 8U) & 0xFFU) + "." + std::to_string(address & 0xFFU);
}

// "[...]" with the standard's serialisation: lower-case hex, no leading zeros, the first
// longest run of two or more zero pieces compressed to "::".
tl::expected<std::string, std::string> parse_ipv6(std::string_view inside) {
    const std::string text(inside);
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) return failure(kInvalidIpv6);
    std::array<unsigned, 8> pieces{};
    for (std::size_t i = 0; i < 8; ++i)
        pieces[i] = (static_cast<unsigned>(bytes[2 * i]) << 8U) | bytes[2 * i + 1];
    std::size_t best_start = 8;
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && pieces[j] == 0)
            ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && pieces[i] == 0) continue;
        ignore_zero = false;
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        std::array<char, 8> piece{};
        const auto written =
            std::to_chars(piece.data(), piece.data() + piece.size(), pieces[i], 16);
        out.append(piece.data(), written.ptr);
        if (i != 7) out += ":";
    }
    out += "]";
    return out;
}

tl::expected<std::string, std::string> parse_host(std::string_view input) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return failure(kInvalidIpv6);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    const auto decoded = percent_decode(input);
    std::string host;
    host.reserve(decoded.size());
    for (const char c : decoded) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) return failure(kInternational);
        host.push_back(lower(c));
    }
    if (host.empty()) return failure(kEmptyHost);
    constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || forbidden.find(c) != std::string_view::npos)
            return failure(kInvalidDomain);
    }
    if (ends_in_number(host)) return parse_ipv4(host);
    return host;
}

class Parser {
  public:
    Parser(std::string_view input, const Record* base) : base_(base) {
        // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
        while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
            input.remove_prefix(1);
        while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
            input.remove_suffix(1);
        for (const char c : input)
            if (c != '\t' && c != '\n' && c != '\r') input_.push_back(c);
    }

    Parsed parse() {
        if (const auto scheme = scheme_prefix()) {
            url_.scheme = *scheme;
            pos_ = scheme->size() + 1;
            if (!is_special(url_.scheme) || url_.scheme == "file") return opaque_scheme();
            if (base_ != nullptr && base_->scheme == url_.scheme) {
                // "https:v1/x" against an https root is relative; "https://h" is not.
                if (starts_with_at(pos_, "//")) return authority(pos_ + 2);
                return relative(pos_);
            }
            return authority(pos_);
        }
        if (base_ == nullptr) return failure(kNoBase);
        url_.scheme = base_->scheme;
        return relative(0);
    }

  private:
    [[nodiscard]] std::optional<std::string> scheme_prefix() const {
        if (input_.empty() || !is_alpha(input_[0])) return std::nullopt;
        std::string scheme;
        for (const char c : input_) {
            if (c == ':') return scheme;
            if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
                return std::nullopt;
            scheme.push_back(lower(c));
        }
        return std::nullopt;
    }

    [[nodiscard]] bool starts_with_at(std::size_t at, std::string_view text) const {
        return std::string_view(input_).substr(at).starts_with(text);
    }

    [[nodiscard]] bool is_slash(std::size_t at) const {
        return at < input_.size() && (input_[at] == '/' || input_[at] == '\\');
    }

    // Another scheme than the root's: what follows is not needed to refuse it.
    Parsed opaque_scheme() { return url_; }

    Parsed relative(std::size_t at) {
        const Record& base = *base_;
        if (is_slash(at)) {
            if (is_slash(at + 1)) return authority(at + 2);
            copy_authority(base);
            return path(at + 1);
        }
        copy_authority(base);
        url_.path = base.path;
        url_.query = base.query;
        if (at >= input_.size()) return url_;
        if (input_[at] == '?') return query(at + 1);
        if (input_[at] == '#') return fragment(at + 1);
        url_.query.reset();
        if (!url_.path.empty()) url_.path.pop_back();
        return path(at);
    }

    void copy_authority(const Record& base) {
        url_.has_credentials = base.has_credentials;
        url_.host = base.host;
        url_.port = base.port;
    }

    // From the special authority ignore slashes state on.
    Parsed authority(std::size_t at) {
        while (is_slash(at))
            ++at;
        std::size_t end = at;
        while (end < input_.size() && input_[end] != '/' && input_[end] != '\\' &&
               input_[end] != '?' && input_[end] != '#')
            ++end;
        std::string_view authority = std::string_view(input_).substr(at, end - at);
        url_.has_credentials = false;
        if (const auto sign = authority.rfind('@'); sign != std::string_view::npos) {
            // Even an empty "@" counts: no API path has a reason to carry user information.
            url_.has_credentials = true;
            authority.remove_prefix(sign + 1);
            if (authority.empty()) return failure(kEmptyHost);
        }
        std::string_view host = authority;
        std::string_view port;
        bool inside_brackets = false;
        for (std::size_t i = 0; i < authority.size(); ++i) {
            if (authority[i] == '[') inside_brackets = true;
            if (authority[i] == ']') inside_brackets = false;
            if (authority[i] == ':' && !inside_brackets) {
                host = authority.substr(0, i);
                port = authority.substr(i + 1);
                break;
            }
        }
        if (host.empty()) return failure(kEmptyHost);
        auto parsed_host = parse_host(host);
        if (!parsed_host) return tl::unexpected(parsed_host.error());
        url_.host = std::move(*parsed_host);
        url_.port.reset();
        if (!port.empty()) {
            std::uint32_t number = 0;
            for (const char c : port) {
                if (!is_digit(c)) return failure(kInvalidPort);
                number = number * 10 + static_cast<std::uint32_t>(c - '0');
                if (number > 65535) return failure(kInvalidPort);
            }
            if (default_port(url_.scheme) != number) url_.port = static_cast<std::uint16_t>(number);
        }
        url_.path.clear();
        url_.query.reset();
        // The path start state: one slash belongs to the path.
        return path(is_slash(end) ? end + 1 : end);
    }

    Parsed path(std::size_t at) {
        std::string segment;
        for (;; ++at) {
            const bool end = at >= input_.size();
            const char c = end ? '\0' : input_[at];
            if (end || c == '/' || c == '\\' || c == '?' || c == '#') {
                const bool slash = !end && (c == '/' || c == '\\');
                if (is_double_dot(segment)) {
                    if (!url_.path.empty()) url_.path.pop_back();
                    if (!slash) url_.path.emplace_back();
                } else if (is_single_dot(segment)) {
                    if (!slash) url_.path.emplace_back();
                } else {
                    url_.path.push_back(segment);
                }
                segment.clear();
                if (end) return url_;
                if (c == '?') return query(at + 1);
                if (c == '#') return fragment(at + 1);
                continue;
            }
            append_encoded(segment, c, EncodeSet::path);
        }
    }

    Parsed query(std::size_t at) {
        std::string text;
        for (; at < input_.size() && input_[at] != '#'; ++at)
            append_encoded(text, input_[at], EncodeSet::special_query);
        url_.query = std::move(text);
        if (at < input_.size()) return fragment(at + 1);
        return url_;
    }

    Parsed fragment(std::size_t at) {
        std::string text;
        for (; at < input_.size(); ++at)
            append_encoded(text, input_[at], EncodeSet::fragment);
        url_.fragment = std::move(text);
        return url_;
    }

    const Record* base_;
    std::string input_;
    std::size_t pos_ = 0;
    Record url_;
};

std::string serialise(const Record& url) {
    std::string out = url.scheme + "://" + url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
    for (const auto& segment : url.path)
        out += "/" + segment;
    if (url.query) out += "?" + *url.query;
    if (url.fragment) out += "#" + *url.fragment;
    return out;
}

// The path as an error text may show it: up to its query or fragment.
std::string_view without_query(std::string_view path) {
    return path.substr(0, path.find_first_of("?#"));
}

Error address_error(std::string_view path, std::string_view reason) {
    return Error::config("indirizzo " + std::string(without_query(path)) + ": " +
                         std::string(reason));
}

}  // namespace

ApiClient::ApiClient(Url api_base, http::HttpClient http)
    : api_base_(std::move(api_base)), http_(std::move(http)) {
    auto record = Parser(api_base_.text(), nullptr).parse();
    if (record && record->scheme != "http" && record->scheme != "https")
        record = failure("unsupported scheme " + record->scheme);
    base_ = std::make_shared<const Base>(Base{std::move(record)});
}

Result<std::string> api_url(const ApiClient& api, std::string_view path) {
    const auto& base = api.base_->record;
    if (!base) return fail(address_error(path, base.error()));
    std::string_view rest = path;
    while (rest.starts_with('/'))
        rest.remove_prefix(1);
    auto resolved = Parser(rest, &*base).parse();
    if (!resolved) return fail(address_error(path, resolved.error()));
    if (resolved->scheme != base->scheme || resolved->host != base->host ||
        resolved->port != base->port || resolved->has_credentials) {
        return fail(address_error(path, kLeavesApi));
    }
    return serialise(*resolved);
}

}  // namespace vestrilo::core
