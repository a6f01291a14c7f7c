/*
 * Reads the store's library, catalogue, product, home and news endpoints through the launcher's
 * own client and models, so a change on either side that breaks the other shows here. The library
 * needs an access token, passed with the call; the catalogue and news requests go without one.
 * Expected slugs, titles and counts come from the development store's built-in content, so
 * changing that content means changing these tests. Expiry and restart are tested by moving the
 * fixture's clock, with no real waiting.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <vestrilo/core/api.hpp>
#include <vestrilo/core/models.hpp>
#include <vestrilo/core/news.hpp>
#include <vestrilo/core/store.hpp>

#include "core/core_fixture.hpp"
#include "devstore/devstore_fixture.hpp"

namespace vestrilo::test {
namespace {

using ::testing::HasSubstr;

// The store API as the launcher's own client reads it.
class StoreApiTest : public DevStoreTest {
  protected:
    // The client is built without a token; requests that need one are handed it call by call,
    // which lets one client try good and bad tokens alike.
    core::ApiClient api{test::url(running->store().origin() + "/"),
                        *core::http::make_http_client({})};
};

TEST_F(StoreApiTest, TheLibraryNeedsTheAccountsTokenAndReadsAsTheLauncherReadsIt) {
    // The code is exchanged step by step here because the test needs the ID token as well as the
    // access token.
    const auto tokens = tokens_of(token(exchange(code())));
    const auto library = core::api_get_json<core::LibraryReply>(
        api, core::http::Method::get, "/v1/me/library", tokens.access_token, std::nullopt);
    ASSERT_TRUE(library) << core::error_text(library.error());
    std::vector<std::string> owned;
    for (const auto& item : library->items)
        owned.push_back(item.slug + " " + item.kind);
    // ElementsAre checks order too: the items have to arrive sorted by slug, the DLC right after
    // its game.
    EXPECT_THAT(owned, ::testing::ElementsAre("lanterna game", "orbita game", "orbita-colonie dlc",
                                              "quaderno app"));

    struct Case {
        const char* name;
        std::optional<std::string> token;
    };
    // The ID token comes from the same store and the same sign-in, but it must not open the
    // library. The forged one is the real access token with one character added.
    const Case refused[] = {
        {"no token", std::nullopt},
        {"the ID token", tokens.id_token},
        {"a forged token", tokens.access_token + "x"},
    };
    for (const auto& c : refused) {
        const auto reply = core::api_get_json<core::LibraryReply>(
            api, core::http::Method::get, "/v1/me/library", c.token, std::nullopt);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_TRUE(reply.error().is<core::errors::Unauthorized>()) << c.name;
    }
    // The store shares this clock. After 900 seconds the token that worked at the top of the test
    // is refused.
    clock->advance(std::chrono::seconds{900});
    EXPECT_FALSE(core::api_get_json<core::LibraryReply>(
        api, core::http::Method::get, "/v1/me/library", tokens.access_token, std::nullopt));
}

TEST_F(StoreApiTest, TheLibrarySurvivesARestart) {
    // The whole file is compared as text, so a second start that rewrote it with new dates or
    // another order would fail.
    const std::string before = sandbox().read("store/libraries.json");
    // The store is stopped before the clock moves, so the day passes while it is down. The new one
    // opens the same folder and has to find the library there rather than make another.
    running.reset();
    clock->advance(std::chrono::hours{24});
    running.emplace(sandbox().path("store"), clock);
    EXPECT_EQ(sandbox().read("store/libraries.json"), before);
}

TEST_F(StoreApiTest, ProductCardsInTheLanguageAskedForWithEnglishForTheRest) {
    struct Case {
        const char* lang;
        const char* tagline;
    };
    // There is no German text for this product, so "de" gets the English tagline and still
    // succeeds.
    const Case cases[] = {
        {"it", "Tieni una luna in orbita, un tasto alla volta."},
        {"en", "Keep a moon in orbit, one keypress at a time."},
        {"de", "Keep a moon in orbit, one keypress at a time."},
    };
    for (const auto& c : cases) {
        const auto card = core::api_get_json<core::ProductInfo>(
            api, core::http::Method::get, std::string("/v1/products/orbita?lang=") + c.lang,
            std::nullopt, std::nullopt);
        ASSERT_TRUE(card) << c.lang << ": " << core::error_text(card.error());
        EXPECT_EQ(card->title, "Orbita") << c.lang;
        EXPECT_EQ(card->tagline, c.tagline) << c.lang;
    }
    const auto through_the_store = core::fetch_product(api, "lanterna", "it");
    ASSERT_TRUE(through_the_store);

    // An unknown slug reaches the caller as NotFound, which it can tell from a failed connection.
    const auto unknown = core::fetch_product(api, "nessuno", "it");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is<core::errors::NotFound>());
}

// The catalogue search as the launcher builds its path and reads its reply.
TEST_F(StoreApiTest, CatalogueSearches) {
    struct Case {
        const char* name;
        core::CatalogQuery query;
        std::vector<std::string> slugs;
    };
    // Starts from a default query and changes what the case is about, so the other fields keep the
    // launcher's defaults.
    const auto query = [](auto change) {
        core::CatalogQuery q;
        change(q);
        return q;
    };
    // Several categories widen the search: a product in either one matches. Unknown categories and
    // offsets past the end give an empty list, not an error. With four products, offset 3 leaves
    // just the last, "quaderno".
    const Case cases[] = {
        {"everything", {}, {"lanterna", "orbita", "orbita-colonie", "quaderno"}},
        {"a search, letter case ignored",
         query([](auto& q) { q.q = "ORBI"; }),
         {"orbita", "orbita-colonie"}},
        {"one kind", query([](auto& q) { q.kind = "dlc"; }), {"orbita-colonie"}},
        {"any of two categories",
         query([](auto& q) {
             q.categories = {"tools", "relaxing"};
         }),
         {"lanterna", "quaderno"}},
        {"an unknown category", query([](auto& q) { q.categories = {"racing"}; }), {}},
        {"by name",
         query([](auto& q) { q.sort = "name"; }),
         {"lanterna", "orbita", "orbita-colonie", "quaderno"}},
        {"newest first",
         query([](auto& q) { q.sort = "new"; }),
         {"orbita-colonie", "orbita", "lanterna", "quaderno"}},
        {"the second page", query([](auto& q) { q.offset = 3; }), {"quaderno"}},
        {"past the end", query([](auto& q) { q.offset = 10; }), {}},
    };
    for (const auto& c : cases) {
        // Building the path can fail by itself, so that is checked before the request; otherwise a
        // rejected query would look like a store fault.
        const auto path = core::catalog_query(c.query, "it");
        ASSERT_TRUE(path) << c.name;
        const auto reply = core::api_get_json<core::CatalogReply>(
            api, core::http::Method::get, *path, std::nullopt, std::nullopt);
        ASSERT_TRUE(reply) << c.name << ": " << core::error_text(reply.error());
        std::vector<std::string> slugs;
        for (const auto& card : reply->items)
            slugs.push_back(card.slug);
        // Compared as whole lists, so the order is tested along with the matches; the two sort
        // cases depend on that.
        EXPECT_EQ(slugs, c.slugs) << c.name;
    }
}

TEST_F(StoreApiTest, SuggestionsHomeCategoriesAndNews) {
    const auto suggest = core::api_get_json<base::json::Value>(api, core::http::Method::get,
                                                               *core::suggest_query("en", "lan"),
                                                               std::nullopt, std::nullopt);
    ASSERT_TRUE(suggest);
    // The exact text is compared, so an extra field or a second suggestion fails the test.
    EXPECT_EQ(base::json::write_compact(*suggest),
              R"({"items":[{"kind":"game","slug":"lanterna","title":"Lanterna"}]})");

    const auto home = core::api_get_json<base::json::Value>(
        api, core::http::Method::get, "/v1/home?lang=it", std::nullopt, std::nullopt);
    ASSERT_TRUE(home);
    const auto categories = core::api_get_json<base::json::Value>(
        api, core::http::Method::get, "/v1/categories?lang=it", std::nullopt, std::nullopt);
    ASSERT_TRUE(categories);
    // Just this one entry is looked for, which leaves the other categories free to change. The
    // Italian name shows that `lang` was applied, while the slug stays the same in any language.
    EXPECT_THAT(base::json::write_compact(*categories),
                HasSubstr(R"({"count":2,"name":"Spazio","slug":"space"})"));

    // Newest first as instants, whatever offset each time was written in.
    const auto news = core::fetch_news(api, "it", std::nullopt);
    ASSERT_TRUE(news);
    const auto items = core::parse_news(*news);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].slug, "orbita-1-1");
    EXPECT_EQ(items[0].product_title, "Orbita");
    EXPECT_EQ(items[1].title, "Benvenuti nello store di sviluppo");
    // A product without news gives a successful, empty list.
    const auto one_product = core::fetch_news(api, "it", "lanterna");
    ASSERT_TRUE(one_product);
    EXPECT_TRUE(core::parse_news(*one_product).empty());

    const auto entry = core::api_get_json<base::json::Value>(
        api, core::http::Method::get, "/v1/news/benvenuti?lang=en", std::nullopt, std::nullopt);
    ASSERT_TRUE(entry);
    // The asterisks arrive as written: the store sends the text with its markup and leaves the
    // rendering to the launcher.
    EXPECT_THAT(base::json::write_compact(*entry), HasSubstr("install **Lanterna** and play"));
    const auto missing = core::api_get_json<base::json::Value>(
        api, core::http::Method::get, "/v1/news/nessuna?lang=en", std::nullopt, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is<core::errors::NotFound>());
}

}  // namespace
}  // namespace vestrilo::test
