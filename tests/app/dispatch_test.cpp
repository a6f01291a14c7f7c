// The dispatcher as the shell meets it: which names it takes, where each command runs, that
// every call is answered exactly once whatever happens in the body, and the commands whose
// bodies live with it.
#include "vestrilo/app/dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <vestrilo/app/build_overview.hpp>
#include <vestrilo/app/commands.hpp>
#include <vestrilo/app/deep_link.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/core/overview.hpp>

#include "dispatch_harness.hpp"

namespace vestrilo::app {
namespace {

namespace log = base::log;
using test::json_payload;
using test::kUnauthorized;
using test::rejected_code;
using test::rejected_text;
using test::resolved;

// Who may call a command, as the page sees it.
enum class Who {
    anyone,
    signed_in,          // "unauthorized" otherwise
    signed_in_or_null,  // null otherwise
    owner,              // "unauthorized" signed out, "not_owned" for another product
};

// Where a command runs: inside invoke_handler on the main thread, in the dispatcher's lane (a
// worker, in call order), or as a future on the pool.
enum class Where { main_thread, in_order, worker };

// One row of the table below. The access test sends these arguments, so a refusal there cannot be
// blamed on a payload that fails to decode; the test of where commands run sends "{}" to each row
// instead.
struct Listed {
    std::string_view name;
    Where where;
    Who who;
    const char* arguments;  // arguments that decode
};

// The page's 39 commands, where each runs and who may call it.
constexpr Listed kCommands[] = {
    {"overview", Where::in_order, Who::anyone, "{}"},
    {"set_settings", Where::worker, Who::anyone, R"({"patch":{}})"},
    {"set_telemetry", Where::worker, Who::anyone, R"({"granted":false})"},
    {"report_hardware", Where::worker, Who::anyone, R"({"info":{}})"},
    {"choose_library_dir", Where::worker, Who::signed_in, "{}"},
    {"set_library_prefs", Where::in_order, Who::signed_in, R"({"prefs":{}})"},
    {"open_link", Where::main_thread, Who::anyone, R"({"kind":"store"})"},
    {"open_game_folder", Where::main_thread, Who::signed_in, R"({"slug":"gioco"})"},
    {"steam_keyboard", Where::main_thread, Who::anyone, "{}"},
    {"toggle_fullscreen", Where::main_thread, Who::anyone, "{}"},
    {"take_deep_link", Where::main_thread, Who::anyone, "{}"},
    {"catalog", Where::worker, Who::signed_in, "{}"},
    {"store_home", Where::worker, Who::signed_in, "{}"},
    {"store_categories", Where::worker, Who::signed_in, "{}"},
    {"store_catalog", Where::worker, Who::signed_in, R"({"query":{}})"},
    {"store_suggest", Where::worker, Who::signed_in, R"({"q":"gio"})"},
    {"store_product", Where::worker, Who::signed_in, R"({"slug":"gioco"})"},
    {"store_news_list", Where::worker, Who::signed_in, "{}"},
    {"store_news", Where::worker, Who::signed_in, R"({"slug":"patch-1"})"},
    {"mark_news_read", Where::in_order, Who::signed_in, R"({"slug":"patch-1"})"},
    {"open_product_link", Where::worker, Who::signed_in, R"({"slug":"gioco","which":"website"})"},
    {"game_achievements", Where::worker, Who::signed_in, R"({"slug":"gioco"})"},
    {"sign_in", Where::worker, Who::anyone,
     R"({"texts":{"title_ok":"a","body_ok":"b","title_error":"c","body_error":"d"}})"},
    {"cancel_sign_in", Where::main_thread, Who::anyone, "{}"},
    {"sign_out", Where::worker, Who::anyone, "{}"},
    {"refresh", Where::worker, Who::signed_in, "{}"},
    {"get_game", Where::worker, Who::signed_in, R"({"slug":"gioco"})"},
    {"install", Where::in_order, Who::signed_in, R"({"slug":"gioco"})"},
    {"pause", Where::in_order, Who::signed_in, R"({"slug":"gioco"})"},
    {"resume", Where::in_order, Who::signed_in, R"({"slug":"gioco"})"},
    {"cancel", Where::in_order, Who::signed_in, R"({"slug":"gioco"})"},
    {"uninstall", Where::worker, Who::signed_in, R"({"slug":"gioco"})"},
    {"dismiss_error", Where::in_order, Who::signed_in_or_null, R"({"slug":"gioco"})"},
    {"play", Where::worker, Who::owner, R"({"slug":"gioco"})"},
    {"saves_status", Where::worker, Who::owner, R"({"slug":"gioco"})"},
    {"saves_resolve", Where::worker, Who::owner, R"({"slug":"gioco","choice":"cloud"})"},
    {"saves_delete", Where::worker, Who::owner, R"({"slug":"gioco"})"},
    {"amici", Where::worker, Who::signed_in, R"({"method":"GET","path":"/v1/me/friends"})"},
    {"update_launcher", Where::worker, Who::anyone, "{}"},
};

using Dispatch = test::CommandTest;

TEST_F(Dispatch, EveryCommandIsAnsweredOnceWhereItRuns) {
    // A row added or dropped must change this number too, so the table cannot shrink unnoticed and
    // leave a command out of both tests that loop over it.
    ASSERT_EQ(std::size(kCommands), 39U);
    // The test calls invoke_handler itself, so its own thread stands for the shell's main thread.
    const auto main_thread = std::this_thread::get_id();
    // Signed out and with empty arguments, no command reaches the network.
    for (const auto& command : kCommands) {
        SCOPED_TRACE(std::string(command.name));
        // With no payload given, `call` sends "{}", so a command may well be refused. Only the
        // number of answers and their thread matter here, not what they say.
        const auto outcome = call(command.name);
        EXPECT_TRUE(outcome.handled);
        ASSERT_EQ(outcome.answers.size(), 1U) << test::describe(outcome.answers);
        if (command.where == Where::main_thread) {
            // The snapshot was taken before `call` waited for the reply to be released, so one
            // answer in it proves that the body finished inside invoke_handler.
            EXPECT_EQ(outcome.at_return.size(), 1U) << "answered after invoke_handler returned";
            EXPECT_EQ(outcome.answers.front().thread, main_thread);
        } else {
            // Only the thread is compared for the other two kinds. A quick worker may answer
            // before the snapshot is taken, so asking for an empty `at_return` would fail at
            // random.
            EXPECT_NE(outcome.answers.front().thread, main_thread);
        }
    }
}

// Signed out, a command that needs an account is refused before its body runs, so nothing of
// the app is touched; signed in, the owner's commands refuse a product the library lacks.
TEST_F(Dispatch, EveryCommandIsRefusedByItsAccessBeforeItsBody) {
    // The message names the product, so each owner row in the table has to use the slug "gioco" to
    // match it.
    const auto not_owned =
        rejected_code("not_owned", "gioco non e' nella libreria di questo account");
    // Both states must be refused alike: while the sign-in is still being checked, a command gets
    // no more access than when signed out.
    for (const auto state : {core::SignInState::checking, core::SignInState::signed_out}) {
        for (const auto& command : kCommands) {
            SCOPED_TRACE(std::string(command.name) + " while " +
                         (state == core::SignInState::checking ? "checking" : "signed out"));
            // A new app for each row keeps the checks for side effects below about this one
            // command. The reference is good only until the next `make`, which replaces the
            // fixture.
            auto& app = make();
            sign_in(state);
            const auto answer = only_answer(command.name, json_payload(command.arguments));
            switch (command.who) {
                case Who::anyone:
                    // These bodies do run and each answers in its own way, so only the access
                    // refusal is ruled out. The `continue` belongs to the row loop, not to the
                    // switch, and skips the checks for side effects, which hold only for refused
                    // commands.
                    EXPECT_NE(answer, kUnauthorized);
                    continue;
                case Who::signed_in:
                case Who::owner:
                    EXPECT_EQ(answer, kUnauthorized) << test::describe({answer});
                    break;
                case Who::signed_in_or_null:
                    EXPECT_EQ(answer, resolved("null")) << test::describe({answer});
                    break;
            }
            // A refused command must leave no trace in the fakes. The state file must be missing
            // as well: `make` removed the home folder, so a file found here would have been
            // written during the call.
            EXPECT_TRUE(app.desktop->requests().empty());
            EXPECT_TRUE(app.desktop->events().empty());
            EXPECT_TRUE(app.jobs->calls().empty());
            EXPECT_TRUE(app.telemetry->calls().empty());
            EXPECT_EQ(app.library->syncs(), 0);
            EXPECT_EQ(app.session->token_requests, 0);
            EXPECT_FALSE(std::filesystem::exists(app.app->paths.state_file));
        }
    }
    // The app made for the last row is kept and only its sign-in state changes to online. Access
    // now passes the account check, and the refusal has to come from ownership.
    sign_in();
    for (const auto& command : kCommands) {
        if (command.who != Who::owner) continue;
        SCOPED_TRACE(command.name);
        const auto answer = only_answer(command.name, json_payload(command.arguments));
        EXPECT_EQ(answer, not_owned) << test::describe({answer});
    }
}

TEST_F(Dispatch, OtherNamesAreLeftToTheShell) {
    // Most of these are near misses by case, a space, a newline, one letter or a hyphen, so names
    // must match exactly, with no trimming or folding. The reply must still be let go without an
    // answer, since `call` waits for that.
    for (const std::string_view name : {"", "Overview", "overview ", " overview", "overview\n",
                                        "plugin:event|listen", "get_games", "sign-in"}) {
        SCOPED_TRACE(std::string(name));
        const auto outcome = call(name);
        EXPECT_FALSE(outcome.handled);
        EXPECT_TRUE(outcome.answers.empty()) << test::describe(outcome.answers);
    }
}

TEST_F(Dispatch, ManyFuturesAtOnceAreEachAnsweredOnce) {
    // `call` would wait for each reply in turn, so the calls are built by hand here. Forty tasks
    // on a pool of at most four threads make many of them queue, half for each command.
    constexpr int kCalls = 40;
    std::vector<std::shared_ptr<test::AnswerLog>> logs;
    const Dispatcher dispatcher{test().app, test().desktop, runtime()};
    for (int i = 0; i < kCalls; ++i) {
        auto log = std::make_shared<test::AnswerLog>();
        logs.push_back(log);
        const char* command = i % 2 == 0 ? "update_launcher" : "report_hardware";
        shell::IpcCall ipc{command, json_payload(i % 2 == 0 ? "{}" : R"({"info":{}})"), "main",
                           std::make_shared<test::RecordingReply>(log)};
        // The call is moved in with the only reference to its reply, while the test keeps just the
        // log. That is why the release seen below means that the task is done with the reply.
        ASSERT_TRUE(invoke_handler(dispatcher, std::move(ipc)));
    }
    for (const auto& log : logs) {
        // Waiting starts only after all the calls are made. The count is read after the release,
        // because until then another answer could still be added.
        ASSERT_TRUE(log->wait_released());
        EXPECT_EQ(log->answers().size(), 1U) << test::describe(log->answers());
    }
}

TEST_F(Dispatch, OverviewAnswersTheCompactOverview) {
    const auto answer = only_answer("overview");
    EXPECT_TRUE(answer.resolved);
    // The "order" member is checked here on its own, because the comparison below goes through
    // `without_order` and would not show where it stands.
    EXPECT_TRUE(answer.json.starts_with(R"({"order":)")) << answer.json;
    EXPECT_EQ(test::without_order(answer.json),
              *core::serialize_overview(build_overview(*test().app)));
}

TEST_F(Dispatch, PauseAndCancelNeedAnAccountAndThenStopTheJob) {
    EXPECT_EQ(only_answer("pause", json_payload(R"({"slug":"gioco"})")), kUnauthorized);
    EXPECT_EQ(only_answer("cancel", json_payload(R"({"slug":"gioco"})")), kUnauthorized);
    // The refused calls must not reach the jobs. This also makes the list below hold only what the
    // signed-in calls add.
    EXPECT_TRUE(test().jobs->calls().empty());

    sign_in();
    EXPECT_EQ(only_answer("pause", json_payload(R"({"slug":"gioco"})")), resolved("null"));
    EXPECT_EQ(only_answer("cancel", json_payload(R"({"slug":"altro"})")), resolved("null"));
    // Both commands end in the same kind of recorded call and differ in the first flag: false for
    // pause, true for cancel. The two slugs show that each call acts on the product it was given.
    const std::vector<test::RecordingJobs::Call> expected = {{"gioco", false, false},
                                                             {"altro", true, false}};
    EXPECT_EQ(test().jobs->calls(), expected);
}

// The job queue's own refusal reaches the page as it is.
class RefusingJobs final : public JobControl {
  public:
    // Refuses whatever the slug and flag are, so this code and message can only come from the job
    // link. They become the "code" and "message" members of the rejected object.
    tl::expected<void, core::CommandError> stop_job(App&, EventSink&, std::string_view,
                                                    bool) override {
        return tl::unexpected(core::CommandError{"running", "il gioco e' in esecuzione"});
    }
    tl::expected<void, core::CommandError> enqueue_job(App&, Desktop&, std::string_view) override {
        return tl::unexpected(core::CommandError{"running", "il gioco e' in esecuzione"});
    }
    void set_queue_auto(App&, std::string_view, bool) override {}
    void resume_queue(App&, Desktop&) override {}
    void schedule_auto_updates(App&, Desktop&) override {}
};

TEST_F(Dispatch, PauseAnswersTheJobQueuesRefusal) {
    // The link is swapped while the app's parts are being put together, so this has to come before
    // `sign_in`, which acts on the app that `make` has just built.
    make(test::empty_state(),
         [](AppParts& parts) { parts.links.jobs = std::make_shared<RefusingJobs>(); });
    // Offline counts as signed in for pause. Otherwise the answer would be "unauthorized" and the
    // jobs would never be asked.
    sign_in(core::SignInState::offline);
    EXPECT_EQ(only_answer("pause", json_payload(R"({"slug":"gioco"})")),
              rejected_code("running", "il gioco e' in esecuzione"));
}

TEST_F(Dispatch, TakeDeepLinkAnswersTheSlugOnce) {
    // The slug is stored without naming an app, so it lives outside the fixture. The second call
    // must find nothing, which shows that taking the slug also clears it.
    store_pending_deep_link("space-war");
    EXPECT_EQ(only_answer("take_deep_link"), resolved(R"("space-war")"));
    EXPECT_EQ(only_answer("take_deep_link"), resolved("null"));
}

TEST_F(Dispatch, CancelSignInFiresTheCancellationEvenSignedOut) {
    // No sign-in was started and nobody is signed in, yet the command succeeds and the session
    // counts exactly one cancellation.
    EXPECT_EQ(only_answer("cancel_sign_in"), resolved("null"));
    EXPECT_EQ(test().session->sign_in_cancels, 1);
}

TEST_F(Dispatch, ToggleFullscreenActsOnTheCallingWindow) {
    const auto outcome = call("toggle_fullscreen", json_payload("{}"), "main");
    ASSERT_EQ(outcome.answers.size(), 1U);
    EXPECT_EQ(outcome.answers.front(), resolved("true"));
    const auto requests = test().desktop->requests();
    // `back` on an empty vector is undefined behaviour, so the test stops here if nothing was
    // requested. The last request must carry the window name passed to `call` and the same new
    // value as the answer, true.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), (test::FakeDesktop::Request{"fullscreen", "main", true}));
}

TEST_F(Dispatch, ABodyThatThrowsIsStillAnsweredAndLogged) {
    // The capture has to exist before the calls, or their log records would be missed.
    const log::Capture capture;
    // From here on, whoever locks the state meets the failure "lock", which lets ordinary commands
    // throw in the middle of their bodies.
    test::poison(test().app->state);
    // In the lane: the overview meets the poisoned state lock.
    auto outcome = call("overview");
    ASSERT_EQ(outcome.answers.size(), 1U);
    EXPECT_EQ(outcome.answers.front(), rejected_text("lock"));
    // A future meets it too.
    EXPECT_EQ(only_answer("set_settings", json_payload(R"({"patch":{}})")), rejected_text("lock"));

    const auto records = capture.records();
    // Level, target and message are all matched so that other records do not count. One record is
    // expected for each failed body: the overview in the lane and set_settings on the pool.
    const auto interrupted = std::count_if(records.begin(), records.end(), [](const auto& r) {
        return r.level == log::Level::error && r.target == "vestrilo_launcher_lib::dispatch" &&
               r.message == "comando interrotto";
    });
    EXPECT_EQ(interrupted, 2);
    // Both failures log the same message, and the fields expected here are those of the earlier
    // one, the overview.
    EXPECT_EQ(capture.field_of("comando interrotto", "command"), "overview");
    EXPECT_EQ(capture.field_of("comando interrotto", "error"), "lock");
}

TEST_F(Dispatch, AnOverviewThatCannotBeWrittenIsAnsweredWithItsFailure) {
    auto state = test::empty_state();
    // The byte 0xff never occurs in valid UTF-8, but a POSIX path may hold it. The state is
    // therefore legal in memory and fails only when the overview is written as JSON.
    state.settings.library_dir = std::filesystem::path("/home/utente/Giochi\xff");
    make(std::move(state));
    EXPECT_EQ(only_answer("overview"), rejected_text("path contains invalid UTF-8 characters"));
}

TEST_F(Dispatch, AFutureTheRuntimeRefusesIsAnswered) {
    // A closed worker pool refuses every task, as it does while the program shuts down.
    runtime().workers().close();
    // One command of each kind that needs a worker: sign_out runs as a future and overview in the
    // lane. Both ways must cope with a refused task.
    for (const std::string_view command : {"sign_out", "overview"}) {
        SCOPED_TRACE(std::string(command));
        const auto outcome = call(command);
        EXPECT_TRUE(outcome.handled);
        // No worker will ever run the task, so the answer has to be given before invoke_handler
        // returns. The equality below then shows that nothing was added later. The name still
        // counts as handled, because it is a known command.
        ASSERT_EQ(outcome.at_return.size(), 1U) << test::describe(outcome.answers);
        EXPECT_EQ(outcome.answers, outcome.at_return);
        EXPECT_EQ(outcome.at_return.front(),
                  rejected_text("command " + std::string(command) + " could not be started"));
    }
}

// While the state is held elsewhere (a save, a sync), the lane's commands wait for it on their
// worker: the main thread is never held, and once the state is free the calls are answered in
// the order they were made, each after the one before it.
TEST_F(Dispatch, TheLaneAnswersInCallOrderWithoutHoldingTheMainThread) {
    auto& app = make();
    sign_in();
    std::mutex mutex;
    std::condition_variable changed;
    // Both flags are guarded by `mutex`: `holding` tells the test that the state is taken, and
    // `release` tells the holder to give it back.
    bool holding = false, release = false;
    std::thread holder([&] {
        // The wait inside the callback frees `mutex` but not the state, which stays locked until
        // the callback returns.
        app.app->state.with([&](core::State&) {
            std::unique_lock lock(mutex);
            holding = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    });
    {
        std::unique_lock lock(mutex);
        // Without this wait the first calls could reach the state before the holder does, and be
        // answered too early.
        changed.wait(lock, [&] { return holding; });
    }

    // Notes only when and where an answer arrives; resolved or rejected makes no difference. It
    // refers to locals of the test, which therefore waits for all the answers before it ends.
    struct Reply final : shell::Reply {
        Reply(std::vector<int>& order, std::mutex& mutex, std::condition_variable& changed, int n)
            : order(order), mutex(mutex), changed(changed), n(n) {}
        void resolve(std::string) override { note(); }
        void reject(std::string) override { note(); }
        void note() {
            const std::lock_guard lock(mutex);
            EXPECT_NE(std::this_thread::get_id(), main);
            order.push_back(n);
            // Notified with the mutex still held, so the test cannot see the last answer, return
            // and destroy the condition variable while this call is using it.
            changed.notify_all();
        }
        std::vector<int>& order;
        std::mutex& mutex;
        std::condition_variable& changed;
        int n;
        // Set when the reply is constructed, which happens on the test's thread, so `note` can
        // tell that no answer came from there.
        std::thread::id main = std::this_thread::get_id();
    };
    const Dispatcher dispatcher{app.app, app.desktop, runtime()};
    // All six are in-order commands in the table above, and the arguments below match them by
    // index.
    constexpr std::string_view kCalls[] = {"overview",       "dismiss_error", "set_library_prefs",
                                           "mark_news_read", "overview",      "pause"};
    const char* kArguments[] = {
        "{}", R"({"slug":"gioco"})", R"({"prefs":{}})", R"({"slug":"patch-1"})",
        "{}", R"({"slug":"gioco"})"};
    std::vector<int> order;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < std::size(kCalls); ++i) {
            // Numbers the calls from 0 in the order they are made: round 2, index 3 gives 2 * 6 +
            // 3 = 15.
            const int n = round * static_cast<int>(std::size(kCalls)) + static_cast<int>(i);
            shell::IpcCall call{std::string(kCalls[i]), json_payload(kArguments[i]), "main",
                                std::make_shared<Reply>(order, mutex, changed, n)};
            // Must return while the state is still held. `release` is set only after this loop, so
            // a call that waited for the state here would hang the test.
            ASSERT_TRUE(invoke_handler(dispatcher, std::move(call)));
        }
    }
    {
        // The order is checked and `release` is set under one lock, so no answer can slip in
        // between, and the holder cannot miss the change between testing its condition and going
        // to sleep.
        const std::lock_guard lock(mutex);
        EXPECT_TRUE(order.empty()) << "answered while the state was held";
        release = true;
    }
    changed.notify_all();
    // Once the holder has ended, the state is certainly free for the lane.
    holder.join();
    const std::size_t total = kRounds * std::size(kCalls);
    std::unique_lock lock(mutex);
    // Five rounds of six calls make 30 answers. The time limit turns a lost answer into a failure
    // instead of a hang.
    ASSERT_TRUE(
        changed.wait_for(lock, std::chrono::minutes(1), [&] { return order.size() == total; }));
    for (std::size_t n = 0; n < total; ++n)
        EXPECT_EQ(order[n], static_cast<int>(n));
}

}  // namespace
}  // namespace vestrilo::app
