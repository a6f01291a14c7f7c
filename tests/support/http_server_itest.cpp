/*
 * Drives the scripted HTTP server over real loopback sockets and checks both what the client
 * receives and what the server logged. Tests usually register routes on a fresh server, send
 * requests through libcurl or, for bytes libcurl would not produce, through a bare TCP socket,
 * then compare replies, the request log and connection counts. Tests with held replies run the
 * client on a second thread, wait for the gate or the log to show that the request arrived, act,
 * and join before reading the reply. That order replaces sleeps, and the join makes the
 * unsynchronised reply variables readable.
 */
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <vestrilo/base/files.hpp>

#include "support/curl_client.hpp"
#include "support/http_server.hpp"

namespace vestrilo::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Builds lowercase filler whose value depends only on the index, so a shorter pattern is always a
// prefix of a longer one. Tests rely on that when they compare a truncated body with
// pattern_bytes(10).
std::string pattern_bytes(std::size_t n) {
    std::string bytes(n, '\0');
    // Stepping by 7, which shares no factor with 26, puts each letter once into a full row of 26,
    // and i / 26 shifts the next row by one. Index 0 gives 'a', 1 gives 'h', 4 gives 'c' (28 % 26
    // = 2), and 26 gives 'b' (183 % 26 = 1). Data dropped or repeated by a whole row therefore
    // still shows up.
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

// Aborts a transfer from the progress callback once `at` body bytes have
// arrived: deterministic, unlike curl's low-speed timer.
struct AbortAt {
    // Borrowed from the test: the string the transfer appends to. It has to outlive the transfer,
    // and no lock is needed because libcurl runs its write and progress callbacks on the thread
    // that performs the transfer.
    const std::string* received;
    std::size_t at;

    // Static because libcurl takes a plain function pointer and hands the object back through the
    // first argument. The byte totals it offers are ignored in favour of the string's size, which
    // counts what has really been delivered. libcurl keeps calling this while no data flows, so a
    // stalled reply is still noticed.
    static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        const auto& abort = *static_cast<AbortAt*>(self);
        // A non-zero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK; zero
        // lets it go on.
        return abort.received->size() >= abort.at ? 1 : 0;
    }
};

// A plain TCP client for what libcurl would never send.
class RawClient {
  public:
    // Connects in the constructor and throws on failure, so a constructed client has had a
    // successful connect. The numeric loopback address needs no name lookup.
    explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (!fd_) throw std::runtime_error("socket failed");
        // Limits each blocking receive or send to 30 seconds. A server that fails to close then
        // shows up as a short read or an exception instead of a hung test.
        const timeval guard{30, 0};
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // Port and address go in network byte order. On a little-endian machine port 8080 (0x1F90)
        // would otherwise be read as 36895 (0x901F).
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error("connect failed");
        }
    }

    // Sends the bytes exactly as given, with no framing or headers added. It loops because one
    // call may accept only part of a large request, such as the 70,000-byte header used below.
    void send(std::string_view data) {
        while (!data.empty()) {
            // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error return.
            // Without it SIGPIPE would end the whole test process.
            const auto n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Everything until the server closes the connection.
    std::string read_to_end() {
        std::string all;
        char chunk[4096];
        for (;;) {
            const auto n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
            // Zero is an orderly close and a negative value is an error, a reset or the timeout.
            // All of them end the loop and keep what arrived before, so callers judge the text and
            // not the way it ended.
            if (n <= 0) break;
            all.append(chunk, static_cast<std::size_t>(n));
        }
        return all;
    }

    void close() { fd_.reset(); }

  private:
    base::files::UniqueFd fd_;
};

// Without a CRLF, find() gives npos and the whole text comes back, so a failed comparison prints
// what was really received. An empty reply gives an empty line.
std::string status_line(const std::string& raw) {
    return raw.substr(0, raw.find("\r\n"));
}

// ------------------------------------------------------------------ routing

TEST(HttpServer, AnswersAnExactRouteAndGives404ForEverythingElse) {
    HttpServer server;
    server.route("GET", "/hello", HttpResponse::text("hi there").header("X-Served-By", "fixture"));

    const Reply hello = fetch(server.url("/hello"));
    ASSERT_EQ(hello.code, CURLE_OK) << hello.error;
    EXPECT_EQ(hello.status, 200);
    EXPECT_EQ(hello.body, "hi there");
    EXPECT_EQ(hello.headers.value("content-type"), "text/plain");
    // The look-ups use other spellings than the route did, so these lines also cover the
    // case-insensitive header map. The length of 8 is the size of "hi there".
    EXPECT_EQ(hello.headers.value("X-SERVED-BY"), "fixture");
    EXPECT_EQ(hello.headers.value("Content-Length"), "8");

    // An exact route does not match longer paths, and a known path with an unregistered method
    // gets the same 404 rather than a 405.
    EXPECT_EQ(fetch(server.url("/hello/more")).status, 404);
    EXPECT_EQ(fetch(server.url("/nothing")).status, 404);
    EXPECT_EQ(Client{}.post(server.url("/hello"), "x").status, 404);
    EXPECT_THAT(server.url("/x"), StartsWith("http://127.0.0.1:"));
    EXPECT_EQ(server.url("/x"), "http://127.0.0.1:" + std::to_string(server.port()) + "/x");
}

TEST(HttpServer, HandlersSeeTheParsedRequestIncludingTheQuery) {
    HttpServer server;
    server.route("GET", "/search", [](const HttpRequest& req) {
        return HttpResponse::json(R"({"q":")" + req.query_param("q").value_or("?") +
                                  R"(","page":")" + req.query_param("page").value_or("-") +
                                  R"("})");
    });

    // One query covers both spellings of a space, %20 and '+', as well as a parameter with no '='.
    // The handler sees decoded values, while path, query and target in the log must keep the raw
    // text.
    const Reply reply = fetch(server.url("/search?q=space%20game+demo&page=2&flag"));
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.body, R"({"q":"space game demo","page":"2"})");
    EXPECT_EQ(reply.headers.value("Content-Type"), "application/json");

    const auto req = server.last_request();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->path, "/search");
    EXPECT_EQ(req->query, "q=space%20game+demo&page=2&flag");
    EXPECT_EQ(req->target, "/search?q=space%20game+demo&page=2&flag");
    // A bare "flag" is listed with an empty value instead of being dropped, and the parameters
    // keep their order on the request line.
    const std::vector<std::pair<std::string, std::string>> params{
        {"q", "space game demo"}, {"page", "2"}, {"flag", ""}};
    EXPECT_EQ(req->query_params(), params);
}

