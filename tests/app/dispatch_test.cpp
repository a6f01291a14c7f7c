// The dispatcher as the shell meets it: which names it takes, where each command runs, that
// every call is answered exactly once whatever happens in the body, and the commands whose
// bodies live with it.
#include "vestrilo/app/dispatch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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

struct Listed {
    std::string_view name;
    bool inline_on_main;
};

// The page's 39 commands and where each runs.
constexpr Listed kCommands[] = {
    {"overview", true},
    {"set_settings", false},
    {"set_telemetry", false},
    {"report_hardware", false},
    {"choose_library_dir", false},
    {"set_library_prefs", true},
    {"open_link", true},
    {"open_game_folder", true},
    {"steam_keyboard", true},
    {"toggle_fullscreen", true},
    {"take_deep_link", true},
    {"catalog", false},
    {"store_home", false},
    {"store_categories", false},
    {"store_catalog", false},
    {"store_suggest", false},
    {"store_product", false},
    {"store_news_list", false},
    {"store_news", false},
    {"mark_news_read", true},
    {"open_product_link", false},
    {"game_achievements", false},
    {"sign_in", false},
    {"cancel_sign_in", true},
    {"sign_out", false},
    {"refresh", false},
    {"get_game", false},
    {"install", true},
    {"pause", true},
    {"resume", true},
    {"cancel", true},
    {"uninstall", false},
    {"dismiss_error", true},
    {"play", false},
    {"saves_status", false},
    {"saves_resolve", false},
    {"saves_delete", false},
    {"amici", false},
    {"update_launcher", false},
};

using Dispatch = test::CommandTest;

TEST_F(Dispatch, EveryCommandIsAnsweredOnceWhereItRuns) {
    ASSERT_EQ(std::size(kCommands), 39U);
    const auto main_thread = std::this_thread::get_id();
    // Signed out and with empty arguments, no command reaches the network.
    for (const auto& command : kCommands) {
        SCOPED_TRACE(std::string(command.name));
        const auto outcome = call(command.name);
        EXPECT_TRUE(outcome.handled);
        ASSERT_EQ(outcome.answers.size(), 1U) << test::describe(outcome.answers);
        if (command.inline_on_main) {
            EXPECT_EQ(outcome.at_return.size(), 1U) << "answered after invoke_handler returned";
            EXPECT_EQ(outcome.answers.front().thread, main_thread);
        } else {
            EXPECT_NE(outcome.answers.front().thread, main_thread);
        }
    }
}

TEST_F(Dispatch, OtherNamesAreLeftToTheShell) {
    for (const std::string_view name : {"", "Overview", "overview ", " overview", "overview\n",
                                        "plugin:event|listen", "get_games", "sign-in"}) {
        SCOPED_TRACE(std::string(name));
        const auto outcome = call(name);
        EXPECT_FALSE(outcome.handled);
        EXPECT_TRUE(outcome.answers.empty()) << test::describe(outcome.answers);
    }
}

TEST_F(Dispatch, ManyFuturesAtOnceAreEachAnsweredOnce) {
    constexpr int kCalls = 40;
    std::vector<std::shared_ptr<test::AnswerLog>> logs;
    const Dispatcher dispatcher{test().app, test().desktop, runtime()};
    for (int i = 0; i < kCalls; ++i) {
        auto log = std::make_shared<test::AnswerLog>();
        logs.push_back(log);
        const char* command = i % 2 == 0 ? "update_launcher" : "report_hardware";
        shell::IpcCall ipc{command, json_payload(i % 2 == 0 ? "{}" : R"({"info":{}})"), "main",
                           std::make_shared<test::RecordingReply>(log)};
        ASSERT_TRUE(invoke_handler(dispatcher, std::move(ipc)));
    }
    for (const auto& log : logs) {
        ASSERT_TRUE(log->wait_released());
        EXPECT_EQ(log->answers().size(), 1U) << test::describe(log->answers());
    }
}

TEST_F(Dispatch, OverviewAnswersTheCompactOverview) {
    const auto answer = only_answer("overview");
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.json, *core::serialize_overview(build_overview(*test().app)));
}

