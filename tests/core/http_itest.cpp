/*
 * Runs the HTTP client over real loopback connections to a scripted server and checks both ends:
 * the reply or error the caller gets, and the requests and connections the server recorded.
 * Replies can be held before their head by a Gate or stalled after a number of bytes, which makes
 * time-outs, cancellation and dropped replies repeatable. A test sets its routes first, then
 * sends; send returns once the head is there, and the body is read from the reply afterwards.
 * Whether that body was read to its end decides if the connection can serve again.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/core/http.hpp>

#include "support/http_server.hpp"

namespace vestrilo::core::http {
namespace {

using namespace std::chrono_literals;
using test::Gate;
using test::HttpResponse;
using test::HttpServer;
using ::testing::HasSubstr;
using ::testing::Not;

// Loopback traffic must not meet a proxy from the environment of whoever runs the tests; set
// before any client exists, since libcurl reads the variables on its transfer thread.
HttpClient client(Timeouts timeouts = {}) {
    // Without an argument the default time-outs apply, long enough that only the tests about
    // silence need to pass their own.
    auto made = make_http_client(ClientOptions{timeouts});
    EXPECT_TRUE(made.has_value());
    return std::move(*made);
}

// Short enough that a time-out test ends quickly, long enough that a loopback reply that is
// not held never comes near it.
constexpr Timeouts kShort{2s, 300ms};

Request get(std::string url) {
    // The method is left at its default, which the GET routes below answer; tests of other methods
    // or of a bearer start here and set the field.
    Request request;
    request.url = std::move(url);
    return request;
}

std::string offline_text(const Error& error) {
    // An error of another kind yields a marked diagnostic instead of an empty text, so a failed
    // comparison shows what really happened.
    const auto* offline = error.get_if<errors::Offline>();
    return offline ? offline->text : "not Offline: " + error_diagnostic(error);
}

TEST(HttpClient, SendsTheUserAgentAndNoAuthorizationWithoutAToken) {
    HttpServer server;
    // Routes are matched by path alone: the request below adds a query, which the server still
    // records in the target.
    server.route("GET", "/v1/home", HttpResponse::json(R"({"ok":true})"));
    const auto http = client();
    auto reply = http.send(get(server.url("/v1/home?lang=it")));
    ASSERT_TRUE(reply.has_value()) << error_diagnostic(reply.error());
    EXPECT_EQ(reply->status(), 200);
    // Header names are looked up without regard to case.
    EXPECT_EQ(reply->headers().get("content-type"), "application/json");
    EXPECT_EQ(*reply->read_to_end(), R"({"ok":true})");

    const auto request = server.last_request();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->version, "HTTP/1.1");
    EXPECT_EQ(request->target, "/v1/home?lang=it");
    EXPECT_EQ(request->header("User-Agent"), "Vestrilo-Launcher/0.8.0 (linux; x86_64)");
    EXPECT_EQ(request->header("Accept"), "*/*");
    EXPECT_FALSE(request->headers.contains("Authorization"));
    // libcurl can announce a body with "Expect: 100-continue" and wait for the go-ahead; that
    // exchange must not happen.
    EXPECT_FALSE(request->headers.contains("Expect"));
}

// Both requests go through one client, so the second shows that a token belongs to its request and
// is not remembered.
TEST(HttpClient, SendsTheBearerOnlyWhenGiven) {
    HttpServer server;
    server.route("GET", "/v1/me", HttpResponse::json("{}"));
    const auto http = client();
    auto with = get(server.url("/v1/me"));
    with.bearer = "tok.en-123";
    ASSERT_TRUE(http.send(std::move(with)).has_value());
    ASSERT_TRUE(http.send(get(server.url("/v1/me"))).has_value());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    // Takes every value of the field, so a header sent twice would fail here too.
    EXPECT_EQ(requests[0].headers.get_all("Authorization"),
              std::vector<std::string>{"Bearer tok.en-123"});
    EXPECT_FALSE(requests[1].headers.contains("Authorization"));
}

