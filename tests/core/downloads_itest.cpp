// Content-object downloads against a loopback server playing both the API's link requests
// ("/v1/me/downloads/objects") and the content network ("/cdn/{sha}?sig=..."): whole downloads,
// resume after a pause and after the downloading process was killed, every status decision,
// the retries and their waits (recorded, not slept through), link refreshes, the process-wide
// limit of 3 transfers, and the link batches.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/files.hpp>
#include <vestrilo/base/json.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/base/runtime_cancel.hpp>

#include "core/core_fixture.hpp"
#include "support/http_server.hpp"
#include "support/sandbox.hpp"
#include "vestrilo/core/downloads.hpp"

// POSIX leaves the declaration of this variable to the program. The kill test copies it so that
// the child process inherits the parent's environment.
extern char** environ;

namespace vestrilo::core {
namespace {

namespace fs = std::filesystem;
namespace rt = base::runtime;
using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponse;

// The expected request bodies below spell this value out as "build-7", so the constant and those
// literals must change together.
constexpr std::string_view kBuild = "build-7";
constexpr std::string_view kToken = "tok-segreto";
constexpr std::string_view kObjectsPath = "/v1/me/downloads/objects";

// The digest result is dereferenced unchecked, since a failed hash leaves the tests nothing to
// work with. The hex text serves both as the object's key in Network and as its file name in the
// cache.
std::string sha_hex(std::string_view bytes) {
    return base::crypto::digest_hex(*base::crypto::sha256(base::crypto::bytes_of(bytes)));
}

// Reproducible content that differs from object to object.
std::string content(std::size_t size, unsigned seed) {
    // A 32-bit xorshift generator, of which the low byte of each state is kept. The same size and
    // seed give the same bytes and so the same digest, which is why the tests pass a new seed
    // whenever they want a new object.
    std::string bytes(size, '\0');
    std::uint32_t x = 2463534242U ^ (seed * 2654435761U);
    for (auto& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// An unreadable file becomes a marker text, so a comparison with the expected content fails with a
// readable message instead of dereferencing an empty result. Reading is capped at 1 GiB, far above
// the few MiB used here.
std::string whole_file(const fs::path& path) {
    auto bytes = base::files::read_file(path, std::size_t{1} << 30);
    return bytes ? *bytes : "(unreadable)";
}

test::FileResource object_file(std::string bytes) {
    return {std::move(bytes), "application/octet-stream", "", ""};
}

// A missing file counts as length 0. The polling loops can therefore start before the download has
// created its part file and simply keep waiting.
std::uint64_t file_length(const fs::path& path) {
    std::error_code error;
    const auto length = fs::file_size(path, error);
    return error ? 0 : length;
}

// What a script answers for the n-th request (from 0) of one object; none: the object itself,
// ranges honoured.
using ObjectScript =
    std::function<std::optional<HttpResponse>(const HttpRequest&, std::size_t nth)>;

// The API and the content network on one loopback server, and the objects it holds.
class Network {
  public:
    // Both handlers capture this, so a Network must stay at one address. Because net_ is the last
    // member it is also constructed last, and the mutex and maps already exist when the routes are
    // registered.
    Network() : net_(http::Timeouts{2s, 2s}) {
        net_.server.route("POST", std::string(kObjectsPath),
                          [this](const HttpRequest& req) { return links_reply(req); });
        net_.server.route_prefix("GET", "/cdn/",
                                 [this](const HttpRequest& req) { return object_reply(req); });
    }

    // The key is derived from the bytes, so adding the same content twice leaves one entry. The
    // digest is computed before the bytes are moved into the map.
    std::string add(std::string bytes) {
        auto sha = sha_hex(bytes);
        const std::lock_guard lock(mutex_);
        blobs_[sha] = std::move(bytes);
        return sha;
    }
    // The reference outlives the lock. That holds because std::map keeps its elements in place
    // when others are inserted and nothing here erases one. An unknown digest makes at() throw.
    const std::string& blob(const std::string& sha) {
        const std::lock_guard lock(mutex_);
        return blobs_.at(sha);
    }
    // A new script replaces the old one but does not reset the object's request count. A script
    // set after two requests is first called with nth equal to 2.
    void script(const std::string& sha, ObjectScript script) {
        const std::lock_guard lock(mutex_);
        scripts_[sha] = std::move(script);
    }
    // The object's first reply hangs after `at` bytes of the body; later ones are the object.
    void stall_first_reply(const std::string& sha, std::size_t at) {
        // blob() locks the mutex and releases it while the arguments are being built, before
        // script() takes it again. The capture holds a copy of the bytes, so the reply does not
        // depend on the map.
        script(sha,
               [bytes = blob(sha), at](const HttpRequest& req,
                                       std::size_t nth) -> std::optional<HttpResponse> {
                   if (nth > 0) return std::nullopt;
                   // The range is applied before the stall, so the hanging reply is the one the
                   // request would normally have had, stopped part-way through its body.
                   return test::ranged_file(req, object_file(bytes)).stall_body_at(at);
               });
    }
    // The API leaves this digest out of its replies.
    void withhold(const std::string& sha) {
        const std::lock_guard lock(mutex_);
        withheld_.insert(sha);
    }
    // Every link request is answered with this instead.
    void links_answer(std::function<std::optional<HttpResponse>(std::size_t nth)> answer) {
        // Returning nothing from the function falls through to the ordinary reply, so a test can
        // script some of the link requests and leave the rest alone.
        const std::lock_guard lock(mutex_);
        links_answer_ = std::move(answer);
    }
    // Called on the server's thread as each object request arrives.
    void on_object_request(std::function<void(const HttpRequest&)> hook) {
        // An empty function removes the hook. A test whose hook refers to its own local objects
        // has to do that before they go out of scope.
        const std::lock_guard lock(mutex_);
        on_object_request_ = std::move(hook);
    }

    [[nodiscard]] const ApiClient& api() const { return net_.api; }
    [[nodiscard]] test::HttpServer& server() { return net_.server; }
    [[nodiscard]] std::vector<HttpRequest> object_requests(const std::string& sha) const {
        return net_.server.requests_to("/cdn/" + sha);
    }
    [[nodiscard]] std::vector<HttpRequest> link_requests() const {
        return net_.server.requests_to(kObjectsPath);
    }

  private:
    // The count and the scripted answer are copied under the lock, and the answer then runs
    // without it. A scripted reply still uses up a number, so the signature in a later ordinary
    // reply reflects it.
    HttpResponse links_reply(const HttpRequest& req) {
        std::size_t nth = 0;
        std::function<std::optional<HttpResponse>(std::size_t)> answer;
        {
            const std::lock_guard lock(mutex_);
            nth = link_replies_++;
            answer = links_answer_;
        }
        if (answer) {
            if (auto scripted = answer(nth)) return *scripted;
        }
        auto body = base::json::read_value(std::string_view(req.body));
        if (!body) return HttpResponse::status_only(400);
        base::json::Value urls = base::json::Value::object();
        // Held across the whole loop because both the withheld set and the objects are consulted
        // for each digest. Digests that are withheld or unknown are left out of the map without an
        // error, as AMissingLinkFailsThatObject needs.
        const std::lock_guard lock(mutex_);
        for (const auto& sha : (*body)["sha256"]) {
            const auto text = sha.get<std::string>();
            if (withheld_.contains(text) || !blobs_.contains(text)) continue;
            // Each reply signs anew, so a refreshed link is told apart from the first.
            urls[text] = net_.server.url("/cdn/" + text + "?sig=" + std::to_string(nth + 1));
        }
        base::json::Value reply = base::json::Value::object();
        reply["urls"] = urls;
        return HttpResponse::json(reply.dump());
    }

    // The path carries no query, so what follows the prefix is exactly the digest. The signature
    // is not checked here; tests that care about it look at the recorded request.
    HttpResponse object_reply(const HttpRequest& req) {
        const std::string sha = req.path.substr(std::string_view("/cdn/").size());
        ObjectScript script;
        std::function<void(const HttpRequest&)> hook;
        std::size_t nth = 0;
        test::FileResource file;
        {
            const std::lock_guard lock(mutex_);
            // The map entry starts at 0 on first use, so nth is 0 for the first request of an
            // object. Counting under the lock gives simultaneous requests different numbers.
            nth = object_replies_[sha]++;
            if (const auto found = scripts_.find(sha); found != scripts_.end())
                script = found->second;
            hook = on_object_request_;
            if (const auto found = blobs_.find(sha); found != blobs_.end())
                file.content = found->second;
            else
                return HttpResponse::status_only(404);
        }
        // The hook and the script run after the lock is released. Scripts call blob(), which takes
        // the same non-recursive mutex and would deadlock otherwise.
        if (hook) hook(req);
        if (script) {
            if (auto scripted = script(req, nth)) return *scripted;
        }
        return test::ranged_file(req, file);
    }

    // Guards all the fields down to link_replies_, which the test thread sets while the server's
    // handlers read them. The server member has no part in this lock.
    mutable std::mutex mutex_;
    std::map<std::string, std::string> blobs_;
    std::map<std::string, ObjectScript> scripts_;
    std::map<std::string, std::size_t> object_replies_;
    std::set<std::string> withheld_;
    std::function<std::optional<HttpResponse>(std::size_t)> links_answer_;
    std::function<void(const HttpRequest&)> on_object_request_;
    std::size_t link_replies_ = 0;
    // Last, so that the server and its handlers stop before what they read is gone.
    test::LoopbackApi net_;
};

// A job's context over the network, with its reports and its retry waits recorded.
class Job {
  public:
    // The callbacks capture this and the context keeps a pointer to the client. A Job must
    // therefore stay at its address, and the client must outlive it.
    explicit Job(const ApiClient& api) {
        context.api = &api;
        context.http = api.http();
        // Counts the question even when it is going to fail. With token_fails set the error is
        // passed on as it is, which lets a test compare it with the one that comes out of the
        // download.
        context.tokens = [this]() -> Result<std::string> {
            ++tokens_asked;
            if (token_fails) return fail(*token_fails);
            return std::string(kToken);
        };
        context.progress = [this](const JobProgress& progress) {
            const std::lock_guard lock(mutex);
            reports.push_back(progress);
        };
        context.cancel = stop.token();
        context.is_running = [] {
            return false;
        };
        // Returns at once and ignores the cancel token, so a sequence such as 1, 2, 4 and 8
        // seconds is recorded without costing 15 seconds. A test of cancelling a wait has to use
        // the real sleep instead.
        wait = [this](std::chrono::seconds delay, const rt::CancelToken&) {
            const std::lock_guard lock(mutex);
            waits.push_back(delay);
        };
    }

    // Passing wait replaces the default sleep. AStopEndsEveryWait calls download_objects directly,
    // without this argument, to get the real one.
    Result<void> run(const fs::path& cache, const ObjectSizes& objects) {
        return download_objects(context, kBuild, cache, objects, net_bytes, wait);
    }

    JobContext context;
    rt::CancelSource stop;
    RetryWait wait;
    // Counts bytes received over the network, not bytes already on disk. After a resume at 300 of
    // 1000 it holds 700. It keeps adding up if the same Job runs again, unless a test sets it back
    // to 0.
    std::atomic<std::uint64_t> net_bytes{0};
    std::atomic<int> tokens_asked{0};
    std::optional<Error> token_fails;

    // Guards reports and waits, which are appended to from whichever thread makes the callback.
    // Tests that look at reports take it too, because a run may still be going on.
    std::mutex mutex;
    std::vector<JobProgress> reports;
    std::vector<std::chrono::seconds> waits;
};

// The member order matters: job points at the client inside net, so net is built before it and
// destroyed after it. The cache folder comes first and lives in the sandbox of the base class.
class Downloads : public test::SandboxTest {
  protected:
    Downloads() : cache(sandbox().mkdir("gioco/.cache")) {}

    fs::path cache;
    Network net;
    Job job{net.api()};
};

// Turns a result into comparable text, "ok" or the error's code and message. An ASSERT_EQ against
// "ok" then prints the actual error when a download fails.
std::string error_of(const Result<void>& result) {
    return result ? "ok"
                  : std::string(error_code(result.error())) + ": " + error_text(result.error());
}

// The sizes run from a single byte to 3 MiB, with one that is 17 bytes past 1 MiB so that it does
// not end on a round boundary. Together they make 4195322 bytes, the figure that both the byte
// counter and the last progress report must reach.
TEST_F(Downloads, SeveralObjectsWhole) {
    const std::vector<std::size_t> sizes = {1, 1000, (1u << 20) + 17, 3u << 20};
    ObjectSizes objects;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        objects[net.add(content(sizes[i], static_cast<unsigned>(i)))] = sizes[i];
        total += sizes[i];
    }

    ASSERT_EQ(error_of(job.run(cache, objects)), "ok");

    for (const auto& [sha, size] : objects) {
        EXPECT_EQ(whole_file(cache / sha), net.blob(sha));
        EXPECT_FALSE(fs::exists(cache / (sha + ".part")));
        const auto requests = net.object_requests(sha);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].header("Range"), "");
        // The link is signed; no bearer token goes to the content network.
        EXPECT_EQ(requests[0].header("Authorization"), "");
    }
    EXPECT_EQ(job.net_bytes.load(), total);

