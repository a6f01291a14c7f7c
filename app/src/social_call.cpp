// The allow-list of the page's calls to the friends features (social_call.hpp).
#include "vestrilo/app/social_call.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace vestrilo::app {

namespace {

// Compares ASCII ranges directly, so the locale plays no part and bytes of accented letters fail.
constexpr bool is_letter_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "%" is not in the set, so percent-escaped text does not pass.
constexpr bool is_allowed_byte(char c) {
    return is_letter_or_digit(c) || std::string_view("&-./=?_").find(c) != std::string_view::npos;
}

// Matched exactly, case included: "get" is refused.
constexpr std::array<std::string_view, 4> kMethods = {"GET", "PUT", "POST", "DELETE"};

constexpr std::array<std::string_view, 8> kExactRoutes = {
    "/v1/me/feed",       "/v1/me/social",   "/v1/me/friends",       "/v1/me/messages",
    "/v1/me/challenges", "/v1/me/nickname", "/v1/me/notifications", "/v1/me/reports",
};

// The closing "/" is part of each prefix, so "/v1/me/friendsx" does not match. With nothing after
// it, "/v1/me/friends/" passes.
constexpr std::array<std::string_view, 5> kRoutesBelow = {
    "/v1/me/social/",   "/v1/me/friends/",       "/v1/me/messages/",
    "/v1/me/nickname/", "/v1/me/notifications/",
};

constexpr std::string_view kBlocks = "/v1/me/blocks/";

// What follows a route's fixed part: codes and identifiers separated by "/", the last one
// possibly empty (a trailing "/").
bool is_code_tail(std::string_view tail) {
    // For "ab12/accept/", "ab12" and "accept" pass as codes and the empty rest ends the loop with
    // true. An empty segment before a "/" fails.
    while (true) {
        const auto slash = tail.find('/');
        const auto segment = tail.substr(0, slash);
        if (slash == std::string_view::npos) return segment.empty() || is_social_code(segment);
        if (!is_social_code(segment)) return false;
        tail.remove_prefix(slash + 1);
    }
}

bool is_allowed_route(std::string_view route) {
    if (std::ranges::find(kExactRoutes, route) != kExactRoutes.end()) return true;
    for (const auto prefix : kRoutesBelow) {
        // No prefix here begins another, so the first match can decide alone.
        if (route.starts_with(prefix)) return is_code_tail(route.substr(prefix.size()));
    }
    // One code right below, never the list itself nor anything further down.
    return route.starts_with(kBlocks) && is_social_code(route.substr(kBlocks.size()));
}

// Each pair needs a "=", so an empty query or a trailing "&" is refused. In "name=ann.b&limit=20",
// "ann.b" is tested as a nickname and "20" as a code. A second "=" falls into the value and fails
// there.
bool is_allowed_query(std::string_view query) {
    while (true) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) return false;
        const auto key = pair.substr(0, equals);
        const auto value = pair.substr(equals + 1);
        if (!is_social_code(key)) return false;
        if (!(key == "name" ? is_nickname(value) : is_social_code(value))) return false;
        if (amp == std::string_view::npos) return true;
        query.remove_prefix(amp + 1);
    }
}

}  // namespace

bool is_social_code(std::string_view text) {
    return !text.empty() &&
           std::ranges::all_of(text, [](char c) { return is_letter_or_digit(c) || c == '-'; });
}

bool is_nickname(std::string_view text) {
    // The length is tested first, so front() is not called on empty text.
    if (text.size() < 3 || text.size() > 24 || !is_letter_or_digit(text.front())) return false;
    return std::ranges::all_of(
        text, [](char c) { return is_letter_or_digit(c) || c == '_' || c == '.' || c == '-'; });
}

bool is_allowed_social_call(std::string_view method, std::string_view path) {
    if (std::ranges::find(kMethods, method) == kMethods.end()) return false;
    if (path.size() > kSocialPathLimit) return false;
    // Covers the query as well: "name=a..b" is refused here, although is_nickname alone would
    // accept "a..b".
    if (path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos)
        return false;
    if (!std::ranges::all_of(path, is_allowed_byte)) return false;
    // Splits at the first "?"; a second one lands in the query, where neither keys nor values
    // accept it.
    const auto question = path.find('?');
    if (!is_allowed_route(path.substr(0, question))) return false;
    return question == std::string_view::npos || is_allowed_query(path.substr(question + 1));
}

}  // namespace vestrilo::app
