#include "vestrilo/app/auto_updates.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/core/running_games.hpp>
#include <vestrilo/manifest/model.hpp>

#include "app_fixture.hpp"
#include "support/game_process.hpp"
#include "support/sandbox.hpp"
#include "support/signing.hpp"

namespace vestrilo::app {
namespace {

using std::chrono::hours;

// What each game of the table brings along.
struct Game {
    // Has no default, so each row must name its game; it also serves as folder name, product and
    // map key.
    const char* slug;
    const char* latest = "2.0.0";  // the release the last sync found; none for nullptr
    bool installed = true;
    bool staged = false;  // a version waits for its switch ("ready.json")
    bool running = false;
    bool job = false;
    const char* error = nullptr;  // the code of the game's last failure
    bool paused = false;
    // Read by the test alone; make() ignores it.
    bool queued = false;  // what the automatic updates should do with it
};

// Keeps the App and the game processes of a test alive while the test holds references into them.
class AutoUpdates : public test::SandboxTest {
  protected:
    // Builds in two steps. Files, records and queue entries come first, because the state is moved
    // into the App when it is made; releases, jobs, errors and running games exist only in memory
    // and are filled in afterwards. A second call replaces the fixture, so a reference from an
    // earlier call must no longer be used.
    test::TestApp& make(const std::vector<Game>& games, core::Settings settings = {}) {
        auto state = test::empty_state();
        state.settings = std::move(settings);
        for (const auto& g : games) {
            const std::string folder = std::string("lib/") + g.slug;
            if (g.installed) {
                sandbox().mkdir(folder + "/app");
                sandbox().write(folder + "/manifest.json",
                                manifest::write_signed_manifest(
                                    {test::manifest_payload({.product = g.slug}), "k", "s"}));
                // The record says 1.0.0 and the default latest release is 2.0.0, so a row that
                // sets nothing but its slug has an update waiting.
                state.games[g.slug] =
                    core::GameRecord{sandbox().path(folder), "1.0.0", 8, "2026-01-01T00:00:00Z"};
            } else {
                // A game that is not installed is only listed in the library, with no record and
                // no folder.
                state.library.push_back({g.slug, g.slug, std::nullopt});
            }
            if (g.staged) sandbox().write(folder + "/ready.json", "{}");
            // The second value marks the entry as paused.
            if (g.paused) state.queue.push_back({g.slug, true, 0, false});
        }
        fixture_ = test::make_test_app(sandbox(), std::move(state));
        App& app = *fixture_->app;
        for (const auto& g : games) {
            if (g.latest != nullptr) {
                auto manifest = manifest::read_manifest(
                    test::manifest_payload({.product = g.slug, .version = g.latest}));
                EXPECT_TRUE(manifest.has_value());
                app.latest_releases.with([&](core::LatestReleases& releases) {
                    releases[g.slug] = core::ResolvedRelease{*manifest, "d", std::nullopt,
                                                             core::DownloadSource::cdn};
                });
            }
            if (g.job)
                app.jobs.with([&](core::JobsMap& jobs) { jobs[g.slug] = core::JobHandle{}; });
            if (g.error != nullptr) {
                app.job_errors.with([&](core::JobErrors& errors) {
                    errors[g.slug] = {g.error, "non riuscito"};
                });
            }
            if (g.running) {
                // Starts a real process, so that the App is given a live process id to track.
                processes_.push_back(std::make_unique<test::Game>(sandbox().path(".")));
                app.running_games.insert(g.slug, core::ChildProcess(processes_.back()->pid()));
            }
        }
        return *fixture_;
    }

    // The calls expected for these games, in this order: each is enqueued and then at once marked
    // as automatic, before the next game's turn.
    static std::vector<std::string> queued(const std::vector<std::string>& slugs) {
        std::vector<std::string> calls;
        for (const auto& slug : slugs) {
            calls.push_back("enqueue_job " + slug);
            calls.push_back("set_queue_auto " + slug + " true");
        }
        return calls;
    }