    const auto links = net.link_requests();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].header("Authorization"), "Bearer " + std::string(kToken));
    // The body is compared as text, so the order of the digests matters: it is the iteration order
    // of ObjectSizes. A comma goes in front of a digest unless the list has just been opened.
    std::string expected = R"({"build_id":"build-7","sha256":[)";
    for (const auto& [sha, size] : objects)
        expected += (expected.back() == '[' ? "\"" : ",\"") + sha + "\"";
    EXPECT_EQ(links[0].body, expected + "]}");

    const std::lock_guard lock(job.mutex);
    // The number of reports in between depends on timing, so just the first and the last are
    // pinned. They show nothing done at the start and the full total at the end.
    ASSERT_GE(job.reports.size(), 2u);
    EXPECT_EQ(job.reports.front(), (JobProgress{0, total, JobPhase::downloading}));
    EXPECT_EQ(job.reports.back(), (JobProgress{total, total, JobPhase::downloading}));
    EXPECT_TRUE(job.waits.empty());
}

// An empty set still asks for a token once but sends no link request. Progress is reported twice,
// at the start and at the end, both times as 0 of 0.
TEST_F(Downloads, NothingToDownload) {
    ASSERT_EQ(error_of(job.run(cache, {})), "ok");
    EXPECT_EQ(job.tokens_asked.load(), 1);
    EXPECT_TRUE(net.link_requests().empty());
    const std::lock_guard lock(job.mutex);
    EXPECT_EQ(job.reports, (std::vector<JobProgress>{{0, 0, JobPhase::downloading},
                                                     {0, 0, JobPhase::downloading}}));
}

