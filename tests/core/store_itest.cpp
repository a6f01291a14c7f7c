#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <vestrilo/base/json.hpp>
#include <vestrilo/core/store.hpp>

#include "core/core_fixture.hpp"

namespace vestrilo::core {
namespace {

using base::json::Value;
using test::HttpResponse;

using Store = test::LoopbackApi;

template <class T>
std::string outcome(const Result<T>& result) {
    return result ? "ok" : error_diagnostic(result.error());
}

std::string refused(std::string_view word) {
    return R"(Config("richiesta allo store non valida: )" + std::string(word) + R"("))";
}

TEST(FetchProduct, ChecksTheSlugThenTheLanguageBeforeSending) {
    struct Case {
        const char* name;
        std::string slug;
        std::string lang;
        std::string result;
    };
    const Case cases[] = {
        {"capital letter, bad language", "Nebula", "pt", refused("nome")},
        {"path in the slug", "../me", "it", refused("nome")},
        {"good slug, bad language", "nebula", "IT", refused("lingua")},
    };
    Store store;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(fetch_product(store.api, c.slug, c.lang)), c.result);
        EXPECT_EQ(outcome(fetch_product_info(store.api, c.slug, c.lang)), c.result);
    }
    EXPECT_EQ(store.server.request_count(), 0U);
}

TEST(FetchProductInfo, ReadsTheSameRequestAsTheCard) {
    Store store;
    store.server.route("GET", "/v1/products/nebula-run",
                       HttpResponse::json(R"({"title":"Nebula Run","slug":"nebula-run"})"));
    store.server.route("GET", "/v1/products/senza-titolo",
                       HttpResponse::json(R"({"slug":"senza-titolo"})"));
    const auto card = fetch_product_info(store.api, "nebula-run", "de");
    ASSERT_TRUE(card.has_value()) << outcome(card);
    EXPECT_EQ(card->title, "Nebula Run");
    const auto seen = store.server.last_request();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->target, "/v1/products/nebula-run?lang=de");
    EXPECT_FALSE(seen->headers.contains("Authorization"));

    const auto untitled = fetch_product_info(store.api, "senza-titolo", "de");
    ASSERT_FALSE(untitled.has_value());
    EXPECT_EQ(error_code(untitled.error()), "server");
    EXPECT_THAT(error_text(untitled.error()), testing::HasSubstr("risposta non valida: "));
}

TEST(FetchProduct, AsksForTheProductWithoutAToken) {
    Store store;
    store.server.route("GET", "/v1/products/nebula-run",
                       HttpResponse::json(R"({"title":"Nebula Run","slug":"nebula-run"})"));
    const auto product = fetch_product(store.api, "nebula-run", "it");
    ASSERT_TRUE(product.has_value()) << outcome(product);
    EXPECT_EQ(product->dump(), R"({"slug":"nebula-run","title":"Nebula Run"})");
    const auto seen = store.server.last_request();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->target, "/v1/products/nebula-run?lang=it");
    EXPECT_FALSE(seen->headers.contains("Authorization"));

    store.server.route("GET", "/v1/products/gone",
                       HttpResponse::json(R"({"message":"ritirato"})", 410));
    EXPECT_EQ(outcome(fetch_product(store.api, "gone", "it")), R"(NotFound("ritirato"))");
}

TEST(FetchNews, ChecksTheLanguageFirstAndAddsTheProductAfterIt) {
    Store store;
    store.server.route("GET", "/v1/news", HttpResponse::json(R"({"items":[]})"));
    struct Case {
        const char* name;
        std::string lang;
        std::optional<std::string> product;
        std::string result;
        std::string target;  // "" when nothing is sent
    };
    const Case cases[] = {
        {"bad language and bad slug", "pt", "X", refused("lingua"), ""},
        {"one-character slug", "de", "x", refused("nome"), ""},
        {"without a product", "de", std::nullopt, "ok", "/v1/news?lang=de"},
        {"with a product", "fr", "nebula-run", "ok", "/v1/news?lang=fr&product=nebula-run"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.server.clear_requests();
        const auto product = c.product ? std::optional<std::string_view>(*c.product) : std::nullopt;
        EXPECT_EQ(outcome(fetch_news(store.api, c.lang, product)), c.result);
        const auto seen = store.server.last_request();
        EXPECT_EQ(seen ? seen->target : "", c.target);
        if (seen) {
            EXPECT_FALSE(seen->headers.contains("Authorization"));
        }
    }
}

TEST(HasPlatformBuild, ReadsOnlyTheStatus) {
    struct Case {
        const char* name;
        HttpResponse reply;
        std::string result;
    };
    const Case cases[] = {
        {"200", HttpResponse::json(R"({"version":"1.0.0"})"), "true"},
        // The body never completes; the answer must not wait for it.
        {"200 whose body stalls", HttpResponse::json(R"({"version":"1.0.0"})").stall_body_at(2),
         "true"},
        {"404", HttpResponse::json(R"({"message":"nessuna build"})", 404), "false"},
        {"410", HttpResponse::status_only(410), "false"},
        {"503", HttpResponse::status_only(503), R"(Offline("server 503 Service Unavailable"))"},
        {"401", HttpResponse::status_only(401), "Unauthorized"},
    };
    Store store;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.server.route("GET", "/v1/products/nebula/latest", c.reply);
        const auto has = has_platform_build(store.api, "nebula", "linux-x64");
        EXPECT_EQ(has ? (*has ? "true" : "false") : error_diagnostic(has.error()), c.result);
        const auto seen = store.server.last_request();
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->target, "/v1/products/nebula/latest?platform=linux-x64");
        EXPECT_FALSE(seen->headers.contains("Authorization"));
    }
}

