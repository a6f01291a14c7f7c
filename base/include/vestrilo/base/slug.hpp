// The product slug: the key of every product, game and DLC in state files,
// folder names, URLs and manifests. Because a slug becomes a folder name and
// a URL path segment, the rule is deliberately narrow: 2 to 63 bytes of
// lower-case ASCII letters, digits and "-", starting with a letter or digit
// and not ending with "-". Pure and total: any input answers true or false.
#pragma once

#include <string_view>

namespace vestrilo::base {

constexpr bool is_valid_slug(std::string_view text) {
    if (text.size() < 2 || text.size() > 63) return false;
    const auto lower_or_digit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (!lower_or_digit(text.front()) || text.back() == '-') return false;
    for (const char c : text) {
        if (!lower_or_digit(c) && c != '-') return false;
    }
    return true;
}

}  // namespace vestrilo::base