// Both failures come before any object is requested. A refused token prevents the link request as
// well, and a 503 to the link request ends the call with the offline error.
TEST_F(Downloads, TokenAndLinkFailuresComeBackUnchanged) {
    const auto sha = net.add(content(100, 1));
    job.token_fails = Error::unauthorized();
    EXPECT_EQ(error_of(job.run(cache, {{sha, 100}})),
              "unauthorized: " + error_text(Error::unauthorized()));
    EXPECT_TRUE(net.link_requests().empty());

    job.token_fails.reset();
    net.links_answer([](std::size_t) { return HttpResponse::status_only(503); });
    EXPECT_EQ(error_of(job.run(cache, {{sha, 100}})),
              error_of(fail(Error::offline("server 503 Service Unavailable"))));
    EXPECT_TRUE(net.object_requests(sha).empty());
}

// A part file left by an earlier attempt, and how the next download treats it.
TEST_F(Downloads, ResumesWhatAPartFileHolds) {
    struct Case {
        const char* name;
        // Together with extra_byte this builds the leftover file. With 1000 and the extra byte it
        // is 1001 bytes long, one more than the object can have.
        std::size_t part;  // bytes of the object in the part file before the call
        bool extra_byte;   // the part holds one byte more than the object
        bool server_ignores_range;
        std::size_t requests;
        std::string range;  // of the one request, when there is one
        // The done count of the first progress report, which already includes the usable bytes on
        // disk. A part that is too long contributes 0, because the download starts again from
        // nothing.
        std::uint64_t first_done;
        std::uint64_t net_bytes;
    };
    // When the server ignores the range, the first report says 300 yet all 1000 bytes cross the
    // network, and the file must still equal the object instead of having the old prefix in front.
    // A complete part needs no request at all, just its final name.
    const Case cases[] = {
        {"a prefix, resumed with a range", 300, false, false, 1, "bytes=300-", 300, 700},
        {"a prefix, the server sends it whole", 300, false, true, 1, "bytes=300-", 300, 1000},
        {"complete but not renamed", 1000, false, false, 0, "", 1000, 0},
        {"longer than the object", 1000, true, false, 1, "", 0, 1000},
    };
    // A new seed for each row gives a new digest, so rows do not meet each other's files, scripts
    // or request counts even though they share the cache and the network.
    unsigned seed = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = content(1000, ++seed);
        const auto sha = net.add(bytes);
        if (c.server_ignores_range) {
            net.script(sha, [bytes](const HttpRequest&, std::size_t) {
                return std::optional(HttpResponse::bytes(bytes));
            });
        }
        std::string part = bytes.substr(0, c.part);
        if (c.extra_byte) part += 'x';
        sandbox().write("gioco/.cache/" + sha + ".part", part);
        // The fixture's Job is used for all rows, so its byte counter and reports are cleared
        // here. Otherwise the second row would see 700 bytes left over from the first.
        job.net_bytes = 0;
        {
            const std::lock_guard lock(job.mutex);
            job.reports.clear();
        }

        ASSERT_EQ(error_of(job.run(cache, {{sha, 1000}})), "ok");

        EXPECT_EQ(whole_file(cache / sha), bytes);
        EXPECT_FALSE(fs::exists(cache / (sha + ".part")));
        const auto requests = net.object_requests(sha);
        ASSERT_EQ(requests.size(), c.requests);
        if (!requests.empty()) {
            EXPECT_EQ(requests[0].header("Range"), c.range);
        }
        EXPECT_EQ(job.net_bytes.load(), c.net_bytes);
        const std::lock_guard lock(job.mutex);
        ASSERT_FALSE(job.reports.empty());
        EXPECT_EQ(job.reports.front(), (JobProgress{c.first_done, 1000, JobPhase::downloading}));
    }
}

