// The media scheme's handler: it answers on a worker, passes a usable Range on and ignores one
// with other bytes, and answers every request once, also when the workers are gone.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.hpp"
#include "support/sandbox.hpp"
#include "vestrilo/app/media_protocol.hpp"

namespace vestrilo::app {
namespace {

// Stands in for the shell's responder and records what the handler does. Answers may come from a
// worker, so both callbacks write under the mutex; the tests read the public fields without it,
// after wait() or once the handler has returned.
class RecordingResponder final : public shell::SchemeResponder {
  public:
    void respond(shell::SchemeResponse response) override {
        const std::lock_guard lock(mutex_);
        responses.push_back(std::move(response));
        answered_by = std::this_thread::get_id();
        changed_.notify_all();
    }
    void fail(std::string message) override {
        const std::lock_guard lock(mutex_);
        failures.push_back(std::move(message));
        changed_.notify_all();
    }
    // Returns at the first answer or failure, or when the guard time runs out. It reports nothing
    // itself, so a test must check the sizes of the lists before it indexes them.
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, test::kDeadlockGuard,
                          [&] { return !responses.empty() || !failures.empty(); });
    }

    std::vector<shell::SchemeResponse> responses;
    std::vector<std::string> failures;
    std::thread::id answered_by;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

class MediaProtocol : public test::SandboxTest {
  protected:
    // Runs the handler on the test's own thread and returns without waiting. The pool is a
    // parameter so that a test can pass one that is already closed.
    std::shared_ptr<RecordingResponder> ask(
        std::string uri, std::vector<std::pair<std::string, std::string>> headers,
        base::runtime::WorkerPool& workers) {
        auto responder = std::make_shared<RecordingResponder>();
        // The handler is destroyed when ask() returns, possibly before the worker is done, so
        // queued work cannot rely on the handler object.
        const auto handler = media_protocol(cache_, workers);
        handler(shell::SchemeRequest{std::move(uri), "GET", std::move(headers), responder});
        return responder;
    }

    test::HttpServer server_;
    std::shared_ptr<const MediaCache> cache_ = std::make_shared<const MediaCache>(
        sandbox().path("media-cache"), core::http::make_http_client().value(),
        server_.url("/cdn/"));
    // Declared last and so destroyed first, before the cache and the server that its work uses.
    base::runtime::WorkerPool workers_;
};

TEST_F(MediaProtocol, RangeIsTakenOnlyWhenItIsVisibleAscii) {
    // A tab counts as usable, while a carriage return and bytes above ASCII do not. One bad byte
    // discards the whole value; nothing is trimmed off.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"bytes=0-99", "bytes=0-99"},
        {"bytes=0-\t99", "bytes=0-\t99"},
        {"bytes=0-99\xc2\xa0", std::nullopt},
        {"bytes=0-99\r", std::nullopt},
    };
    for (const auto& [value, taken] : cases) {
        // The odd spelling of the header name shows that it is matched without regard to case.
        const shell::SchemeRequest request{
            "media://localhost/a", "GET", {{"RaNgE", value}}, nullptr};
        // The text is handed on unparsed: "bytes=0-\t99" comes back with its tab.
        EXPECT_EQ(media_range_of(request), taken);
    }
    EXPECT_EQ(media_range_of(shell::SchemeRequest{"media://localhost/a", "GET", {}, nullptr}),
              std::nullopt);
}

TEST_F(MediaProtocol, AnswersOnAWorkerWithServeMediasReply) {
    server_.route_file("/cdn/ab/trailer.webm", {std::string(1000, 'v'), "video/webm", "", ""});
    const auto windowed =
        ask("media://localhost/ab%2Ftrailer.webm", {{"Range", "bytes=10-19"}}, workers_);
    windowed->wait();
    ASSERT_EQ(windowed->responses.size(), 1U);
    // The handler must not serve the request on the thread that called it, where a slow network
    // would block the caller.
    EXPECT_NE(windowed->answered_by, std::this_thread::get_id());
    EXPECT_EQ(windowed->responses[0].status, 206);
    EXPECT_EQ(windowed->responses[0].body, std::string(10, 'v'));
    EXPECT_EQ(server_.last_request()->header("Range"), "bytes=10-19");

    // 0x7f is a control character, so the header is ignored and the request is treated as one
    // without a range: the network is asked for the first window, 0 to 2097151, although the file
    // has only 1000 bytes.
    const auto unusable =
        ask("media://localhost/ab%2Ftrailer.webm", {{"range", "bytes=10-19\x7f"}}, workers_);
    unusable->wait();
    EXPECT_EQ(server_.last_request()->header("Range"), "bytes=0-2097151");

    // A refused address is still an ordinary answer with status 404; fail() is not used for it.
    const auto refused = ask("media://localhost/ab%2Fx.gif", {}, workers_);
    refused->wait();
    ASSERT_EQ(refused->responses.size(), 1U);
    EXPECT_EQ(refused->responses[0].status, 404);
    EXPECT_TRUE(refused->failures.empty());
}

TEST_F(MediaProtocol, ClosedWorkersFailTheRequestAtOnce) {
    base::runtime::WorkerPool closed;
    closed.close();
    const auto responder = ask("media://localhost/ab%2Fhero.png", {}, closed);
    // There is no wait() here on purpose: the failure must already be recorded when the handler
    // returns, as no worker is left to report it later.
    ASSERT_EQ(responder->failures.size(), 1U);
    EXPECT_TRUE(responder->responses.empty());
}

}  // namespace
}  // namespace vestrilo::app