TEST(HttpServer, PicksTheNarrowestRoute) {
    HttpServer server;
    // The routes overlap on purpose: "/cdn/depots/manifest" matches the exact route and all three
    // prefixes, so the body that comes back tells which one was chosen.
    server.route_if([](const HttpRequest& req) { return req.header("X-Beta") == "1"; },
                    [](const HttpRequest&) { return HttpResponse::text("beta"); });
    server.route_prefix("*", "/cdn/", HttpResponse::text("any cdn"));
    server.route_prefix("GET", "/cdn/", HttpResponse::text("cdn get"));
    server.route_prefix("GET", "/cdn/depots/", [](const HttpRequest& req) {
        // The prefix "/cdn/depots/" is 12 characters long, so "/cdn/depots/7/chunk" leaves
        // "7/chunk". Change the number together with the prefix.
        return HttpResponse::text("depot " + req.path.substr(12));
    });
    server.route("GET", "/cdn/depots/manifest", HttpResponse::text("manifest"));

    EXPECT_EQ(fetch(server.url("/cdn/depots/manifest")).body, "manifest");
    EXPECT_EQ(fetch(server.url("/cdn/depots/7/chunk")).body, "depot 7/chunk");
    EXPECT_EQ(fetch(server.url("/cdn/other")).body, "cdn get");
    // The GET prefix for the same path cannot take a POST, which leaves the "*" route to answer
    // it.
    EXPECT_EQ(Client{}.post(server.url("/cdn/other"), "").body, "any cdn");
    EXPECT_EQ(fetch(server.url("/elsewhere"), {"X-Beta: 1"}).body, "beta");
    EXPECT_EQ(fetch(server.url("/elsewhere")).status, 404);
    // A prefix or exact route still beats the predicate.
    EXPECT_EQ(fetch(server.url("/cdn/other"), {"X-Beta: 1"}).body, "cdn get");
}

TEST(HttpServer, RoutesCanBeReplacedAndRemovedWhileRunning) {
    HttpServer server;
    const RouteId first = server.route("GET", "/status", HttpResponse::text("v1"));
    EXPECT_EQ(fetch(server.url("/status")).body, "v1");

    const RouteId second = server.route("GET", "/status", HttpResponse::text("v2"));
    EXPECT_EQ(fetch(server.url("/status")).body, "v2");
    // Replacing a route gives it a new id, so the old id no longer removes anything and cannot
    // take the replacement away by accident.
    EXPECT_FALSE(server.remove_route(first)) << "replacing drops the old route";

    EXPECT_TRUE(server.remove_route(second));
    EXPECT_EQ(fetch(server.url("/status")).status, 404);

    // A handler may change the routes itself: a one-shot answer.
    auto once = std::make_shared<RouteId>();
    *once = server.route("GET", "/once", [&server, once](const HttpRequest&) {
        // The handler needs an id that route() returns only after it has been given the handler,
        // hence the shared cell filled in afterwards. No request is sent before the assignment.
        // The handler removes its own route while it is running, and its answer must still go out.
        server.remove_route(*once);
        return HttpResponse::text("only once");
    });
    EXPECT_EQ(fetch(server.url("/once")).body, "only once");
    EXPECT_EQ(fetch(server.url("/once")).status, 404);

    server.route("GET", "/a", HttpResponse::text("a"));
    server.clear_routes();
    EXPECT_EQ(fetch(server.url("/a")).status, 404);
}

// Replaces one route in a tight loop while another thread requests it. A moment without any route
// would show as a 404, and a half-replaced response as a wrong status or body length.
TEST(HttpServer, RouteChangesRaceSafelyWithRequests) {
    HttpServer server;
    server.route("GET", "/flip", HttpResponse::text("0"));
    std::atomic<bool> stop{false};
    // Declared after the server and the flag it uses, so its destructor joins the thread before
    // either of them is destroyed.
    std::jthread flipper([&] {
        // i % 9 + 1 cycles from 1 to 9 and back to 1 (9 % 9 + 1 = 1). The body therefore stays one
        // digit long, which the size check in the request loop depends on.
        for (int i = 1; !stop.load(); i = i % 9 + 1) {
            server.route("GET", "/flip", HttpResponse::text(std::to_string(i)));
        }
    });
    Client client;
    for (int i = 0; i < 50; ++i) {
        const Reply reply = client.get(server.url("/flip"));
        ASSERT_EQ(reply.status, 200);
        ASSERT_EQ(reply.body.size(), 1u);
    }
    // The loop watches this flag and not the jthread's stop token, so it has to be set before
    // flipper is destroyed and joined.
    stop = true;
}

TEST(HttpServer, RespondInOrderScriptsRetries) {
    HttpServer server;
    server.route("GET", "/flaky",
                 respond_in_order({HttpResponse::status_only(503), HttpResponse::status_only(503),
                                   HttpResponse::text("finally")}));
    EXPECT_EQ(fetch(server.url("/flaky")).status, 503);
    EXPECT_EQ(fetch(server.url("/flaky")).status, 503);
    EXPECT_EQ(fetch(server.url("/flaky")).body, "finally");
    // The script has three entries, so this fourth request goes past its end and must get the last
    // one again.
    EXPECT_EQ(fetch(server.url("/flaky")).body, "finally");
    EXPECT_EQ(server.count("/flaky"), 4u);
}

TEST(HttpServer, AThrowingHandlerFailsTheTestAndAnswers500) {
    HttpServer server;
    // The return type is spelled out because the body only throws. A deduced void would not
    // convert to HttpHandler.
    server.route("GET", "/boom", [](const HttpRequest&) -> HttpResponse {
        throw std::runtime_error("scripted explosion");
    });
    Reply reply;
    // The failure is recorded on the connection's thread, so the variant for all threads is
    // needed; the plain macro looks at the calling thread only. It also turns the expected failure
    // into a pass and demands exactly one failure containing the given text.
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(reply = fetch(server.url("/boom")),
                                           "scripted explosion");
    EXPECT_EQ(reply.status, 500);
}

// -------------------------------------------------------------- request log