// A pause in the middle of an object: the call ends with `Cancelled` at once, the part file
// keeps what arrived, and the next call asks only for the rest.
TEST_F(Downloads, PausedMidObjectThenResumed) {
    const std::size_t size = 3u << 20;
    // 1 MiB plus 4096 bytes, that is 1052672 of 3145728. The resumed call must ask for
    // "bytes=1052672-" and receive the remaining 2093056 bytes.
    const std::size_t first = (1u << 20) + 4096;
    const std::string bytes = content(size, 3);
    const auto sha = net.add(bytes);
    net.stall_first_reply(sha, first);

    Result<void> paused;
    // The call blocks on the stalled reply, so it needs its own thread. The result is written
    // there and read only after the join, which makes a lock unnecessary.
    std::thread runner([&] { paused = job.run(cache, {{sha, size}}); });
    const auto part = cache / (sha + ".part");
    ASSERT_TRUE(test::eventually([&] { return file_length(part) == first; }));
    // Only the ticker reports while the transfer hangs: the first report was 0 of size.
    ASSERT_TRUE(test::eventually([&] {
        const std::lock_guard lock(job.mutex);
        return job.reports.back() == JobProgress{first, size, JobPhase::downloading};
    }));
    job.stop.cancel();
    runner.join();
    ASSERT_FALSE(paused);
    EXPECT_TRUE(paused.error().is<errors::Cancelled>());
    // Compared with the length seen before the stop: cancelling must neither cut the part file
    // back nor remove it, since the next call continues from exactly this length.
    EXPECT_EQ(file_length(part), first);
    EXPECT_FALSE(fs::exists(cache / sha));

    // A second Job brings a token that was not cancelled, and a counter and reports that start
    // empty, so what is checked below belongs to the resumed call alone.
    Job again(net.api());
    ASSERT_EQ(error_of(again.run(cache, {{sha, size}})), "ok");
    EXPECT_EQ(whole_file(cache / sha), bytes);
    const auto requests = net.object_requests(sha);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(first) + "-");
    EXPECT_EQ(again.net_bytes.load(), size - first);
    const std::lock_guard lock(again.mutex);
    EXPECT_EQ(again.reports.front(), (JobProgress{first, size, JobPhase::downloading}));
}

// The child side of the next test: this binary run again with a filter, downloading one object
// until the parent kills it. Skipped in a normal run.
TEST(DownloadChild, DISABLED_DownloadsUntilKilled) {
    const char* api_root = std::getenv("VESTRILO_TEST_DOWNLOAD_API");
    const char* cache = std::getenv("VESTRILO_TEST_DOWNLOAD_CACHE");
    const char* sha = std::getenv("VESTRILO_TEST_DOWNLOAD_SHA");
    const char* size = std::getenv("VESTRILO_TEST_DOWNLOAD_SIZE");
    // Running disabled tests by hand would also reach this one, and without all four variables
    // there is no server to download from.
    if (!api_root || !cache || !sha || !size) GTEST_SKIP() << "run by KilledMidObject only";
    const ApiClient api(test::url(api_root), *http::make_http_client({http::Timeouts{2s, 30s}}));
    Job job(api);
    (void)job.run(cache, {{sha, std::stoull(size)}});
}

TEST_F(Downloads, KilledMidObjectThenResumed) {
    const std::size_t size = 2u << 20;
    // Chosen off any round boundary, so the length on disk shows that bytes are written as they
    // arrive. Of 2097152 bytes, 1319375 remain for the second call.
    const std::size_t first = 777'777;
    const std::string bytes = content(size, 4);
    const auto sha = net.add(bytes);
    // The child downloads from this process's server, so its request is number 0 and hangs. The
    // resumed request after the kill is number 1 and gets the real object.
    net.stall_first_reply(sha, first);

    // This very test binary, told to run only the child's test.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {self, "--gtest_filter=DownloadChild.*",
                                     "--gtest_also_run_disabled_tests"};
    std::vector<std::string> env_texts = {"VESTRILO_TEST_DOWNLOAD_API=" + net.server().url("/"),
                                          "VESTRILO_TEST_DOWNLOAD_CACHE=" + cache.string(),
                                          "VESTRILO_TEST_DOWNLOAD_SHA=" + sha,
                                          "VESTRILO_TEST_DOWNLOAD_SIZE=" + std::to_string(size)};
    for (char** e = environ; *e != nullptr; ++e)
        env_texts.emplace_back(*e);
    // The pointers refer to the strings' own buffers, so args and env_texts must be complete
    // before this point and stay untouched until the spawn. A later push could reallocate the
    // vector and leave the pointers dangling. Both arrays have to end with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_texts)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = -1;
    // posix_spawn returns an error number directly, so 0 means success and errno is not consulted.
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

    const auto part = cache / (sha + ".part");
    // Stored and asserted later, so that the child is killed and reaped even when it never got to
    // the expected length.
    const bool reached = test::eventually([&] { return file_length(part) == first; });
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(reached);
    // Shows that the child was still downloading when the signal came. Had it exited by itself,
    // the part file would not prove anything about a kill.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // SIGKILL cannot be caught, so no cleanup or final flush ran in the child. The bytes counted
    // here had already been handed to the system.
    EXPECT_EQ(file_length(part), first);

    ASSERT_EQ(error_of(job.run(cache, {{sha, size}})), "ok");
    EXPECT_EQ(whole_file(cache / sha), bytes);
    const auto requests = net.object_requests(sha);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Range"), "");
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(first) + "-");
    EXPECT_EQ(job.net_bytes.load(), size - first);
}

// No value leaves the header out altogether, which is a different case from a header with an empty
// value.
HttpResponse with_retry_after(int status, std::optional<std::string> value) {
    auto reply = HttpResponse::status_only(status);
    if (value) reply.header("Retry-After", *value);
    return reply;
}

