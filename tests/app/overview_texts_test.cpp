// The game texts kept between overviews: every input that shapes a game's part of the overview
// shows in the next overview, which is byte for byte the text written afresh, while the games
// that did not change are not written again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <vestrilo/app/build_overview.hpp>
#include <vestrilo/core/atomic_file.hpp>
#include <vestrilo/core/overview.hpp>
#include <vestrilo/core/running_games.hpp>

#include "app_fixture.hpp"
#include "support/game_process.hpp"
#include "support/sandbox.hpp"
#include "support/signing.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;

std::string envelope(const std::string& product, const std::string& version) {
    return manifest::write_signed_manifest(
        {test::manifest_payload({.product = product, .version = version}), "k", "s"});
}

core::ResolvedRelease release(const std::string& product, const std::string& version, char digest,
                              core::DownloadSource source) {
    return core::ResolvedRelease{
        manifest::read_manifest(test::manifest_payload({.product = product, .version = version}))
            .value(),
        std::string(64, digest), std::nullopt, source};
}

core::ProductInfo card(const std::string& slug, const std::string& tagline) {
    core::ProductInfo info;
    info.slug = slug;
    info.title = "Titolo di " + slug;
    info.tagline = tagline;
    info.description_md = std::string(300, 'x');
    return info;
}

// Three library games, "gioco-a" installed, and one installed game outside the library; the
// case under test changes "gioco-a" unless it says otherwise.
class OverviewTexts : public test::SandboxTest {
  protected:
    void SetUp() override {
        sandbox().mkdir("lib/gioco-a/app");
        sandbox().write("lib/gioco-a/manifest.json", envelope("gioco-a", "1.0.0"));
        sandbox().mkdir("altrove/extra-gioco/app");
        sandbox().write("altrove/extra-gioco/manifest.json", envelope("extra-gioco", "3.0.0"));

        core::State state = test::empty_state();
        state.settings.library_dir = sandbox().path("lib");
        for (const char* slug : {"gioco-a", "gioco-b", "gioco-c"}) {
            state.library.push_back(
                core::LibraryEntry{slug, std::string("Gioco ") + slug, card(slug, "Un'avventura")});
        }
        state.games["gioco-a"] =
            core::GameRecord{sandbox().path("lib/gioco-a"), "1.0.0", 8, "2026-01-05T10:00:00Z"};
        state.games["extra-gioco"] = core::GameRecord{sandbox().path("altrove/extra-gioco"),
                                                      "3.0.0", 8, "2026-01-06T10:00:00Z"};
        state.queue = {core::QueueEntry{"gioco-b", false, 0, false}};
        state.playtime["gioco-a"] = core::Playtime{3600, 4, "2026-01-09T21:00:00Z"};
        fixture_ = test::make_test_app(sandbox(), std::move(state));
        app().latest_releases.with([](core::LatestReleases& releases) {
            releases["gioco-c"] = release("gioco-c", "2.0.0", 'c', core::DownloadSource::api);
        });
    }

    App& app() { return *fixture_->app; }

    void change_state(const std::function<void(core::State&)>& change) { app().state.with(change); }

    std::vector<std::unique_ptr<test::Game>> games_;

  private:
    std::unique_ptr<test::TestApp> fixture_;
};