TEST(HttpClient, SendsEachMethodWithItsBody) {
    struct Case {
        const char* name;
        Method method;
        Body body;
        // An absent header reads as the empty string on the server's side, which lets one
        // comparison serve both cases.
        std::string content_type;  // "" for none
        std::string data;
        bool length;  // whether Content-Length is sent
    };
    const std::string large(300'000, 'x');
    // JSON objects go out with their keys sorted, so b, a becomes a, b; form fields keep their
    // order, and a space turns into "+". Without a body, POST and PUT still announce a length of
    // 0, while GET and DELETE send no length at all.
    const Case cases[] = {
        {"GET without body", Method::get, Body(), "", "", false},
        {"POST of JSON", Method::post, Body::json(base::json::Value{{"b", 2}, {"a", "\u00e8"}}),
         "application/json", "{\"a\":\"\u00e8\",\"b\":2}", true},
        {"POST of a form", Method::post, Body::form({{"token", "a b"}, {"hint", "refresh"}}),
         "application/x-www-form-urlencoded", "token=a+b&hint=refresh", true},
        {"POST without body", Method::post, Body(), "", "", true},
        {"PUT of bytes", Method::put, Body::bytes("application/zip", large), "application/zip",
         large, true},
        {"PUT without body", Method::put, Body(), "", "", true},
        {"DELETE without body", Method::del, Body(), "", "", false},
        {"DELETE of JSON", Method::del, Body::json(base::json::Value::array()), "application/json",
         "[]", true},
    };
    HttpServer server;
    // Any method matches, so the table needs one route. A 204 has no body, so there is nothing to
    // drain between cases.
    server.route("*", "/v1/x", HttpResponse::status_only(204));
    const auto http = client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps last_request from returning the request of the case before.
        server.clear_requests();
        Request request = get(server.url("/v1/x"));
        request.method = c.method;
        request.body = c.body;
        auto reply = http.send(std::move(request));
        ASSERT_TRUE(reply.has_value()) << error_diagnostic(reply.error());
        EXPECT_EQ(reply->status(), 204);
        const auto seen = server.last_request();
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->method, method_name(c.method));
        EXPECT_EQ(seen->header("Content-Type"), c.content_type);
        // The length counts bytes, not characters: the JSON object of the second case is 16 bytes
        // long, since its accented letter takes two in UTF-8. Where none is expected the field
        // must be absent, not "0".
        EXPECT_EQ(seen->headers.get("Content-Length"),
                  c.length ? std::optional(std::to_string(c.data.size())) : std::nullopt);
        EXPECT_EQ(seen->body, c.data);
        EXPECT_FALSE(seen->headers.contains("Expect"));
    }
}

TEST(HttpClient, SharesOneConnectionPoolAcrossThreads) {
    HttpServer server;
    server.route("GET", "/v1/ping", HttpResponse::text("pong"));
    const auto http = client();
    for (int i = 0; i < 4; ++i) {
        // Each thread is joined before the next starts, so one connection can serve all four. A
        // pool kept per thread would open four.
        std::thread([&] {
            auto reply = http.send(get(server.url("/v1/ping")));
            ASSERT_TRUE(reply.has_value());
            // Reading to the end is what frees the connection for the next thread. The ASSERT
            // above leaves only the thread's function.
            EXPECT_EQ(*reply->read_to_end(), "pong");
        }).join();
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4U);
    for (const auto& request : requests)
        EXPECT_EQ(request.connection, requests.front().connection);
    // Counted by the server itself, so a connection opened without carrying a request would show
    // as well.
    EXPECT_EQ(server.connections_accepted(), 1U);
}

TEST(HttpClient, CopiesShareThePoolAndSeparateClientsDoNot) {
    HttpServer server;
    server.route("GET", "/v1/ping", HttpResponse::text("pong"));
    const auto first = client();
    const auto copy = first;  // NOLINT(performance-unnecessary-copy-initialization)
    const auto second = client();
    // Pointers, because iterating over the clients by value would make copies of its own and blur
    // what is tested.
    for (const HttpClient* http : {&first, &copy, &second}) {
        auto reply = http->send(get(server.url("/v1/ping")));
        ASSERT_TRUE(reply.has_value());
        // The body must be finished before the next request, or even a shared pool would have to
        // open another connection.
        ASSERT_TRUE(reply->read_to_end().has_value());
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0].connection, requests[1].connection);
    // The second client was made on its own, so the idle connection of the first is out of its
    // reach.
    EXPECT_NE(requests[1].connection, requests[2].connection);
}