  private:
    // Declared before the fixture and so destroyed after it: the App goes first, while the
    // processes it tracks still have their owners.
    std::vector<std::unique_ptr<test::Game>> processes_;
    std::unique_ptr<test::TestApp> fixture_;
};

// A game is queued for a newer release or for a staged version, the latter even when no release is
// known. It is held back while it runs, has a job, is paused, or last failed with rollback,
// no_space, forbidden, verification or email_unverified. The other failures in the table let it be
// tried again. Codes are compared with their case, so "Rollback" holds nothing back.
TEST_F(AutoUpdates, QueuesEveryWaitingUpdateThatNothingHoldsBack) {
    // Installed games are listed by slug, so the table is in the overview's order.
    const std::vector<Game> games = {
        {.slug = "a-aggiornabile", .queued = true},
        {.slug = "b-aggiornato", .latest = "1.0.0"},
        {.slug = "c-senza-versione", .latest = nullptr},
        {.slug = "d-da-scambiare", .latest = nullptr, .staged = true, .queued = true},
        {.slug = "e-in-esecuzione", .running = true},
        {.slug = "f-in-coda", .job = true},
        {.slug = "g-rollback", .error = "rollback"},
        {.slug = "h-spazio", .error = "no_space"},
        {.slug = "i-vietato", .error = "forbidden"},
        {.slug = "j-verifica", .error = "verification"},
        {.slug = "k-email", .error = "email_unverified"},
        {.slug = "l-offline", .error = "offline", .queued = true},
        {.slug = "m-server", .error = "server", .queued = true},
        {.slug = "n-introvabile", .error = "not_found", .queued = true},
        {.slug = "o-in-pausa", .paused = true},
        {.slug = "p-errore-maiuscolo", .error = "Rollback", .queued = true},
    };
    auto& test = make(games);
    schedule_auto_updates(*test.app, *test.desktop);

    std::vector<std::string> want;
    for (const auto& g : games) {
        if (g.queued) want.emplace_back(g.slug);
    }
    // Compares the whole list, so a game queued by mistake fails the test as much as one left out
    // or out of order.
    EXPECT_EQ(test.jobs->queue_calls(), queued(want));
    EXPECT_TRUE(test.desktop->events().empty()) << "nothing is emitted here";
}

// A newer release alone is not enough: the game has one here, but automatic updates never install
// a game for the first time.
TEST_F(AutoUpdates, ALibraryGameThatIsNotInstalledIsNotQueued) {
    auto& test = make({{.slug = "nuovo", .installed = false}});
    schedule_auto_updates(*test.app, *test.desktop);
    EXPECT_TRUE(test.jobs->queue_calls().empty());
}

// A refusal neither skips the mark for that game nor ends the round for the next. The expected
// order is by slug, not the order of the table.
TEST_F(AutoUpdates, ARefusedQueueingStillMarksTheEntry) {
    auto& test = make({{.slug = "gioco-uno"}, {.slug = "gioco-due"}});
    test.jobs->enqueue_refusal = core::CommandError{"unauthorized", "serve un nuovo accesso"};
    schedule_auto_updates(*test.app, *test.desktop);
    EXPECT_EQ(test.jobs->queue_calls(), queued({"gioco-due", "gioco-uno"}));
}

// The window includes its first hour and excludes its last: 2 to 6 allows 2 and 5 but not 6. When
// the start is later than the end it runs over midnight, so 22 to 6 allows 22 and 5. Equal hours
// mean the whole day, and no window means no limit. With auto_update off, the window does not
// matter.
TEST_F(AutoUpdates, RunOnlyWhenTheSettingsAllowThisLocalHour) {
    struct Case {
        bool auto_update;
        std::optional<core::Finestra> window;
        int utc_hour;
        int offset_hours;
        bool queued;
    };
    // Hours beyond a day wrap around: 26 counts as 2, so the window 26 to 4 allows 2 but not 1. In
    // the last row 01:00 UTC is 23:00 of the day before two hours west, outside 0 to 2.
    const Case cases[] = {
        {true, std::nullopt, 3, 0, true},
        {false, std::nullopt, 3, 0, false},
        {false, core::Finestra{2, 6}, 3, 0, false},
        {true, core::Finestra{2, 6}, 1, 0, false},
        {true, core::Finestra{2, 6}, 2, 0, true},
        {true, core::Finestra{2, 6}, 5, 0, true},
        {true, core::Finestra{2, 6}, 6, 0, false},
        {true, core::Finestra{22, 6}, 21, 0, false},
        {true, core::Finestra{22, 6}, 22, 0, true},
        {true, core::Finestra{22, 6}, 5, 0, true},
        {true, core::Finestra{22, 6}, 6, 0, false},
        {true, core::Finestra{23, 1}, 0, 0, true},
        {true, core::Finestra{23, 1}, 1, 0, false},
        {true, core::Finestra{23, 1}, 23, 0, true},
        {true, core::Finestra{10, 10}, 17, 0, true},
        {true, core::Finestra{26, 4}, 2, 0, true},
        {true, core::Finestra{26, 4}, 1, 0, false},
        // The local hour counts: 23:00 UTC is 01:00 two hours east.
        {true, core::Finestra{0, 2}, 23, 2, true},
        {true, core::Finestra{0, 2}, 1, -2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "auto " << c.auto_update << " hour " << c.utc_hour
                                        << " offset " << c.offset_hours);
        core::Settings settings;
        settings.auto_update = c.auto_update;
        settings.update_window = c.window;
        // A new App for each row, so the recorded calls are those of this row alone.
        auto& test = make({{.slug = "gioco-uno"}}, settings);
        // Midnight UTC of a fixed day plus the row's hour, which keeps the result independent of
        // the real time.
        test.clock->set_wall(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} +
                             hours{c.utc_hour});
        test.clock->set_utc_offset(hours{c.offset_hours});
        schedule_auto_updates(*test.app, *test.desktop);
        // Outside the window not even the automatic mark is set: the list of calls must be empty.
        EXPECT_EQ(test.jobs->queue_calls(),
                  c.queued ? queued({"gioco-uno"}) : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace vestrilo::app