TEST_F(OverviewTexts, EveryInputOfAGameShowsInTheNextOverviewAsAFreshTextWouldShowIt) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::uint64_t rewritten;  // game texts written again; the others are copied
    };
    const Case cases[] = {
        {"the library title",
         [&] {
             change_state([](core::State& s) { s.library[0].title = "Gioco A, edizione nuova"; });
         },
         1},
        {"the product card replaced",
         [&] {
             change_state([](core::State& s) {
                 s.library[0].info = card("gioco-a", "Un'avventura \"vera\"");
             });
         },
         1},
        {"the product card replaced by an equal one",
         [&] {
             change_state(
                 [](core::State& s) { s.library[0].info = core::ProductInfo(*s.library[0].info); });
         },
         0},
        {"the product card gone",
         [&] { change_state([](core::State& s) { s.library[0].info = std::nullopt; }); }, 1},
        {"out of the library",
         [&] { change_state([](core::State& s) { s.library.erase(s.library.begin()); }); }, 1},
        {"back in the library",
         [&] {
             change_state([](core::State& s) {
                 s.library.insert(
                     s.library.begin(),
                     core::LibraryEntry{"gioco-a", "Gioco A", card("gioco-a", "Di nuovo")});
             });
         },
         1},
        {"the recorded version",
         [&] { change_state([](core::State& s) { s.games["gioco-a"].version = "1.0.1"; }); }, 1},
        {"the recorded size",
         [&] { change_state([](core::State& s) { s.games["gioco-a"].size = 9; }); }, 1},
        {"the installed manifest replaced on disk",
         [&] {
             ASSERT_TRUE(core::write_atomic(sandbox().path("lib/gioco-a/manifest.json"),
                                            envelope("gioco-a", "1.0.2")));
         },
         1},
        {"a staged version ready to switch",
         [&] { sandbox().write("lib/gioco-a/ready.json", "{}"); }, 1},
        {"no staged version any more",
         [&] { fs::remove(sandbox().path("lib/gioco-a/ready.json")); }, 1},
        {"a newer release known",
         [&] {
             app().latest_releases.with([](core::LatestReleases& r) {
                 r["gioco-a"] = release("gioco-a", "1.1.0", 'a', core::DownloadSource::api);
             });
         },
         1},
        {"the release found on the content network",
         [&] {
             app().latest_releases.with(
                 [](core::LatestReleases& r) { r["gioco-a"].source = core::DownloadSource::cdn; });
         },
         1},
        {"another release of a game not installed",
         [&] {
             app().latest_releases.with([](core::LatestReleases& r) {
                 r["gioco-c"] = release("gioco-c", "2.1.0", 'd', core::DownloadSource::api);
             });
         },
         1},
        {"a job queued",
         [&] {
             app().jobs.with([](core::JobsMap& jobs) {
                 jobs["gioco-a"].progress = {0, 0, core::JobPhase::queued};
             });
         },
         1},
        {"the job's progress",
         [&] {
             app().jobs.with([](core::JobsMap& jobs) {
                 jobs["gioco-a"].progress = {512, 2048, core::JobPhase::downloading};
             });
         },
         1},
        {"the job ended",
         [&] { app().jobs.with([](core::JobsMap& jobs) { jobs.erase("gioco-a"); }); }, 1},
        {"queued behind another game",
         [&] {
             change_state([](core::State& s) {
                 s.queue.push_back(core::QueueEntry{"gioco-a", false, 0, false});
             });
         },
         1},
        {"moved up the queue",
         [&] { change_state([](core::State& s) { s.queue.erase(s.queue.begin()); }); }, 2},
        {"the queue entry paused",
         [&] {
             change_state([](core::State& s) {
                 s.queue[0].paused = true;
                 s.queue[0].total = 1000;
             });
         },
         1},
        {"more of the paused download on disk",
         [&] {
             sandbox().write("lib/gioco-a/.cache/" + std::string(64, 'e') + ".part",
                             std::string(40, 'x'));
         },
         1},
        {"the paused download's total",
         [&] { change_state([](core::State& s) { s.queue[0].total = 30; }); }, 1},
        {"a failed job",
         [&] {
             app().job_errors.with([](core::JobErrors& errors) {
                 errors["gioco-a"] = core::CommandError{"offline", "senza rete"};
             });
         },
         1},
        {"another failure text",
         [&] {
             app().job_errors.with([](core::JobErrors& errors) {
                 errors["gioco-a"].message = "connessione non riuscita: \xC3\x28";
             });
         },
         1},
        {"the failure dismissed",
         [&] { app().job_errors.with([](core::JobErrors& errors) { errors.clear(); }); }, 1},
        {"the game started",
         [&] {
             games_.push_back(std::make_unique<test::Game>(sandbox().path(".")));
             app().running_games.insert("gioco-a", core::ChildProcess(games_.back()->pid()));
         },
         1},
        {"the game ended", [&] { games_.back()->end(); }, 1},
        {"more play time",
         [&] { change_state([](core::State& s) { s.playtime["gioco-a"].seconds += 60; }); }, 1},
        {"another last session",
         [&] {
             change_state([](core::State& s) {
                 s.playtime["gioco-a"].last_played = "2026-01-10T08:00:00Z";
             });
         },
         1},
        {"a cloud-save alert",
         [&] {
             app().save_alerts.with([](core::SlugMap<core::SaveAlert>& alerts) {
                 alerts["gioco-a"] = core::SaveAlert::conflict;
             });
         },
         1},
        {"another cloud-save alert",
         [&] {
             app().save_alerts.with([](core::SlugMap<core::SaveAlert>& alerts) {
                 alerts["gioco-a"] = core::SaveAlert::full;
             });
         },
         1},
        {"uninstalled",
         [&] {
             change_state([](core::State& s) { s.games.erase("gioco-a"); });
             fs::remove_all(sandbox().path("lib/gioco-a"));
             core::forget_install_status(sandbox().path("lib/gioco-a"));
         },
         1},
        // The games not installed are looked for in the library folder.
        {"another library folder",
         [&] {
             sandbox().mkdir("nuova/gioco-b/app");
             sandbox().write("nuova/gioco-b/manifest.json", envelope("gioco-b", "5.0.0"));
             change_state(
                 [&](core::State& s) { s.settings.library_dir = sandbox().path("nuova"); });
         },
         1},
        {"the same game installed outside the library",
         [&] {
             change_state([&](core::State& s) {
                 s.games["extra-gioco"].dir = sandbox().path("lib/extra-gioco");
             });
         },
         1},
    };

    ASSERT_TRUE(overview_text(app()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = overview_text(app()).value();
        const std::uint64_t written = app().overview_texts.written();
        c.change();
        const std::string after = overview_text(app()).value();
        EXPECT_EQ(app().overview_texts.written() - written, c.rewritten);
        EXPECT_EQ(after, core::serialize_overview(build_overview(app())).value());
        if (c.rewritten > 0) {
            EXPECT_NE(after, before);
        } else {
            EXPECT_EQ(after, before);
        }
        // Read again with nothing changed: nothing written, the same bytes.
        const std::uint64_t settled = app().overview_texts.written();
        EXPECT_EQ(overview_text(app()).value(), after);
        EXPECT_EQ(app().overview_texts.written(), settled);
    }
}

