// The sign-in and sign-out commands over a sandboxed App, through the dispatcher as the page calls
// it. The session, the job queue, the telemetry queue and the progress delivery are the recording
// stand-ins of app_fixture.hpp; each step notes what the steps before it had done, so the
// order is read from what every step saw, not from timing.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vestrilo/app/build_overview.hpp>
#include <vestrilo/app/commands.hpp>
#include <vestrilo/core/overview.hpp>
#include <vestrilo/core/state_file.hpp>

#include "dispatch_harness.hpp"

namespace vestrilo::app {
namespace {

using core::SignInState;

class SignOutCommand : public test::CommandTest {};

TEST_F(SignOutCommand, DeliversWhatIsOwedThenEndsTheSessionThenResetsTheAccount) {
    struct Case {
        const char* name;
        SignInState before;
        bool with_account;
    };
    const Case cases[] = {
        {"signed in", SignInState::online, true},
        {"signed in, offline", SignInState::offline, true},
        {"already signed out", SignInState::signed_out, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = test::empty_state();
        if (c.with_account) {
            state.account = core::Account{"Ada", "ada@example.com", "sub-1"};
            state.library = {core::LibraryEntry{"gioco", "Gioco", std::nullopt}};
            state.library_owner = "sub-1";
        }
        auto& test = make(state);
        test.app->sign_in.with([&](core::SignIn& s) { s.state = c.before; });
        test.app->jobs.with([](core::JobsMap& jobs) { jobs.try_emplace("gioco"); });

        std::mutex mutex;
        std::vector<std::string> steps;
        const auto note = [&](std::string step) {
            const std::lock_guard lock(mutex);
            steps.push_back(std::move(step));
        };
        // What each step finds of the others: telemetry flushes so far, sign-outs so far, and
        // whether the account is still in place.
        const auto seen = [&](App& app) {
            const auto flushes = test.telemetry->calls().size();
            const bool account =
                app.state.with([](const core::State& s) { return s.account; }).has_value();
            return " flushes=" + std::to_string(flushes) +
                   " sign_outs=" + std::to_string(test.session->sign_outs) +
                   " account=" + (account ? "yes" : "no");
        };
        test.progress->on_upload = [&](App& app) {
            note("progress" + seen(app));
        };
        test.session->on_sign_out = [&] {
            note("session" + seen(*test.app));
        };

        const auto answer = only_answer("sign_out");

        const std::string account = c.with_account ? "yes" : "no";
        EXPECT_EQ(steps, (std::vector<std::string>{
                             "progress flushes=0 sign_outs=0 account=" + account,
                             "session flushes=1 sign_outs=1 account=" + account,
                         }));
        EXPECT_EQ(test.telemetry->calls(), std::vector<std::string>{"flush_telemetry"});
        EXPECT_EQ(test.progress->uploads(), 1);
        EXPECT_EQ(test.session->sign_outs, 1);

        // Reset, not as expired: nothing of the account is kept for display.
        const auto sign_in = test.app->sign_in.with([](const core::SignIn& s) { return s; });
        EXPECT_EQ(sign_in,
                  (core::SignIn{SignInState::signed_out, std::nullopt, std::nullopt, false}));
        EXPECT_EQ(test.jobs->calls(),
                  (std::vector<test::RecordingJobs::Call>{{"gioco", false, false}}));
        const auto saved = core::load_state(test.app->paths.state_file);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->account, std::nullopt);
        EXPECT_TRUE(saved->library.empty());

        // The reset emitted the overview, and the answer is the overview as it is now.
        const auto overview = *core::serialize_overview(build_overview(*test.app));
        const auto events = test.desktop->events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().name, "overview");
        EXPECT_EQ(test::without_order(events.back().payload), overview);
        EXPECT_TRUE(answer.resolved);
        EXPECT_EQ(test::without_order(answer.json), overview);
    }
}

// The flow is handed the page's texts in the page's language and the launcher's own opener,
// with game mode's rule; after it the main window is focused only when there is one.
class SignInCommand : public test::CommandTest {};

TEST_F(SignInCommand, HandsTheFlowThePagesTextsAndTheLaunchersOpener) {
    struct Case {
        const char* name;
        bool game_mode;
        std::vector<std::string> windows;
        std::vector<test::FakeDesktop::Request> requests;
    };
    const std::string address = "https://account.example/auth?client_id=1";
    const std::vector<Case> cases = {
        {"a desktop with its window",
         false,
         {"main"},
         {{"open", address, false}, {"focus", "main", false}}},
        {"game mode",
         true,
         {"main"},
         {{"open", "steam://openurl/" + address, false}, {"focus", "main", false}}},
        {"no window to focus", false, {}, {{"open", address, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = test::empty_state();
        state.settings.lang = "fr";
        auto& test = make(state, {}, core::Sessione{.steam_deck = false, .game_mode = c.game_mode});
        test.desktop->windows = c.windows;
        std::optional<std::pair<std::string, core::SignInPageTexts>> handed;
        test.session->on_sign_in =
            [&](std::string_view language, const core::SignInPageTexts& texts,
                core::BrowserOpener& opener) -> core::Result<core::AccountClaims> {
            handed.emplace(std::string(language), texts);
            if (auto opened = opener.open_external(address); !opened)
                return tl::unexpected(core::Error::config(opened.error()));
            return core::AccountClaims{"sub-9", "eve@example.com", "Eve"};
        };
        const auto answer = only_answer(
            "sign_in",
            test::json_payload(
                R"({"texts":{"title_ok":"a","body_ok":"b","title_error":"c","body_error":"d"}})"));
        ASSERT_TRUE(answer.resolved) << answer.json;
        ASSERT_TRUE(handed.has_value());
        EXPECT_EQ(handed->first, "fr");
        EXPECT_EQ(handed->second.lang, "fr");
        EXPECT_EQ(handed->second.title_ok, "a");
        EXPECT_EQ(handed->second.body_ok, "b");
        EXPECT_EQ(handed->second.title_error, "c");
        EXPECT_EQ(handed->second.body_error, "d");
        EXPECT_EQ(test.desktop->requests(), c.requests);
        EXPECT_EQ(test.app->state.with([](const core::State& s) { return s.account; }),
                  (core::Account{"Eve", "eve@example.com", "sub-9"}));
    }
}

}  // namespace
}  // namespace vestrilo::app
