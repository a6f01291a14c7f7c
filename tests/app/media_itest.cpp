// serve_media against the loopback content network: the addresses it reads, the disk cache
// (fresh, stale, offline), the WebP preferred over the AVIF, video windows, and one fetch for
// requests that arrive together.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.hpp"
#include "support/sandbox.hpp"
#include "vestrilo/app/media.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;

// Seven days, 7 * 24 * 3600 seconds. It is the first age that counts as stale: one second less is
// still fresh.
constexpr auto kWeek = std::chrono::seconds{604'800};

// The name is compared exactly, case included, and the first match wins; an absent header gives
// nullopt, which no expected text equals.
std::optional<std::string> header(const MediaReply& reply, std::string_view name) {
    for (const auto& [key, value] : reply.headers) {
        if (key == name) return value;
    }
    return std::nullopt;
}

// The i / 251 term shifts the sequence every 251 bytes so that it does not simply repeat every
// 256: byte 0 is 0, but byte 256 is (1792 + 1) % 256 = 1. A slice taken from a slightly wrong
// offset therefore compares unequal.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return bytes;
}

// Joins a loopback content network, a cache in the sandbox and a clock that the tests move by
// hand. Requests go through serve_media, while store() and stored() work on the cache files
// directly, so a test can set up a disk state and inspect what a request left behind.
class MediaServe : public test::SandboxTest {
  protected:
    MediaServe() { rebuild(server_.url("/cdn/")); }

    // Replaces the cache object but keeps its folder, so files on disk survive a change of the
    // network root. The clock lambda reads now_ at each call, so a test can age the files without
    // building a new cache.
    void rebuild(const std::string& root) {
        cache_ = std::make_unique<MediaCache>(sandbox().path("cache/media-cache"),
                                              core::http::make_http_client().value(), root,
                                              [this] { return now_; });
    }

    // A cache file for `remote` written `age` before the cache's clock.
    void store(std::string_view remote, std::string_view bytes, std::chrono::seconds age) {
        const fs::path file = media_cache_file(cache_->folder(), remote);
        fs::create_directories(file.parent_path());
        // The sandbox takes paths relative to its root, while media_cache_file returns one below
        // the cache folder, hence the conversion.
        sandbox().write(fs::relative(file, sandbox().root()).string(), bytes);
        // The time is set last because writing the file would replace it. A negative age puts it
        // in the future: -60 s gives now_ + 60 s.
        fs::last_write_time(file, now_ - age);
    }

    std::string stored(std::string_view remote) {
        return sandbox().read(
            fs::relative(media_cache_file(cache_->folder(), remote), sandbox().root()).string());
    }

    // Takes the plain path and encodes it with media_address, so each request also passes through
    // address decoding. Without a second argument it carries no range.
    MediaReply get(std::string_view remote, std::optional<std::string_view> range = {}) {
        return serve_media(*cache_, media_address(remote), range);
    }

    // Members are destroyed in reverse order, so the cache goes before the clock value that its
    // lambda reads and before the server.
    test::HttpServer server_;
    // Taken once for each test and then frozen; it moves only when a test adds to it.
    fs::file_time_type now_ = fs::file_time_type::clock::now();
    std::unique_ptr<MediaCache> cache_;
};