// One object whose first replies are scripted; every later one is the object itself.
TEST_F(Downloads, StatusDecisions) {
    using Replies = std::function<std::vector<HttpResponse>(const std::string& bytes)>;
    // The error the call ends with, given the object's digest; none for success.
    using Outcome = std::function<std::optional<Error>(const std::string& sha)>;
    // The object requests include the final successful one, so a row with one scripted failure
    // that recovers expects 2. The link requests include the first batch, so 1 means that no link
    // was refreshed.
    struct Case {
        const char* name;
        Replies replies;
        Outcome result;
        std::size_t object_requests;
        std::size_t link_requests;
        std::vector<std::chrono::seconds> waits;
        std::size_t warnings;  // "download interrotto, riprendo"
    };
    const Outcome ok = [](const std::string&) {
        return std::nullopt;
    };
    const auto fails = [](Error error) -> Outcome {
        return [error](const std::string&) {
            return std::optional(error);
        };
    };
    const auto repeat = [](std::size_t n, HttpResponse reply) {
        return std::vector<HttpResponse>(n, reply);
    };
    // Broken transfers, 416 and a 5xx without Retry-After share a budget of five attempts, with
    // waits of 1, 2, 4 and 8 seconds and a warning before each retry. A 429, or a 503 that names a
    // delay, waits without a warning and may do so 60 times. A refused link, 403 or 410, is
    // replaced without waiting, and the fifth refusal ends the call. Other unexpected statuses end
    // it at once.
    const std::vector<Case> cases = {
        {"one byte too long",
         [](const std::string& b) { return std::vector{HttpResponse::bytes(b + "x")}; },
         [](const std::string& sha) {
             // Too many bytes is final on the first attempt, unlike a wrong digest at the right
             // length, which is worth fetching again.
             return std::optional(Error::verification(sha + ": piu' byte del previsto"));
         },
         1,
         1,
         {},
         0},
        {"a wrong digest once",
         [](const std::string& b) {
             return std::vector{HttpResponse::bytes(std::string(b.size(), 'z'))};
         },
         ok,
         2,
         1,
         {1s},
         1},
        {"a wrong digest every time",
         [&](const std::string& b) {
             // Five bodies of the right length but the wrong content use up all the attempts. The
             // fifth failure is returned with no further wait, hence four waits and four warnings.
             return repeat(5, HttpResponse::bytes(std::string(b.size(), 'z')));
         },
         [](const std::string& sha) {
             return std::optional(Error::verification(sha + ": contenuto diverso dal manifest"));
         },
         5,
         1,
         {1s, 2s, 4s, 8s},
         4},
        {"a body cut short resumes",
         [](const std::string& b) {
             // The body stops at 4990 of 5000 bytes. The second request goes to the ordinary
             // reply, which honours ranges, so the missing 10 bytes can be fetched alone.
             return std::vector{HttpResponse::bytes(b).cut_body_at(b.size() - 10)};
         },
         ok,
         2,
         1,
         {1s},
         1},
        {"416",
         [](const std::string&) { return std::vector{HttpResponse::status_only(416)}; },
         ok,
         2,
         1,
         {1s},
         1},
        {"429 without Retry-After",
         [](const std::string&) { return std::vector{with_retry_after(429, std::nullopt)}; },
         ok,
         2,
         1,
         {2s},
         0},
        {"429 with +3",
         [](const std::string&) { return std::vector{with_retry_after(429, "+3")}; },
         ok,
         2,
         1,
         {3s},
         0},
        {"429 with 0",
         [](const std::string&) { return std::vector{with_retry_after(429, "0")}; },
         ok,
         2,
         1,
         {1s},
         0},
        {"503 with 999",
         [](const std::string&) { return std::vector{with_retry_after(503, "999")}; },
         ok,
         2,
         1,
         {60s},
         0},
        {"503 with garbage",
         [](const std::string&) {
             // The date form of Retry-After is not interpreted and gives the 2-second default, the
             // same as in the RetryAfter table at the end.
             return std::vector{with_retry_after(503, "Wed, 21 Oct 2026 07:28:00 GMT")};
         },
         ok,
         2,
         1,
         {2s},
         0},
        {"61 times 429", [&](const std::string&) { return repeat(61, with_retry_after(429, "1")); },
         fails(Error::too_many_requests()), 61, 1, std::vector<std::chrono::seconds>(60, 1s), 0},
        {"500 without Retry-After",
         [](const std::string&) { return std::vector{HttpResponse::status_only(500)}; },
         ok,
         2,
         1,
         {1s},
         1},
        {"502 five times",
         [&](const std::string&) { return repeat(5, HttpResponse::status_only(502)); },
         fails(Error::offline("server 502")),
         5,
         1,
         {1s, 2s, 4s, 8s},
         4},
        {"an expired link refreshed",
         [](const std::string&) { return std::vector{HttpResponse::status_only(403)}; },
         ok,
         2,
         2,
         {},
         0},
        {"410 for every link",
         [&](const std::string&) { return repeat(5, HttpResponse::status_only(410)); },
         fails(Error::forbidden("link di download rifiutato")),
         5,
         5,
         {},
         0},
        {"404",
         [](const std::string&) { return std::vector{HttpResponse::status_only(404)}; },
         fails(Error::server(404, "download rifiutato")),
         1,
         1,
         {},
         0},
        {"206 to a request without a range",
         [](const std::string& b) {
             // The body is complete and correct, and just the status is changed. The call must
             // still refuse it, because a partial reply makes no sense when no range was asked
             // for.
             auto reply = HttpResponse::bytes(b);
             reply.status = 206;
             return std::vector{reply};
         },
         fails(Error::server(206, "download rifiutato")),
         1,
         1,
         {},
         0},
    };
    unsigned seed = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = content(5000, ++seed);
        const auto sha = net.add(bytes);
        // Shared ownership keeps the replies alive for as long as the script, which stays
        // registered in the network after this row is over. Requests beyond the list get the real
        // object.
        auto replies = std::make_shared<std::vector<HttpResponse>>(c.replies(bytes));
        net.script(sha,
                   [replies](const HttpRequest&, std::size_t nth) -> std::optional<HttpResponse> {
                       if (nth < replies->size()) return (*replies)[nth];
                       return std::nullopt;
                   });
        // A new Job for each row keeps the recorded waits apart. The network is shared, so its
        // link requests are counted as the difference from links_before.
        Job one(net.api());
        const auto links_before = net.link_requests().size();
        // Has to exist before the run starts, so that the warnings logged during it are among its
        // records.
        const base::log::Capture log;

        const auto result = one.run(cache, {{sha, bytes.size()}});

        const auto expected = c.result(sha);
        EXPECT_EQ(error_of(result), expected ? error_of(fail(*expected)) : "ok");
        EXPECT_EQ(net.object_requests(sha).size(), c.object_requests);
        EXPECT_EQ(net.link_requests().size() - links_before, c.link_requests);
        EXPECT_EQ(one.waits, c.waits);
        std::size_t warnings = 0;
        for (const auto& record : log.records()) {
            if (record.message != "download interrotto, riprendo") continue;
            ++warnings;
            EXPECT_EQ(record.level, base::log::Level::warn);
            EXPECT_EQ(record.target, "vestrilo_launcher_core::install");
            ASSERT_EQ(record.fields.size(), 2u);
            EXPECT_EQ(record.fields[0], (std::pair<std::string, std::string>{"sha", sha}));
            EXPECT_EQ(record.fields[1].first, "error");
        }
        EXPECT_EQ(warnings, c.warnings);
        // A removed part, a finished object renamed, or (statuses alone) none ever made.
        EXPECT_FALSE(fs::exists(cache / (sha + ".part")));
        // The object may appear under its final name only on success. A failed row must leave
        // nothing there that could pass for a finished download.
        EXPECT_EQ(fs::exists(cache / sha), !expected);
        if (!expected) {
            EXPECT_EQ(whole_file(cache / sha), bytes);
        }
    }
}

