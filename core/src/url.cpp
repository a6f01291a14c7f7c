// The WHATWG URL Standard's basic URL parser, for the special schemes, with its serialiser;
// and the written forms of an address (url.hpp). Each function below names the parser state
// it stands for, so it can be read against the standard.

#include "vestrilo/core/url.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include <vestrilo/base/text.hpp>

namespace vestrilo::core {
namespace {

using Parsed = tl::expected<Url, std::string>;

constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomain = "invalid domain character";
constexpr std::string_view kInternational = "invalid international domain name";
constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kLeavesOrigin = "l'indirizzo esce dall'API";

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

bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

enum class EncodeSet { fragment, special_query, path, userinfo };

// The standard's percent-encode sets, each built on the one before: C0 controls and
// everything above "~"; the fragment set adds space " < > `; the query set is that without "`"
// but with "#"; the special-query set adds "'"; the path set adds ? ^ ` { } to the query set;
// the userinfo set adds / : ; = @ [ \ ] ^ | to the path set.
bool in_set(unsigned char byte, EncodeSet set) {
    if (byte < 0x20 || byte > 0x7E) return true;
    switch (byte) {
        case ' ':
        case '"':
        case '<':
        case '>':
            return true;
        case '`':
            return set != EncodeSet::special_query;
        case '#':
            return set != EncodeSet::fragment;
        case '\'':
            return set == EncodeSet::special_query;
        case '?':
        case '^':
        case '{':
        case '}':
            return set == EncodeSet::path || set == EncodeSet::userinfo;
        case '/':
        case ':':
        case ';':
        case '=':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '|':
            return set == EncodeSet::userinfo;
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

// The standard's "domain to ASCII" without strictness: an ASCII domain none of whose labels
// begins with "xn--" is only lower-cased; anything else goes through UTS #46.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    bool ascii = true;
    for (const char c : domain)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    bool punycode = false;
    for (std::size_t start = 0; ascii && start <= domain.size();) {
        const auto dot = domain.find('.', start);
        const auto label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
        punycode = punycode || equals_ignoring_case(label.substr(0, 4), "xn--");
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (!ascii || punycode) return base::text::domain_to_ascii(domain);
    std::string out(domain);
    for (auto& c : out)
        c = lower(c);
    return out;
}

tl::expected<std::string, std::string> parse_host(std::string_view input) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) return failure(kInvalidIpv6);
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    const auto decoded = percent_decode(input);
    if (decoded.empty()) return failure(kEmptyHost);
    auto host = domain_to_ascii(decoded);
    if (!host) return failure(kInternational);
    constexpr std::string_view forbidden = " #%/:<>?@[\\]^|";
    for (const char c : *host) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || forbidden.find(c) != std::string_view::npos)
            return failure(kInvalidDomain);
    }
    if (ends_in_number(*host)) return parse_ipv4(*host);
    return std::move(*host);
}

}  // namespace

class UrlParser {
  public:
    UrlParser(std::string_view input, const Url* base) : base_(base) {
        // Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
        while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
            input.remove_prefix(1);
        while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
            input.remove_suffix(1);
        for (const char c : input)
            if (c != '\t' && c != '\n' && c != '\r') input_.push_back(c);
    }

    // A special scheme's address in full; for any other scheme only the scheme.
    Parsed parse() {
        auto parsed = scheme_start();
        if (parsed) parsed->serialise();
        return parsed;
    }

  private:
    Parsed scheme_start() {
        if (const auto scheme = scheme_prefix()) {
            url_.scheme_ = *scheme;
            const std::size_t at = scheme->size() + 1;
            if (!is_special(url_.scheme_) || url_.scheme_ == "file") return url_;
            if (base_ != nullptr && base_->scheme_ == url_.scheme_) {
                // Special relative or authority: "https:v1/x" against an https base is
                // relative; "https://h" is not.
                if (starts_with_at(at, "//")) return authority(at + 2);
                return relative(at);
            }
            // Special authority slashes: "https:host/x" names the host all the same.
            return authority(at);
        }
        if (base_ == nullptr) return failure(kNoBase);
        url_.scheme_ = base_->scheme_;
        return relative(0);
    }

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