TEST(HttpServer, LogsMethodTargetHeadersAndBodyInArrivalOrder) {
    HttpServer server;
    server.route("POST", "/v1/orders", HttpResponse::json(R"({"id":7})", 201));
    server.route("GET", "/v1/orders/7", HttpResponse::json(R"({"id":7})"));

    const std::string body = R"({"item":"starter-pack","qty":2})";
    const Reply created =
        Client{}.post(server.url("/v1/orders?draft=1"), body,
                      {"Content-Type: application/json", "X-Request-Id: abc-123"});
    ASSERT_EQ(created.code, CURLE_OK) << created.error;
    EXPECT_EQ(created.status, 201);
    ASSERT_EQ(fetch(server.url("/v1/orders/7")).status, 200);

    // requests() returns a copy, so the references taken from this vector stay valid when the
    // server's own log grows or is cleared.
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    const HttpRequest& post = log[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/v1/orders?draft=1");
    // The query plays no part in routing or counting: "/v1/orders?draft=1" reached the route for
    // "/v1/orders" and is counted under that path.
    EXPECT_EQ(post.path, "/v1/orders");
    EXPECT_EQ(post.query_param("draft"), "1");
    EXPECT_EQ(post.version, "HTTP/1.1");
    EXPECT_EQ(post.body, body);
    EXPECT_EQ(post.header("content-type"), "application/json");
    EXPECT_EQ(post.header("x-request-id"), "abc-123");
    EXPECT_EQ(post.headers.value("CONTENT-LENGTH"), std::to_string(body.size()));
    EXPECT_EQ(post.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(log[1].method, "GET");
    EXPECT_EQ(log[1].target, "/v1/orders/7");
    EXPECT_TRUE(log[1].body.empty());

    EXPECT_EQ(server.request_count(), 2u);
    // Counting compares the whole path, so the later request for "/v1/orders/7" does not add to
    // this count.
    EXPECT_EQ(server.count("/v1/orders"), 1u);
    EXPECT_EQ(server.count("POST", "/v1/orders"), 1u);
    EXPECT_EQ(server.count("GET", "/v1/orders"), 0u);
    ASSERT_EQ(server.requests_to("/v1/orders/7").size(), 1u);
    EXPECT_EQ(server.last_request()->path, "/v1/orders/7");

    server.clear_requests();
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(server.last_request());
    fetch(server.url("/unrouted"));
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(server.requests().front().path, "/unrouted") << "unmatched requests are logged too";
}

// Shows that the log can be read while the client still waits. The held reply keeps the client
// thread blocked, so the gate must be opened before the join or the two would wait for each other.
TEST(HttpServer, WaitForRequestsSeesARequestWhoseReplyIsStillHeld) {
    HttpServer server;
    auto gate = std::make_shared<Gate>();
    server.route("PUT", "/v1/cloud-save", HttpResponse::status_only(204).hold_head(gate));

    Reply reply;
    std::jthread client([&] {
        reply = Client{}.perform(server.url("/v1/cloud-save"), [](CURL* h) {
            // CURLOPT_POSTFIELDS supplies the body and would make this a POST; the custom request
            // only changes the method name. libcurl does not copy the body, so it must outlive the
            // transfer, which a string literal does.
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, "save-data");
        });
    });
    ASSERT_TRUE(server.wait_for_requests(1));
    EXPECT_EQ(server.requests().front().method, "PUT");
    EXPECT_EQ(server.requests().front().body, "save-data");
    // A zero timeout makes this a check of the present state: one request is logged, not two, and
    // the test does not pause to find out.
    EXPECT_FALSE(server.wait_for_requests(2, 0ms));
    gate->open();
    client.join();
    EXPECT_EQ(reply.status, 204);
}

TEST(HttpServer, DecodesAChunkedRequestBody) {
    HttpServer server;
    server.route("POST", "/upload", [](const HttpRequest& req) {
        return HttpResponse::text(std::to_string(req.body.size()));
    });
    const std::string payload = pattern_bytes(100'000);
    struct Source {
        const std::string* data;
        std::size_t offset = 0;
        // Follows libcurl's read callback contract: copy at most size * n bytes, return how many
        // were copied, and return 0 at the end of the data. That zero is what lets libcurl send
        // the final empty chunk.
        static std::size_t read(char* out, std::size_t size, std::size_t n, void* self) {
            auto& source = *static_cast<Source*>(self);
            // Small reads so that the body spans many chunks.
            const std::size_t take =
                std::min({size * n, source.data->size() - source.offset, std::size_t{777}});
            // With room for 777 bytes per call, the 100,000 bytes take 128 full reads (99,456
            // bytes) and one of 544. The next call takes 0 and so ends the upload.
            source.data->copy(out, take, source.offset);
            source.offset += take;
            return take;
        }
    } source{&payload};

    const Reply reply =
        Client{}.perform(server.url("/upload"),
                         [&](CURL* h) {
                             // curl_easy_setopt is variadic and reads a long for this option. A
                             // plain 1 would be passed as an int, which is not the same type.
                             curl_easy_setopt(h, CURLOPT_POST, 1L);
                             curl_easy_setopt(h, CURLOPT_READFUNCTION, &Source::read);
                             curl_easy_setopt(h, CURLOPT_READDATA, &source);
                         },
                         {"Transfer-Encoding: chunked"});
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.body, "100000");
    const auto req = server.last_request();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->header("Transfer-Encoding"), "chunked");
    // Comparing the content, not just its size, also catches chunk headers left in the body and
    // chunks joined in the wrong order.
    EXPECT_EQ(req->body, payload);
}

TEST(HttpServer, ReadsALargeBodySentAfter100Continue) {
    HttpServer server;
    server.route("POST", "/v1/crash-report", HttpResponse::status_only(202));
    // At 3 MiB the body is large enough for libcurl to add "Expect: 100-continue" on its own. The
    // header check below makes sure the test really goes through that handshake.
    const std::string dump = pattern_bytes(3 * 1024 * 1024);

    const Reply reply = Client{}.post(server.url("/v1/crash-report"), dump);
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.status, 202);
    const auto req = server.last_request();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->header("Expect"), "100-continue");
    EXPECT_EQ(req->body, dump);
}

// ---------------------------------------------------------------- keep-alive