TEST_F(MediaServe, ReadsPlainAndEncodedAddressesAndRefusesTheRest) {
    now_ += std::chrono::hours{1};  // so that the copy fetched now counts as written before it
    server_.route("GET", "/cdn/ab/hero.png", HttpResponse::bytes("PNG", "image/png"));
    // The first row must be an accepted address, since it fills the cache for the other accepted
    // ones. Those differ in spelling only: %61 is the letter a, and anything from ?, # or & on is
    // dropped. The refused rows include a slug of 64 characters, a file name of 125 + 4 = 129, an
    // encoded NUL and the broken escape "%2.".
    const std::vector<std::pair<std::string, int>> cases = {
        {"media://localhost/ab%2Fhero.png", 200},
        {"media://localhost/ab/hero.png", 200},
        {"media://localhost/ab%2fhero.png", 200},
        {"media://localhost/%61b%2Fhero.png", 200},
        {"media://localhost/ab%2Fhero.png?v=2#top", 200},
        {"media://localhost/ab%2Fhero.png&x=1", 200},
        {"http://media.localhost/ab%2Fhero.png", 200},
        {"media://localhost/ab%2F..%2Fhero.png", 404},
        {"media://localhost/ab%2Fx%2Fhero.png", 404},
        {"media://localhost/ab/x/hero.png", 404},
        {"media://localhost/..%2Fab%2Fhero.png", 404},
        {"media://localhost/ab%2F.hero.png", 404},
        {"media://localhost/ab%2Fhero+1.png", 404},
        {"media://localhost/ab%2Fhero%00.png", 404},
        {"media://localhost/ab%2Fhero.gif", 404},
        {"media://localhost/-ab%2Fhero.png", 404},
        {"media://localhost/a%2Fhero.png", 404},
        {"media://localhost/" + std::string(64, 'a') + "%2Fhero.png", 404},
        {"media://localhost/ab%2F" + std::string(125, 'f') + ".png", 404},
        {"media://localhost/ab%2F", 404},
        {"media://localhost/", 404},
        {"media://localhost/ab%2Fhero%2.png", 404},
        {"media://elsewhere/ab%2Fhero.png", 404},
        {"", 404},
    };
    for (const auto& [uri, status] : cases) {
        const MediaReply reply = serve_media(*cache_, uri, std::nullopt);
        EXPECT_EQ(reply.status, status) << uri;
        if (status == 404) {
            // Each refusal has the same shape, so the page cannot tell a malformed address from a
            // file type that is not served.
            EXPECT_EQ(reply.headers, media_response(404, "text/plain", {}).headers) << uri;
            EXPECT_TRUE(reply.body.empty()) << uri;
        } else {
            EXPECT_EQ(reply.body, "PNG") << uri;
            EXPECT_EQ(header(reply, "Content-Type"), "image/png") << uri;
        }
    }
    // Only the first accepted address reached the network; the others found its fresh copy.
    EXPECT_EQ(server_.count("/cdn/ab/hero.png"), 1U);
    // The total over all paths is 1 as well, so no refused address led to a request under another
    // path.
    EXPECT_EQ(server_.request_count(), 1U);
}

TEST_F(MediaServe, FetchedPictureIsStoredAndServedFromDiskForSevenDays) {
    server_.route("GET", "/cdn/ab/hero.jpg", HttpResponse::bytes("first", "image/jpeg"));
    const MediaReply first = get("ab/hero.jpg");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "first");
    // The headers are those of media_response, not a copy of what the content network sent.
    EXPECT_EQ(first.headers, media_response(200, "image/jpeg", {}).headers);
    EXPECT_EQ(stored("ab/hero.jpg"), "first");
    // Only the one file: the temporary it went through is gone.
    EXPECT_EQ(sandbox().list("cache/media-cache"),
              std::vector<std::string>{media_cache_file("", "ab/hero.jpg").string()});

    // The file got its time from the disk just after now_ was taken, so its age here is slightly
    // below the last fresh second.
    now_ += kWeek - std::chrono::seconds{1};
    EXPECT_EQ(get("ab/hero.jpg").body, "first");
    EXPECT_EQ(server_.request_count(), 1U);
}

// One row of the age table. The body is expected both in the reply and in the cache file
// afterwards, and fetches counts what server_ received, so an attempt against the refused port
// counts as 0.
struct AgeCase {
    const char* name;
    std::chrono::seconds age;
    bool online;
    int status;
    const char* body;
    std::size_t fetches;
};

TEST_F(MediaServe, AgeAndNetworkDecideTheAnswer) {
    const test::RefusedPort offline;
    // An age of exactly kWeek is already stale, and a file time in the future is treated like a
    // stale one. Both are fetched again when the network answers, and both still serve the old
    // copy when it does not.
    const std::vector<AgeCase> cases = {
        {"fresh, last second", kWeek - std::chrono::seconds{1}, true, 200, "old", 0},
        {"stale, online", kWeek, true, 200, "new", 1},
        {"in the future, online", -std::chrono::seconds{60}, true, 200, "new", 1},
        {"stale, offline", kWeek, false, 200, "old", 0},
        {"in the future, offline", -std::chrono::seconds{60}, false, 200, "old", 0},
    };
    server_.route("GET", "/cdn/ab/sub.vtt", HttpResponse::bytes("new", "text/vtt"));
    for (const auto& c : cases) {
        server_.clear_requests();
        // The order matters: the old folder goes first, then the cache is rebuilt, and store()
        // comes last because it asks the current cache for its folder.
        sandbox().remove("cache");
        rebuild(c.online ? server_.url("/cdn/") : offline.url("/cdn/"));
        store("ab/sub.vtt", "old", c.age);
        const MediaReply reply = get("ab/sub.vtt");
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body, c.body) << c.name;
        // The type comes from the file extension: the server sends plain text/vtt, yet the reply
        // carries the charset.
        EXPECT_EQ(header(reply, "Content-Type"), "text/vtt; charset=utf-8") << c.name;
        EXPECT_EQ(server_.request_count(), c.fetches) << c.name;
        // A successful fetch overwrites the stale file; a failed one leaves it as it was.
        EXPECT_EQ(stored("ab/sub.vtt"), c.body) << c.name;
    }
}

