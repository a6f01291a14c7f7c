// See languages.hpp.
#include "vestrilo/shell/languages.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace vestrilo::shell {

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool all_of(std::string_view text, bool (*test)(char)) {
    return std::all_of(text.begin(), text.end(), test);
}

}  // namespace

std::optional<std::string> language_tag(std::string_view locale) {
    // The codeset and the modifier say nothing about the language.
    locale = locale.substr(0, locale.find_first_of(".@"));
    const std::size_t split = locale.find_first_of("_-");
    const std::string_view language = locale.substr(0, split);
    if (language.size() < 2 || language.size() > 3 || !all_of(language, is_ascii_letter))
        return std::nullopt;
    std::string tag;
    for (const char c : language)
        tag += lower(c);
    if (split == std::string_view::npos) return tag;
    const std::string_view territory = locale.substr(split + 1);
    const bool letters = territory.size() == 2 && all_of(territory, is_ascii_letter);
    const bool digits = territory.size() == 3 && all_of(territory, is_ascii_digit);
    if (!letters && !digits) return tag;
    tag += '-';
    for (const char c : territory)
        tag += upper(c);
    return tag;
}

std::vector<std::string> preferred_languages(const EnvironmentVariable& variable,
                                             const std::vector<std::string>& spoken) {
    std::vector<std::string> names;
    if (const auto list = variable("LANGUAGE")) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            names.emplace_back(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    }
    for (const std::string_view name :
         std::array<std::string_view, 3>{"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto locale = variable(name);
        if (locale && !locale->empty()) {
            names.push_back(*locale);
            break;
        }
    }

    std::vector<std::string> tags;
    for (const std::string& name : names) {
        auto tag = language_tag(name);
        if (tag && std::find(tags.begin(), tags.end(), *tag) == tags.end())
            tags.push_back(std::move(*tag));
    }
    const auto first_spoken =
        std::find_if(tags.begin(), tags.end(), [&spoken](const std::string& tag) {
            const std::string_view language = std::string_view(tag).substr(0, tag.find('-'));
            return std::find(spoken.begin(), spoken.end(), language) != spoken.end();
        });
    if (first_spoken != tags.end()) std::rotate(tags.begin(), first_spoken, first_spoken + 1);
    return tags;
}

}  // namespace vestrilo::shell