    Parsed relative(std::size_t at) {
        const Url& base = *base_;
        if (is_slash(at)) {
            // Relative slash.
            if (is_slash(at + 1)) return authority(at + 2);
            copy_authority(base);
            return path(at + 1);
        }
        copy_authority(base);
        url_.segments_ = base.segments_;
        url_.query_ = base.query_;
        if (at >= input_.size()) return url_;
        if (input_[at] == '?') return query(at + 1);
        if (input_[at] == '#') return fragment(at + 1);
        url_.query_.reset();
        if (!url_.segments_.empty()) url_.segments_.pop_back();
        return path(at);
    }

    void copy_authority(const Url& base) {
        url_.username_ = base.username_;
        url_.password_ = base.password_;
        url_.userinfo_written_ = base.userinfo_written_;
        url_.host_ = base.host_;
        url_.port_ = base.port_;
    }

    // From the special authority ignore slashes state on, through authority, host and port.
    Parsed authority(std::size_t at) {
        while (is_slash(at))
            ++at;
        std::size_t end = at;
        while (end < input_.size() && input_[end] != '/' && input_[end] != '\\' &&
               input_[end] != '?' && input_[end] != '#')
            ++end;
        const auto parts = split_authority(std::string_view(input_).substr(at, end - at));
        url_.username_.clear();
        url_.password_.clear();
        url_.userinfo_written_ = parts.userinfo.has_value();
        if (parts.userinfo) {
            bool in_password = false;
            for (const char c : *parts.userinfo) {
                if (c == ':' && !in_password) {
                    in_password = true;
                    continue;
                }
                append_encoded(in_password ? url_.password_ : url_.username_, c,
                               EncodeSet::userinfo);
            }
        }
        if (parts.host.empty()) return failure(kEmptyHost);
        auto host = parse_host(parts.host);
        if (!host) return tl::unexpected(std::move(host.error()));
        url_.host_ = std::move(*host);
        url_.port_.reset();
        if (parts.port && !parts.port->empty()) {
            std::uint32_t number = 0;
            for (const char c : *parts.port) {
                if (!is_digit(c)) return failure(kInvalidPort);
                number = number * 10 + static_cast<std::uint32_t>(c - '0');
                if (number > 65535) return failure(kInvalidPort);
            }
            if (default_port(url_.scheme_) != number)
                url_.port_ = static_cast<std::uint16_t>(number);
        }
        url_.segments_.clear();
        url_.query_.reset();
        url_.fragment_.reset();
        // Path start: one slash belongs to the path.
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
                    if (!url_.segments_.empty()) url_.segments_.pop_back();
                    if (!slash) url_.segments_.emplace_back();
                } else if (is_single_dot(segment)) {
                    if (!slash) url_.segments_.emplace_back();
                } else {
                    url_.segments_.push_back(segment);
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
        url_.query_ = std::move(text);
        if (at < input_.size()) return fragment(at + 1);
        return url_;
    }

    Parsed fragment(std::size_t at) {
        std::string text;
        for (; at < input_.size(); ++at)
            append_encoded(text, input_[at], EncodeSet::fragment);
        url_.fragment_ = std::move(text);
        return url_;
    }

    const Url* base_;
    std::string input_;
    Url url_;
};

void Url::serialise() {
    path_.clear();
    for (const auto& segment : segments_)
        path_ += "/" + segment;
    if (!is_special(scheme_) || scheme_ == "file") {
        text_ = scheme_ + ":";
        return;
    }
    text_ = scheme_ + "://";
    if (!username_.empty() || !password_.empty()) {
        text_ += username_;
        if (!password_.empty()) text_ += ":" + password_;
        text_ += "@";
    }
    text_ += host_;
    if (port_) text_ += ":" + std::to_string(*port_);
    text_ += path_;
    if (query_) text_ += "?" + *query_;
    if (fragment_) text_ += "#" + *fragment_;
}

namespace {

// Only http and https addresses are `Url`s; the parser reads more than that.
Parsed web_address(Parsed parsed) {
    if (parsed && parsed->scheme() != "http" && parsed->scheme() != "https")
        return failure("unsupported scheme " + parsed->scheme());
    return parsed;
}

}  // namespace

tl::expected<Url, std::string> Url::parse(std::string_view text) {
    return web_address(UrlParser(text, nullptr).parse());
}

tl::expected<Url, std::string> Url::resolve(std::string_view reference) const {
    return web_address(UrlParser(reference, this).parse());
}

