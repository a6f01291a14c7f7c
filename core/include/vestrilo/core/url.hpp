// Addresses: the one module that reads, writes, resolves, compares and hides URLs. docs/url.md
// is the picture and the reasons; this is the contract.
//
// `Url` is an absolute http or https address with a host, parsed by the WHATWG URL Standard's
// basic URL parser and held in its serialised form: leading and trailing C0 controls and
// spaces are stripped and tabs and line breaks removed anywhere; the scheme and an ASCII host
// are lower-cased; a host that is not ASCII goes through IDNA (UTS #46, as the standard asks)
// to its "xn--" form; IPv4 hosts in any of their spellings become dotted decimal, IPv6 hosts
// the compressed lower-case form; the scheme's default port is dropped; dot segments are
// resolved and backslashes read as slashes; user information, path, query and fragment are
// percent-encoded with the standard's sets (the special-query set for the query, so "'" is
// encoded there but not in the path). "https:host/x" without slashes is an absolute address.
// Two `Url`s are equal when their serialised texts are. A `Url` is a value: copies are
// independent and any thread may read one; every function here is pure.
//
// The parser covers every state an address of a special scheme (http, https, ws, wss, ftp)
// or a reference resolved against one passes through. For other schemes ("file:", "mailto:",
// "javascript:") it reads the scheme and stops: such an address is never a `Url`, and the
// origin check refuses it without looking further. Input is taken as UTF-8; its bytes outside
// ASCII are percent-encoded as they are.
//
// Failures are texts, worded as URL parsers commonly word them, and are exactly these:
// "relative URL without a base", "unsupported scheme {scheme}", "empty host", "invalid port
// number", "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "invalid international domain name"; and, from `resolve_within_origin` only, "l'indirizzo
// esce dall'API".
//
// Texts as written. Failure texts of the HTTP client and log lines must name or hide an
// address exactly as it was written, not as the parser would rewrite it. `split_url_text` and
// `split_authority` cut a written address into its parts without parsing or normalising
// anything: user information up to the last "@", a bracketed IPv6 host, the port after the
// first ":" outside brackets. That is also how the parser reads an authority, so there is one
// authority splitter for both. `redact_url`, `address_forms` and `remove_address` are built on
// it; they never fail.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace vestrilo::core {

class UrlParser;

class Url {
  public:
    // The address `text` names, or the parser's reason.
    [[nodiscard]] static tl::expected<Url, std::string> parse(std::string_view text);

    // `reference` resolved against this address by the standard's reference resolution: "x"
    // replaces the last path segment, "/x" the path, "//host/x" the authority, "?q" the query.
    // A result of another scheme than http or https fails "unsupported scheme {scheme}".
    [[nodiscard]] tl::expected<Url, std::string> resolve(std::string_view reference) const;

    // `resolve`, then the origin check: a result whose scheme, host or port differs from this
    // address's, or that carries user information (an "@" alone counts), fails "l'indirizzo
    // esce dall'API". This is what decides where a bearer token may go.
    [[nodiscard]] tl::expected<Url, std::string> resolve_within_origin(
        std::string_view reference) const;

    // The serialised address.
    [[nodiscard]] const std::string& text() const noexcept { return text_; }
    // "http" or "https".
    [[nodiscard]] const std::string& scheme() const noexcept { return scheme_; }
    // Serialised: a lower-case ASCII domain, a dotted IPv4 address or "[...]" for IPv6.
    [[nodiscard]] const std::string& host() const noexcept { return host_; }
    // Only when the address names a port other than its scheme's default.
    [[nodiscard]] std::optional<std::uint16_t> port() const noexcept { return port_; }
    // Serialised, beginning with "/".
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    // Serialised, without the "?"; none when the address has no "?" at all.
    [[nodiscard]] const std::optional<std::string>& query() const noexcept { return query_; }
    // Serialised, without the "#"; none when the address has no "#".
    [[nodiscard]] const std::optional<std::string>& fragment() const noexcept { return fragment_; }

    friend bool operator==(const Url& a, const Url& b) noexcept { return a.text_ == b.text_; }

  private:
    friend class UrlParser;
    Url() = default;
    void serialise();

    std::string text_;
    std::string scheme_;
    std::string username_;
    std::string password_;
    bool userinfo_written_ = false;  // an "@" in the authority, even with nothing before it
    std::string host_;
    std::optional<std::uint16_t> port_;
    std::vector<std::string> segments_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// The port a special scheme reaches without one: 80 for http and ws, 443 for https and wss,
// 21 for ftp. Takes the scheme in lower case.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// An address as written, cut at its first "://": the scheme before it (possibly empty), the
// authority up to the first "/", "?" or "#", and the rest. Views into the argument; nothing
// when there is no "://".
struct UrlText {
    std::string_view scheme;
    std::string_view authority;
    std::string_view rest;
};
[[nodiscard]] std::optional<UrlText> split_url_text(std::string_view url) noexcept;

// An authority as written. Views into the argument.
struct AuthorityText {
    std::optional<std::string_view> userinfo;  // before the last "@"
    std::string_view host_port;                // after it
    std::string_view host;                     // "[::1]" keeps its brackets; an unclosed "[" runs
                                               // to the end
    std::optional<std::string_view> port;      // after the first ":" outside brackets; may be ""
};
[[nodiscard]] AuthorityText split_authority(std::string_view authority) noexcept;

// A host without the brackets of an IPv6 literal ("::1" of "[::1]", "::1" of an unclosed
// "[::1"); other hosts as they are.
[[nodiscard]] std::string_view unbracketed(std::string_view host) noexcept;

// The port a written address reaches: its own when it names one, else its scheme's default;
// "" when neither is known or the text has no "://".
[[nodiscard]] std::string reached_port(std::string_view url);

// An address as it may be logged: the scheme in lower case, "://", host and port as written,
// and the path; no user information, query or fragment. "" for a text without "://", a
// scheme or a host.
[[nodiscard]] std::string redact_url(std::string_view url);

// The forms in which a text may repeat an address, longest first: the whole URL, the URL
// without its query and fragment, the origin (up to the end of the authority), host and port,
// the host alone, and for an IPv6 host also the address without its brackets. Only the first
// two for a text without "://". As written, never normalised.
[[nodiscard]] std::vector<std::string> address_forms(std::string_view url);

// What is left of a text once an address is cut out of it, tidied: runs of blanks become one,
// each of `empties` (the brackets or quotes that held only the address) goes, and the
// characters of `trailing` are cut from the end.
void tidy_after_removal(std::string& text, std::initializer_list<std::string_view> empties,
                        std::string_view trailing);

// `text` with every form of `url` removed, longest first so that the host is not cut out of a
// URL that is then left half in place. Runs until nothing changes, each round first tidying
// (`tidy_after_removal` of " ()", "()", " ``", "``" and trailing blanks) and then removing
// every form, so that neither a removal nor the tidy-up can join two pieces into a form again:
// the result holds no form of the address.
[[nodiscard]] std::string remove_address(std::string_view text, std::string_view url);

}  // namespace vestrilo::core