// A disk that refuses the part file or the rename fails the object at once, without retries.
TEST_F(Downloads, DiskFailuresAreFatal) {
    // Both rows put a folder where a file has to go. Opening a folder for writing and renaming a
    // file onto one both give EISDIR, and the stage in the message tells the two apart.
    struct Case {
        const char* name;
        std::string in_the_way;  // a folder (with a file in it) at this name, {sha} the digest
        std::string stage;
        int number;  // the errno the system gives
        bool part_left;
    };
    const Case cases[] = {
        {"the part file cannot be made", "{sha}.part", "creazione", EISDIR, false},
        {"the object cannot take its name", "{sha}", "rinomina", EISDIR, true},
    };
    unsigned seed = 400;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sha = net.add(content(1000, ++seed));
        std::string name = c.in_the_way;
        // The 5 is the length of the placeholder "{sha}". Writing a file called "dentro" below the
        // resulting name is what turns that name into a folder.
        name.replace(name.find("{sha}"), 5, sha);
        sandbox().write("gioco/.cache/" + name + "/dentro", "x");
        Job one(net.api());

        const auto result = one.run(cache, {{sha, 1000}});

        ASSERT_FALSE(result);
        EXPECT_EQ(error_code(result.error()), "io");
        EXPECT_EQ(
            error_of(result),
            error_of(fail(Error::io_errno("download di " + sha + " (" + c.stage + ")", c.number))));
        // One request is seen even when the part file cannot be made, so the failure comes after
        // the server was asked. A retry would show up as a second request.
        EXPECT_EQ(net.object_requests(sha).size(), 1u);
        EXPECT_TRUE(one.waits.empty());
        // Asks for a regular file because in the first row a folder with this name still exists.
        // In the second row the downloaded part stays on disk after the rename has failed.
        EXPECT_EQ(fs::is_regular_file(cache / (sha + ".part")), c.part_left);
    }
}

// The refresh asks for the one refused digest and fetches a token again instead of keeping the
// first. The server numbers its link replies in the signature, so sig=2 proves that the second
// request used the new link.
TEST_F(Downloads, ARefreshedLinkIsUsed) {
    const std::string bytes = content(2000, 7);
    const auto sha = net.add(bytes);
    net.script(sha, [](const HttpRequest&, std::size_t nth) -> std::optional<HttpResponse> {
        if (nth == 0) return HttpResponse::status_only(410);
        return std::nullopt;
    });
    ASSERT_EQ(error_of(job.run(cache, {{sha, 2000}})), "ok");
    const auto links = net.link_requests();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[1].body, R"({"build_id":"build-7","sha256":[")" + sha + "\"]}");
    EXPECT_EQ(job.tokens_asked.load(), 2);
    const auto requests = net.object_requests(sha);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].query, "sig=1");
    EXPECT_EQ(requests[1].query, "sig=2");
}

// The reply lists one of the two digests. The error names the missing one, and no address is
// guessed for it.
TEST_F(Downloads, AMissingLinkFailsThatObject) {
    const auto kept = net.add(content(100, 8));
    const auto missing = net.add(content(100, 9));
    net.withhold(missing);
    const auto result = job.run(cache, {{kept, 100}, {missing, 100}});
    EXPECT_EQ(error_of(result),
              "verification: " + error_text(Error::verification("nessun link per " + missing)));
    EXPECT_TRUE(net.object_requests(missing).empty());
}

// Transfers in flight as the server sees them: requests that arrived minus objects finished
// on disk. A download frees its slot only after its object is renamed, so a request that
// arrives while three others are unfinished would push the count past 3.
class InFlight {
  public:
    // Every object's finished file, in the cache it goes to.
    explicit InFlight(std::vector<fs::path> finals) : finals_(std::move(finals)) {}

    // A request that arrives after an object's slot was given back sees that object's file:
    // the rename comes before the release. Each name is looked up on its own, because a
    // directory listing may miss an entry renamed while it is read.
    void arrived(const HttpRequest&) {
        // With five requests arrived, this one included, and two finished files, three transfers
        // are in flight.
        std::size_t finished = 0;
        for (const auto& file : finals_) {
            std::error_code error;
            if (fs::is_regular_file(file, error)) ++finished;
        }
        const std::lock_guard lock(mutex_);
        ++arrived_;
        // The subtraction is unsigned but cannot wrap. The hook runs before an object's reply is
        // sent, so a file that is already finished belongs to a request counted earlier.
        most_ = std::max(most_, arrived_ - finished);
    }
    [[nodiscard]] std::size_t most() const {
        const std::lock_guard lock(mutex_);
        return most_;
    }

