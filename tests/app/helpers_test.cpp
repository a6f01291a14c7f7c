#include "vestrilo/app/helpers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/core/state_file.hpp>

#include "app_fixture.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
namespace log = base::log;
using core::SignInState;

class Helpers : public test::SandboxTest {
  protected:
    test::TestApp& make(core::State state = test::empty_state()) {
        fixture_ = test::make_test_app(sandbox(), std::move(state));
        return *fixture_;
    }

  private:
    std::unique_ptr<test::TestApp> fixture_;
};

core::LibraryEntry entry(std::string slug, std::string title) {
    return core::LibraryEntry{std::move(slug), std::move(title), std::nullopt};
}

TEST_F(Helpers, RequireSignedInLetsOnlyASignedInAccountThrough) {
    struct Case {
        SignInState state;
        bool allowed;
    };
    const Case cases[] = {{SignInState::checking, false},
                          {SignInState::signed_out, false},
                          {SignInState::online, true},
                          {SignInState::offline, true}};
    auto& test = make();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(core::sign_in_state_text(c.state)));
        test.app->sign_in.with([&](core::SignIn& s) { s.state = c.state; });
        const auto result = require_signed_in(*test.app);
        ASSERT_EQ(result.has_value(), c.allowed);
        if (!c.allowed) {
            EXPECT_EQ(result.error(),
                      (core::CommandError{"unauthorized", "serve un nuovo accesso"}));
        }
    }
}

TEST_F(Helpers, LanguageAndTitleFallBackToTheirDefaults) {
    auto state = test::empty_state();
    state.library = {entry("gioco-uno", "Gioco Uno"), entry("gioco-uno", "Doppione")};
    auto& test = make(state);
    EXPECT_EQ(ui_language(*test.app), "en");
    test.app->state.with([](core::State& s) { s.settings.lang = "pt"; });
    EXPECT_EQ(ui_language(*test.app), "pt");  // stored as it is, not checked
    EXPECT_EQ(game_title(*test.app, "gioco-uno"), "Gioco Uno");
    EXPECT_EQ(game_title(*test.app, "altro-gioco"), "altro-gioco");
}

TEST_F(Helpers, GameDirIsTheRecordedFolderOrALibraryFolderForAValidSlug) {
    struct Case {
        const char* name;
        std::string slug;
        std::optional<fs::path> library_dir;
        std::optional<fs::path> folder;  // none: refused
    };
    auto& test = make();
    const fs::path games = test.app->paths.games_dir;
    const std::string long_slug(64, 'a');
    const Case cases[] = {
        {"installed, outside the library folder", "Installato_X", std::nullopt,
         fs::path("/altrove/giochi/x")},
        {"default library folder", "gioco-uno", std::nullopt, games / "gioco-uno"},
        {"chosen library folder", "gioco-uno", fs::path("/media/giochi"),
         fs::path("/media/giochi/gioco-uno")},
        {"two bytes are enough", "g1", std::nullopt, games / "g1"},
        {"63 bytes are enough", std::string(63, 'a'), std::nullopt, games / std::string(63, 'a')},
        {"one byte", "g", std::nullopt, std::nullopt},
        {"64 bytes", long_slug, std::nullopt, std::nullopt},
        {"a capital letter", "Gioco", std::nullopt, std::nullopt},
        {"a trailing dash", "gioco-", std::nullopt, std::nullopt},
        {"a climb out", "..", std::nullopt, std::nullopt},
    };
    test.app->state.with([](core::State& s) {
        s.games["Installato_X"] = core::GameRecord{"/altrove/giochi/x", "1.0.0", 1, "t"};
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test.app->state.with([&](core::State& s) { s.settings.library_dir = c.library_dir; });
        const auto folder = game_dir(*test.app, c.slug);
        if (c.folder) {
            ASSERT_TRUE(folder.has_value()) << core::error_text(folder.error());
            EXPECT_EQ(*folder, *c.folder);
        } else {
            ASSERT_FALSE(folder.has_value());
            EXPECT_EQ(core::error_code(folder.error()), "verification");
            EXPECT_EQ(core::error_text(folder.error()),
                      "verifica non riuscita: nome di prodotto non valido: " + c.slug);
        }
    }
    EXPECT_FALSE(fs::exists(games));  // nothing is created
}

TEST_F(Helpers, EnsureOwnedNeedsTheLibraryAndAMatchingOwner) {
    struct Case {
        const char* name;
        std::optional<std::string> subject;  // of State.account; none: no account at all
        bool account = true;
        std::optional<std::string> owner;
        const char* slug;
        bool owned;
    };
    const Case cases[] = {
        {"same owner", "sub-1", true, "sub-1", "gioco-uno", true},
        {"another owner", "sub-1", true, "sub-2", "gioco-uno", false},
        {"no subject on the account", std::nullopt, true, "sub-2", "gioco-uno", true},
        {"no account", std::nullopt, false, "sub-2", "gioco-uno", true},
        {"no owner recorded", "sub-1", true, std::nullopt, "gioco-uno", true},
        {"not in the library", "sub-1", true, "sub-1", "gioco-due", false},
    };
    auto state = test::empty_state();
    state.library = {entry("gioco-uno", "Gioco Uno")};
    auto& test = make(state);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test.app->state.with([&](core::State& s) {
            s.account = c.account
                            ? std::optional(core::Account{std::nullopt, std::nullopt, c.subject})
                            : std::nullopt;
            s.library_owner = c.owner;
        });
        const auto result = ensure_owned(*test.app, c.slug);
        ASSERT_EQ(result.has_value(), c.owned);
        if (!c.owned) {
            EXPECT_EQ(
                result.error(),
                (core::CommandError{"not_owned", std::string(c.slug) +
                                                     " non e' nella libreria di questo account"}));
        }
    }
}