TEST_F(MediaServe, NothingCachedAndNothingFetchedIsNotFound) {
    const test::RefusedPort offline;
    rebuild(offline.url("/cdn/"));
    EXPECT_EQ(get("ab/hero.png").status, 404);
    // An error status is handled like a refused connection: with no older copy to fall back on,
    // the answer is 404.
    rebuild(server_.url("/cdn/"));
    server_.route("GET", "/cdn/ab/hero.png", HttpResponse::status_only(500));
    EXPECT_EQ(get("ab/hero.png").status, 404);
    // Failures are not remembered on disk; not even the cache folder is created.
    EXPECT_FALSE(sandbox().exists("cache/media-cache"));
}

TEST_F(MediaServe, WebpIsPreferredForAnAvif) {
    server_.route("GET", "/cdn/ab/hero.avif", HttpResponse::bytes("AVIF", "image/avif"));
    const MediaReply avif = get("ab/hero.avif");
    EXPECT_EQ(avif.status, 200);
    EXPECT_EQ(avif.body, "AVIF");
    EXPECT_EQ(header(avif, "Content-Type"), "image/avif");
    // The server has no route for the WebP, so that candidate is tried and fails before the AVIF
    // is fetched. Hence two requests, in this order.
    ASSERT_EQ(server_.request_count(), 2U);
    EXPECT_EQ(server_.requests()[0].path, "/cdn/ab/hero.webp");
    EXPECT_EQ(server_.requests()[1].path, "/cdn/ab/hero.avif");
    EXPECT_EQ(stored("ab/hero.avif"), "AVIF");
    // The failed candidate leaves no file behind, and the AVIF is stored under its own name, not
    // under that of the WebP.
    EXPECT_FALSE(fs::exists(media_cache_file(cache_->folder(), "ab/hero.webp")));

    // A fresh WebP wins over the fresh AVIF, from disk.
    store("ab/hero.webp", "WEBP", std::chrono::seconds{10});
    // The AVIF fetched above is still fresh, so both candidates are now on disk and only their
    // order decides.
    server_.clear_requests();
    const MediaReply webp = get("ab/hero.avif");
    EXPECT_EQ(webp.body, "WEBP");
    EXPECT_EQ(header(webp, "Content-Type"), "image/webp");
    EXPECT_EQ(server_.request_count(), 0U);

    // An upper-case AVIF has no WebP candidate.
    server_.route("GET", "/cdn/ab/big.AVIF", HttpResponse::bytes("BIG", "image/avif"));
    EXPECT_EQ(get("ab/big.AVIF").body, "BIG");
    // The count restarted at the last clear_requests(), and the WebP reply made no request, so
    // this one belongs to big.AVIF alone.
    ASSERT_EQ(server_.request_count(), 1U);
    EXPECT_EQ(server_.requests()[0].path, "/cdn/ab/big.AVIF");
}

TEST_F(MediaServe, BodiesUpToSixteenMebibytesAreKept) {
    // A body of exactly the limit is accepted; the second route sends one byte more.
    const std::string limit = pattern(kMediaMaxBody);
    server_.route("GET", "/cdn/ab/a.png", HttpResponse::bytes(limit, "image/png"));
    server_.route("GET", "/cdn/ab/b.png", HttpResponse::bytes(limit + "x", "image/png"));
    EXPECT_EQ(get("ab/a.png").body, limit);
    EXPECT_EQ(stored("ab/a.png"), limit);
    // The copy must be stale, or the oversized body would never be fetched. The fetch is then
    // rejected like a failed one, so the older bytes are served and stay in place.
    store("ab/b.png", "older", kWeek);
    EXPECT_EQ(get("ab/b.png").body, "older");
    EXPECT_EQ(stored("ab/b.png"), "older");
}