TEST_F(Dispatch, PauseAndCancelNeedAnAccountAndThenStopTheJob) {
    EXPECT_EQ(only_answer("pause", json_payload(R"({"slug":"gioco"})")), kUnauthorized);
    EXPECT_EQ(only_answer("cancel", json_payload(R"({"slug":"gioco"})")), kUnauthorized);
    EXPECT_TRUE(test().jobs->calls().empty());

    sign_in();
    EXPECT_EQ(only_answer("pause", json_payload(R"({"slug":"gioco"})")), resolved("null"));
    EXPECT_EQ(only_answer("cancel", json_payload(R"({"slug":"altro"})")), resolved("null"));
    const std::vector<test::RecordingJobs::Call> expected = {{"gioco", false, false},
                                                             {"altro", true, false}};
    EXPECT_EQ(test().jobs->calls(), expected);
}

// The job queue's own refusal reaches the page as it is.
class RefusingJobs final : public JobControl {
  public:
    tl::expected<void, core::CommandError> stop_job(App&, EventSink&, std::string_view,
                                                    bool) override {
        return tl::unexpected(core::CommandError{"running", "il gioco e' in esecuzione"});
    }
    void resume_queue(App&, Desktop&) override {}
    void schedule_auto_updates(App&, Desktop&) override {}
};

TEST_F(Dispatch, PauseAnswersTheJobQueuesRefusal) {
    make(test::empty_state(),
         [](AppParts& parts) { parts.links.jobs = std::make_shared<RefusingJobs>(); });
    sign_in(core::SignInState::offline);
    EXPECT_EQ(only_answer("pause", json_payload(R"({"slug":"gioco"})")),
              rejected_code("running", "il gioco e' in esecuzione"));
}

TEST_F(Dispatch, TakeDeepLinkAnswersTheSlugOnce) {
    store_pending_deep_link("space-war");
    EXPECT_EQ(only_answer("take_deep_link"), resolved(R"("space-war")"));
    EXPECT_EQ(only_answer("take_deep_link"), resolved("null"));
}

TEST_F(Dispatch, CancelSignInFiresTheCancellationEvenSignedOut) {
    EXPECT_EQ(only_answer("cancel_sign_in"), resolved("null"));
    EXPECT_EQ(test().session->sign_in_cancels, 1);
}

TEST_F(Dispatch, ToggleFullscreenActsOnTheCallingWindow) {
    const auto outcome = call("toggle_fullscreen", json_payload("{}"), "main");
    ASSERT_EQ(outcome.answers.size(), 1U);
    EXPECT_EQ(outcome.answers.front(), resolved("true"));
    const auto requests = test().desktop->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), (test::FakeDesktop::Request{"fullscreen", "main", true}));
}

TEST_F(Dispatch, ABodyThatThrowsIsStillAnsweredAndLogged) {
    const log::Capture capture;
    test::poison(test().app->state);
    // Inline: the overview meets the poisoned state lock.
    auto outcome = call("overview");
    ASSERT_EQ(outcome.at_return.size(), 1U);
    EXPECT_EQ(outcome.answers.size(), 1U);
    EXPECT_EQ(outcome.answers.front(), rejected_text("lock"));
    // A future meets it too.
    EXPECT_EQ(only_answer("set_settings", json_payload(R"({"patch":{}})")), rejected_text("lock"));

    const auto records = capture.records();
    const auto interrupted = std::count_if(records.begin(), records.end(), [](const auto& r) {
        return r.level == log::Level::Error && r.target == "vestrilo_launcher_lib::dispatch" &&
               r.message == "comando interrotto";
    });
    EXPECT_EQ(interrupted, 2);
    EXPECT_EQ(capture.field_of("comando interrotto", "command"), "overview");
    EXPECT_EQ(capture.field_of("comando interrotto", "error"), "lock");
}

TEST_F(Dispatch, AnOverviewThatCannotBeWrittenIsAnsweredWithItsFailure) {
    auto state = test::empty_state();
    state.settings.library_dir = std::filesystem::path("/home/utente/Giochi\xff");
    make(std::move(state));
    EXPECT_EQ(only_answer("overview"), rejected_text("path contains invalid UTF-8 characters"));
}

TEST_F(Dispatch, AFutureTheRuntimeRefusesIsAnswered) {
    // A closed worker pool refuses every task, as it does while the program shuts down.
    runtime().workers().close();
    const auto outcome = call("sign_out");
    EXPECT_TRUE(outcome.handled);
    ASSERT_EQ(outcome.at_return.size(), 1U) << test::describe(outcome.answers);
    EXPECT_EQ(outcome.answers, outcome.at_return);
    EXPECT_EQ(outcome.at_return.front(), rejected_text("command sign_out could not be started"));
}

}  // namespace
}  // namespace vestrilo::app