TEST(HttpServer, KeepsTheConnectionAliveAcrossRequests) {
    HttpServer server;
    server.route("GET", "/a", HttpResponse::text("first"));
    server.route("GET", "/b", HttpResponse::text("second"));
    server.route("GET", "/last", HttpResponse::text("bye").close_after());

    // One client object is used throughout, since connection reuse is the subject. The first three
    // requests share a connection and the reply to /last ends it, so the fourth must open another.
    Client client;
    const Reply a = client.get(server.url("/a"));
    const Reply b = client.get(server.url("/b"));
    ASSERT_EQ(a.code, CURLE_OK) << a.error;
    ASSERT_EQ(b.code, CURLE_OK) << b.error;
    EXPECT_EQ(a.body, "first");
    EXPECT_EQ(b.body, "second");
    EXPECT_EQ(a.new_connections, 1);
    EXPECT_EQ(b.new_connections, 0);
    EXPECT_EQ(server.connections_accepted(), 1u);

    const Reply last = client.get(server.url("/last"));
    EXPECT_EQ(last.new_connections, 0);
    EXPECT_EQ(last.headers.value("Connection"), "close");
    const Reply again = client.get(server.url("/a"));
    EXPECT_EQ(again.body, "first");
    EXPECT_EQ(again.new_connections, 1) << "Connection: close must end the connection";
    EXPECT_EQ(server.connections_accepted(), 2u);

    const auto log = server.requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].connection, log[1].connection);
    EXPECT_EQ(log[1].connection, log[2].connection);
    EXPECT_NE(log[2].connection, log[3].connection);
    // The position counts within a connection: the requests are numbered 1, 2, 3 on the first one
    // and start again at 1 on the second.
    EXPECT_EQ(log[0].sequence_on_connection, 1u);
    EXPECT_EQ(log[2].sequence_on_connection, 3u);
    EXPECT_EQ(log[3].sequence_on_connection, 1u);
}

TEST(HttpServer, ClosesWhenTheClientAsksTo) {
    HttpServer server;
    server.route("GET", "/a", HttpResponse::text("x"));
    Client client;
    EXPECT_EQ(client.get(server.url("/a"), {"Connection: close"}).new_connections, 1);
    // This request asks for nothing special, yet it needs a new connection because the one before
    // it was closed at the client's request.
    EXPECT_EQ(client.get(server.url("/a")).new_connections, 1);
    EXPECT_EQ(server.connections_accepted(), 2u);
}

TEST(HttpServer, AnswersPipelinedRequestsInOrder) {
    HttpServer server;
    server.route("GET", "/one", HttpResponse::text("1"));
    server.route("GET", "/two", HttpResponse::text("22"));
    RawClient raw{server.port()};
    // Both requests go out before any reply is read. Only the second asks to close: on the first
    // it would end the connection too early, and on neither it would leave read_to_end() waiting.
    raw.send(
        "GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /two HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string all = raw.read_to_end();
    // Searching from offset 1 skips the status line at the very start, so the hit is the second
    // reply. Splitting there lets each half be checked for its own body, right after the blank
    // line that ends its headers.
    const auto second = all.find("HTTP/1.1", 1);
    ASSERT_NE(second, std::string::npos) << all;
    EXPECT_THAT(all.substr(0, second), HasSubstr("\r\n\r\n1"));
    EXPECT_THAT(all.substr(second), HasSubstr("\r\n\r\n22"));
    EXPECT_EQ(server.requests().back().connection, server.requests().front().connection);
}

TEST(HttpServer, SpeaksHttp10WithAndWithoutKeepAlive) {
    HttpServer server;
    server.route("GET", "/old", HttpResponse::text("legacy"));
    RawClient raw{server.port()};
    raw.send("GET /old HTTP/1.0\r\n\r\n");
    const std::string reply = raw.read_to_end();  // ends because 1.0 closes by default
    // The server states its own version, so even a 1.0 request gets an HTTP/1.1 status line. The
    // client's version shows only in the log and in the default of closing.
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
    EXPECT_THAT(reply, HasSubstr("Connection: close\r\n"));

    Client client;
    const Reply kept = client.perform(server.url("/old"), [](CURL* h) {
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
    });
    EXPECT_EQ(kept.body, "legacy");
    EXPECT_EQ(server.requests().back().version, "HTTP/1.0");
}

// --------------------------------------------------------- response shaping

TEST(HttpServer, HeadGetsTheGetHeadersWithoutABody) {
    HttpServer server;
    // Only a GET route exists, so the HEAD request is answered through it. The log still records
    // the method as HEAD.
    server.route("GET", "/v1/installer", HttpResponse::bytes(pattern_bytes(4096)));
    Client client;
    const Reply head = client.perform(server.url("/v1/installer"),
                                      [](CURL* h) { curl_easy_setopt(h, CURLOPT_NOBODY, 1L); });
    ASSERT_EQ(head.code, CURLE_OK) << head.error;
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.value("Content-Length"), "4096");
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(server.last_request()->method, "HEAD");

    // Had the server sent a body after the HEAD reply, it would poison the
    // next response on the same connection.
    const Reply get = client.get(server.url("/v1/installer"));
    EXPECT_EQ(get.new_connections, 0);
    EXPECT_EQ(get.body, pattern_bytes(4096));
}

TEST(HttpServer, SendsAChunkedResponseWhenAsked) {
    HttpServer server;
    const std::string body = pattern_bytes(1000);
    // 1000 bytes in chunks of 64 make 15 full chunks (960 bytes) and a last one of 40, so the
    // short final chunk is covered as well.
    server.route("GET", "/stream", HttpResponse::bytes(body).use_chunked(64));
    server.route("GET", "/one-chunk", HttpResponse::text("whole").use_chunked());

    Client client;
    const Reply reply = client.get(server.url("/stream"));
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.headers.value("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(reply.headers.contains("Content-Length"));
    EXPECT_EQ(reply.body, body);
    const Reply next = client.get(server.url("/one-chunk"));
    EXPECT_EQ(next.body, "whole");
    EXPECT_EQ(next.new_connections, 0) << "the chunked body must end cleanly";
}

TEST(HttpServer, CanEndABodyByClosingInsteadOfContentLength) {
    HttpServer server;
    server.route("GET", "/legacy", HttpResponse::text("until the end").end_body_by_close());
    const Reply reply = fetch(server.url("/legacy"));
    // With no length announced, libcurl takes the close as the regular end of the body and reports
    // success. The same close under a Content-Length not yet reached would be CURLE_PARTIAL_FILE.
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.body, "until the end");
    EXPECT_FALSE(reply.headers.contains("Content-Length"));
}