TEST_F(Helpers, AccountSubjectReadsTheCachedAccount) {
    auto& test = make();
    EXPECT_EQ(account_subject(*test.app), std::nullopt);
    test.app->state.with([](core::State& s) {
        s.account = core::Account{"Ada", std::nullopt, std::nullopt};
    });
    EXPECT_EQ(account_subject(*test.app), std::nullopt);
    test.app->state.with([](core::State& s) { s.account->subject = "sub-1"; });
    EXPECT_EQ(account_subject(*test.app), "sub-1");
}

TEST_F(Helpers, SetSignInStoresTheClaimsSavesAndShowsTheAccount) {
    auto& test = make();
    set_sign_in(*test.app, SignInState::offline, std::nullopt);
    EXPECT_EQ(test.app->sign_in.with([](const core::SignIn& s) { return s; }),
              (core::SignIn{SignInState::offline, std::nullopt, std::nullopt, false}));

    test.app->sign_in.with([](core::SignIn& s) { s.expired = true; });
    set_sign_in(*test.app, SignInState::online,
                core::AccountClaims{"sub-1", "ada@example.com", "Ada"});
    EXPECT_EQ(test.app->sign_in.with([](const core::SignIn& s) { return s; }),
              (core::SignIn{SignInState::online, "ada@example.com", "Ada", false}));
    const auto saved = core::load_state(test.app->paths.state_file);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->account, (core::Account{"Ada", "ada@example.com", "sub-1"}));

    // Without claims the cached account keeps showing.
    set_sign_in(*test.app, SignInState::offline, std::nullopt);
    EXPECT_EQ(test.app->sign_in.with([](const core::SignIn& s) { return s; }),
              (core::SignIn{SignInState::offline, "ada@example.com", "Ada", false}));
}

TEST_F(Helpers, ResetAccountDataPausesEveryJobClearsTheAccountAndShowsWhoseSessionEnded) {
    for (const bool expired : {true, false}) {
        SCOPED_TRACE(expired ? "expired" : "signed out");
        auto state = test::empty_state();
        state.account = core::Account{"Ada", "ada@example.com", "sub-1"};
        state.library = {entry("gioco-uno", "Gioco Uno")};
        state.library_owner = "sub-1";
        state.settings.telemetry_synced = true;
        state.queue = {core::QueueEntry{"gioco-uno", false, 0, false}};
        auto& test = make(state);
        test.app->sign_in.with([](core::SignIn& s) {
            s = {SignInState::online, "ada@example.com", "Ada", false};
        });
        test.app->jobs.with([](core::JobsMap& jobs) {
            jobs.try_emplace("gioco-uno");
            jobs.try_emplace("gioco-due");
        });

        reset_account_data(*test.app, test.sink, expired);

        const auto sign_in = test.app->sign_in.with([](const core::SignIn& s) { return s; });
        const auto shown = expired ? std::optional<std::string>("Ada") : std::nullopt;
        const auto mail = expired ? std::optional<std::string>("ada@example.com") : std::nullopt;
        EXPECT_EQ(sign_in, (core::SignIn{SignInState::signed_out, mail, shown, expired}));

        auto calls = test.jobs->calls();
        std::sort(calls.begin(), calls.end(),
                  [](const auto& a, const auto& b) { return a.slug < b.slug; });
        EXPECT_EQ(calls, (std::vector<test::RecordingJobs::Call>{{"gioco-due", false, false},
                                                                 {"gioco-uno", false, false}}));

        const auto saved = core::load_state(test.app->paths.state_file);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->account, std::nullopt);
        EXPECT_TRUE(saved->library.empty());
        EXPECT_EQ(saved->library_owner, std::nullopt);
        EXPECT_FALSE(saved->settings.telemetry_synced);
        EXPECT_EQ(saved->queue.size(), 1U);  // the job queue, not the reset, pauses entries

        const auto events = test.sink.events();
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0].name, "overview");
        EXPECT_NE(events[0].payload.find(std::string(R"("sign_in":{"state":"signed_out",)") +
                                         (expired ? R"("email":"ada@example.com","name":"Ada")"
                                                  : R"("email":null,"name":null)") +
                                         R"(,"expired":)" + (expired ? "true" : "false") + "}"),
                  std::string::npos)
            << events[0].payload;
    }
}

