#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <vestrilo/core/api.hpp>
#include <vestrilo/core/models.hpp>
#include <vestrilo/core/store.hpp>

#include "core/core_fixture.hpp"
#include "devstore/devstore_fixture.hpp"

namespace vestrilo::test {
namespace {

// The store API as the launcher's own client reads it.
class StoreApiTest : public DevStoreTest {
  protected:
    core::ApiClient api{test::url(running->store().origin() + "/"),
                        *core::http::make_http_client({})};
};

TEST_F(StoreApiTest, TheLibraryNeedsTheAccountsTokenAndReadsAsTheLauncherReadsIt) {
    const auto tokens = tokens_of(token(exchange(code())));
    const auto library = core::api_get_json<core::LibraryReply>(
        api, core::http::Method::get, "/v1/me/library", tokens.access_token, std::nullopt);
    ASSERT_TRUE(library) << core::error_text(library.error());
    std::vector<std::string> owned;
    for (const auto& item : library->items)
        owned.push_back(item.slug + " " + item.kind);
    EXPECT_THAT(owned, ::testing::ElementsAre("lanterna game", "orbita game", "orbita-colonie dlc",
                                              "quaderno app"));

    struct Case {
        const char* name;
        std::optional<std::string> token;
    };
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
    clock->advance(std::chrono::seconds{900});
    EXPECT_FALSE(core::api_get_json<core::LibraryReply>(
        api, core::http::Method::get, "/v1/me/library", tokens.access_token, std::nullopt));
}

TEST_F(StoreApiTest, TheLibrarySurvivesARestart) {
    const std::string before = sandbox().read("store/libraries.json");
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

    const auto unknown = core::fetch_product(api, "nessuno", "it");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is<core::errors::NotFound>());
}

}  // namespace
}  // namespace vestrilo::test
