// The loopback video server, over real sockets: it answers the page's video windows under its
// secret path and refuses everyone and everything else.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/curl_client.hpp"
#include "support/http_server.hpp"
#include "support/sandbox.hpp"
#include "vestrilo/app/video_server.hpp"

namespace vestrilo::app {
namespace {

using test::HttpResponse;

// An IPv4 address of this machine that is not a loopback one, when it has any.
std::optional<std::string> outside_address() {
    // The list belongs to this function until freeifaddrs. The address is copied into a string
    // before that, so the result does not point into freed memory.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test has to come before the
        // family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) found = text;
    }
    freeifaddrs(list);
    return found;
}

// Puts the server under test between two real ends: client_ asks it over a socket, and the cache
// gets its files from content_. The cache's initialiser calls content_.url, so content_ must stay
// declared above cache_.
class VideoServerTest : public test::SandboxTest {
  protected:
    VideoServerTest() {
        content_.route_file("/cdn/ab/trailer.mp4", {std::string(3000, 'v'), "video/mp4", "", ""});
    }

    // Starts a server and hands it the cache in one step. A failed start is recorded as a
    // non-fatal failure and gives null, so callers must assert on the pointer before using it.
    std::unique_ptr<VideoServer> started(VideoServer::Options options = {}) {
        auto server = VideoServer::start(workers_, std::move(options));
        EXPECT_TRUE(server.has_value()) << (server ? "" : server.error());
        if (!server) return nullptr;
        (*server)->serve_with(cache_);
        return std::move(*server);
    }

    test::HttpServer content_;
    base::runtime::WorkerPool workers_;
    std::shared_ptr<const MediaCache> cache_ = std::make_shared<const MediaCache>(
        sandbox().path("media-cache"), core::http::make_http_client().value(),
        content_.url("/cdn/"));
    test::Client client_;
};

TEST_F(VideoServerTest, ServesVideoWindowsUnderItsSecretPath) {
    const auto server = started();
    ASSERT_TRUE(server);
    EXPECT_TRUE(server->origin().starts_with("http://127.0.0.1:"));
    // Skips the origin and its slash, then takes 32 characters. Rebuilding the base from the
    // pieces proves that nothing else stands in it.
    const std::string token = server->base().substr(server->origin().size() + 1, 32);
    EXPECT_EQ(server->base(), server->origin() + "/" + token + "/");
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

    for (const std::string path : {"ab%2Ftrailer.mp4", "ab/trailer.mp4"}) {
        // Both ends of a byte range are included, so 100-199 is 100 bytes.
        const auto reply = client_.perform(server->base() + path, {}, {"Range: bytes=100-199"});
        EXPECT_EQ(reply.status, 206) << path;
        EXPECT_EQ(reply.body, std::string(100, 'v')) << path;
        EXPECT_EQ(reply.headers.value("Content-Range"), "bytes 100-199/3000") << path;
        EXPECT_EQ(reply.headers.value("Content-Type"), "video/mp4") << path;
        EXPECT_EQ(reply.headers.value("Cache-Control"), "no-store") << path;
    }
    // Without a Range header the reply is still a 206, here with the whole file. The range seen by
    // the content server is 2097152 bytes, or 2 MiB, well past the 3000 the file has.
    const auto whole = client_.perform(server->base() + "ab%2Ftrailer.mp4");
    EXPECT_EQ(whole.status, 206);
    EXPECT_EQ(whole.body.size(), 3000U);
    EXPECT_EQ(content_.last_request()->header("Range"), "bytes=0-2097151");
}

TEST_F(VideoServerTest, RefusesAMissingOrWrongTokenAndOtherPaths) {
    const auto server = started();
    ASSERT_TRUE(server);
    std::string wrong = server->base();
    // The base ends in a slash, so size() - 2 is the token's last character. An 'a' becomes 'b'
    // and anything else becomes 'a', which changes the token but keeps its length.
    wrong[wrong.size() - 2] = wrong[wrong.size() - 2] == 'a' ? 'b' : 'a';
    const std::vector<std::pair<std::string, long>> cases = {
        {server->origin() + "/ab%2Ftrailer.mp4", 404},
        {server->origin() + "/", 404},
        {server->base(), 404},
        {wrong + "ab%2Ftrailer.mp4", 404},
        {server->origin() + "/x" + server->base().substr(server->origin().size()) +
             "ab%2Ftrailer.mp4",
         404},
        // A ".." segment, even encoded, is refused by libsoup itself before any handler.
        {server->base() + "ab%2F..%2Fsecret.mp4", 400},
        {server->base() + "ab%2Fhero.gif", 404},
        {server->base() + "..%2F..%2Fetc%2Fpasswd", 400},
        {server->base() + "ab%2F%2E%2E%2Fsecret.mp4", 400},
        {server->base() + "ab%2Fse+cret.mp4", 404},
    };
    for (const auto& [url, status] : cases) {
        EXPECT_EQ(client_.perform(url).status, status) << url;
    }
    const auto posted = client_.perform(server->base() + "ab%2Ftrailer.mp4", [](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "x");
    });
    EXPECT_EQ(posted.status, 405);
    // The count shows that not one of these requests, the POST included, got as far as the content
    // server.
    EXPECT_EQ(content_.request_count(), 0U);
}

