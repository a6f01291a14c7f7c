/*
 * Drives api_request, api_get_json and api_call over real HTTP against a loopback server and
 * checks the value or error that comes out. Most tests build an Api fixture, route a canned
 * HttpResponse on fixture.server, make the call through fixture.api and then look at the result
 * and at the requests the server recorded. The route has to be in place before the call starts.
 * api_request turns statuses into errors and hands over an unread reply, api_get_json also decodes
 * the body, and api_call returns many error statuses as plain data, so one status can end
 * differently in the three.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/core/api.hpp>
#include <vestrilo/core/config.hpp>

#include "core/core_fixture.hpp"

namespace vestrilo::core {
namespace {

using namespace std::chrono_literals;
using base::json::Value;
using test::Gate;
using test::HttpResponse;
using test::HttpServer;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Given to the fixtures whose server goes silent on purpose. Both of those tests wait for a "timed
// out" text, and short limits bring it about quickly.
constexpr http::Timeouts kShort{2s, 300ms};

using Api = test::LoopbackApi;

// Renders the kind of error together with its fields, as in `Server { status: 418, message:
// "teiera" }`, so a single string comparison checks both.
std::string diagnostic(const Error& error) {
    return error_diagnostic(error);
}

// Meant for failure output: a success is shown as "ok" without its value, so T needs no way of
// being printed.
template <class T>
std::string outcome(const Result<T>& result) {
    return result ? "ok" : diagnostic(result.error());
}

// Pins the status table of api_request. 401 and 429 lose their message, 403 keeps it, 404 and 410
// share NotFound, 500 to 599 become Offline with the status wording, and what is left becomes
// Server with its number and message.
TEST(ApiRequest, MapsEveryStatusOutsideTwoHundredToItsError) {
    struct Case {
        const char* name;
        HttpResponse reply;
        std::string error;
    };
    // Shortens the table rows: wraps a JSON text and a status into a reply.
    const auto body = [](std::string json, int status) {
        return HttpResponse::json(json, status);
    };
    // The rows sit on the edges of the ranges: 599 is still Offline while 600 is Server, and 300
    // counts as an error although it is just past the successes. A body that is not wholly valid
    // JSON leaves the message empty, so `{"message":"x"} {}` gives NotFound("") and not
    // NotFound("x").
    const Case cases[] = {
        {"401 drops the message", body(R"({"message":"scaduto"})", 401), "Unauthorized"},
        {"403 with a message", body(R"({"message":"verifica la tua email"})", 403),
         R"(Forbidden("verifica la tua email"))"},
        {"403 with an HTML body", HttpResponse::text("<h1>no</h1>", 403, "text/html"),
         R"(Forbidden(""))"},
        {"404", body(R"({"message":"prodotto sconosciuto"})", 404),
         R"(NotFound("prodotto sconosciuto"))"},
        {"410 as 404", body(R"({"message":"ritirato"})", 410), R"(NotFound("ritirato"))"},
        {"404 with an extra key", body(R"({"code":7,"message":"x"})", 404), R"(NotFound("x"))"},
        {"404 with trailing text", body(R"({"message":"x"} {})", 404), R"(NotFound(""))"},
        {"404 in array form", body(R"(["come array"])", 404), R"(NotFound("come array"))"},
        {"429 drops the message", body(R"({"message":"piano"})", 429), "TooManyRequests"},
        {"500", body(R"({"message":"boom"})", 500),
         R"(Offline("server 500 Internal Server Error"))"},
        {"503 drops the message", body(R"({"message":"manutenzione"})", 503),
         R"(Offline("server 503 Service Unavailable"))"},
        {"599", HttpResponse::status_only(599), R"(Offline("server 599 <unknown status code>"))"},
        {"418", body(R"({"message":"teiera"})", 418),
         R"(Server { status: 418, message: "teiera" })"},
        {"400", body(R"({"message":"male"})", 400), R"(Server { status: 400, message: "male" })"},
        {"409", body(R"({"message":"conflitto"})", 409),
         R"(Server { status: 409, message: "conflitto" })"},
        {"422 with an empty body", HttpResponse::status_only(422),
         R"(Server { status: 422, message: "" })"},
        {"300 without a Location", body(R"({"message":"scegli"})", 300),
         R"(Server { status: 300, message: "scegli" })"},
        {"600", body(R"({"message":"strano"})", 600),
         R"(Server { status: 600, message: "strano" })"},
    };
    Api fixture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Routing the same method and path again replaces the previous reply, which lets one
        // server serve the whole table. The route has no query, yet it also answers
        // "/v1/status?lang=it".
        fixture.server.route("GET", "/v1/status", c.reply);
        const auto reply = api_request(fixture.api, http::Method::get, "/v1/status?lang=it",
                                       std::nullopt, std::nullopt);
        // Has to stop the test, because error() on the next line may only be read from a failed
        // result.
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(diagnostic(reply.error()), c.error);
    }
}

// A 426 becomes LauncherObsoleto and also stores its version where min_launcher_version() reads
// it. That slot outlives the single call, so these rows form a sequence and are not independent.
TEST(ApiRequest, A426FillsTheMinimumVersionSlotAndTheLaterReplyWins) {
    struct Case {
        const char* name;
        std::string body;
        std::string version;
    };
    // Keep the order: rows without a usable version follow rows that have one, which proves that
    // the slot is overwritten with "" and does not keep the older value. It goes "1.4.0", "",
    // "2.0.0", "" and so on, and the last row leaves "2.2.0" for the check after the loop.
    const Case cases[] = {
        {"named version", R"({"message":"aggiorna","min_version":"1.4.0"})", "1.4.0"},
        {"empty body", "", ""},
        {"later reply wins", R"({"message":"aggiorna","min_version":"2.0.0"})", "2.0.0"},
        {"null message voids the whole body", R"({"message":null,"min_version":"3.0.0"})", ""},
        {"array form", R"(["aggiorna","2.1.0"])", "2.1.0"},
        {"null version", R"({"message":"aggiorna","min_version":null})", ""},
        {"HTML", "<html>426</html>", ""},
        {"again a version", R"({"min_version":"2.2.0"})", "2.2.0"},
    };
    Api fixture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One Capture per row, so that the warning looked up below belongs to this row's call and
        // not to an earlier one.
        const base::log::Capture log;
        fixture.server.route("GET", "/v1/home", HttpResponse::json(c.body, 426));
        const auto reply =
            api_request(fixture.api, http::Method::get, "/v1/home", std::nullopt, std::nullopt);
        ASSERT_FALSE(reply.has_value());
        // get_if gives a null pointer when the error is of another kind, so the assertion below
        // must come before the pointer is used.
        const auto* obsolete = reply.error().get_if<errors::LauncherObsoleto>();
        ASSERT_NE(obsolete, nullptr) << diagnostic(reply.error());
        // The same version must turn up in three places: the error itself, the shared slot and the
        // log field.
        EXPECT_EQ(obsolete->min_version, c.version);
        EXPECT_EQ(min_launcher_version(), c.version);
        EXPECT_TRUE(log.contains(base::log::Level::warn, "l'API chiede un launcher piu' recente"));
        EXPECT_EQ(log.field_of("l'API chiede un launcher piu' recente", "versione_minima"),
                  c.version);
    }
    // A later success leaves the slot as the last 426 left it.
    fixture.server.route("GET", "/v1/home", HttpResponse::json("{}"));
    EXPECT_TRUE(
        api_request(fixture.api, http::Method::get, "/v1/home", std::nullopt, std::nullopt));
    EXPECT_EQ(min_launcher_version(), "2.2.0");
}

// The body "created" is not JSON, yet the call succeeds: api_request judges by the status and
// leaves the body to the caller, who fetches it with read_to_end.
TEST(ApiRequest, ReturnsATwoHundredReplyWithItsBodyUnread) {
    Api fixture;
    fixture.server.route("POST", "/v1/me/things", HttpResponse::text("created", 201));
    auto reply =
        api_request(fixture.api, http::Method::post, "/v1/me/things", "tok", Value{{"name", "x"}});
    ASSERT_TRUE(reply.has_value()) << diagnostic(reply.error());
    EXPECT_EQ(reply->status(), 201);
    EXPECT_EQ(*reply->read_to_end(), "created");
    const auto seen = fixture.server.last_request();
    ASSERT_TRUE(seen.has_value());
    // Shows what a token and a JSON value add to the request: the token goes behind "Bearer ", and
    // the value is sent in compact form with its content type.
    EXPECT_EQ(seen->header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen->header("Content-Type"), "application/json");
    EXPECT_EQ(seen->body, R"({"name":"x"})");
    EXPECT_EQ(seen->header("User-Agent"), "Vestrilo-Launcher/0.8.0 (linux; x86_64)");
}

// Makes the same request first without and then with a token. The second path starts with two
// slashes and must still reach the same target, since leading slashes are dropped before the
// address is resolved.
TEST(ApiRequest, SendsTheBearerHeaderOnlyWithAToken) {
    Api fixture;
    fixture.server.route("GET", "/v1/products/nebula", HttpResponse::json("{}"));
    ASSERT_TRUE(api_request(fixture.api, http::Method::get, "/v1/products/nebula", std::nullopt,
                            std::nullopt));
    ASSERT_TRUE(
        api_request(fixture.api, http::Method::get, "//v1/products/nebula", "abc", std::nullopt));
    // Requests are listed in order of arrival, so index 0 is the call without a token and index 1
    // the one with it.
    const auto requests = fixture.server.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_FALSE(requests[0].headers.contains("Authorization"));
    EXPECT_FALSE(requests[0].headers.contains("Content-Type"));
    // Compares the full list of values, so a header sent twice would fail here too.
    EXPECT_EQ(requests[1].headers.get_all("Authorization"), std::vector<std::string>{"Bearer abc"});
    EXPECT_EQ(requests[1].target, "/v1/products/nebula");
}

TEST(ApiRequest, SendsNothingForAPathThatLeavesTheApi) {
    Api fixture;
    // A second live server that answers any method and path. A request that wrongly left the API
    // would be answered and counted here, whereas a dead address would merely look like a
    // connection error.
    HttpServer elsewhere;
    elsewhere.route_prefix("*", "/", HttpResponse::json("{}"));
    // Three ways out of the origin: an absolute URL with another port, backslashes that URL
    // parsing reads as slashes and so as a host, and the API's own host and port under https
    // instead of http.
    const std::string paths[] = {
        elsewhere.url("/v1/me"),
        "\\\\127.0.0.1:" + std::to_string(elsewhere.port()) + "\\v1\\me",
        "https://127.0.0.1:" + std::to_string(fixture.server.port()) + "/v1/me",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        const auto reply =
            api_request(fixture.api, http::Method::get, path, "secret-token", std::nullopt);
        ASSERT_FALSE(reply.has_value());
        const auto* config = reply.error().get_if<errors::Config>();
        ASSERT_NE(config, nullptr) << diagnostic(reply.error());
        EXPECT_THAT(config->text, StartsWith("indirizzo " + path));
    }
    // Both counts at zero show that the path is refused before a request is made, so the token
    // passed in reaches neither server.
    EXPECT_EQ(elsewhere.request_count(), 0U);
    EXPECT_EQ(fixture.server.request_count(), 0U);
}

// With the head withheld there is no status to judge, so the timeout ends as Offline. Compare the
// stalled body further down, which ends as Server 200.
TEST(ApiRequest, FailsOfflineWhenTheHeadIsLate) {
    Api fixture(kShort);
    const auto gate = std::make_shared<Gate>();  // never opened
    fixture.server.route("GET", "/v1/home", HttpResponse::json("{}").hold_head(gate));
    // Starts before the call so that its records are caught. Neither the query value nor the token
    // may show up in them.
    const base::log::Capture log;
    const auto reply =
        api_request(fixture.api, http::Method::get, "/v1/home?sig=secret", "tok-x", std::nullopt);
    ASSERT_FALSE(reply.has_value());
    const auto* offline = reply.error().get_if<errors::Offline>();
    ASSERT_NE(offline, nullptr) << diagnostic(reply.error());
    EXPECT_THAT(offline->text, HasSubstr("timed out"));
    for (const auto& record : log.records()) {
        EXPECT_THAT(record.text(), Not(HasSubstr("secret")));
        EXPECT_THAT(record.text(), Not(HasSubstr("tok-x")));
    }
}

// Builds its own client, because the fixture's server would accept the connection.
TEST(ApiRequest, FailsOfflineForARefusedConnectionWithoutNamingIt) {
    const test::RefusedPort refused;
    const ApiClient api(*Url::parse(refused.url("/")), *http::make_http_client());
    const base::log::Capture log;
    const auto reply =
        api_request(api, http::Method::get, "/v1/me/library?token=secret", "tok-x", std::nullopt);
    ASSERT_FALSE(reply.has_value());
    const auto* offline = reply.error().get_if<errors::Offline>();
    ASSERT_NE(offline, nullptr) << diagnostic(reply.error());
    // The user still gets a reason, but without host, port or query.
    EXPECT_FALSE(offline->text.empty());
    // The port is only known at run time, so the list of forbidden texts is put together here.
    for (const std::string& hidden :
         {std::string("127.0.0.1"), std::to_string(refused.port()), std::string("secret")})
        EXPECT_THAT(offline->text, Not(HasSubstr(hidden)));
    for (const auto& record : log.records()) {
        EXPECT_THAT(record.text(), Not(HasSubstr("secret")));
        EXPECT_THAT(record.text(), Not(HasSubstr("tok-x")));
    }
}

// Cancelling must end a call that is already waiting for its reply, and must be reported as
// Cancelled and not as Offline.
TEST(ApiRequest, IsCancelledThroughItsToken) {
    Api fixture;
    const auto gate = std::make_shared<Gate>();
    fixture.server.route("GET", "/v1/me/library", HttpResponse::json("{}").hold_head(gate));
    base::runtime::CancelSource source;
    // The call blocks, so it runs on a second thread. pending is declared after fixture and
    // source, which the lambda refers to: if an assertion ends the test early, the future's
    // destructor waits for that thread while both still exist.
    auto pending = std::async(std::launch::async, [&] {
        return api_request(fixture.api, http::Method::get, "/v1/me/library", "tok", std::nullopt,
                           source.token());
    });
    // Makes sure the request has reached the server before cancel() is called. Otherwise the token
    // might already be cancelled when the call begins, which is a different case.
    ASSERT_TRUE(gate->wait_until_reached(1));
    source.cancel();
    const auto reply = pending.get();
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(reply.error().is<errors::Cancelled>()) << diagnostic(reply.error());
}

// Decodes once into a generic Value and once into a reply struct. The extra "ttl" key does not
// disturb the struct.
TEST(ApiGetJson, DecodesTheBodyAsTheCallersType) {
    Api fixture;
    fixture.server.route("GET", "/v1/home", HttpResponse::json(R"({"z":1,"a":[true]})"));
    fixture.server.route(
        "POST", "/v1/me/downloads/objects",
        HttpResponse::json(R"({"urls":{"d1":"https://cdn.test/d1?sig=1"},"ttl":60})"));
    const auto home =
        api_get_json<Value>(fixture.api, http::Method::get, "/v1/home", std::nullopt, std::nullopt);
    ASSERT_TRUE(home.has_value()) << outcome(home);
    // dump() writes keys in sorted order, so "a" comes before "z" although the server sent them
    // the other way round.
    EXPECT_EQ(home->dump(), R"({"a":[true],"z":1})");
    const auto urls =
        api_get_json<ObjectUrlsReply>(fixture.api, http::Method::post, "/v1/me/downloads/objects",
                                      "tok", Value{{"objects", {"d1"}}});
    ASSERT_TRUE(urls.has_value()) << outcome(urls);
    EXPECT_EQ(urls->urls.at("d1"), "https://cdn.test/d1?sig=1");
}

// A success whose body cannot be decoded is reported as Server with status 200, whatever 2xx
// arrived: the 201 and 204 rows expect 200 as well.
TEST(ApiGetJson, ReportsAnUnreadableTwoHundredAsServerTwoHundred) {
    struct Case {
        const char* name;
        HttpResponse reply;
        std::string message;
    };
    // The parser's reason follows a fixed prefix and ends with a position. In `{"urls":5}` the 5
    // is the ninth character, hence column 9. In `{"dlc":[]}` the missing key is noticed at the
    // closing brace, column 10. An empty body has no character to point at and gives column 0.
    const Case cases[] = {
        {"HTML page", HttpResponse::text("<!doctype html><p>hi</p>", 200, "text/html"),
         "risposta non valida: expected value at line 1 column 1"},
        {"empty body", HttpResponse::json(""),
         "risposta non valida: EOF while parsing a value at line 1 column 0"},
        {"201 with HTML", HttpResponse::text("<p>made</p>", 201, "text/html"),
         "risposta non valida: expected value at line 1 column 1"},
        {"204", HttpResponse::status_only(204),
         "risposta non valida: EOF while parsing a value at line 1 column 0"},
        {"wrong wrapper", HttpResponse::json(R"({"urls":5})"),
         "risposta non valida: invalid type: integer `5`, expected a map at line 1 column 9"},
        {"missing key", HttpResponse::json(R"({"dlc":[]})"),
         "risposta non valida: missing field `urls` at line 1 column 10"},
    };
    Api fixture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.server.route("GET", "/v1/x", c.reply);
        const auto value = api_get_json<ObjectUrlsReply>(fixture.api, http::Method::get, "/v1/x",
                                                         std::nullopt, std::nullopt);
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(diagnostic(value.error()), diagnostic(Error::server(200, c.message)));
    }
}

// The head arrives with 202 and the body stops after nine bytes, that is after `{"items":`. Once a
// success status is in, a timeout counts as an unreadable reply, so the error is Server with 200
// and the timeout appears only in its message.
TEST(ApiGetJson, ABodyThatStallsIsServerTwoHundredNotOffline) {
    Api fixture(kShort);
    fixture.server.route("GET", "/v1/news",
                         HttpResponse::json(R"({"items":[{"slug":"a"}]})", 202).stall_body_at(9));
    const auto value =
        api_get_json<Value>(fixture.api, http::Method::get, "/v1/news", std::nullopt, std::nullopt);
    ASSERT_FALSE(value.has_value());
    const auto* server = value.error().get_if<errors::Server>();
    ASSERT_NE(server, nullptr) << diagnostic(value.error());
    EXPECT_EQ(server->status, 200);
    EXPECT_THAT(server->message, StartsWith("risposta non valida: "));
    EXPECT_THAT(server->message, HasSubstr("timed out"));
}

// Only `{"it` arrives before the connection breaks. This fails without waiting for a timeout, so
// the default limits will do.
TEST(ApiGetJson, ABrokenConnectionDuringTheBodyIsServerTwoHundred) {
    Api fixture;
    fixture.server.route("GET", "/v1/news", HttpResponse::json(R"({"items":[]})").cut_body_at(4));
    const auto value =
        api_get_json<Value>(fixture.api, http::Method::get, "/v1/news", std::nullopt, std::nullopt);
    ASSERT_FALSE(value.has_value());
    const auto* server = value.error().get_if<errors::Server>();
    ASSERT_NE(server, nullptr) << diagnostic(value.error());
    EXPECT_EQ(server->status, 200);
    EXPECT_THAT(server->message, StartsWith("risposta non valida: "));
}

// The mapped statuses are 401, 426 and the 5xx range. 403, 404 and 429, which are errors in
// api_request, come back here as a status with its body.
TEST(ApiCall, HandsBackEveryStatusButTheThreeMappedOnes) {
    struct Case {
        const char* name;
        HttpResponse reply;
        std::string result;
    };
    // A body that is empty or not JSON becomes null and not an error. A byte that is not UTF-8 is
    // replaced by U+FFFD before parsing, so "a\xff" is still read as a string. Keys appear sorted,
    // as dump() writes them.
    const Case cases[] = {
        {"200 with JSON", HttpResponse::json(R"({"b":1,"a":2})"), R"(200 {"a":2,"b":1})"},
        {"204", HttpResponse::status_only(204), "204 null"},
        {"200 with HTML", HttpResponse::text("<p>x</p>", 200, "text/html"), "200 null"},
        {"404 with its body", HttpResponse::json(R"({"message":"nessuno"})", 404),
         R"(404 {"message":"nessuno"})"},
        {"403", HttpResponse::json(R"({"message":"no"})", 403), R"(403 {"message":"no"})"},
        {"429", HttpResponse::json("[1]", 429), "429 [1]"},
        {"302 without a Location", HttpResponse::json(R"("su")", 302), R"(302 "su")"},
        {"bytes that are not UTF-8", HttpResponse::json("\"a\xff\""), "200 \"a\xef\xbf\xbd\""},
        {"401", HttpResponse::json(R"({"message":"x"})", 401), "Unauthorized"},
        {"500", HttpResponse::json(R"({"message":"x"})", 500),
         R"(Offline("server 500 Internal Server Error"))"},
        {"502", HttpResponse::status_only(502), R"(Offline("server 502 Bad Gateway"))"},
        {"426", HttpResponse::json(R"({"min_version":"9.9.9"})", 426),
         R"(LauncherObsoleto("9.9.9"))"},
    };
    Api fixture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.server.route("POST", "/v1/me/social/pulse", c.reply);
        const auto reply = api_call(fixture.api, http::Method::post, "/v1/me/social/pulse", "tok",
                                    Value::object());
        // Folds success and failure into one text, so each row's expected string also says which
        // of the two it must be: "429 [1]" is a reply, "Unauthorized" an error.
        const auto shown = reply ? std::to_string(reply->status) + " " + reply->body.dump()
                                 : diagnostic(reply.error());
        EXPECT_EQ(shown, c.result);
        const auto seen = fixture.server.last_request();
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->header("Authorization"), "Bearer tok");
        // An empty object is still sent as a body of two characters, unlike std::nullopt, which
        // stands for no body.
        EXPECT_EQ(seen->body, "{}");
    }
}

}  // namespace
}  // namespace vestrilo::core
