/*
 * Runs real child processes against the registry of running games and checks that each ended game
 * yields one session with its length in whole seconds. Time comes from a fake clock shared with
 * the registry, so lengths are exact while the processes are real. A test inserts a child under
 * its slug, advances the clock, ends the process, and then drains finished_sessions, which hands
 * each session over once. The last test looks at ChildProcess alone, whose status test is what
 * reaps the child.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_clock.hpp"
#include "support/game_process.hpp"
#include "support/sandbox.hpp"
#include "vestrilo/core/game_folder.hpp"
#include "vestrilo/core/running_games.hpp"

namespace vestrilo::core {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test::Game;

using test::Game;

// Lets the checks on running_games ignore the order in which slugs come back.
std::vector<std::string> sorted(std::vector<std::string> slugs) {
    std::sort(slugs.begin(), slugs.end());
    return slugs;
}

class RunningGamesTest : public test::SandboxTest {
  protected:
    // Must stay declared before the registry: members are initialised in this order, and the
    // registry is built from the clock.
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    RunningGames registry{clock};
};

TEST_F(RunningGamesTest, AGameInItsAppFolderIsSeenRunningAndBookedOnce) {
    sandbox().mkdir("Games/gioco-uno/app");
    const fs::path folder = sandbox().path("Games/gioco-uno");
    Game game(folder / "app");
    registry.insert("gioco-uno", ChildProcess(game.pid()));

    EXPECT_TRUE(processes_in_folder(folder, system_machine()));
    // "gioco-un" is a leading part of "gioco-uno" as text but a different folder, so a plain
    // prefix match on paths would wrongly report it.
    EXPECT_FALSE(processes_in_folder(sandbox().path("Games/gioco-un"), system_machine()));
    EXPECT_TRUE(registry.is_running("gioco-uno"));
    EXPECT_FALSE(registry.is_running("gioco-due"));
    EXPECT_EQ(registry.running_games(), std::vector<std::string>{"gioco-uno"});
    EXPECT_TRUE(registry.finished_sessions().empty());

    // 59.9 seconds are booked as 59: the fraction is dropped, not rounded.
    clock->advance(seconds{59} + milliseconds{900});
    game.end();

    // Asked between the exit and the watcher's tick: not running, and the session is kept.
    EXPECT_FALSE(registry.is_running("gioco-uno"));
    EXPECT_TRUE(registry.running_games().empty());
    // Asking again must not book the session a second time; the list below holds exactly one.
    EXPECT_FALSE(registry.is_running("gioco-uno"));
    EXPECT_EQ(registry.finished_sessions(), (std::vector<FinishedSession>{{"gioco-uno", 59}}));
    game.collected();
    // The call above emptied the list, so the same play time cannot be counted twice.
    EXPECT_TRUE(registry.finished_sessions().empty());
    EXPECT_FALSE(processes_in_folder(folder, system_machine()));
}

TEST_F(RunningGamesTest, AnEmptyRegistryKnowsOfNothing) {
    EXPECT_FALSE(registry.is_running("gioco-uno"));
    EXPECT_TRUE(registry.running_games().empty());
    EXPECT_TRUE(registry.finished_sessions().empty());
}

TEST_F(RunningGamesTest, BooksEveryEndedGameOfOneTickAndKeepsTheOthers) {
    sandbox().mkdir("a");
    Game first(sandbox().path("a"));
    Game second(sandbox().path("a"));
    Game third(sandbox().path("a"));
    registry.insert("gioco-uno", ChildProcess(first.pid()));
    // Staggered starts give each session its own length: the first game runs 10 + 5 = 15 seconds,
    // the second only 5.
    clock->advance(seconds{10});
    registry.insert("gioco-due", ChildProcess(second.pid()));
    registry.insert("gioco-tre", ChildProcess(third.pid()));
    clock->advance(seconds{5});
    first.end();
    second.end();

    auto booked = registry.finished_sessions();
    // Sorted by slug so the check does not depend on the order in which sessions are booked.
    std::sort(booked.begin(), booked.end(),
              [](const auto& a, const auto& b) { return a.slug < b.slug; });
    EXPECT_EQ(booked, (std::vector<FinishedSession>{{"gioco-due", 5}, {"gioco-uno", 15}}));
    first.collected();
    second.collected();
    EXPECT_EQ(sorted(registry.running_games()), std::vector<std::string>{"gioco-tre"});
    third.end();
    // Started at second 10 with the clock now at 15, hence 5. Booking the other two did not
    // disturb its start time.
    EXPECT_EQ(registry.finished_sessions(), (std::vector<FinishedSession>{{"gioco-tre", 5}}));
    third.collected();
}

TEST_F(RunningGamesTest, AChildReapedElsewhereCountsAsEnded) {
    sandbox().mkdir("a");
    Game game(sandbox().path("a"));
    registry.insert("gioco-uno", ChildProcess(game.pid()));
    clock->advance(seconds{3});
    // The exit status is taken by someone else, so the registry can no longer collect it. That
    // must read as ended, or the game would appear to run for ever.
    game.reap_elsewhere();
    EXPECT_FALSE(registry.is_running("gioco-uno"));
    EXPECT_EQ(registry.finished_sessions(), (std::vector<FinishedSession>{{"gioco-uno", 3}}));
}

TEST_F(RunningGamesTest, ANewStartBeforeCollectionStillBooksTheEndedSession) {
    sandbox().mkdir("a");
    Game old_game(sandbox().path("a"));
    registry.insert("gioco-uno", ChildProcess(old_game.pid()));
    clock->advance(seconds{100});
    old_game.end();
    ASSERT_FALSE(registry.is_running("gioco-uno"));
    old_game.collected();  // reaped by the registry's status test

    Game new_game(sandbox().path("a"));
    clock->advance(milliseconds{2500});  // measured up to the new start
    // Inserting over an ended game books the old session first. Nobody had collected it, so its
    // length runs to this moment: 100 + 2.5 seconds, cut to 102.
    registry.insert("gioco-uno", ChildProcess(new_game.pid()));
    EXPECT_TRUE(registry.is_running("gioco-uno"));
    EXPECT_EQ(registry.running_games(), std::vector<std::string>{"gioco-uno"});
    clock->advance(seconds{7});
    new_game.end();
    // Two sessions under one slug stay separate, the older first, and are not merged into 109
    // seconds.
    EXPECT_EQ(registry.finished_sessions(),
              (std::vector<FinishedSession>{{"gioco-uno", 102}, {"gioco-uno", 7}}));
    EXPECT_TRUE(registry.finished_sessions().empty());
    new_game.collected();
}

TEST_F(RunningGamesTest, AReplacedSessionIsHandedOverWhileTheNewGameRuns) {
    sandbox().mkdir("a");
    Game old_game(sandbox().path("a"));
    registry.insert("gioco-uno", ChildProcess(old_game.pid()));
    clock->advance(seconds{4});
    old_game.end();
    old_game.collected();
    Game new_game(sandbox().path("a"));
    registry.insert("gioco-uno", ChildProcess(new_game.pid()));
    EXPECT_EQ(registry.finished_sessions(), (std::vector<FinishedSession>{{"gioco-uno", 4}}));
    EXPECT_TRUE(registry.is_running("gioco-uno"));  // the new session stays registered
    EXPECT_TRUE(registry.finished_sessions().empty());
}

TEST(ChildProcessTest, KeepsItsExitStatusOnceReaped) {
    test::Sandbox sandbox;
    Game game(sandbox.root());
    ChildProcess child(game.pid());
    EXPECT_TRUE(child.alive());
    // No value while the process runs, which keeps "not ended yet" apart from an exit status of
    // zero.
    EXPECT_EQ(child.exit_status(), std::nullopt);
    game.end();
    // This call notices the exit and reaps the child, so the status has to be stored now: the
    // system hands it out only once.
    EXPECT_FALSE(child.alive());
    game.collected();
    ASSERT_TRUE(child.exit_status().has_value());
    // The stored value is the raw wait status, so it has to be read through the wait macros and
    // not as an exit code.
    EXPECT_TRUE(WIFEXITED(*child.exit_status()));
    EXPECT_FALSE(child.alive());  // asked again: still ended, nothing to reap
}

}  // namespace
}  // namespace vestrilo::core