TEST_F(VideoServerTest, EachRunHasItsOwnToken) {
    const auto first = started();
    const auto second = started();
    ASSERT_TRUE(first && second);
    // The origins are cut off first, because two servers running at once differ in port and whole
    // bases would differ even with equal tokens.
    EXPECT_NE(first->base().substr(first->origin().size()),
              second->base().substr(second->origin().size()));
}

TEST_F(VideoServerTest, AnswersUnavailableUntilItHasTheCache) {
    // Bypasses started(), which would hand over the cache at once.
    auto server = VideoServer::start(workers_, {.bind = "127.0.0.1", .token = "t0k3n"});
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(client_.perform((*server)->base() + "ab%2Ftrailer.mp4").status, 503);
}

TEST_F(VideoServerTest, ADestroyedServerLeavesItsRequestInFlightBehindCleanly) {
    const auto gate = std::make_shared<test::Gate>();
    content_.route("GET", "/cdn/ab/slow.webm", [gate](const test::HttpRequest&) {
        auto reply = HttpResponse::bytes("vv", "video/webm");
        reply.status = 206;
        reply.header("Content-Range", "bytes 0-1/2");
        reply.hold_head(gate);
        return reply;
    });
    auto server = started();
    ASSERT_TRUE(server);
    const std::string address = server->base() + "ab%2Fslow.webm";
    test::Reply reply;
    std::thread asking([&] { reply = test::Client().perform(address); });
    // Destroying the server is only a test of a request in flight once that request has reached
    // the held reply.
    ASSERT_TRUE(gate->wait_until_reached(1));
    server.reset();  // the page's connection goes with it
    // The thread writes reply, so it may be read only after the join.
    asking.join();
    EXPECT_NE(reply.status, 206);
    gate->open();  // the worker's answer now has no loop to go to
    // The worker holds the cache until it has handed its answer over and let go of it.
    const auto guard = std::chrono::steady_clock::now() + test::kDeadlockGuard;
    // The fixture's own pointer accounts for the last count. The deadline turns a reference that
    // is never dropped into a failed expectation instead of an endless loop.
    while (cache_.use_count() > 1 && std::chrono::steady_clock::now() < guard) {
        std::this_thread::yield();
    }
    EXPECT_EQ(cache_.use_count(), 1);
}

TEST_F(VideoServerTest, RefusesPeersOutsideTheLoopback) {
    const auto address = outside_address();
    if (!address) GTEST_SKIP() << "this machine has no address outside the loopback";
    // Connecting to the machine's own outside address makes the peer address an outside one too.
    // The path carries the right token, so the 403 comes from who is asking.
    const auto server = started({.bind = *address, .token = ""});
    ASSERT_TRUE(server);
    const auto reply = client_.perform(server->base() + "ab%2Ftrailer.mp4");
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(content_.request_count(), 0U);
}

}  // namespace
}  // namespace vestrilo::app