TEST(HttpClient, RunsRequestsOfManyThreadsAtOnce) {
    HttpServer server;
    // Shared between the test and the server's route: the server waits at it before sending the
    // head, and the test opens it.
    const auto gate = std::make_shared<Gate>();
    server.route("GET", "/v1/held", HttpResponse::text("late").hold_head(gate));
    const auto http = client();
    std::vector<std::future<std::string>> replies;
    for (int i = 0; i < 6; ++i) {
        // launch::async forces a thread per request. A deferred task would start only at get(),
        // and the gate would never count six.
        replies.push_back(std::async(std::launch::async, [&] {
            auto reply = http.send(get(server.url("/v1/held")));
            if (!reply) return error_diagnostic(reply.error());
            return reply->read_to_end().value_or("read failed");
        }));
    }
    // All six are waiting on the server at the same time before any is answered.
    ASSERT_TRUE(gate->wait_until_reached(6));
    // Opened only after all six requests have arrived; a client that ran them one after another
    // could not get past the wait above.
    gate->open();
    for (auto& reply : replies)
        EXPECT_EQ(reply.get(), "late");
}

TEST(HttpClient, PassesAnyStatusAndItsBodyToTheCaller) {
    HttpServer server;
    server.route("GET", "/missing", HttpResponse::json(R"({"message":"no"})", 404));
    const auto http = client();
    auto reply = http.send(get(server.url("/missing")));
    ASSERT_TRUE(reply.has_value());
    // A 404 is a reply like any other: an error means that no complete exchange took place, and
    // judging the status is left to the caller.
    EXPECT_EQ(reply->status(), 404);
    EXPECT_EQ(*reply->read_to_end(), R"({"message":"no"})");
    // After the end, the end again.
    EXPECT_EQ(*reply->read_some(), "");
}

TEST(HttpClient, ReadsAChunkedBodyAndKeepsTheHeadOfTheFinalReply) {
    HttpServer server;
    // Sixteen bytes in chunks of three make five full chunks and one of a single byte, so the
    // reader has to join pieces and handle a short last one.
    server.route("GET", "/chunked",
                 HttpResponse::text("0123456789abcdef").header("X-Part", "one").use_chunked(3));
    const auto http = client();
    auto reply = http.send(get(server.url("/chunked")));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->headers().get("x-part"), "one");
    EXPECT_EQ(*reply->read_to_end(), "0123456789abcdef");
}

TEST(HttpClient, ReadsABodyUpToABoundAndNoFurther) {
    HttpServer server;
    const std::string body = "0123456789abcdef";
    // The rest of "/held" never comes: only a reader that stops at the bound gets an answer.
    server.route("GET", "/held", HttpResponse::text(body).use_chunked(3).stall_body_at(12));
    server.route("GET", "/whole", HttpResponse::text(body).use_chunked(3));
    struct Case {
        const char* path;
        // The largest body accepted, inclusive: 16 bytes fit a limit of 16 but not one of 15.
        std::size_t limit;
        // Empty when the body is longer than the limit. That is a successful read with no text,
        // apart from the errors of the transfer.
        std::optional<std::string> result;
    };
    const Case cases[] = {
        {"/whole", body.size(), body},
        {"/whole", body.size() + 1, body},
        {"/whole", body.size() - 1, std::nullopt},
        {"/whole", 0, std::nullopt},
        {"/held", 10, std::nullopt},
    };
    const auto http = client();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " " << c.limit);
        auto reply = http.send(get(server.url(c.path)));
        ASSERT_TRUE(reply.has_value());
        auto read = reply->read_to_end(c.limit);
        ASSERT_TRUE(read.has_value()) << error_diagnostic(read.error());
        EXPECT_EQ(*read, c.result);
    }
    server.route("GET", "/empty", HttpResponse::text(""));
    auto empty = http.send(get(server.url("/empty")));
    ASSERT_TRUE(empty.has_value());
    // A limit of 0 still admits a body of 0 bytes: the result is the empty string, not the missing
    // value that stands for "too long".
    EXPECT_EQ(*empty->read_to_end(0), std::optional<std::string>(""));
}

