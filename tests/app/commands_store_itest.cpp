// The store commands against a scripted loopback API: the paths they ask, what they refuse
// before sending, how API failures reach the page, the product page's added keys, the
// product's outside links and the achievements.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vestrilo/app/commands.hpp>
#include <vestrilo/core/store.hpp>

#include "app/data/cmdsb/loopback_app.hpp"

namespace vestrilo::app {
namespace {

using test::HttpResponse;
using test::outcome;
using Command = std::function<CommandResult(CommandContext&)>;

// Fixture for the store commands. `run` calls a command function directly and flattens its result
// to one text, while `only_answer` goes through the dispatcher by command name, as the page does.
class StoreCommands : public test::LoopbackAppTest {
  protected:
    // On success the text is the reply's JSON; on failure it is the code, a colon and the message,
    // as in "config: nessun browser". One string comparison can therefore check either.
    std::string run(const Command& command) { return outcome(command(context())); }
};

core::CatalogQuery spaced_search() {
    core::CatalogQuery query;
    // Blanks of several kinds at both ends, among them the wide space U+3000. They must be trimmed
    // while the one between the words stays, so the request carries `q=space+war`.
    query.q = " \tspace war\u3000";
    query.categories = {"action", "co-op"};
    query.free = true;
    return query;
}

// The arguments are all valid, so the account is the only reason left to refuse. The calls go
// through the dispatcher by name, which covers the check as the page meets it.
TEST_F(StoreCommands, RefuseBeforeAnyRequestUnlessSignedIn) {
    // Every command of this file, with arguments that would be sent.
    const std::pair<const char*, const char*> calls[] = {
        {"store_home", "{}"},
        {"store_categories", "{}"},
        {"store_catalog", R"({"query":{}})"},
        {"store_suggest", R"({"q":"neb"})"},
        {"store_product", R"({"slug":"nebula-run"})"},
        {"store_news_list", "{}"},
        {"store_news", R"({"slug":"patch-1"})"},
        {"open_product_link", R"({"slug":"nebula-run","which":"website"})"},
        {"catalog", "{}"},
        {"game_achievements", R"({"slug":"nebula-run"})"},
    };
    for (const auto state : {core::SignInState::checking, core::SignInState::signed_out}) {
        sign_in(state);
        for (const auto& [command, payload] : calls) {
            SCOPED_TRACE(command);
            EXPECT_EQ(only_answer(command, test::json_payload(payload)), test::kUnauthorized);
        }
    }
    EXPECT_EQ(server_.request_count(), 0U);
    // The refusal must come before the session is asked for a token, not only before the request.
    EXPECT_EQ(test_->session->token_requests, 0);

    // Offline still counts as signed in: the request is tried.
    sign_in(core::SignInState::offline);
    server_.route("GET", "/v1/home", HttpResponse::json("{}"));
    EXPECT_EQ(only_answer("store_home"), test::resolved("{}"));
}

// The session has a token in this fixture, yet these requests must go out without an Authorization
// header. The reply comes back as the same JSON with its keys in sorted order.
TEST_F(StoreCommands, AskTheirPathsWithoutATokenAndPassTheReplyOnWithSortedKeys) {
    struct Case {
        const char* name;
        Command command;
        // Path and query as the server receives them, already encoded: a comma is `%2C`, a blank
        // is `+` and à is `%C3%A0`. An empty query still sends `sort`, `limit` and `offset` with
        // their defaults.
        std::string target;
    };
    const Case cases[] = {
        {"home", [](CommandContext& c) { return store_home(c); }, "/v1/home?lang=it"},
        {"categories", [](CommandContext& c) { return store_categories(c); },
         "/v1/categories?lang=it"},
        {"catalog search", [](CommandContext& c) { return store_catalog(c, spaced_search()); },
         "/v1/catalog?lang=it&q=space+war&categories=action%2Cco-op&free=true&sort=featured"
         "&limit=24&offset=0"},
        {"catalog search, defaults", [](CommandContext& c) { return store_catalog(c, {}); },
         "/v1/catalog?lang=it&sort=featured&limit=24&offset=0"},
        {"suggestions", [](CommandContext& c) { return store_suggest(c, "  città ok "); },
         "/v1/suggest?lang=it&q=citt%C3%A0+ok&limit=6"},
        {"all news", [](CommandContext& c) { return store_news_list(c, std::nullopt); },
         "/v1/news?lang=it"},
        {"one product's news", [](CommandContext& c) { return store_news_list(c, "nebula-run"); },
         "/v1/news?lang=it&product=nebula-run"},
        {"one news entry", [](CommandContext& c) { return store_news(c, "patch-1"); },
         "/v1/news/patch-1?lang=it"},
    };
    // One reply for the whole prefix, since only the targets differ. Its keys are out of order on
    // the outside and inside nested objects, and it holds a null and an é, which must come back
    // neither dropped nor escaped.
    server_.route_prefix("GET", "/v1/",
                         HttpResponse::json(R"({"z":[{"y":1,"b":2}],"a":{"q":null,"c":"é"}})"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clear_requests();
        EXPECT_EQ(run(c.command), R"({"a":{"c":"é","q":null},"z":[{"b":2,"y":1}]})");
        // Cleared at the top of the loop, so this counts only the current command's requests.
        ASSERT_EQ(server_.request_count(), 1U);
        EXPECT_EQ(last_target(), c.target);
        EXPECT_FALSE(server_.last_request()->headers.contains("Authorization"));
    }
}

// Many cases are wrong in two ways at once, and the last word of the message shows which check ran
// first. With language "pt" and the text " \t ", `store_suggest` complains about "ricerca", so it
// looks at the text before the language; `store_catalog` does it the other way round.
TEST_F(StoreCommands, RefusedArgumentsAnswerConfigAndSendNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> lang;
        Command command;
        const char* word;
    };
    // An empty kind is a given value and is refused, while a query that leaves `kind` unset is
    // accepted, as the defaults case above shows.
    const auto kind = [](std::string text) {
        core::CatalogQuery query;
        query.kind = std::move(text);
        return query;
    };
    const Case cases[] = {
        {"home in an unknown language", "pt", [](CommandContext& c) { return store_home(c); },
         "lingua"},
        {"categories, upper case", "IT", [](CommandContext& c) { return store_categories(c); },
         "lingua"},
        {"catalog: language before the kind", "pt",
         [&](CommandContext& c) { return store_catalog(c, kind("")); }, "lingua"},
        {"catalog: empty kind", "it", [&](CommandContext& c) { return store_catalog(c, kind("")); },
         "tipo"},
        {"suggest: the text before the language", "pt",
         [](CommandContext& c) { return store_suggest(c, " \t "); }, "ricerca"},
        {"product: the slug before the language", "pt",
         [](CommandContext& c) { return store_product(c, "Nebula"); }, "nome"},
        {"product: good slug, bad language", "pt",
         [](CommandContext& c) { return store_product(c, "nebula-run"); }, "lingua"},
        {"news list: the language before the product", "pt",
         [](CommandContext& c) { return store_news_list(c, "x"); }, "lingua"},
        {"news list: a one-letter product", "it",
         [](CommandContext& c) { return store_news_list(c, "x"); }, "nome"},
        {"news entry: the slug before the language", "pt",
         [](CommandContext& c) { return store_news(c, "../me"); }, "nome"},
        {"link: the product's slug", "it",
         [](CommandContext& c) { return open_product_link(c, "ab-", "website"); }, "nome"},
        {"achievements: the slug", "it",
         [](CommandContext& c) { return game_achievements(c, "a"); }, "nome"},
        {"achievements: the language", "pt",
         [](CommandContext& c) { return game_achievements(c, "nebula-run"); }, "lingua"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for each case, because the language stored by the case before would otherwise decide
        // which check fails.
        set_lang(c.lang);
        EXPECT_EQ(
            run(c.command),
            std::string("config: configurazione: richiesta allo store non valida: ") + c.word);
    }
    EXPECT_EQ(server_.request_count(), 0U);
}

// 404 and 410 share one code. A 403 is split by its message: "verify your email" gives
// `email_unverified`, but the mere word "Email" stays `forbidden`. A dropped connection counts as
// offline, just like a 503.
TEST_F(StoreCommands, ApiFailuresKeepTheCodesOfTheCoreErrors) {
    struct Case {
        const char* name;
        HttpResponse reply;
        std::string code;
    };
    const Case cases[] = {
        {"not found", HttpResponse::json(R"({"message":"nessuno"})", 404), "not_found"},
        {"gone", HttpResponse::json("{}", 410), "not_found"},
        {"server down", HttpResponse::status_only(503), "offline"},
        {"too many", HttpResponse::status_only(429), "too_many_requests"},
        {"e-mail", HttpResponse::json(R"({"message":"verify your email"})", 403),
         "email_unverified"},
        {"forbidden", HttpResponse::json(R"({"message":"Email"})", 403), "forbidden"},
        {"token refused", HttpResponse::status_only(401), "unauthorized"},
        {"launcher too old", HttpResponse::json(R"({"min_version":"9.0.0"})", 426),
         "launcher_obsoleto"},
        {"other status", HttpResponse::status_only(418), "server"},
        {"html instead of JSON", HttpResponse::text("<html></html>", 200, "text/html"), "server"},
        {"empty 204", HttpResponse::status_only(204), "server"},
        {"no reply at all", HttpResponse::status_only(200).drop_without_reply(), "offline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The path is the same in each case, so the new route has to take the place of the one
        // before.
        server_.route("GET", "/v1/products/nebula-run", c.reply);
        const auto result = store_product(context(), "nebula-run");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, c.code);
        // 418 has the code "server" because of its status. The others with that code came with a
        // success status but no usable JSON, and only those carry the "risposta non valida" text.
        if (c.code == "server" && c.reply.status != 418) {
            EXPECT_THAT(result.error().message, testing::HasSubstr("risposta non valida: "));
        }
    }
}

// The command adds two keys to a product object: `platform`, and `release_here` with the first
// release for that platform, or null. The expected texts are written for linux-x64.
TEST_F(StoreCommands, ProductPageGetsThePlatformAndItsRelease) {
    struct Case {
        const char* name;
        std::string reply;
        std::string answered;
    };
    // Of two matching releases the one with `"v":1` wins because it comes first. Elements that are
    // no object, or whose `platform` is no text, are skipped without failing the page. Keys of the
    // same names sent by the API are overwritten, and a reply that is no object passes through
    // without added keys.
    const Case cases[] = {
        {"two releases for this platform: the first",
         R"({"releases":[{"platform":"windows-x64"},{"platform":"linux-x64","v":1},)"
         R"({"platform":"linux-x64","v":2}]})",
         R"({"platform":"linux-x64","release_here":{"platform":"linux-x64","v":1},)"
         R"("releases":[{"platform":"windows-x64"},{"platform":"linux-x64","v":1},)"
         R"({"platform":"linux-x64","v":2}]})"},
        {"other platforms only", R"({"releases":[{"platform":"macos-x64"}]})",
         R"({"platform":"linux-x64","release_here":null,"releases":[{"platform":"macos-x64"}]})"},
        {"odd elements passed over",
         R"({"releases":[1,"linux-x64",{"platform":7},{"os":"linux-x64"},{"platform":"linux-x64"}]})",
         R"({"platform":"linux-x64","release_here":{"platform":"linux-x64"},)"
         R"("releases":[1,"linux-x64",{"platform":7},{"os":"linux-x64"},{"platform":"linux-x64"}]})"},
        {"releases not a list", R"({"releases":{"platform":"linux-x64"}})",
         R"({"platform":"linux-x64","release_here":null,"releases":{"platform":"linux-x64"}})"},
        {"the API's own keys replaced", R"({"platform":"amiga","release_here":{"x":1}})",
         R"({"platform":"linux-x64","release_here":null})"},
        {"an array is left alone", R"([{"platform":"linux-x64"}])",
         R"([{"platform":"linux-x64"}])"},
        {"a text is left alone", R"("nebula")", R"("nebula")"},
        {"null is left alone", "null", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.route("GET", "/v1/products/nebula-run", HttpResponse::json(c.reply));
        EXPECT_EQ(run([](CommandContext& ctx) { return store_product(ctx, "nebula-run"); }),
                  c.answered);
        // The added keys are worked out from the reply alone: the platform is not part of the
        // request.
        EXPECT_EQ(last_target(), "/v1/products/nebula-run?lang=it");
    }
}

// The address is parsed first and its scheme checked afterwards, so the text that opens is the
// parsed form and not the API's. A link that is missing, not a text, not https or not parseable
// answers `not_found` with the name of the key.
TEST_F(StoreCommands, ProductLinksOpenOnlyHttpsAddressesAsWebLinks) {
    // APPDIR is set for programs that run from an AppImage. It is taken out for this test so that
    // the outcome does not depend on how the test itself was started.
    const test::ScopedEnv no_appimage("APPDIR", std::nullopt);
    struct Case {
        const char* name;
        std::string product;  // the reply's JSON
        std::string which;
        std::string outcome;
        std::string opened;  // "" when nothing may be opened
    };
    // The raw strings hold JSON escapes, so `\t` becomes a real tab and `\\\\` two backslashes
    // before the address is parsed. Port 443 is dropped as the default of https while 8443 stays,
    // and bücher turns into `xn--bcher-kva`. The names are matched by case: "Website" is unknown,
    // although "website" is known.
    const Case cases[] = {
        {"web site, normalised", R"({"website_url":"https://nebula.example"})", "website", "null",
         "https://nebula.example/"},
        {"discord", R"({"website_url":"https://a.example/","discord_url":"https://d.example/x"})",
         "discord", "null", "https://d.example/x"},
        {"unknown which, after the product arrived", R"({"website_url":"https://a.example/"})",
         "Website", "config: configurazione: collegamento sconosciuto", ""},
        {"http", R"({"website_url":"http://a.example/"})", "website",
         "not_found: non trovato: website_url", ""},
        {"empty", R"({"website_url":""})", "website", "not_found: non trovato: website_url", ""},
        {"null", R"({"discord_url":null})", "discord", "not_found: non trovato: discord_url", ""},
        {"missing", R"({})", "discord", "not_found: non trovato: discord_url", ""},
        {"not a text", R"({"website_url":["https://a.example/"]})", "website",
         "not_found: non trovato: website_url", ""},
        {"another scheme", R"({"website_url":"file:///etc/passwd"})", "website",
         "not_found: non trovato: website_url", ""},
        {"no host", R"({"website_url":"https://"})", "website",
         "not_found: non trovato: website_url", ""},
        {"product not an object", R"(["https://a.example/"])", "website",
         "not_found: non trovato: website_url", ""},
        // Read as the URL Standard reads a link, and opened as it writes it.
        {"surrounding blanks", R"({"website_url":"  https://nebula.example/x \n"})", "website",
         "null", "https://nebula.example/x"},
        {"a blank in the path", R"({"website_url":"https://nebula.example/a b"})", "website",
         "null", "https://nebula.example/a%20b"},
        {"a tab and a line break inside", R"({"website_url":"https://nebula.\texample/a\nb"})",
         "website", "null", "https://nebula.example/ab"},
        {"no slashes after the scheme", R"({"website_url":"https:nebula.example/x"})", "website",
         "null", "https://nebula.example/x"},
        {"backslashes", R"({"website_url":"https:\\\\nebula.example\\x"})", "website", "null",
         "https://nebula.example/x"},
        {"host case and the default port", R"({"website_url":"HTTPS://Nebula.Example:443/Path"})",
         "website", "null", "https://nebula.example/Path"},
        {"another port stays", R"({"discord_url":"https://d.example:8443/x"})", "discord", "null",
         "https://d.example:8443/x"},
        {"a host and a path that are not ASCII",
         R"({"website_url":"https://b\u00fccher.example/\u00e9"})", "website", "null",
         "https://xn--bcher-kva.example/%C3%A9"},
        {"http without slashes is still http", R"({"website_url":"http:nebula.example/"})",
         "website", "not_found: non trovato: website_url", ""},
        {"a host IDNA refuses", R"({"website_url":"https://xn--a.example/"})", "website",
         "not_found: non trovato: website_url", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clear_requests();
        server_.route("GET", "/v1/products/nebula-run", HttpResponse::json(c.product));
        const auto before = test_->desktop->requests().size();
        EXPECT_EQ(
            run([&](CommandContext& ctx) { return open_product_link(ctx, "nebula-run", c.which); }),
            c.outcome);
        // Also holds for an unknown `which`: the product is fetched once before the name is looked
        // at.
        EXPECT_EQ(server_.count("/v1/products/nebula-run"), 1U);
        const auto requests = test_->desktop->requests();
        if (c.opened.empty()) {
            // Checked apart from the outcome: a command could report an error and still have
            // opened something.
            EXPECT_EQ(requests.size(), before);
        } else {
            ASSERT_EQ(requests.size(), before + 1);
            EXPECT_EQ(requests.back().what, "open");
            EXPECT_EQ(requests.back().target, c.opened);
            EXPECT_FALSE(requests.back().flag) << "opened as a folder";
        }
    }
}

// The order of the failures matters to the page: with a missing product and an unknown link name,
// the product's `not_found` is what it gets, not the complaint about the name.
TEST_F(StoreCommands, ProductLinkReportsTheProductFailureFirstAndAnOpenerFailureAsConfig) {
    const test::ScopedEnv no_appimage("APPDIR", std::nullopt);
    server_.route("GET", "/v1/products/nebula-run", HttpResponse::status_only(404));
    EXPECT_EQ(run([](CommandContext& c) { return open_product_link(c, "nebula-run", "bogus"); }),
              "not_found: non trovato: ");

    server_.route("GET", "/v1/products/nebula-run",
                  HttpResponse::json(R"({"website_url":"https://a.example/"})"));
    // Set only now, after the first half. The link itself is good here, so the failure comes from
    // the opener, and its text is passed on under the code `config`.
    test_->desktop->open_failure = "nessun browser";
    EXPECT_EQ(run([](CommandContext& c) { return open_product_link(c, "nebula-run", "website"); }),
              "config: nessun browser");
}

// The command joins two replies: the product's achievements as `all` and the user's progress as
// `mine`. Only the first is required. The steps below build on each other, since routes, token and
// sign-in state stay as the step before left them.
TEST_F(StoreCommands, AchievementsComeWithTheUsersProgressWhenThereIsAToken) {
    const std::string achievements = R"({"items":[{"title":"Primo","id":"a1"}]})";
    server_.route("GET", "/v1/products/nebula-run/achievements", HttpResponse::json(achievements));
    server_.route("GET", "/v1/me/products/nebula-run/progress",
                  HttpResponse::json(R"({"unlocked":["a1"],"at":{"a1":"2026-01-01T00:00:00Z"}})"));
    // The same call is repeated under four conditions, so a difference in the answer can only come
    // from the routes, the token or the sign-in state.
    const Command achievements_of = [](CommandContext& c) {
        return game_achievements(c, "nebula-run");
    };

    EXPECT_EQ(run(achievements_of),
              R"({"all":{"items":[{"id":"a1","title":"Primo"}]},)"
              R"("mine":{"at":{"a1":"2026-01-01T00:00:00Z"},"unlocked":["a1"]}})");
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 2U);
    // The achievements are asked for first and without a token, even though the session has one.
    EXPECT_EQ(seen[0].target, "/v1/products/nebula-run/achievements?lang=it");
    EXPECT_FALSE(seen[0].headers.contains("Authorization"));
    EXPECT_EQ(seen[1].target, "/v1/me/products/nebula-run/progress?lang=it");
    // Only the request for the user's own data carries the token.
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer test-access-token");

    // A progress that cannot be had is no failure: only the user's part is missing.
    server_.route("GET", "/v1/me/products/nebula-run/progress", HttpResponse::status_only(500));
    // The 500 turns into `"mine":null`, and the achievements still arrive.
    EXPECT_EQ(run(achievements_of),
              R"({"all":{"items":[{"id":"a1","title":"Primo"}]},"mine":null})");

    // Signed in but without a token (offline): one request only.
    server_.clear_requests();
    test_->session->token = std::nullopt;
    // Offline passes the account check, so the command runs and has to cope with the missing token
    // itself.
    sign_in(core::SignInState::offline);
    EXPECT_EQ(run(achievements_of),
              R"({"all":{"items":[{"id":"a1","title":"Primo"}]},"mine":null})");
    // Without a token the progress is not even tried. The answer alone could not show this, since
    // a failed progress also gives null.
    EXPECT_EQ(server_.request_count(), 1U);

    server_.route("GET", "/v1/products/nebula-run/achievements", HttpResponse::status_only(404));
    // The required half fails the whole command, with the error of its own request and no partial
    // object.
    EXPECT_EQ(run(achievements_of), "not_found: non trovato: ");
}

}  // namespace
}  // namespace vestrilo::app