TEST(HttpServer, CustomReasonAndHeadersAreSentAsGiven) {
    HttpServer server;
    server.route("GET", "/teapot",
                 HttpResponse::status_only(418)
                     .header("Set-Cookie", "a=1")
                     .header("Set-Cookie", "b=2")
                     .header("Retry-After", "3"));
    server.route("GET", "/odd", [](const HttpRequest&) {
        HttpResponse resp = HttpResponse::text("x", 299);
        resp.reason = "Fine Anyway";
        return resp;
    });
    const Reply teapot = fetch(server.url("/teapot"));
    EXPECT_EQ(teapot.status, 418);
    EXPECT_EQ(teapot.headers.get_all("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(teapot.headers.value("Retry-After"), "3");

    RawClient raw{server.port()};
    // The raw client is used to see the status line as sent, including the reason text that goes
    // with the code.
    raw.send("GET /odd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_line(raw.read_to_end()), "HTTP/1.1 299 Fine Anyway");
}

TEST(HttpServer, StatusLinesCarryTheLaunchersOwnPhrases) {
    HttpServer server;
    struct Case {
        int status;
        const char* line;
    };
    // The phrases are compared letter by letter, and some differ from RFC 9110, which has "Content
    // Too Large" for 413 and a hyphen in "Non-Authoritative". Updating them to the standard would
    // fail here. 299 stands for a code without a phrase of its own.
    const Case cases[] = {
        {422, "HTTP/1.1 422 Unprocessable Entity"},
        {413, "HTTP/1.1 413 Payload Too Large"},
        {425, "HTTP/1.1 425 Too Early"},
        {203, "HTTP/1.1 203 Non Authoritative Information"},
        {299, "HTTP/1.1 299 Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The same method and path each time, so this replaces the route and each pass sees only
        // its own status.
        server.route("GET", "/s", HttpResponse::text("x", c.status));
        RawClient raw{server.port()};
        raw.send("GET /s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(status_line(raw.read_to_end()), c.line);
    }
}

// ------------------------------------------------------------- held replies

TEST(HttpServer, HeldHeadGoesOutOnlyWhenTheTestOpensTheGate) {
    HttpServer server;
    auto gate = std::make_shared<Gate>();
    server.route("GET", "/v1/login", HttpResponse::json(R"({"token":"t"})").hold_head(gate));

    std::atomic<bool> done{false};
    Reply reply;
    std::jthread client([&] {
        reply = fetch(server.url("/v1/login"));
        done = true;
    });
    ASSERT_TRUE(gate->wait_until_reached(1));
    // Nothing has been sent yet, so the client cannot have finished.
    EXPECT_FALSE(done.load());
    EXPECT_EQ(gate->waiting(), 1u);
    gate->open();
    client.join();
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.body, R"({"token":"t"})");
    EXPECT_EQ(gate->waiting(), 0u);

    // An open gate lets later replies through at once; closing re-arms it.
    EXPECT_EQ(fetch(server.url("/v1/login")).status, 200);
    // The count includes replies that pass without being held: one was held earlier and one has
    // just gone through the open gate.
    EXPECT_EQ(gate->reached(), 2u);
    gate->close();
    EXPECT_FALSE(gate->is_open());
}

TEST(HttpServer, DelayedHeadStillArrives) {
    HttpServer server;
    server.route("GET", "/slow", HttpResponse::text("late").delay_head(30ms));
    const Reply reply = fetch(server.url("/slow"));
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.body, "late");
}

TEST(HttpServer, AClientGivingUpEndsAHeldReply) {
    HttpServer server;
    // The one-hour delay is far beyond the 20-second limit of wait_until_idle(), so the test can
    // pass only if the server notices the client hanging up during the delay.
    server.route("GET", "/never", HttpResponse::text("x").delay_head(std::chrono::hours{1}));
    const Reply reply = Client{}.perform(
        server.url("/never"), [](CURL* h) { curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 100L); });
    EXPECT_EQ(reply.code, CURLE_OPERATION_TIMEDOUT);
    // Waiting for the accept comes first because a server that has not yet picked up the
    // connection is idle too, and the next check would then pass without proving anything.
    ASSERT_TRUE(server.wait_until_accepted(1));
    EXPECT_TRUE(server.wait_until_idle());
}

TEST(HttpServer, StallMidBodyUntilTheClientAborts) {
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "content-length");
        HttpServer server;
        const std::string body = pattern_bytes(64 * 1024);
        constexpr std::size_t kStall = 10'000;
        // No gate is given, so nothing but the client's departure ends this stall. With 4096-byte
        // chunks, 10,000 falls 1,808 bytes into the third chunk, which shows that stall points
        // ignore chunk borders.
        auto resp = HttpResponse::bytes(body).stall_body_at(kStall);
        if (chunked) resp.use_chunked(4096);
        server.route("GET", "/depot/chunk", resp);

        std::string received;
        AbortAt abort{&received, kStall};
        const Reply reply = Client{}.perform(server.url("/depot/chunk"), [&](CURL* h) {
            // Redirects the body into a local string that the progress callback can watch as it
            // grows. This works because the client's write callback takes a std::string as its
            // target; the test then checks that string and not reply.body.
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
            // libcurl leaves the progress callback uncalled unless this option is switched off,
            // and the client would then never abort.
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &AbortAt::on_progress);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, &abort);
        });
        EXPECT_EQ(reply.code, CURLE_ABORTED_BY_CALLBACK);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(received, body.substr(0, kStall));
        // The server noticed the client leaving and let go of the connection.
        EXPECT_TRUE(server.wait_until_idle());
    }
}