TEST(HttpClient, FailsWhenTheReplyHeadDoesNotComeWithinTheReadTimeout) {
    HttpServer server;
    const auto gate = std::make_shared<Gate>();  // never opened
    server.route("GET", "/slow", HttpResponse::text("late").hold_head(gate));
    const auto http = client(kShort);
    // The query carries a word to look for: the error text must hold neither it nor the address.
    const auto reply = http.send(get(server.url("/slow?sig=secret")));
    ASSERT_FALSE(reply.has_value());
    const auto text = offline_text(reply.error());
    EXPECT_THAT(text, HasSubstr("timed out"));
    EXPECT_THAT(text, Not(HasSubstr("secret")));
    EXPECT_THAT(text, Not(HasSubstr("127.0.0.1")));
    // The request did reach the server, so the time-out was spent waiting for the head and not on
    // connecting. A count of one also shows that it was not sent again.
    EXPECT_EQ(gate->reached(), 1U);
}

TEST(HttpClient, FailsABodyThatStallsLongerThanTheReadTimeout) {
    HttpServer server;
    // Five bytes arrive, up to the "e" of "items", and then nothing more.
    server.route("GET", "/stall", HttpResponse::json(R"({"items":[1,2,3]})").stall_body_at(5));
    const auto http = client(kShort);
    auto reply = http.send(get(server.url("/stall")));
    // The head arrived in time, so sending succeeds; the stall is reported later, by the read that
    // meets it.
    ASSERT_TRUE(reply.has_value()) << error_diagnostic(reply.error());
    EXPECT_EQ(reply->status(), 200);
    std::string received;
    // Starts as an empty success so that the first pass appends nothing and then reads. The loop
    // ends at an error or at an empty piece, and the bytes received before the failure are kept.
    Result<std::string> piece = std::string();
    do {
        received += *piece;
        piece = reply->read_some();
    } while (piece && !piece->empty());
    EXPECT_EQ(received, R"({"ite)");
    ASSERT_FALSE(piece.has_value());
    // An early end without an error would leave a truncated body looking complete.
    EXPECT_THAT(offline_text(piece.error()), HasSubstr("timed out"));
    // The failure stays.
    EXPECT_FALSE(reply->read_some().has_value());
}

TEST(HttpClient, TimeSpentPausedByASlowReaderIsNotSilence) {
    // Far more than the client buffers before it pauses the transfer.
    std::string body(8 << 20, '\0');
    // Each letter lies 15 places after the one before, modulo 26: a, p, e and so on, repeating
    // every 26 bytes. Most losses or swaps of pieces would therefore break the pattern, which a
    // body of equal bytes would hide.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>('a' + (i * 7919) % 26);
    HttpServer server;
    server.route("GET", "/big", HttpResponse::bytes(body));
    // The read time-out of 1 s is well below the pause of 2.5 s that follows, so counting the
    // pause as silence would fail the transfer.
    const auto http = client(Timeouts{2s, 1s});
    auto reply = http.send(get(server.url("/big")));
    ASSERT_TRUE(reply.has_value());
    // The first piece shows that the body is under way before the reader goes quiet.
    auto first = reply->read_some();
    ASSERT_TRUE(first.has_value());
    // A consumer busy for several read time-outs (a disk, a hash) must not fail the download.
    std::this_thread::sleep_for(2500ms);
    auto rest = reply->read_to_end();
    ASSERT_TRUE(rest.has_value()) << error_diagnostic(rest.error());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 8 MiB.
    EXPECT_TRUE(*first + *rest == body);
}

