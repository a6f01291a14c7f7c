// The commands as production runs them: through the dispatcher as the shell calls it, with a
// reply that records its answers, or a body called with the context the dispatcher gives it.
//
// What a test may rely on:
//  * `call` hands over the only reference to a `RecordingReply` and returns once that reply is
//    gone: for an inline command or an unknown name when `invoke_handler` returns, for a future
//    when its task has ended. Every answer the call will ever get is then in `answers`, so
//    "answered exactly once" is a plain count, with no waiting on a guess.
//  * `at_return` is what the reply held the moment `invoke_handler` returned.
//  * Each answer records the thread it came from, to tell inline calls from futures.
//  * The app is a `make_test_app` over the sandbox, signed out; `sign_in` makes it online.
//    Each `make` starts from a home folder without a saved state, so the cases of one table
//    may share the sandbox. Futures, and whatever a body hands off, run on the fixture's own
//    runtime: a small worker pool unless the fixture asks for another.
//  * `context()` is the call context the dispatcher would build for window "main", over the
//    same app, desktop and runtime as `call`; `use_desktop` replaces the desktop of both.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <vestrilo/app/commands.hpp>
#include <vestrilo/app/dispatch.hpp>
#include <vestrilo/app/guarded.hpp>
#include <vestrilo/base/json.hpp>
#include <vestrilo/base/runtime.hpp>
#include <vestrilo/core/state.hpp>
#include <vestrilo/shell/shell.hpp>

#include "app_fixture.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::test {

struct Answer {
    bool resolved = false;
    std::string json;
    std::thread::id thread;
    friend bool operator==(const Answer& a, const Answer& b) {
        return a.resolved == b.resolved && a.json == b.json;
    }
};

class AnswerLog {
  public:
    void add(bool resolved, std::string json) {
        const std::lock_guard lock(mutex_);
        answers_.push_back({resolved, std::move(json), std::this_thread::get_id()});
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    std::vector<Answer> answers() const {
        const std::lock_guard lock(mutex_);
        return answers_;
    }
    // False only when the reply is still held after a minute: a task that never ended.
    bool wait_released() const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
    }

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Answer> answers_;
    bool released_ = false;
};

class RecordingReply final : public shell::Reply {
  public:
    explicit RecordingReply(std::shared_ptr<AnswerLog> log) : log_(std::move(log)) {}
    RecordingReply(const RecordingReply&) = delete;
    RecordingReply& operator=(const RecordingReply&) = delete;
    ~RecordingReply() override { log_->release(); }
    void resolve(std::string json) override { log_->add(true, std::move(json)); }
    void reject(std::string json) override { log_->add(false, std::move(json)); }

  private:
    std::shared_ptr<AnswerLog> log_;
};

struct Outcome {
    bool handled = false;
    std::vector<Answer> at_return;
    std::vector<Answer> answers;
};

inline shell::JsonPayload json_payload(std::string_view text) {
    return shell::JsonPayload{std::string(text)};
}
inline shell::BytesPayload bytes_payload() {
    return shell::BytesPayload{std::vector<std::uint8_t>{0x7b, 0x7d}};
}

inline Answer resolved(std::string json) {
    return {true, std::move(json), {}};
}
inline Answer rejected(std::string json) {
    return {false, std::move(json), {}};
}
// A rejection with a JSON string, as argument failures and thrown failures are answered.
inline Answer rejected_text(std::string_view text) {
    std::string json;
    base::json::write_string(json, text);
    return rejected(std::move(json));
}
inline Answer rejected_code(std::string_view code, std::string_view message) {
    std::string json = R"({"code":)";
    base::json::write_string(json, code);
    json += R"(,"message":)";
    base::json::write_string(json, message);
    json += "}";
    return rejected(std::move(json));
}
inline const Answer kUnauthorized = rejected_code("unauthorized", "serve un nuovo accesso");

inline std::string describe(const std::vector<Answer>& answers) {
    std::string out;
    for (const auto& a : answers) {
        out += (a.resolved ? "resolve " : "reject ") + a.json + "\n";
    }
    return out.empty() ? "no answer" : out;
}

// A worker pool of a few threads: enough for futures that wait on each other's work.
inline base::runtime::RuntimeOptions small_pool() {
    return base::runtime::RuntimeOptions{
        .workers = {.name = "vl-test", .min_threads = 1, .max_threads = 4}, .blocking = {}};
}

class CommandTest : public SandboxTest {
  protected:
    explicit CommandTest(base::runtime::RuntimeOptions options = small_pool())
        : runtime_(std::move(options)) {}

    // A fresh app over `state`, after `change` has adjusted its parts (a link, the API root).
    TestApp& make(core::State state = empty_state(),
                  const std::function<void(app::AppParts&)>& change = {},
                  core::Sessione sessione = {}) {
        sandbox().remove("home");
        context_.reset();
        fixture_ = make_test_app_with(sandbox(), std::move(state), change, nullptr, sessione);
        desktop_ = fixture_->desktop;
        return *fixture_;
    }
    TestApp& test() {
        if (!fixture_) make();
        return *fixture_;
    }
    void sign_in(core::SignInState state = core::SignInState::online) {
        test().app->sign_in.with([state](core::SignIn& s) { s.state = state; });
    }
    void use_desktop(std::shared_ptr<app::Desktop> desktop) {
        test();
        context_.reset();
        desktop_ = std::move(desktop);
    }
    app::CommandContext& context() {
        if (!context_)
            context_.emplace(app::CommandContext{test().app, desktop_, runtime_, "main"});
        return *context_;
    }
    base::runtime::Runtime& runtime() { return runtime_; }

    Outcome call(std::string_view command,
                 std::variant<shell::JsonPayload, shell::BytesPayload> payload = json_payload("{}"),
                 std::string window = "main") {
        auto log = std::make_shared<AnswerLog>();
        shell::IpcCall ipc{std::string(command), std::move(payload), std::move(window),
                           std::make_shared<RecordingReply>(log)};
        const app::Dispatcher dispatcher{test().app, desktop_, runtime_};
        Outcome outcome;
        outcome.handled = app::invoke_handler(dispatcher, std::move(ipc));
        outcome.at_return = log->answers();
        EXPECT_TRUE(log->wait_released()) << command << ": the reply was never let go";
        outcome.answers = log->answers();
        return outcome;
    }

    // The one answer of a call that must be answered once.
    Answer only_answer(
        std::string_view command,
        std::variant<shell::JsonPayload, shell::BytesPayload> payload = json_payload("{}")) {
        auto outcome = call(command, std::move(payload));
        EXPECT_TRUE(outcome.handled) << command;
        EXPECT_EQ(outcome.answers.size(), 1U) << command << ": " << describe(outcome.answers);
        if (outcome.answers.empty()) return {};
        return outcome.answers.front();
    }

  private:
    base::runtime::Runtime runtime_;
    std::unique_ptr<TestApp> fixture_;
    std::shared_ptr<app::Desktop> desktop_;
    std::optional<app::CommandContext> context_;
};

// Marks the lock poisoned, as a change that failed halfway through would leave it.
template <class T>
void poison(app::Guarded<T>& guarded) {
    try {
        const auto held = guarded.lock();
        throw std::runtime_error("halfway");
    } catch (const std::runtime_error&) {
    }
}

}  // namespace vestrilo::test
