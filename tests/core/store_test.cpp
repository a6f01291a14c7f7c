#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vestrilo/base/json.hpp>
#include <vestrilo/core/store.hpp>

namespace vestrilo::core {
namespace {

namespace json = base::json;

// The Config text of a refusal, or "" when there is none.
template <class T>
std::string refusal_of(const Result<T>& result) {
    if (result) return "";
    const auto* config = result.error().template get_if<errors::Config>();
    return config ? config->text : "not a Config error";
}

std::string refused(std::string_view word) {
    return "richiesta allo store non valida: " + std::string(word);
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(CheckLang, AcceptsExactlyTheFiveStoreLanguages) {
    struct Case {
        const char* name;
        std::string lang;
        bool accepted;
    };
    const Case cases[] = {
        {"it", "it", true},       {"en", "en", true},   {"de", "de", true},
        {"fr", "fr", true},       {"es", "es", true},   {"upper case", "EN", false},
        {"other", "pt", false},   {"empty", "", false}, {"region", "it-IT", false},
        {"padded", " it", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lang = check_lang(c.lang);
        EXPECT_EQ(lang.has_value(), c.accepted);
        if (lang) {
            EXPECT_EQ(*lang, c.lang);
        } else {
            EXPECT_EQ(refusal_of(lang), refused("lingua"));
        }
    }
}

TEST(CatalogQuery, BuildsTheDocumentedExamplePath) {
    CatalogQuery query;
    query.q = " \t space war \u3000";
    query.categories = {"action", "co-op"};
    query.free = true;
    const auto path = catalog_query(query, "it");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path,
              "/v1/catalog?lang=it&q=space+war&categories=action%2Cco-op&free=true&sort=featured"
              "&limit=24&offset=0");
}

TEST(CatalogQuery, AddsEachPairOnlyWhenItsFieldSaysSo) {
    struct Case {
        const char* name;
        CatalogQuery query;
        std::string path;
    };
    const auto with = [](auto change) {
        CatalogQuery query;
        change(query);
        return query;
    };
    const Case cases[] = {
        {"defaults", CatalogQuery{}, "/v1/catalog?lang=en&sort=featured&limit=24&offset=0"},
        {"white-space search adds no q", with([](auto& q) { q.q = " \u0085\t "; }),
         "/v1/catalog?lang=en&sort=featured&limit=24&offset=0"},
        {"empty search adds no q", with([](auto& q) { q.q = ""; }),
         "/v1/catalog?lang=en&sort=featured&limit=24&offset=0"},
        {"search is form-encoded", with([](auto& q) { q.q = "caf\u00e9 & co*._-~"; }),
         "/v1/catalog?lang=en&q=caf%C3%A9+%26+co*._-%7E&sort=featured&limit=24&offset=0"},
        {"kind", with([](auto& q) { q.kind = "dlc"; }),
         "/v1/catalog?lang=en&kind=dlc&sort=featured&limit=24&offset=0"},
        {"free false adds nothing", with([](auto& q) { q.free = false; }),
         "/v1/catalog?lang=en&sort=featured&limit=24&offset=0"},
        {"sort new", with([](auto& q) { q.sort = "new"; }),
         "/v1/catalog?lang=en&sort=new&limit=24&offset=0"},
        {"offset 10000", with([](auto& q) { q.offset = 10000; }),
         "/v1/catalog?lang=en&sort=featured&limit=24&offset=10000"},
        {"one category", with([](auto& q) { q.categories = {"rpg"}; }),
         "/v1/catalog?lang=en&categories=rpg&sort=featured&limit=24&offset=0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = catalog_query(c.query, "en");
        ASSERT_TRUE(path.has_value()) << refusal_of(path);
        EXPECT_EQ(*path, c.path);
    }
}

TEST(CatalogQuery, RefusesEachBadFieldWithItsWord) {
    struct Case {
        const char* name;
        CatalogQuery query;
        std::string lang;
        std::string word;
    };
    const auto with = [](auto change) {
        CatalogQuery query;
        change(query);
        return query;
    };
    const std::vector<std::string> nine(9, "ab");
    const Case cases[] = {
        {"language", CatalogQuery{}, "EN", "lingua"},
        {"81 characters", with([](auto& q) { q.q = repeat("a", 81); }), "it", "ricerca"},
        {"81 two-byte characters", with([](auto& q) { q.q = repeat("\u00e8", 81); }), "it",
         "ricerca"},
        {"tab inside", with([](auto& q) { q.q = "space\twar"; }), "it", "ricerca"},
        {"U+0085 inside", with([](auto& q) { q.q = "space\u0085war"; }), "it", "ricerca"},
        {"U+009F inside", with([](auto& q) { q.q = "a\u009fb"; }), "it", "ricerca"},
        {"DEL inside", with([](auto& q) {
             q.q =
                 "a\x7f"
                 "b";
         }),
         "it", "ricerca"},
        {"nine categories", with([&](auto& q) { q.categories = nine; }), "it", "troppe categorie"},
        {"one-letter category", with([](auto& q) { q.categories = {"a"}; }), "it", "nome"},
        {"leading dash", with([](auto& q) {
             q.categories = {"ok", "-ab"};
         }),
         "it", "nome"},
        {"trailing dash", with([](auto& q) { q.categories = {"ab-"}; }), "it", "nome"},
        {"capital letter", with([](auto& q) { q.categories = {"Ab"}; }), "it", "nome"},
        {"empty kind", with([](auto& q) { q.kind = ""; }), "it", "tipo"},
        {"unknown kind", with([](auto& q) { q.kind = "Game"; }), "it", "tipo"},
        {"capital sort", with([](auto& q) { q.sort = "Name"; }), "it", "ordine"},
        {"empty sort", with([](auto& q) { q.sort = ""; }), "it", "ordine"},
        {"offset 10001", with([](auto& q) { q.offset = 10001; }), "it", "pagina"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal_of(catalog_query(c.query, c.lang)), refused(c.word));
    }
}

TEST(CatalogQuery, AnswersTheFirstRefusalInCheckingOrder) {
    struct Case {
        const char* name;
        CatalogQuery query;
        std::string lang;
        std::string word;
    };
    CatalogQuery everything_wrong;
    everything_wrong.q = repeat("x", 81);
    everything_wrong.categories = std::vector<std::string>(9, "A");
    everything_wrong.kind = "x";
    everything_wrong.sort = "x";
    everything_wrong.offset = 20000;
    const auto without = [&](auto change) {
        CatalogQuery query = everything_wrong;
        change(query);
        return query;
    };
    const Case cases[] = {
        {"language first", everything_wrong, "pt", "lingua"},
        {"then the search", everything_wrong, "it", "ricerca"},
        {"then the category count", without([](auto& q) { q.q.reset(); }), "it",
         "troppe categorie"},
        {"then the slugs, in list order", without([](auto& q) {
             q.q.reset();
             q.categories = {"ok", "B", "-c"};
         }),
         "it", "nome"},
        {"then the kind", without([](auto& q) {
             q.q.reset();
             q.categories.clear();
         }),
         "it", "tipo"},
        {"then the sort", without([](auto& q) {
             q.q.reset();
             q.categories.clear();
             q.kind.reset();
         }),
         "it", "ordine"},
        {"then the page", without([](auto& q) {
             q.q.reset();
             q.categories.clear();
             q.kind.reset();
             q.sort.reset();
         }),
         "it", "pagina"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal_of(catalog_query(c.query, c.lang)), refused(c.word));
    }
}

TEST(CatalogQuery, CountsTheSearchLengthInCharacters) {
    struct Case {
        const char* name;
        std::string q;
        bool accepted;
    };
    const Case cases[] = {
        {"80 ASCII letters", repeat("a", 80), true},
        {"80 two-byte letters", repeat("\u00e0", 80), true},
        {"80 four-byte characters", repeat("\U0001F3AE", 80), true},
        {"80 letters inside white space", " \u00a0" + repeat("b", 80) + "\u2028\t", true},
        {"81 four-byte characters", repeat("\U0001F3AE", 81), false},
        {"tab and U+0085 at the ends are trimmed", "\t\u0085space\u0085\t", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogQuery query;
        query.q = c.q;
        const auto path = catalog_query(query, "de");
        EXPECT_EQ(path.has_value(), c.accepted) << refusal_of(path);
    }
}

TEST(CatalogQuery, DecodesFromTheCommandArgumentWhateverTheKeyOrder) {
    const auto a = json::read<CatalogQuery>(
        R"({"q":"war","categories":["rpg","co-op"],"kind":"game","free":true,"sort":"name","offset":48,"extra":[1]})");
    const auto b = json::read<CatalogQuery>(
        R"({"offset":48,"sort":"name","free":true,"kind":"game","categories":["rpg","co-op"],"q":"war"})");
    ASSERT_TRUE(a.has_value()) << a.error().text();
    ASSERT_TRUE(b.has_value()) << b.error().text();
    const auto path_a = catalog_query(*a, "fr");
    const auto path_b = catalog_query(*b, "fr");
    ASSERT_TRUE(path_a.has_value());
    EXPECT_EQ(*path_a, *path_b);
    EXPECT_EQ(*path_a,
              "/v1/catalog?lang=fr&q=war&categories=rpg%2Cco-op&kind=game&free=true&sort=name"
              "&limit=24&offset=48");
}

TEST(CatalogQuery, TakesNullOnlyForTheOptionalTexts) {
    struct Case {
        const char* name;
        const char* document;
        bool decodes;
    };
    const Case cases[] = {
        {"empty object", "{}", true},
        {"null q, kind, sort", R"({"q":null,"kind":null,"sort":null})", true},
        {"null categories", R"({"categories":null})", false},
        {"null free", R"({"free":null})", false},
        {"null offset", R"({"offset":null})", false},
        {"negative offset", R"({"offset":-1})", false},
        {"fractional offset", R"({"offset":1.5})", false},
        {"offset beyond u32", R"({"offset":4294967296})", false},
        {"number for q", R"({"q":5})", false},
        {"string for free", R"({"free":"true"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(json::read<CatalogQuery>(c.document).has_value(), c.decodes);
    }
    const auto nulls = json::read<CatalogQuery>(R"({"q":null,"kind":null,"sort":null})");
    ASSERT_TRUE(nulls.has_value());
    EXPECT_EQ(*catalog_query(*nulls, "es"), "/v1/catalog?lang=es&sort=featured&limit=24&offset=0");
}

TEST(SuggestQuery, BuildsThePathWithLimitSix) {
    const auto path = suggest_query("it", "  la   strada ");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, "/v1/suggest?lang=it&q=la+++strada&limit=6");
}

TEST(SuggestQuery, RefusesTheTextBeforeTheLanguage) {
    struct Case {
        const char* name;
        std::string lang;
        std::string text;
        std::string word;
    };
    const Case cases[] = {
        {"white space only", "it", " \u3000\t", "ricerca"},
        {"empty", "it", "", "ricerca"},
        {"81 characters", "it", repeat("\u00e9", 81), "ricerca"},
        {"control character inside", "it", "a\u0001b", "ricerca"},
        {"bad text and bad language", "EN", "", "ricerca"},
        {"bad language alone", "pt", "ok", "lingua"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal_of(suggest_query(c.lang, c.text)), refused(c.word));
    }
    EXPECT_TRUE(suggest_query("es", repeat("\u00e9", 80)).has_value());
}

}  // namespace
}  // namespace vestrilo::core