TEST_F(MediaServe, OversizedCacheIsEmptiedBeforeTheNextWrite) {
    // A small, fresh file that would be served by itself. It disappears as well, which shows that
    // the whole folder is emptied and not just the large file.
    store("ab/old.png", "old", std::chrono::seconds{10});
    const fs::path big = media_cache_file(cache_->folder(), "ab/big.png");
    // resize_file needs an existing file, so an empty one is written first. With old.png the
    // folder then totals the limit plus 3 bytes.
    sandbox().write(fs::relative(big, sandbox().root()).string(), "");
    fs::resize_file(big, kMediaCacheLimit);  // sparse: its size counts, its blocks do not
    server_.route("GET", "/cdn/ab/new.png", HttpResponse::bytes("new", "image/png"));
    EXPECT_EQ(get("ab/new.png").body, "new");
    EXPECT_EQ(sandbox().list("cache/media-cache"),
              std::vector<std::string>{media_cache_file("", "ab/new.png").string()});
}

// The first request is held at the server while two more arrive for the same file; these must wait
// for its result instead of fetching again.
TEST_F(MediaServe, ConcurrentRequestsForOneMissingFileFetchItOnce) {
    const auto gate = std::make_shared<test::Gate>();
    // The server withholds the response head until the gate opens, which keeps the first fetch in
    // progress for as long as the test needs.
    server_.route("GET", "/cdn/ab/hero.png",
                  HttpResponse::bytes("PNG", "image/png").hold_head(gate));
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates under them.
    std::vector<MediaReply> replies(3);
    std::vector<std::thread> threads;
    threads.emplace_back([&] { replies[0] = get("ab/hero.png"); });
    // The other threads start only after the first request has reached the server, so they are
    // sure to find a fetch under way.
    ASSERT_TRUE(gate->wait_until_reached(1));
    threads.emplace_back([&] { replies[1] = get("ab/hero.png"); });
    threads.emplace_back([&] { replies[2] = get("ab/hero.png"); });
    const auto guard = std::chrono::steady_clock::now() + test::kDeadlockGuard;
    // Polls until both late requests are queued. The deadline ends the loop if they never are, so
    // the test fails at the next check instead of hanging.
    while (cache_->waiting_for("ab/hero.png") < 2 && std::chrono::steady_clock::now() < guard) {
        std::this_thread::yield();
    }
    // An EXPECT lets the test go on to open the gate and join the threads even when the count is
    // wrong.
    EXPECT_EQ(cache_->waiting_for("ab/hero.png"), 2U);
    gate->open();
    for (auto& thread : threads)
        thread.join();
    for (const auto& reply : replies) {
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "PNG");
    }
    EXPECT_EQ(server_.request_count(), 1U);
    // The waiters are counted out again, so nothing stays registered for the path after the fetch.
    EXPECT_EQ(cache_->waiting_for("ab/hero.png"), 0U);
}

// ---- Videos --------------------------------------------------------------------------------

constexpr std::uint64_t kVideoSize = 5'000'000;

// One row of the window table. A 416 row leaves first and count at 0, since the loop stops before
// it compares a body.
struct VideoCase {
    const char* name;
    std::optional<std::string_view> range;
    const char* asked;  // the Range the content network received
    int status;
    std::uint64_t first;  // of the bytes answered
    std::uint64_t count;
};

