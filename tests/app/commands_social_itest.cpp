// The `amici` command through the dispatcher against a loopback API: what it refuses before
// sending, the token it adds, the status and body it hands back, the failures the page meets,
// the poller's marker it resets, and that the token never reaches the page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <vestrilo/core/error.hpp>

#include "app/data/cmdsb/loopback_app.hpp"

namespace vestrilo::app {
namespace {

using test::HttpResponse;
using test::json_payload;
using test::rejected_code;
using test::resolved;

// A text that would not turn up in an answer by chance, so finding it means the token leaked.
constexpr const char* kToken = "amici-secret-token";

// Fixture that sends `amici` calls through the dispatcher as JSON, the way the page does, to a
// loopback server. The `marker` helpers read and set the poller's value directly.
class AmiciCommand : public test::LoopbackAppTest {
  protected:
    // The base `SetUp` has to run first: the next line already uses the App it made.
    void SetUp() override {
        LoopbackAppTest::SetUp();
        test_->session->token = kToken;
    }

    // The parts are pasted in as they are. `body` must itself be valid JSON, so the default "null"
    // is a JSON null and not a text, and `method` and `path` must hold no quotes or backslashes.
    // GET on `/v1/me/feed` gives `{"method":"GET","path":"/v1/me/feed","body":null}`.
    static std::string call_payload(const std::string& method, const std::string& path,
                                    const std::string& body = "null") {
        return R"({"method":")" + method + R"(","path":")" + path + R"(","body":)" + body + "}";
    }
    test::Answer amici(const std::string& method, const std::string& path,
                       const std::string& body = "null") {
        auto answer = only_answer("amici", json_payload(call_payload(method, path, body)));
        // Placed in the helper so that each answer is searched for the token, refusals and
        // failures included, without the tests having to ask for it.
        EXPECT_EQ(answer.json.find(kToken), std::string::npos) << answer.json;
        return answer;
    }
    std::int64_t marker() {
        return test_->app->social.latest.with([](std::int64_t& latest) { return latest; });
    }
    void set_marker(std::int64_t value) {
        test_->app->social.latest.with([value](std::int64_t& latest) { latest = value; });
    }
};

// A status such as 404, 409 or 429 is not an error of the command: it resolves, and the page finds
// the status beside the body. The statuses that do reject the call are in
// `FailuresAnswerTheirCodesWithoutTheToken`.
TEST_F(AmiciCommand, SendsTheCallWithTheBearerAndHandsBackStatusAndBody) {
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        std::string body;  // what the page gives
        HttpResponse reply;
        // Not always the text the page gave: a null body is sent as an empty one, and keys are
        // sorted on the way, so `{"to":"A","msg":"gg"}` arrives as `{"msg":"gg","to":"A"}`.
        std::string sent_body;  // what the API receives
        // The body is null both for an empty reply and for one that is not JSON, such as the HTML
        // page with status 200; only the status tells the page how the call went.
        std::string answer;
    };
    const Case cases[] = {
        {"a page of friends", "GET", "/v1/me/social?lang=it", "null",
         HttpResponse::json(R"({"me":{"code":"ABCD-1234"},"friends":[]})"), "",
         R"({"body":{"friends":[],"me":{"code":"ABCD-1234"}},"status":200})"},
        {"a body sent as JSON", "POST", "/v1/me/friends", R"({"code":"WXYZ-0001"})",
         HttpResponse::json(R"({"status":"requested"})"), R"({"code":"WXYZ-0001"})",
         R"({"body":{"status":"requested"},"status":200})"},
        {"no body, an empty answer", "POST", "/v1/me/friends/WXYZ-0001/accept", "null",
         HttpResponse::status_only(204), "", R"({"body":null,"status":204})"},
        {"a refusal is a reply", "GET", "/v1/me/messages", "null",
         HttpResponse::json(R"({"message":"nessuno"})", 404), "",
         R"({"body":{"message":"nessuno"},"status":404})"},
        {"a conflict", "PUT", "/v1/me/nickname", R"({"name":"ada"})",
         HttpResponse::json(R"({"reason":"taken"})", 409), R"({"name":"ada"})",
         R"({"body":{"reason":"taken"},"status":409})"},
        {"too many requests is a reply too", "POST", "/v1/me/messages", R"({"to":"A","msg":"gg"})",
         HttpResponse::text("slow down", 429), R"({"msg":"gg","to":"A"})",
         R"({"body":null,"status":429})"},
        {"a body that is not JSON", "DELETE", "/v1/me/blocks/WXYZ-0001", "null",
         HttpResponse::text("<html>ok</html>"), "", R"({"body":null,"status":200})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clear_requests();
        // Routes are registered without the query: `/v1/me/social?lang=it` becomes
        // `/v1/me/social`. With no '?' in the path, `find` gives npos and `substr` keeps it whole.
        const auto route = c.path.substr(0, c.path.find('?'));
        server_.route(c.method, route, c.reply);
        EXPECT_EQ(amici(c.method, c.path, c.body), resolved(c.answer));
        ASSERT_EQ(server_.request_count(), 1U);
        const auto seen = *server_.last_request();
        EXPECT_EQ(seen.method, c.method);
        // The full target, query included, must arrive as the page wrote it.
        EXPECT_EQ(seen.target, c.path);
        EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + kToken);
        EXPECT_EQ(seen.body, c.sent_body);
    }
}

// Calls outside the allowed methods and paths are rejected before a token is asked for or a
// request made. Methods are matched by case. `%2e%2e` decodes to `..`, so
// `/v1/me/friends/%2e%2e/library` would lead to `/v1/me/library`, which is refused under its own
// name too.
TEST_F(AmiciCommand, RefusedCallsSendNothing) {
    struct Case {
        std::string method;
        std::string path;
    };
    const Case cases[] = {
        {"get", "/v1/me/friends"},
        {"PATCH", "/v1/me/social"},
        {"GET", "/v1/me/library"},
        {"GET", "/v1/me/friends/%2e%2e/library"},
        {"GET", "/v1/me/blocks/a%2Fb"},
        {"GET", "/v1/me/friends/../library"},
        {"GET", "/v1/me/feed#x"},
        {"DELETE", "/v1/me/friends/ab_cd"},
        {"GET", "/v1/me/nickname/check?name=x"},
        // Not the API's "confirm your e-mail" refusal, though the path names one.
        {"GET", "/v1/me/email"},
    };
    // Any value but 0 will do, since 0 is what a reset leaves behind.
    set_marker(9);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        // The message repeats method and path exactly as given, with no decoding and no tidying of
        // `..`.
        EXPECT_EQ(amici(c.method, c.path),
                  rejected_code("forbidden", "chiamata non ammessa: " + c.method + " " + c.path));
    }
    EXPECT_EQ(server_.request_count(), 0U);
    EXPECT_EQ(test_->session->token_requests, 0);
    EXPECT_EQ(marker(), 9);
}