  private:
    std::vector<fs::path> finals_;
    mutable std::mutex mutex_;
    std::size_t arrived_ = 0;
    std::size_t most_ = 0;
};

// The second row is the one that shows the limit belongs to the process: two calls with five
// objects each, in separate caches, must share the same three slots.
TEST_F(Downloads, NeverMoreThanThreeTransfersInTheProcess) {
    struct Case {
        const char* name;
        std::size_t calls;
        std::size_t objects_per_call;
    };
    const Case cases[] = {{"one call", 1, 8}, {"two calls at once", 2, 5}};
    unsigned seed = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> caches;
        std::vector<ObjectSizes> objects(c.calls);
        for (std::size_t k = 0; k < c.calls; ++k) {
            caches.push_back(sandbox().mkdir(std::string(c.name) + "/" + std::to_string(k)));
            for (std::size_t i = 0; i < c.objects_per_call; ++i)
                objects[k][net.add(content(200'000, ++seed))] = 200'000;
        }
        // The first replies wait at a gate until three are held at once.
        auto gate = std::make_shared<test::Gate>();
        for (const auto& call : objects) {
            for (const auto& [sha, size] : call) {
                net.script(
                    sha,
                    [gate, this, sha = sha](const HttpRequest& req,
                                            std::size_t) -> std::optional<HttpResponse> {
                        return test::ranged_file(req, object_file(net.blob(sha))).hold_head(gate);
                    });
            }
        }
        std::vector<fs::path> finals;
        for (std::size_t k = 0; k < c.calls; ++k) {
            for (const auto& [sha, size] : objects[k])
                finals.push_back(caches[k] / sha);
        }
        // The hook refers to this object, which lives for one row. It has to be created before the
        // downloads start and be unhooked before the row ends.
        InFlight in_flight(std::move(finals));
        net.on_object_request([&](const HttpRequest& req) { in_flight.arrived(req); });

        // Held by pointer because a Job's callbacks capture its address, which must not change
        // when the vector grows.
        std::vector<std::unique_ptr<Job>> jobs;
        // Sized before the threads start, so that each thread writes to its own element and the
        // vector is never resized under them.
        std::vector<Result<void>> results(c.calls);
        std::vector<std::thread> runners;
        for (std::size_t k = 0; k < c.calls; ++k)
            jobs.push_back(std::make_unique<Job>(net.api()));
        for (std::size_t k = 0; k < c.calls; ++k)
            runners.emplace_back([&, k] { results[k] = jobs[k]->run(caches[k], objects[k]); });
        // The outcome is kept and asserted after the gate has been opened and the threads joined.
        // Returning earlier would leave replies held and threads running.
        const bool three_held = gate->wait_until_reached(3);
        gate->open();
        for (auto& runner : runners)
            runner.join();
        net.on_object_request({});
        ASSERT_TRUE(three_held);

        for (std::size_t k = 0; k < c.calls; ++k)
            EXPECT_EQ(error_of(results[k]), "ok");
        // Exactly 3 says two things: the limit was never exceeded, and the transfers really did
        // run side by side.
        EXPECT_EQ(in_flight.most(), 3u);
        // One pass through the gate for each object, 8 in the first row and 10 in the second, so
        // nothing was requested twice.
        EXPECT_EQ(gate->reached(), c.calls * c.objects_per_call);
    }
}

// A stop while the call waits: for a slot that other calls hold, or out a Retry-After with the
// real sleep. Either wait ends at once with `Cancelled`.
TEST_F(Downloads, AStopEndsEveryWait) {
    auto gate = std::make_shared<test::Gate>();
    ObjectSizes held;
    for (unsigned i = 0; i < 3; ++i) {
        const auto sha = net.add(content(1000, 300 + i));
        held[sha] = 1000;
        net.script(
            sha,
            [gate, this, sha](const HttpRequest& req, std::size_t) -> std::optional<HttpResponse> {
                return test::ranged_file(req, object_file(net.blob(sha))).hold_head(gate);
            });
    }
    Result<void> holder;
    std::thread first([&] { holder = job.run(cache, held); });
    // Three replies held at the gate mean that all three slots are in use, which the next step
    // depends on.
    ASSERT_TRUE(gate->wait_until_reached(3));

    // All three slots are taken: this call can only wait for one.
    const auto waiting = net.add(content(1000, 310));
    Job second(net.api());
    Result<void> stopped;
    std::thread runner([&] { stopped = second.run(sandbox().mkdir("altro"), {{waiting, 1000}}); });
    // The first link request came from the holder and the second comes from this call, so it has
    // got as far as its object. With no slot free, it cannot go further.
    ASSERT_TRUE(test::eventually([&] { return net.link_requests().size() == 2; }));
    second.stop.cancel();
    runner.join();
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is<errors::Cancelled>());
    EXPECT_TRUE(net.object_requests(waiting).empty());
    // Opened only after the second call has returned. This shows that the stop ended its wait and
    // not a slot becoming free, and lets the first call finish normally.
    gate->open();
    first.join();
    EXPECT_EQ(error_of(holder), "ok");

    // A minute's Retry-After, slept for real, ends with the stop.
    const auto busy = net.add(content(1000, 311));
    net.script(busy, [](const HttpRequest&, std::size_t) {
        return std::optional(with_retry_after(503, "60"));
    });
    Job third(net.api());
    std::thread sleeper([&] {
        // Called without the recording wait, so the default sleep is used. If the stop did not
        // interrupt it, the join below would last a full minute.
        stopped = download_objects(third.context, kBuild, cache, {{busy, 1000}}, third.net_bytes);
    });
    ASSERT_TRUE(test::eventually([&] { return net.object_requests(busy).size() == 1; }));
    third.stop.cancel();
    sleeper.join();
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(stopped.error().is<errors::Cancelled>());
    // Still one request: the stopped wait must not be followed by another attempt.
    EXPECT_EQ(net.object_requests(busy).size(), 1u);
}

TEST(ObjectUrls, BatchesOfAThousandInOrder) {
    // The batches must add up to the digests, as 1000 + 1000 + 500 does for 2500. No digests means
    // no request at all, and exactly 1000 must not be followed by an empty batch.
    struct Case {
        std::size_t digests;
        std::vector<std::size_t> batches;
    };
    const Case cases[] = {
        {0, {}}, {1, {1}}, {1000, {1000}}, {1001, {1000, 1}}, {2500, {1000, 1000, 500}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digests);
        test::LoopbackApi net;
        net.server.route("POST", std::string(kObjectsPath), [](const HttpRequest& req) {
            auto body = base::json::read_value(std::string_view(req.body));
            base::json::Value urls = base::json::Value::object();
            for (const auto& sha : (*body)["sha256"])
                urls[sha.get<std::string>()] = "https://cdn.invalid/" + sha.get<std::string>();
            base::json::Value reply = base::json::Value::object();
            reply["urls"] = urls;
            reply["scadenza"] = 600;  // other keys are ignored
            return HttpResponse::json(reply.dump());
        });
        std::vector<std::string> digests;
        // Counts down, so for 2500 digests the first ends in 9c4 and the last in 1. If the call
        // sorted its input before cutting it into batches, the order check below would fail.
        for (std::size_t i = 0; i < c.digests; ++i)
            digests.push_back(fmt::format("{:064x}", c.digests - i));  // not in sorted order

        auto links = object_urls(net.api, kToken, kBuild, digests);

        ASSERT_TRUE(links) << error_text(links.error());
        EXPECT_EQ(links->size(), c.digests);
        const auto requests = net.server.requests_to(kObjectsPath);
        ASSERT_EQ(requests.size(), c.batches.size());
        // Runs on across the batches and is not reset, so the batches joined together must repeat
        // the input exactly.
        std::size_t at = 0;
        for (std::size_t b = 0; b < requests.size(); ++b) {
            auto body = base::json::read_value(std::string_view(requests[b].body));
            ASSERT_TRUE(body);
            EXPECT_EQ((*body)["build_id"], std::string(kBuild));
            ASSERT_EQ((*body)["sha256"].size(), c.batches[b]);
            for (const auto& sha : (*body)["sha256"])
                EXPECT_EQ(sha.get<std::string>(), digests[at++]);
            EXPECT_EQ(requests[b].header("Authorization"), "Bearer " + std::string(kToken));
        }
        for (const auto& sha : digests)
            EXPECT_EQ(links->at(sha), "https://cdn.invalid/" + sha);
    }
}

TEST(ObjectUrls, LaterBatchesReplaceAndFailuresEndTheCall) {
    struct Case {
        const char* name;
        std::vector<HttpResponse> replies;  // one per batch
        // Empty stands for a reply that arrived with status 200 but could not be read. Such rows
        // are checked by kind and message prefix, since the rest of the text is the parser's own.
        std::string result;                 // "ok" or the error's text
    };
    const Case cases[] = {
        {"merged, the later entry winning",
         {HttpResponse::json(R"({"urls":{"a":"1","b":"2"}})"),
          HttpResponse::json(R"({"urls":{"b":"3","c":"4"}})")},
         "ok"},
        {"a failing second batch",
         {HttpResponse::json(R"({"urls":{"a":"1"}})"), HttpResponse::status_only(500)},
         error_text(Error::offline("server 500 Internal Server Error"))},
        {"urls missing", {HttpResponse::json(R"({"links":{}})")}, ""},
        {"urls given twice", {HttpResponse::json(R"({"urls":{},"urls":{}})")}, ""},
        {"not a map of strings", {HttpResponse::json(R"({"urls":{"a":1}})")}, ""},
        {"401", {HttpResponse::status_only(401)}, error_text(Error::unauthorized())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LoopbackApi net;
        net.server.route("POST", std::string(kObjectsPath), test::respond_in_order(c.replies));
        // 1500 digests make two batches, of 1000 and 500, which is what the rows with two replies
        // need. Their text does not matter, because the replies are fixed beforehand.
        std::vector<std::string> digests(1500, "x");

        auto links = object_urls(net.api, kToken, kBuild, digests);

        if (c.result == "ok") {
            ASSERT_TRUE(links);
            // The key b comes in both replies, first as 2 and then as 3, and the later one stays.
            // Keys found in a single reply are kept as they are.
            EXPECT_EQ(*links, (std::map<std::string, std::string, std::less<>>{
                                  {"a", "1"}, {"b", "3"}, {"c", "4"}}));
        } else if (c.result.empty()) {
            ASSERT_FALSE(links);
            const auto* server = links.error().get_if<errors::Server>();
            ASSERT_NE(server, nullptr);
            EXPECT_EQ(server->status, 200);
            EXPECT_TRUE(server->message.starts_with("risposta non valida: ")) << server->message;
        } else {
            ASSERT_FALSE(links);
            EXPECT_EQ(error_text(links.error()), c.result);
        }
    }
}

// A readable number is held between 1 and 60 seconds, so 0 gives 1 and 999 gives 60. Anything
// else, a missing header included, gives 2.
TEST(RetryAfter, Values) {
    struct Case {
        std::optional<std::string> value;
        std::chrono::seconds delay;
    };
    // Spaces and tabs around the number and a single plus sign are accepted. A minus, a second
    // plus, a unit or a fraction is not. The literal with \x7f is split in two because the 5 would
    // otherwise be read as another digit of the escape.
    const Case cases[] = {
        {std::nullopt, 2s},
        {"", 2s},
        {"3", 3s},
        {"+3", 3s},
        {" 7 ", 7s},
        {"\t9", 9s},
        {"0", 1s},
        {"60", 60s},
        {"61", 60s},
        {"999", 60s},
        {"120", 60s},
        {"-1", 2s},
        {"++3", 2s},
        {"3s", 2s},
        {"soon", 2s},
        {"1.5", 2s},
        {"+", 2s},
        {"Wed, 21 Oct 2026 07:28:00 GMT", 2s},
        {"\x7f"
         "5",
         2s},
        {"5\xc3\xa9", 2s},
        {"99999999999999999999999", 2s},  // not an unsigned 64-bit number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(absent)"));
        EXPECT_EQ(retry_after_delay(c.value), c.delay);
    }
}

}  // namespace
}  // namespace vestrilo::core
