/*
 * Checks, through tables of cases, how one locale name becomes a language tag and how the language
 * variables of an environment become an ordered list of such tags. The list tests hand in a lookup
 * function in place of the real environment, so they neither read nor change the variables of the
 * process running them.
 */
#include "vestrilo/shell/languages.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrilo::shell {
namespace {

// The language comes out in lower case and the territory in upper case, joined by a hyphen;
// encoding and modifier are cut off, so "de_DE.UTF-8@euro" gives "de-DE". The cases accept two or
// three letters as a language, and two letters or three digits as a territory. A bad territory
// costs only itself, a bad language the whole name.
TEST(LanguageTag, TurnsALocaleNameIntoATag) {
    struct Case {
        std::string_view locale;
        std::optional<std::string> tag;
    };
    const Case cases[] = {
        {"fr", "fr"},
        {"fr_CA", "fr-CA"},
        {"fr_CA.UTF-8", "fr-CA"},
        {"de_DE.UTF-8@euro", "de-DE"},
        {"sr_RS@latin", "sr-RS"},
        {"ca@valencia", "ca"},
        {"pt-BR", "pt-BR"},
        {"EN_us", "en-US"},
        {"es_419", "es-419"},
        {"ast_ES", "ast-ES"},
        // A territory that is none is left off; the language stays.
        {"de_DEU", "de"},
        {"it_1", "it"},
        {"it_", "it"},
        // Names of no language.
        {"C", std::nullopt},
        {"C.UTF-8", std::nullopt},
        {"POSIX", std::nullopt},
        {"", std::nullopt},
        {"e", std::nullopt},
        {"engl_GB", std::nullopt},
        {"f1_FR", std::nullopt},
        {".UTF-8", std::nullopt},
        {"_FR", std::nullopt},
        {"fr FR", std::nullopt},
        {"\xc3\xa9n_FR", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(language_tag(c.locale), c.tag) << "locale \"" << c.locale << "\"";
}

// LANGUAGE gives its entries first, then a single locale follows. A non-empty LC_ALL settles that
// locale even when it names no language: with LC_ALL=C, LANG=de_DE.UTF-8 is not used and the list
// stays empty.
TEST(PreferredLanguages, FollowLanguageThenTheMessagesLocale) {
    using Env = std::map<std::string, std::string, std::less<>>;
    struct Case {
        std::string_view name;
        Env env;
        std::vector<std::string> languages;
    };
    const Case cases[] = {
        {"nothing set", {}, {}},
        {"LANG alone", {{"LANG", "it_IT.UTF-8"}}, {"it-IT"}},
        {"LC_MESSAGES over LANG",
         {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}},
         {"fr-FR"}},
        {"LC_ALL over the others",
         {{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LC_ALL", "es_ES.UTF-8"}},
         {"es-ES"}},
        {"an empty LC_ALL counts as unset", {{"LC_ALL", ""}, {"LANG", "de_AT.UTF-8"}}, {"de-AT"}},
        {"LANGUAGE first, in its order",
         {{"LANGUAGE", "pt_BR:fr_CA:en"}, {"LANG", "it_IT.UTF-8"}},
         {"pt-BR", "fr-CA", "en", "it-IT"}},
        {"no repeats", {{"LANGUAGE", "fr:fr_FR:fr"}, {"LANG", "fr_FR.UTF-8"}}, {"fr", "fr-FR"}},
        {"empty entries of LANGUAGE", {{"LANGUAGE", ":de::en:"}}, {"de", "en"}},
        {"the C locale names none", {{"LANGUAGE", "es"}, {"LC_ALL", "C.UTF-8"}}, {"es"}},
        {"a C LC_ALL still hides LANG", {{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, {}},
        {"nonsense is left out", {{"LANGUAGE", "zz9:x:en_GB"}, {"LANG", "POSIX"}}, {"en-GB"}},
    };
    for (const Case& c : cases) {
        const auto variable = [&c](std::string_view name) -> std::optional<std::string> {
            const auto found = c.env.find(name);
            // Unset and set-but-empty stay distinct here, which the empty LC_ALL case needs.
            if (found == c.env.end()) return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(preferred_languages(variable), c.languages) << c.name;
    }
}

// Only one entry moves; the rest keep their order. In "pt_BR:fr_CA:de" the page speaks no pt,
// fr_CA matches its "fr" and goes to the front, and de stays last although spoken too.
TEST(PreferredLanguages, PutTheFirstLanguageThePageSpeaksFirst) {
    const std::vector<std::string> spoken = {"it", "en", "de", "fr", "es"};
    struct Case {
        std::string_view language;
        std::vector<std::string> languages;
    };
    const Case cases[] = {
        {"pt_BR:fr_CA:de", {"fr-CA", "pt-BR", "de"}},
        {"fr_CA:pt_BR:de", {"fr-CA", "pt-BR", "de"}},
        {"zh_TW:ja:ko", {"zh-TW", "ja", "ko"}},
        {"zh_TW:ja:ko:es_MX", {"es-MX", "zh-TW", "ja", "ko"}},
        {"en_US", {"en-US"}},
    };
    for (const Case& c : cases) {
        const auto variable = [&c](std::string_view name) -> std::optional<std::string> {
            // The locale variables stay unset, so nothing is appended to the entries of LANGUAGE.
            if (name == "LANGUAGE") return std::string(c.language);
            return std::nullopt;
        };
        EXPECT_EQ(preferred_languages(variable, spoken), c.languages) << c.language;
    }
}

}  // namespace
}  // namespace vestrilo::shell