TEST_F(Helpers, AFailedSaveIsLoggedOncePerSaveAndTheCallersGoOn) {
    auto& test = make();
    // A file where the launcher folder should be: the folder cannot be created, whoever runs
    // the test (root included).
    const fs::path launcher = test.app->paths.state_file.parent_path();
    fs::create_directories(launcher.parent_path());
    sandbox().write(fs::relative(launcher, sandbox().root()).string(), "no folder here");

    log::Capture capture;
    set_sign_in(*test.app, SignInState::online, core::AccountClaims{"sub-1", std::nullopt, "Ada"});
    update_state(*test.app, [](core::State& s) { s.settings.lang = "it"; });

    EXPECT_EQ(test.app->sign_in.with([](const core::SignIn& s) { return s.state; }),
              SignInState::online);
    EXPECT_EQ(ui_language(*test.app), "it");  // the state in memory kept the change
    std::vector<log::Record> failures;
    for (const auto& record : capture.records()) {
        if (record.message == "stato non salvato") failures.push_back(record);
    }
    ASSERT_EQ(failures.size(), 2U);  // one per save, nothing else
    EXPECT_EQ(failures[0].level, log::Level::error);
    EXPECT_EQ(failures[0].target, "vestrilo_launcher_lib");
    ASSERT_EQ(failures[0].fields.size(), 1U);
    EXPECT_EQ(failures[0].fields[0].first, "error");
    EXPECT_NE(failures[0].fields[0].second.find("cartella "), std::string::npos);

    // Once the folder can be made, the next save writes everything the memory holds.
    sandbox().remove(fs::relative(launcher, sandbox().root()).string());
    persist_state(*test.app);
    const auto saved = core::load_state(test.app->paths.state_file);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->settings.lang, "it");
    EXPECT_EQ(saved->account, (core::Account{"Ada", std::nullopt, "sub-1"}));
}

TEST_F(Helpers, SavingWhileHoldingTheStateLockFailsInsteadOfDeadlocking) {
    auto& test = make();
    const auto held = test.app->state.lock();
    EXPECT_THROW(persist_state(*test.app), LockFailure);
    EXPECT_FALSE(test.app->state.poisoned());
}

TEST_F(Helpers, AutomaticUpdatesFollowTheSettingsAndTheClocksLocalHour) {
    auto& test = make();
    test.app->state.with([](core::State& s) { s.settings.update_window = core::Finestra{22, 6}; });
    test.clock->set_wall(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} +
                         std::chrono::hours{21});
    test.clock->set_utc_offset(std::chrono::hours{2});  // 23:00 local
    EXPECT_TRUE(auto_update_allowed_now(*test.app));
    test.clock->set_utc_offset(std::chrono::hours{0});  // 21:00 local
    EXPECT_FALSE(auto_update_allowed_now(*test.app));
    test.app->state.with([](core::State& s) { s.settings.update_window.reset(); });
    EXPECT_TRUE(auto_update_allowed_now(*test.app));
    test.app->state.with([](core::State& s) { s.settings.auto_update = false; });
    EXPECT_FALSE(auto_update_allowed_now(*test.app));
}

}  // namespace
}  // namespace vestrilo::app