TEST_F(MediaServe, VideosAreServedWindowByWindow) {
    const std::string video = pattern(kVideoSize);
    server_.route_file("/cdn/ab/trailer.mp4", {video, "video/mp4", "", ""});
    // A window is 2097152 bytes and range ends are inclusive, so a start of 1000 asks for 1000 +
    // 2097152 - 1 = 2098151. An unusable range falls back to the first window. The request from
    // 4000000 asks beyond the file, and the network cuts it to the 1000000 bytes left. Byte
    // 5000000 does not exist, as the last one is 4999999.
    const std::vector<VideoCase> cases = {
        {"no range", std::nullopt, "bytes=0-2097151", 206, 0, kMediaVideoWindow},
        {"first window", "bytes=0-", "bytes=0-2097151", 206, 0, kMediaVideoWindow},
        {"open middle", "bytes=1000-", "bytes=1000-2098151", 206, 1000, kMediaVideoWindow},
        {"closed", "bytes=0-99", "bytes=0-99", 206, 0, 100},
        {"closed beyond a window", "bytes=10-9000000", "bytes=10-2097161", 206, 10,
         kMediaVideoWindow},
        {"last window", "bytes=4000000-", "bytes=4000000-6097151", 206, 4'000'000, 1'000'000},
        {"end before start", "bytes=9-5", "bytes=0-2097151", 206, 0, kMediaVideoWindow},
        {"two ranges", "bytes=0-1,4-5", "bytes=0-2097151", 206, 0, kMediaVideoWindow},
        {"suffix", "bytes=-500", "bytes=0-2097151", 206, 0, kMediaVideoWindow},
        {"past the end", "bytes=5000000-", "bytes=5000000-7097151", 416, 0, 0},
    };
    for (const auto& c : cases) {
        server_.clear_requests();
        const MediaReply reply = get("ab/trailer.mp4", c.range);
        // One request per reply: no separate query for the size and no answer from disk. It is an
        // ASSERT because the next line indexes the list.
        ASSERT_EQ(server_.request_count(), 1U) << c.name;
        EXPECT_EQ(server_.requests()[0].header("Range"), c.asked) << c.name;
        EXPECT_EQ(reply.status, c.status) << c.name;
        if (c.status != 206) {
            EXPECT_EQ(reply.headers, media_response(416, "text/plain", {}).headers) << c.name;
            continue;
        }
        EXPECT_EQ(reply.body, video.substr(c.first, c.count)) << c.name;
        // The end is inclusive, hence the - 1: the last window reads "bytes
        // 4000000-4999999/5000000". Unlike pictures, videos carry no-store.
        const std::vector<std::pair<std::string, std::string>> headers = {
            {"Content-Type", "video/mp4"},
            {"Content-Range", "bytes " + std::to_string(c.first) + "-" +
                                  std::to_string(c.first + c.count - 1) + "/" +
                                  std::to_string(kVideoSize)},
            {"Accept-Ranges", "bytes"},
            {"Cache-Control", "no-store"},
            {"X-Content-Type-Options", "nosniff"},
        };
        // Compares the whole list, so an additional header or another order fails too.
        EXPECT_EQ(reply.headers, headers) << c.name;
    }
    // Ten replies later there is still no cache folder: videos are passed through and not stored.
    EXPECT_FALSE(sandbox().exists("cache/media-cache"));
}

// Two kinds of failure are told apart. An answer other than 206 becomes 404, while a 206 that
// cannot be used, or no connection at all, becomes 502.
TEST_F(MediaServe, VideoFailuresOfTheNetwork) {
    server_.route("GET", "/cdn/ab/whole.webm", HttpResponse::bytes("all", "video/webm"));
    server_.route("GET", "/cdn/ab/bare.webm", HttpResponse::status_only(206));
    // Announces 100 bytes but ends the body after 10, so the status and headers look right and
    // only the transfer fails.
    server_.route("GET", "/cdn/ab/broken.webm", [](const test::HttpRequest&) {
        auto reply = HttpResponse::bytes(std::string(100, 'v'), "video/webm");
        reply.status = 206;
        reply.header("Content-Range", "bytes 0-99/100");
        reply.cut_body_at(10);
        return reply;
    });
    server_.route("GET", "/cdn/ab/long.webm", [](const test::HttpRequest&) {
        // The body is one byte longer than a window although its Content-Range describes exactly
        // one, so the length received is what gives it away.
        auto reply = HttpResponse::bytes(std::string(kMediaVideoWindow + 1, 'v'), "video/webm");
        reply.status = 206;
        reply.header("Content-Range", "bytes 0-2097151/9000000");
        return reply;
    });
    EXPECT_EQ(get("ab/whole.webm").status, 404);    // the range ignored
    EXPECT_EQ(get("ab/missing.webm").status, 404);  // nothing there
    EXPECT_EQ(get("ab/bare.webm").status, 502);     // 206 without Content-Range
    EXPECT_EQ(get("ab/broken.webm").status, 502);   // body cut short
    EXPECT_EQ(get("ab/long.webm").status, 502);     // more than the window asked for
    const test::RefusedPort offline;
    // The path that gave 404 above now gives 502, because this time no server answers.
    rebuild(offline.url("/cdn/"));
    const MediaReply unreachable = get("ab/whole.webm");
    EXPECT_EQ(unreachable.status, 502);
    EXPECT_EQ(unreachable.headers, media_response(502, "text/plain", {}).headers);
}

}  // namespace
}  // namespace vestrilo::app