TEST(HttpServer, StalledBodyResumesWhenReleased) {
    HttpServer server;
    const std::string body = pattern_bytes(50'000);
    auto gate = std::make_shared<Gate>();
    server.route("GET", "/depot/chunk", HttpResponse::bytes(body).stall_body_at(12'345, gate));

    std::string received;
    std::size_t at_release = 0;
    struct Release {
        std::string* received;
        std::size_t* at_release;
        Gate* gate;
        static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
            auto& r = *static_cast<Release*>(self);
            // Acts once: the open gate keeps later calls from overwriting the recorded size.
            // Testing for at least 12,345 bytes, not exactly that many, lets a server that ran
            // past the stall point show up as a larger number afterwards.
            if (!r.gate->is_open() && r.received->size() >= 12'345) {
                *r.at_release = r.received->size();
                r.gate->open();
            }
            return 0;
        }
    } release{&received, &at_release, gate.get()};
    const Reply reply = Client{}.perform(server.url("/depot/chunk"), [&](CURL* h) {
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Release::on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &release);
    });
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(at_release, 12'345u) << "the server must stop after exactly the stall point";
    EXPECT_EQ(received, body);
}

TEST(HttpServer, StalledBodyReleasedByTheTestThread) {
    HttpServer server;
    const std::string body = pattern_bytes(20'000);
    auto gate = std::make_shared<Gate>();
    server.route("GET", "/f",
                 HttpResponse::bytes(body).use_chunked(1000).stall_body_at(5'000, gate));
    Reply reply;
    std::jthread client([&] { reply = fetch(server.url("/f")); });
    ASSERT_TRUE(gate->wait_until_reached(1));
    gate->open();
    client.join();
    ASSERT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.body, body);
}

TEST(HttpServer, CutsTheConnectionAfterKBytes) {
    HttpServer server;
    const std::string body = pattern_bytes(1000);
    server.route("GET", "/cut", HttpResponse::bytes(body).cut_body_at(300));
    server.route("GET", "/cut-chunked",
                 HttpResponse::bytes(body).use_chunked(128).cut_body_at(300));
    server.route("GET", "/reset", HttpResponse::bytes(body).reset_body_at(300));
    server.route("GET", "/nothing", HttpResponse::text("x").drop_without_reply());

    const Reply cut = fetch(server.url("/cut"));
    // Content-Length promises 1000 bytes and only 300 come, which is how libcurl can tell this
    // from a body that simply ends.
    EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(cut.headers.value("Content-Length"), "1000");
    EXPECT_EQ(cut.body, body.substr(0, 300));

    const Reply cut_chunked = fetch(server.url("/cut-chunked"));
    EXPECT_NE(cut_chunked.code, CURLE_OK);
    EXPECT_EQ(cut_chunked.body, body.substr(0, 300));

    const Reply reset = fetch(server.url("/reset"));
    // Linux queues the bytes ahead of the RST, so they still arrive first.
    EXPECT_EQ(reset.code, CURLE_RECV_ERROR);
    EXPECT_EQ(reset.body, body.substr(0, 300));

    EXPECT_EQ(fetch(server.url("/nothing")).code, CURLE_GOT_NOTHING);
    // The request is logged although it got no reply, so a test can still prove that the client
    // sent it, and sent it once.
    EXPECT_EQ(server.count("/nothing"), 1u);
}

TEST(HttpServer, DropConnectionsEndsHeldRepliesAndKeepsServing) {
    HttpServer server;
    auto gate = std::make_shared<Gate>();
    server.route("GET", "/held", HttpResponse::text("x").hold_head(gate));
    server.route("GET", "/ok", HttpResponse::text("ok"));
    Reply reply;
    std::jthread client([&] { reply = fetch(server.url("/held")); });
    ASSERT_TRUE(gate->wait_until_reached(1));
    // The gate stays closed to the end of the test, so only the dropped connection can release the
    // client. It got no byte of a reply, hence CURLE_GOT_NOTHING rather than a partial transfer.
    server.drop_connections();
    client.join();
    EXPECT_EQ(reply.code, CURLE_GOT_NOTHING);
    EXPECT_TRUE(server.wait_until_idle());
    EXPECT_EQ(fetch(server.url("/ok")).body, "ok");
}

// Covers both ways to hold a reply, at a gate before the head and without a gate inside the body.
// The server lives in a unique_ptr so that the test can destroy it while both clients are waiting.
TEST(HttpServer, DestructionReleasesRepliesHeldAtAClosedGate) {
    auto server = std::make_unique<HttpServer>();
    auto gate = std::make_shared<Gate>();
    server->route("GET", "/held", HttpResponse::text("x").hold_head(gate));
    server->route("GET", "/stalled", HttpResponse::bytes(pattern_bytes(100)).stall_body_at(10));
    // The addresses are built beforehand because the client threads may not touch the server
    // object while the main thread destroys it.
    const std::string held_url = server->url("/held");
    const std::string stalled_url = server->url("/stalled");

    Reply held;
    Reply stalled;
    std::jthread a([&] { held = fetch(held_url); });
    std::jthread b([&] { stalled = fetch(stalled_url); });
    ASSERT_TRUE(gate->wait_until_reached(1));
    // The stalled reply has no gate to wait on, so the log is used to tell that its request has
    // arrived too.
    ASSERT_TRUE(server->wait_for_requests(2));
    // Must return although nobody opens the gate. The clients can finish only because the
    // destructor ends their connections, so joining them before this line would block.
    server.reset();
    a.join();
    b.join();
    EXPECT_EQ(held.code, CURLE_GOT_NOTHING);
    EXPECT_EQ(stalled.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(stalled.body, pattern_bytes(10));
}

// ------------------------------------------------------------------- ranges

TEST(HttpServer, ServesFileRangesForResumedDownloads) {
    HttpServer server;
    const std::string content = pattern_bytes(1000);
    // The fields are content, type, ETag and Last-Modified. The quotes belong to the ETag's value,
    // and the If-Range headers below must repeat them to match.
    server.route_file("/files/game.pak", {content, "application/x-pak", "\"rev-3\"", ""});
    const auto url = server.url("/files/game.pak");
    Client client;

    const Reply whole = client.get(url);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, content);
    EXPECT_EQ(whole.headers.value("Accept-Ranges"), "bytes");
    EXPECT_EQ(whole.headers.value("ETag"), "\"rev-3\"");
    EXPECT_EQ(whole.headers.value("Content-Type"), "application/x-pak");

    const Reply middle =
        client.perform(url, [](CURL* h) { curl_easy_setopt(h, CURLOPT_RANGE, "10-19"); });
    EXPECT_EQ(middle.status, 206);
    // Both ends of a byte range are included, so 10-19 is 10 bytes starting at offset 10.
    EXPECT_EQ(middle.body, content.substr(10, 10));
    EXPECT_EQ(middle.headers.value("Content-Range"), "bytes 10-19/1000");
    EXPECT_EQ(middle.headers.value("Content-Length"), "10");

    const Reply resumed = client.perform(url, [](CURL* h) {
        // The cast matters because the argument is variadic: libcurl reads a curl_off_t here. It
        // sends "bytes=600-" and would fail the transfer if the server answered with the whole
        // file.
        curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(600));
    });
    ASSERT_EQ(resumed.code, CURLE_OK) << resumed.error;
    EXPECT_EQ(resumed.status, 206);
    EXPECT_EQ(resumed.body, content.substr(600));
    EXPECT_EQ(resumed.headers.value("Content-Range"), "bytes 600-999/1000");
    EXPECT_EQ(server.last_request()->header("Range"), "bytes=600-");

    const Reply suffix = client.get(url, {"Range: bytes=-5"});
    EXPECT_EQ(suffix.status, 206);
    // A suffix range counts from the end: the last 5 of 1000 bytes start at offset 995.
    EXPECT_EQ(suffix.body, content.substr(995));

    const Reply clamped = client.get(url, {"Range: bytes=990-5000"});
    EXPECT_EQ(clamped.status, 206);
    // An end beyond the file is pulled back to the last byte, 999; only a start beyond the file is
    // refused.
    EXPECT_EQ(clamped.headers.value("Content-Range"), "bytes 990-999/1000");

    const Reply past_end =
        client.perform(url, [](CURL* h) { curl_easy_setopt(h, CURLOPT_RANGE, "1000-"); });
    // Offsets run from 0 to 999, so 1000 is the first start that cannot be served.
    EXPECT_EQ(past_end.status, 416);
    EXPECT_EQ(past_end.headers.value("Content-Range"), "bytes */1000");
    EXPECT_TRUE(past_end.body.empty());

    // A suffix of zero bytes selects nothing, so it is refused like a start past the end and does
    // not fall back to the whole file.
    EXPECT_EQ(client.get(url, {"Range: bytes=-0"}).status, 416);
    // Ranges the file cannot or need not honour fall back to the whole file.
    EXPECT_EQ(client.get(url, {"Range: bytes=0-1,5-6"}).status, 200);
    EXPECT_EQ(client.get(url, {"Range: items=1-2"}).status, 200);
    EXPECT_EQ(client.get(url, {"Range: bytes=20-10"}).status, 200);
    // The ETag names another revision, so the client's partial data is stale and it gets the whole
    // file. With the matching tag on the next line the range is honoured.
    EXPECT_EQ(client.get(url, {"Range: bytes=5-9", "If-Range: \"rev-2\""}).status, 200);
    EXPECT_EQ(client.get(url, {"Range: bytes=5-9", "If-Range: \"rev-3\""}).status, 206);

    const Reply head = client.perform(url, [](CURL* h) {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(h, CURLOPT_RANGE, "100-199");
    });
    EXPECT_EQ(head.status, 206);
    EXPECT_EQ(head.headers.value("Content-Length"), "100");
    EXPECT_TRUE(head.body.empty());
    // All requests used one client. A reply with a wrong length, or a body after HEAD or 416,
    // would have garbled the next reply or forced a new connection.
    EXPECT_EQ(server.connections_accepted(), 1u) << "every reply must be framed correctly";
}

TEST(HttpServer, RangedFileCombinesWithScripting) {
    HttpServer server;
    const FileResource file{pattern_bytes(5000), "application/octet-stream", "", ""};
    // First attempt breaks off after 1200 bytes; the client resumes with Range.
    auto attempts = std::make_shared<std::atomic<int>>(0);
    server.route("GET", "/big.bin", [file, attempts](const HttpRequest& req) {
        HttpResponse resp = ranged_file(req, file);
        // fetch_add returns the value before the increment, so only the first request sees 0 and
        // is cut. The second asks for the remaining 3800 bytes and gets them in full.
        if (attempts->fetch_add(1) == 0) resp.cut_body_at(1200);
        return resp;
    });
    const Reply first = fetch(server.url("/big.bin"));
    EXPECT_EQ(first.code, CURLE_PARTIAL_FILE);
    ASSERT_EQ(first.body.size(), 1200u);
    const Reply rest = fetch(server.url("/big.bin"), {"Range: bytes=1200-"});
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(first.body + rest.body, file.content);
}

TEST(HttpServer, EmptyFileRanges) {
    HttpServer server;
    server.route_file("/empty", FileResource{});
    EXPECT_EQ(fetch(server.url("/empty")).status, 200);
    // An empty file has no byte 0, so even a range from the start is refused, and so is a suffix.
    // Without a Range header it is an ordinary 200.
    EXPECT_EQ(fetch(server.url("/empty"), {"Range: bytes=0-"}).status, 416);
    EXPECT_EQ(fetch(server.url("/empty"), {"Range: bytes=-10"}).status, 416);
}

// ---------------------------------------------------------------- refusals

TEST(HttpServer, RefusedPortRefusesConnections) {
    const RefusedPort refused;
    EXPECT_NE(refused.port(), 0);
    const Reply reply = fetch(refused.url("/v1/status"));
    EXPECT_EQ(reply.code, CURLE_COULDNT_CONNECT) << reply.error;
    EXPECT_EQ(refused.url("/x"), "http://127.0.0.1:" + std::to_string(refused.port()) + "/x");
}

TEST(HttpServer, StopAcceptingRefusesNewConnectionsButServesOpenOnes) {
    HttpServer server;
    server.route("GET", "/ping", HttpResponse::text("pong"));
    Client pooled;
    // Run before listening stops, so that this client holds an open connection to reuse later. The
    // separate fetch() calls have to connect anew and show the refusal.
    ASSERT_EQ(pooled.get(server.url("/ping")).body, "pong");

    server.stop_accepting();
    EXPECT_FALSE(server.accepting());
    server.stop_accepting();  // idempotent
    EXPECT_EQ(fetch(server.url("/ping")).code, CURLE_COULDNT_CONNECT);
    const Reply reused = pooled.get(server.url("/ping"));
    EXPECT_EQ(reused.body, "pong");
    EXPECT_EQ(reused.new_connections, 0);

    server.resume_accepting();
    EXPECT_TRUE(server.accepting());
    EXPECT_EQ(fetch(server.url("/ping")).body, "pong");
    // The two are the pooled connection and the last fetch. The refused attempt never reached the
    // server and is not counted.
    EXPECT_EQ(server.connections_accepted(), 2u);
}

// -------------------------------------------------------------- concurrency

TEST(HttpServer, ServesManyClientsAtOnce) {
    HttpServer server;
    auto gate = std::make_shared<Gate>();
    server.route("GET", "/together", HttpResponse::text("all here").hold_head(gate));
    constexpr std::size_t kClients = 12;
    // Sized in advance so that each thread writes to its own element and the vector never
    // reallocates under them.
    std::vector<Reply> replies(kClients);
    {
        std::vector<std::jthread> clients;
        for (std::size_t i = 0; i < kClients; ++i) {
            // The index is captured by value because the loop variable changes and ends while the
            // threads are still running.
            clients.emplace_back([&, i] { replies[i] = fetch(server.url("/together")); });
        }
        // Every client is held at once, so each has its own connection thread.
        ASSERT_TRUE(gate->wait_until_reached(kClients));
        EXPECT_EQ(gate->waiting(), kClients);
        EXPECT_EQ(server.open_connections(), kClients);
        // Opened inside the block because leaving it joins the client threads. After the block no
        // thread writes to replies any more, so they can be read without a lock.
        gate->open();
    }
    for (const auto& reply : replies) {
        EXPECT_EQ(reply.code, CURLE_OK) << reply.error;
        EXPECT_EQ(reply.body, "all here");
    }
}

TEST(HttpServer, ConcurrentRequestsFromSeveralThreads) {
    HttpServer server;
    server.route_prefix("GET", "/echo/", [](const HttpRequest& req) {
        // "/echo/" is 6 characters long, so "/echo/3?n=17" answers "3:17". The body names both
        // thread and request, and a reply delivered to the wrong client would not match.
        return HttpResponse::text(req.path.substr(6) + ":" + req.query_param("n").value_or(""));
    });
    constexpr int kThreads = 8;
    constexpr int kRequests = 25;
    std::atomic<int> good{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Each thread has its own client, since a libcurl handle must not be used from two
                // threads at once. Each one reuses its connection, so 200 requests need just 8
                // connections.
                Client client;
                for (int n = 0; n < kRequests; ++n) {
                    const auto expected = std::to_string(t) + ":" + std::to_string(n);
                    const Reply reply = client.get(
                        server.url("/echo/" + std::to_string(t) + "?n=" + std::to_string(n)));
                    if (reply.code == CURLE_OK && reply.body == expected) ++good;
                }
            });
        }
    }
    EXPECT_EQ(good.load(), kThreads * kRequests);
    EXPECT_EQ(server.request_count(), static_cast<std::size_t>(kThreads * kRequests));
    EXPECT_EQ(server.connections_accepted(), static_cast<std::uint64_t>(kThreads));
}

