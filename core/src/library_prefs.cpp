#include "vestrilo/core/library_prefs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <vestrilo/base/slug.hpp>
#include <vestrilo/base/text.hpp>

namespace vestrilo::core {
namespace {

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

struct CodePoint {
    char32_t value;
    std::size_t size;
};

// Decodes one code point of text already known to be well-formed UTF-8.
CodePoint decode(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[at + i]);
    };
    const unsigned lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    if (lead < 0xE0) return {static_cast<char32_t>(((lead & 0x1FU) << 6) | (byte(1) & 0x3FU)), 2};
    if (lead < 0xF0) {
        return {static_cast<char32_t>(((lead & 0x0FU) << 12) | ((byte(1) & 0x3FU) << 6) |
                                      (byte(2) & 0x3FU)),
                3};
    }
    return {static_cast<char32_t>(((lead & 0x07U) << 18) | ((byte(1) & 0x3FU) << 12) |
                                  ((byte(2) & 0x3FU) << 6) | (byte(3) & 0x3FU)),
            4};
}

// The words of the name joined by single spaces, and its length in code points; nothing for
// bytes that are not UTF-8, which no name from the page can hold.
struct Tidied {
    std::string text;
    std::size_t characters = 0;
    bool has_control = false;
};

std::optional<Tidied> tidy(std::string_view name) {
    if (!base::text::is_valid_utf8(name)) return std::nullopt;
    Tidied out;
    out.text.reserve(name.size());
    bool gap = false;
    for (std::size_t at = 0; at < name.size();) {
        const auto c = decode(name, at);
        if (is_white_space(c.value)) {
            gap = !out.text.empty();
        } else {
            if (gap) {
                out.text.push_back(' ');
                ++out.characters;
                gap = false;
            }
            out.text.append(name.substr(at, c.size));
            ++out.characters;
            out.has_control = out.has_control || is_control(c.value);
        }
        at += c.size;
    }
    return out;
}

bool all_slugs(const auto& slugs) {
    return std::ranges::all_of(slugs, [](const std::string& s) { return base::is_valid_slug(s); });
}

}  // namespace

tl::expected<LibraryPrefs, std::string> validate_library_prefs(LibraryPrefs prefs) {
    if (prefs.hidden.size() > kMaxHiddenGames || !all_slugs(prefs.hidden)) {
        return tl::unexpected(std::string("giochi nascosti non validi"));
    }
    if (prefs.collections.size() > kMaxCollections) {
        return tl::unexpected(fmt::format("al massimo {} collezioni", kMaxCollections));
    }

    std::set<std::string> names;
    std::vector<Collection> kept;
    kept.reserve(prefs.collections.size());
    for (auto& collection : prefs.collections) {
        auto name = tidy(collection.name);
        if (!name || name->characters < 1 || name->characters > kMaxCollectionName ||
            name->has_control) {
            return tl::unexpected(std::string("nome della collezione non valido"));
        }
        if (!names.insert(name->text).second) {
            return tl::unexpected(fmt::format("collezione ripetuta: {}", name->text));
        }
        if (collection.games.size() > kMaxCollectionGames || !all_slugs(collection.games)) {
            return tl::unexpected(std::string("giochi della collezione non validi"));
        }
        std::set<std::string> seen;
        std::vector<std::string> games;
        games.reserve(collection.games.size());
        for (auto& game : collection.games) {
            if (seen.insert(game).second) games.push_back(std::move(game));
        }
        kept.push_back(Collection{std::move(name->text), std::move(games)});
    }
    prefs.collections = std::move(kept);
    return prefs;
}

}  // namespace vestrilo::core