// A game listed twice (the library names it twice) and games gone from the library: the text
// of each listed game is its own, and the others are not kept.
TEST_F(OverviewTexts, KeepsTheTextsOfTheGamesListedOnly) {
    change_state([](core::State& s) { s.library.push_back(s.library[0]); });
    const std::string twice = overview_text(app()).value();
    EXPECT_EQ(twice, core::serialize_overview(build_overview(app())).value());

    change_state([](core::State& s) { s.library.resize(1); });
    EXPECT_EQ(overview_text(app()).value(),
              core::serialize_overview(build_overview(app())).value());
    const std::uint64_t written = app().overview_texts.written();
    change_state([](core::State& s) {
        s.library.push_back(core::LibraryEntry{"gioco-b", "Gioco gioco-b", card("gioco-b", "x")});
    });
    EXPECT_EQ(overview_text(app()).value(),
              core::serialize_overview(build_overview(app())).value());
    // "gioco-b" was dropped with the library that no longer listed it: written again.
    EXPECT_EQ(app().overview_texts.written() - written, 1U);

    // The same slug twice with two views (not what the builder makes, but a value it may be
    // handed): each keeps its own text.
    core::Overview overview = build_overview(app());
    overview.games.push_back(overview.games[0]);
    overview.games.back().running = true;
    overview.games.push_back(overview.games[0]);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(app().overview_texts.serialize(overview).value(),
                  core::serialize_overview(overview).value());
    }
}

// Overviews serialised on several threads at once through the same kept texts, each of views
// of its own for the same games: every text is that of its own overview.
TEST_F(OverviewTexts, ThreadsSharingTheKeptTextsEachGetTheirOwnOverview) {
    const core::Overview base = build_overview(app());
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            core::Overview mine = base;
            for (int round = 0; round < kRounds; ++round) {
                for (auto& game : mine.games) {
                    game.job = core::JobProgress{
                        static_cast<std::uint64_t>(round % 3), static_cast<std::uint64_t>(t), {}};
                }
                const auto text = app().overview_texts.serialize(mine);
                if (!text || *text != core::serialize_overview(mine).value()) ++wrong[t];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace
}  // namespace vestrilo::app