// --------------------------------------------------------------- robustness

TEST(HttpServer, MalformedRequestsGet400AndTheServerCarriesOn) {
    HttpServer server;
    // The route accepts any method on /x, so a malformed request for it that slipped through the
    // parser would get a 200 and fail the comparison.
    server.route("*", "/x", HttpResponse::text("fine"));
    const std::vector<std::pair<std::string, std::string>> cases{
        {"NOT A REQUEST AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /x HTTP/1.1\r\nNo colon here\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /x HTTP/1.1\r\nHost: x\r\n folded\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"POST /x HTTP/1.1\r\nContent-Length: lots\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"POST /x HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
         "HTTP/1.1 400 Bad Request"},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "HTTP/1.1 400 Bad Request"},
        {"POST /x HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
        {"GET /x HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
        {"GET /x HTTP/1.1\r\nX-Big: " + std::string(70'000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large"},
    };
    for (const auto& [request, expected] : cases) {
        // Shortens the label, because the last request carries a 70,000-byte header that would
        // flood the failure output.
        SCOPED_TRACE(request.substr(0, 60));
        RawClient raw{server.port()};
        raw.send(request);
        // None of these requests asks for the connection to be closed, so read_to_end() returning
        // promptly depends on the server closing it after the error.
        EXPECT_EQ(status_line(raw.read_to_end()), expected);
    }
    EXPECT_EQ(server.request_count(), 0u) << "malformed requests are not logged";
    EXPECT_EQ(fetch(server.url("/x")).body, "fine");
}

TEST(HttpServer, SurvivesClientsThatDisconnectMidRequest) {
    HttpServer server;
    server.route("*", "/x", HttpResponse::text("fine"));
    {
        RawClient raw{server.port()};
        // The blank line that ends the headers is missing, so the server is still reading the head
        // when the socket closes at the end of the block.
        raw.send("GET /x HTTP/1.1\r\nHost: x\r\n");
    }
    {
        RawClient raw{server.port()};
        // Announces 100 body bytes and sends 10, so the client leaves in the middle of the body.
        raw.send("POST /x HTTP/1.1\r\nContent-Length: 100\r\n\r\nonly a bit");
    }
    {
        RawClient raw{server.port()};
        // Chunk sizes are hexadecimal: "10" promises 16 bytes, of which only 3 arrive.
        raw.send("POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc");
    }
    {
        RawClient raw{server.port()};  // connects and says nothing
    }
    // All four must have been accepted before the idle check means anything, since connections
    // still queued in the kernel do not count as open. None of them completed a request, so the
    // log has to stay empty.
    ASSERT_TRUE(server.wait_until_accepted(4));
    EXPECT_TRUE(server.wait_until_idle());
    EXPECT_EQ(server.connections_accepted(), 4u);
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(fetch(server.url("/x")).body, "fine");
}

TEST(HttpServer, AcceptsAbsoluteFormTargets) {
    HttpServer server;
    server.route("GET", "/x", HttpResponse::text("fine"));
    RawClient raw{server.port()};
    raw.send("GET http://127.0.0.1/x?y=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(status_line(raw.read_to_end()), "HTTP/1.1 200 OK");
    // A target in absolute form, as sent to proxies, is reduced to its path and query before
    // routing; otherwise the route for "/x" would not match.
    EXPECT_EQ(server.last_request()->path, "/x");
    EXPECT_EQ(server.last_request()->query, "y=1");
}

}  // namespace
}  // namespace vestrilo::test