TEST(HttpClient, ARefusedConnectionFailsWithATextWithoutTheAddress) {
    // Supplies a port at which connections are refused, so the failure comes at once and not by
    // time-out.
    const test::RefusedPort refused;
    const auto port = std::to_string(refused.port());
    const auto http = client();
    const auto reply = http.send(get(refused.url("/v1/me?token=secret")));
    ASSERT_FALSE(reply.has_value());
    const auto text = offline_text(reply.error());
    EXPECT_FALSE(text.empty());
    // The text still says which step failed, although address, port, path and query are all kept
    // out of it.
    EXPECT_THAT(text, HasSubstr("connect"));
    for (const std::string& forbidden : {std::string("127.0.0.1"), port, std::string("secret"),
                                         std::string("token"), std::string("/v1/me")})
        EXPECT_THAT(text, Not(HasSubstr(forbidden)));
}

TEST(HttpClient, CancelsATransferWhoseHeadIsHeld) {
    HttpServer server;
    const auto gate = std::make_shared<Gate>();
    server.route("GET", "/held", HttpResponse::text("late").hold_head(gate));
    const auto http = client();  // the default 60 s: only the token can end the wait
    base::runtime::CancelSource source;
    auto request = get(server.url("/held"));
    request.cancel = source.token();
    // send blocks until the head comes, so it runs on another thread. The request is captured by
    // reference and moved there, and must not be touched here afterwards.
    auto pending = std::async(std::launch::async, [&] { return http.send(std::move(request)); });
    // Cancelling before the request has arrived would test the case of a token cancelled early,
    // not that of a transfer under way.
    ASSERT_TRUE(gate->wait_until_reached(1));
    source.cancel();
    const auto reply = pending.get();
    ASSERT_FALSE(reply.has_value());
    // Told apart from Offline, so a caller can distinguish a wish to stop from a broken
    // connection.
    EXPECT_TRUE(reply.error().is<errors::Cancelled>()) << error_diagnostic(reply.error());
    // The connection is closed, not returned to the pool with a reply still to come.
    EXPECT_TRUE(server.wait_until_idle());
}

TEST(HttpClient, CancelsATransferInTheMiddleOfItsBody) {
    HttpServer server;
    // Three of the six bytes come; the read after them would wait for the rest.
    server.route("GET", "/stall", HttpResponse::text("abcdef").stall_body_at(3));
    const auto http = client();
    base::runtime::CancelSource source;
    auto request = get(server.url("/stall"));
    request.cancel = source.token();
    auto reply = http.send(std::move(request));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply->read_some(), "abc");
    // send has long returned, yet its token still governs the reply: the next read gives Cancelled
    // rather than waiting for "def".
    source.cancel();
    const auto next = reply->read_some();
    ASSERT_FALSE(next.has_value());
    EXPECT_TRUE(next.error().is<errors::Cancelled>());
}

TEST(HttpClient, AnAlreadyCancelledTokenSendsNothing) {
    HttpServer server;
    server.route("GET", "/x", HttpResponse::text("x"));
    const auto http = client();
    base::runtime::CancelSource source;
    // The token is cancelled before the request even carries it, so send must look at its state
    // and not only wait for a change.
    source.cancel();
    auto request = get(server.url("/x"));
    request.cancel = source.token();
    const auto reply = http.send(std::move(request));
    ASSERT_FALSE(reply.has_value());
    EXPECT_TRUE(reply.error().is<errors::Cancelled>());
    // Nothing reached the server, so a cancelled request cannot have had an effect there.
    EXPECT_EQ(server.request_count(), 0U);
}

TEST(HttpClient, DroppingAReplyMidBodyClosesItsConnection) {
    HttpServer server;
    server.route("GET", "/stall", HttpResponse::text("abcdef").stall_body_at(2));
    server.route("GET", "/next", HttpResponse::text("next"));
    const auto http = client();
    {
        // The inner block destroys the reply with "cdef" still owed to it.
        auto reply = http.send(get(server.url("/stall")));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(*reply->read_some(), "ab");
    }
    // Waits for the server to see the connection close, which happens on another thread, before
    // the next request is sent.
    EXPECT_TRUE(server.wait_until_idle());
    auto next = http.send(get(server.url("/next")));
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next->read_to_end(), "next");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    // A reused connection could hand the rest of the old body to the new reply, so the second
    // request must open its own.
    EXPECT_NE(requests[0].connection, requests[1].connection);
}