TEST_F(AmiciCommand, TheAccountCheckComesFirst) {
    for (const auto state : {core::SignInState::checking, core::SignInState::signed_out}) {
        sign_in(state);
        EXPECT_EQ(amici("GET", "/v1/me/friends"), test::kUnauthorized);
        // This call would be refused as forbidden if the user were signed in. The answer is still
        // unauthorized, which shows that the account is checked before the method and path.
        EXPECT_EQ(amici("get", "/v1/me/library"), test::kUnauthorized);
    }
    EXPECT_EQ(server_.request_count(), 0U);
    // Offline counts as signed in: the call is tried.
    sign_in(core::SignInState::offline);
    server_.route("GET", "/v1/me/friends", HttpResponse::json("[]"));
    EXPECT_EQ(amici("GET", "/v1/me/friends"), resolved(R"({"body":[],"status":200})"));
}

// These statuses reject the call instead of being handed back as a reply. The 503 body is the
// token itself, so the search in `amici` would find it if the error repeated what the server sent.
TEST_F(AmiciCommand, FailuresAnswerTheirCodesWithoutTheToken) {
    struct Case {
        const char* name;
        HttpResponse reply;
        const char* code;
    };
    const Case cases[] = {
        {"refused token", HttpResponse::json(R"({"message":"token scaduto"})", 401),
         "unauthorized"},
        {"launcher too old", HttpResponse::json(R"({"min_version":"9.0.0"})", 426),
         "launcher_obsoleto"},
        // A server that repeats the token in its error page.
        {"server down", HttpResponse::text(kToken, 503), "offline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.route("GET", "/v1/me/feed", c.reply);
        const auto answer = amici("GET", "/v1/me/feed?lang=it");
        EXPECT_FALSE(answer.resolved);
        // Only the start is compared because the message may vary. The closing quote belongs to
        // the prefix, so a longer code that merely begins the same way does not pass.
        EXPECT_THAT(answer.json,
                    ::testing::StartsWith(std::string(R"({"code":")") + c.code + "\""));
    }
    // No token to be had: its error, and nothing sent.
    server_.clear_requests();
    // The account is still signed in here, only the token is gone. The 503 route is still in place
    // too, so a request sent anyway would answer "offline" and be counted.
    test_->session->token.reset();
    EXPECT_EQ(amici("GET", "/v1/me/feed?lang=it"), test::kUnauthorized);
    EXPECT_EQ(server_.request_count(), 0U);
}

TEST_F(AmiciCommand, AnAPIThatCannotBeReachedIsOffline) {
    test::RefusedPort refused;
    // Builds another App whose API address is a port that refuses connections. The sign-in and the
    // token belonged to the first App, so both are given again below.
    make(test::empty_state(), [&refused](AppParts& parts) {
        parts.config.api_base = *core::Url::parse(refused.url("/"));
    });
    sign_in();
    test().session->token = kToken;
    const auto answer = amici("GET", "/v1/me/friends");
    EXPECT_FALSE(answer.resolved);
    EXPECT_THAT(answer.json, ::testing::StartsWith(R"({"code":"offline")"));
}

// Only a successful PUT on the preferences path sets the marker to 0. Each of the other cases
// misses one condition: the status, the method or the path.
TEST_F(AmiciCommand, AChangeOfThePreferencesResetsThePollersMarker) {
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        HttpResponse reply;
        bool reset;
    };
    const Case cases[] = {
        {"saved", "PUT", "/v1/me/notifications/prefs", HttpResponse::status_only(204), true},
        {"saved with a reply", "PUT", "/v1/me/notifications/prefs", HttpResponse::json("{}"), true},
        {"refused", "PUT", "/v1/me/notifications/prefs",
         HttpResponse::json(R"({"message":"tipo"})", 400), false},
        {"not a change", "POST", "/v1/me/notifications/prefs", HttpResponse::json("{}"), false},
        {"read, not changed", "GET", "/v1/me/notifications/prefs",
         HttpResponse::json(R"({"kinds":[],"system_off":[]})"), false},
        {"another route", "PUT", "/v1/me/social", HttpResponse::status_only(204), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, because the cases that reset it leave 0 behind and a later "not
        // reset" could not be told from a reset.
        set_marker(7);
        server_.route(c.method, c.path, c.reply);
        // Holds for the 400 as well: a refusal is a reply, so a resolved call alone must not be
        // taken as a saved change.
        EXPECT_TRUE(amici(c.method, c.path, R"({"system_off":["challenge"]})").resolved);
        EXPECT_EQ(marker(), c.reset ? 0 : 7);
    }
}

}  // namespace
}  // namespace vestrilo::app