TEST(HasPlatformBuild, RefusesASlugThatBreaksTheRuleAndSendsNothing) {
    Store store;
    store.server.route_prefix("GET", "/", HttpResponse::json("{}"));
    for (const std::string slug : {"../me/library?x=", "Nebula", "a", "", "nebula/latest#"}) {
        SCOPED_TRACE(slug);
        const auto has = has_platform_build(store.api, slug, "linux-x64");
        EXPECT_EQ(outcome(has), refused("nome"));
    }
    EXPECT_EQ(store.server.request_count(), 0U);
}

TEST(FetchAchievements, AsksForTheProgressOnlyWithATokenAndAfterTheAchievements) {
    Store store;
    store.server.route("GET", "/v1/products/nebula/achievements",
                       HttpResponse::json(R"({"items":[{"id":"first"}]})"));
    store.server.route("GET", "/v1/me/products/nebula/progress",
                       HttpResponse::json(R"({"unlocked":["first"]})"));

    const auto anonymous = fetch_achievements(store.api, "nebula", "en", std::nullopt);
    ASSERT_TRUE(anonymous.has_value()) << outcome(anonymous);
    EXPECT_EQ(anonymous->dump(), R"({"all":{"items":[{"id":"first"}]},"mine":null})");
    ASSERT_EQ(store.server.request_count(), 1U);

    store.server.clear_requests();
    const auto mine = fetch_achievements(store.api, "nebula", "en", "tok");
    ASSERT_TRUE(mine.has_value()) << outcome(mine);
    EXPECT_EQ(mine->dump(), R"({"all":{"items":[{"id":"first"}]},"mine":{"unlocked":["first"]}})");
    const auto requests = store.server.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].target, "/v1/products/nebula/achievements?lang=en");
    EXPECT_FALSE(requests[0].headers.contains("Authorization"));
    EXPECT_EQ(requests[1].target, "/v1/me/products/nebula/progress?lang=en");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok");
}

TEST(FetchAchievements, DropsAFailedProgressButNotFailedAchievements) {
    Store store;
    store.server.route("GET", "/v1/products/nebula/achievements", HttpResponse::json("[]"));
    struct Case {
        const char* name;
        HttpResponse progress;
    };
    const Case cases[] = {
        {"500", HttpResponse::status_only(500)},
        {"401", HttpResponse::status_only(401)},
        {"HTML", HttpResponse::text("<p>", 200, "text/html")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.server.route("GET", "/v1/me/products/nebula/progress", c.progress);
        const auto reply = fetch_achievements(store.api, "nebula", "es", "tok");
        ASSERT_TRUE(reply.has_value()) << outcome(reply);
        EXPECT_EQ(reply->dump(), R"({"all":[],"mine":null})");
    }

    store.server.clear_requests();
    store.server.route("GET", "/v1/products/nebula/achievements",
                       HttpResponse::json(R"({"message":"no"})", 404));
    EXPECT_EQ(outcome(fetch_achievements(store.api, "nebula", "es", "tok")), R"(NotFound("no"))");
    EXPECT_EQ(store.server.request_count(), 1U);

    EXPECT_EQ(outcome(fetch_achievements(store.api, "-x", "pt", "tok")), refused("nome"));
    EXPECT_EQ(outcome(fetch_achievements(store.api, "nebula", "pt", "tok")), refused("lingua"));
    EXPECT_EQ(store.server.request_count(), 1U);
}

}  // namespace
}  // namespace vestrilo::core