TEST(HttpClient, KeepsTheBearerOnTheFirstOriginAcrossRedirects) {
    HttpServer api;
    HttpServer other;  // same address, another port: another origin
    other.route("GET", "/landing", HttpResponse::text("elsewhere"));
    api.route("GET", "/same", HttpResponse::text("", 302).header("Location", "/target"));
    api.route("GET", "/target", HttpResponse::text("here"));
    api.route("GET", "/away",
              HttpResponse::text("moved", 307).header("Location", other.url("/landing")));
    const auto http = client();

    struct Case {
        const char* name;
        std::string path;
        std::string body;
        // The server on which the redirect ends, whose log is read afterwards.
        const HttpServer* landed;
        std::string landing;
        bool bearer_at_landing;
    };
    // The two cases differ in the port of the target. An origin is scheme, host and port together,
    // so the same address with another port is already a stranger to the token.
    const Case cases[] = {
        {"same origin keeps it", "/same", "here", &api, "/target", true},
        {"another port drops it", "/away", "elsewhere", &other, "/landing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = get(api.url(c.path));
        request.bearer = "secret-token";
        auto reply = http.send(std::move(request));
        ASSERT_TRUE(reply.has_value()) << error_diagnostic(reply.error());
        EXPECT_EQ(reply->status(), 200);
        EXPECT_EQ(*reply->read_to_end(), c.body);
        const auto first = api.requests_to(c.path);
        ASSERT_FALSE(first.empty());
        // The first hop carries the token in both cases; only the landing differs. back() takes
        // the latest request, since the logs are not cleared between cases.
        EXPECT_EQ(first.back().header("Authorization"), "Bearer secret-token");
        const auto landed = c.landed->requests_to(c.landing);
        ASSERT_FALSE(landed.empty());
        EXPECT_EQ(landed.back().headers.contains("Authorization"), c.bearer_at_landing);
        // Only the token is dropped on leaving the origin; the ordinary headers go along.
        EXPECT_EQ(landed.back().header("User-Agent"), user_agent());
    }
}

TEST(HttpClient, FollowsRedirectsOnlyToHttpAndHttps) {
    HttpServer server;
    // The target need not exist: the scheme has to be refused before anything is fetched. The same
    // holds for the file route below.
    server.route("GET", "/ftp",
                 HttpResponse::text("", 302).header("Location", "ftp://127.0.0.1/file"));
    server.route("GET", "/file",
                 HttpResponse::text("", 302).header("Location", "file:///etc/passwd"));
    server.route("GET", "/loop", HttpResponse::text("", 302).header("Location", "/loop"));
    const auto http = client();
    for (const std::string path : {"/ftp", "/file", "/loop"}) {
        SCOPED_TRACE(path);
        const auto reply = http.send(get(server.url(path)));
        ASSERT_FALSE(reply.has_value());
        // A refused redirect comes back as an error, not as the 302 itself.
        EXPECT_TRUE(reply.error().is<errors::Offline>()) << error_diagnostic(reply.error());
    }
    // Ten redirects followed, the eleventh refused.
    EXPECT_EQ(server.count("/loop"), 11U);
}

TEST(HttpClient, RefusesHeaderFieldsThatWouldSplitTheRequest) {
    HttpServer server;
    server.route("GET", "/x", HttpResponse::text("x"));
    const auto http = client();
    auto injected = get(server.url("/x"));
    // A line break inside a value would end the field and start a new one on the wire. The whole
    // request is refused rather than sent with the value altered.
    injected.headers.emplace_back("X-Test", "a\r\nX-Evil: 1");
    EXPECT_FALSE(http.send(std::move(injected)).has_value());
    auto bearer = get(server.url("/x"));
    // The token is put into a header as well, so it falls under the same rule, and a lone line
    // feed is enough to be refused.
    bearer.bearer = "t\nX-Evil: 1";
    EXPECT_FALSE(http.send(std::move(bearer)).has_value());
    // Both refusals come before anything reaches the server.
    EXPECT_EQ(server.request_count(), 0U);
}

}  // namespace
}  // namespace vestrilo::core::http