tl::expected<Url, std::string> Url::resolve_within_origin(std::string_view reference) const {
    auto resolved = UrlParser(reference, this).parse();
    if (!resolved) return resolved;
    if (resolved->scheme_ != scheme_ || resolved->host_ != host_ || resolved->port_ != port_ ||
        resolved->userinfo_written_) {
        return failure(kLeavesOrigin);
    }
    return resolved;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

AuthorityText split_authority(std::string_view authority) noexcept {
    AuthorityText out;
    if (const auto sign = authority.rfind('@'); sign != std::string_view::npos) {
        out.userinfo = authority.substr(0, sign);
        authority.remove_prefix(sign + 1);
    }
    out.host_port = authority;
    out.host = authority;
    bool inside_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') inside_brackets = true;
        if (authority[i] == ']') inside_brackets = false;
        if (authority[i] == ':' && !inside_brackets) {
            out.host = authority.substr(0, i);
            out.port = authority.substr(i + 1);
            break;
        }
    }
    return out;
}

std::optional<UrlText> split_url_text(std::string_view url) noexcept {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const auto authority_begin = scheme_end + 3;
    const auto authority_end = std::min(url.find_first_of("/?#", authority_begin), url.size());
    return UrlText{url.substr(0, scheme_end),
                   url.substr(authority_begin, authority_end - authority_begin),
                   url.substr(authority_end)};
}

std::string_view unbracketed(std::string_view host) noexcept {
    if (!host.starts_with('[')) return host;
    host.remove_prefix(1);
    if (host.ends_with(']')) host.remove_suffix(1);
    return host;
}

std::string reached_port(std::string_view url) {
    const auto written = split_url_text(url);
    if (!written) return {};
    const auto parts = split_authority(written->authority);
    if (parts.port && !parts.port->empty()) return std::string(*parts.port);
    std::string scheme(written->scheme);
    for (auto& c : scheme)
        c = lower(c);
    const auto port = default_port(scheme);
    return port ? std::to_string(*port) : std::string();
}

std::string redact_url(std::string_view url) {
    const auto written = split_url_text(url);
    if (!written || written->scheme.empty()) return {};
    const auto parts = split_authority(written->authority);
    if (unbracketed(parts.host).empty()) return {};
    std::string out(written->scheme);
    for (auto& c : out)
        c = lower(c);
    out += "://";
    out += parts.host_port;
    out += written->rest.substr(0, written->rest.find_first_of("?#"));
    return out;
}

std::vector<std::string> address_forms(std::string_view url) {
    std::vector<std::string> forms;
    if (url.empty()) return forms;
    forms.emplace_back(url);
    if (const auto cut = url.find_first_of("?#"); cut != std::string_view::npos)
        forms.emplace_back(url.substr(0, cut));
    const auto written = split_url_text(url);
    if (!written) return forms;
    forms.emplace_back(url.substr(0, url.size() - written->rest.size()));
    const auto parts = split_authority(written->authority);
    forms.emplace_back(parts.host_port);
    forms.emplace_back(parts.host);
    if (const auto inner = unbracketed(parts.host); inner.size() != parts.host.size())
        forms.emplace_back(inner);
    return forms;
}

namespace {

void erase_all(std::string& text, std::string_view needle) {
    if (needle.empty()) return;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at))
        text.erase(at, needle.size());
}

}  // namespace

void tidy_after_removal(std::string& text, std::initializer_list<std::string_view> empties,
                        std::string_view trailing) {
    std::string tidy;
    tidy.reserve(text.size());
    for (const char c : text) {
        if (c == ' ' && (tidy.empty() || tidy.back() == ' ')) continue;
        tidy.push_back(c);
    }
    for (const auto empty : empties)
        erase_all(tidy, empty);
    while (!tidy.empty() && trailing.find(tidy.back()) != std::string_view::npos)
        tidy.pop_back();
    text = std::move(tidy);
}

std::string remove_address(std::string_view text, std::string_view url) {
    const auto forms = address_forms(url);
    std::string out(text);
    // Both steps only ever shorten the text, so an unchanged length means nothing changed.
    for (;;) {
        const auto before = out.size();
        tidy_after_removal(out, {" ()", "()", " ``", "``"}, " ");
        for (const auto& form : forms)
            erase_all(out, form);
        if (out.size() == before) return out;
    }
}

}  // namespace vestrilo::core
