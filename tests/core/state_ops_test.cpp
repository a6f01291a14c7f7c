#include "vestrilo/core/state_ops.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_clock.hpp"

namespace vestrilo::core {
namespace {

using Ids = std::set<std::string>;
using List = std::vector<std::string>;

constexpr auto kMaxSeconds = std::numeric_limits<std::uint64_t>::max();
constexpr auto kMaxSessions = std::numeric_limits<std::uint32_t>::max();

TEST(Playtime, CountsSaturateAndTheLastTimeIsReplaced) {
    struct Case {
        const char* name;
        std::optional<Playtime> before;
        std::uint64_t seconds;
        Playtime after;
    };
    const std::vector<Case> cases = {
        {"a first session of 30 s", std::nullopt, 30, {30, 1, "T"}},
        {"adds up", Playtime{100, 2, "earlier"}, 20, {120, 3, "T"}},
        {"seconds stop at the largest value",
         Playtime{kMaxSeconds - 5, 7, std::nullopt},
         6,
         {kMaxSeconds, 8, "T"}},
        {"seconds already at the largest value",
         Playtime{kMaxSeconds, 1, std::nullopt},
         kMaxSeconds,
         {kMaxSeconds, 2, "T"}},
        {"sessions stop at the largest value",
         Playtime{1, kMaxSessions, std::nullopt},
         1,
         {2, kMaxSessions, "T"}},
        {"a session of no time still counts", Playtime{5, 1, std::nullopt}, 0, {5, 2, "T"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        State state;
        if (c.before) state.playtime["zeta-run"] = *c.before;
        add_playtime(state, "zeta-run", c.seconds, "T");
        EXPECT_EQ(state.playtime.at("zeta-run"), c.after);
        EXPECT_EQ(state.playtime.size(), 1U);
    }
}

TEST(Playtime, ASessionEndsAtTheClocksTimeInUtc) {
    test::FakeClock clock;
    State state;
    record_play_session(state, "zeta-run", 30, clock);
    EXPECT_EQ(state.playtime.at("zeta-run"), (Playtime{30, 1, "2026-01-01T12:00:00Z"}));

    clock.advance(std::chrono::milliseconds(90'250));
    record_play_session(state, "zeta-run", 90, clock);
    EXPECT_EQ(state.playtime.at("zeta-run"), (Playtime{120, 2, "2026-01-01T12:01:30.25Z"}));
}

TEST(NewAchievements, TheFirstLookAfterAnEarlierSessionIsSilent) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> sessions;  // the product's Playtime, if any
        std::optional<Ids> seen;                // its notified set, if any
        Ids reported;
        List announced;
        Ids seen_after;
    };
    const std::vector<Case> cases = {
        {"never played: everything is news",
         std::nullopt,
         std::nullopt,
         {"b", "a"},
         {"a", "b"},
         {"a", "b"}},
        {"first session: everything is news", 1, std::nullopt, {"win"}, {"win"}, {"win"}},
        {"first look after the second session", 2, std::nullopt, {"a", "b"}, {}, {"a", "b"}},
        {"first look after the third session", 3, std::nullopt, {"a"}, {}, {"a"}},
        {"the same ids again", 3, Ids{"a", "b"}, {"b", "a"}, {}, {"a", "b"}},
        {"only new ids, in byte order",
         4,
         Ids{"b"},
         {"c", "b", "A", "a"},
         {"A", "a", "c"},
         {"A", "a", "b", "c"}},
        {"an empty record counts as a look", 9, Ids{}, {"x"}, {"x"}, {"x"}},
        {"nothing reported still opens the record", 2, std::nullopt, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        State state;
        if (c.sessions) state.playtime["zeta-run"] = Playtime{60, *c.sessions, "T"};
        if (c.seen) state.notified["zeta-run"] = *c.seen;
        state.notified["other-game"] = {"kept"};
        EXPECT_EQ(new_achievements(state, "zeta-run", c.reported), c.announced);
        EXPECT_EQ(state.notified.at("zeta-run"), c.seen_after);
        EXPECT_EQ(state.notified.at("other-game"), Ids{"kept"});
    }
}

TEST(NewAchievements, AsTheSessionWatcherCallsIt) {
    // No achievements until the third session: then they were earned before we tracked them.
    test::FakeClock clock;
    State state;
    record_play_session(state, "zeta-run", 10, clock);
    record_play_session(state, "zeta-run", 10, clock);
    record_play_session(state, "zeta-run", 10, clock);
    EXPECT_EQ(new_achievements(state, "zeta-run", {"old-1", "old-2"}), List{});
    record_play_session(state, "zeta-run", 10, clock);
    EXPECT_EQ(new_achievements(state, "zeta-run", {"old-1", "new-1"}), List{"new-1"});

    // A new product reporting in its first session announces at once.
    record_play_session(state, "aurora-drift", 10, clock);
    EXPECT_EQ(new_achievements(state, "aurora-drift", {"first"}), List{"first"});
}

// The library sync as it binds an account, under the state lock.
void sync_library(State& state, const std::string& subject) {
    if (!state.account) state.account = Account{};
    if (!state.account->subject) state.account->subject = subject;
    bind_prefs_owner(state, subject);
    state.library_owner = subject;
    state.library = {LibraryEntry{"zeta-run", "Zeta Run", std::nullopt}};
}

TEST(PrefsOwner, FollowsTheAccountThroughSignOutAndAChangeOfAccount) {
    const LibraryPrefs anna_prefs{{"old-demo"}, {Collection{"Da finire", {"zeta-run"}}}};
    State state;

    // Never synchronised: nothing to show, even with stored preferences from an older build.
    state.library_prefs = anna_prefs;
    EXPECT_EQ(library_prefs_for_owner(state), LibraryPrefs{});

    // Anna's first sync: unowned preferences become hers.
    sync_library(state, "anna");
    EXPECT_EQ(state.prefs_owner, "anna");
    EXPECT_EQ(library_prefs_for_owner(state), anna_prefs);
    state.notified["zeta-run"] = {"win"};

    // The same subject again changes nothing.
    sync_library(state, "anna");
    EXPECT_EQ(state.library_prefs, anna_prefs);
    EXPECT_EQ(state.notified.at("zeta-run"), Ids{"win"});

    // Sign-out: hidden from view, still stored.
    clear_account_data(state);
    EXPECT_EQ(library_prefs_for_owner(state), LibraryPrefs{});
    EXPECT_EQ(state.library_prefs, anna_prefs);
    EXPECT_EQ(state.prefs_owner, "anna");

    // Anna returns: everything reappears and the announced set carries on.
    sync_library(state, "anna");
    EXPECT_EQ(library_prefs_for_owner(state), anna_prefs);
    EXPECT_EQ(state.notified.at("zeta-run"), Ids{"win"});

    // Bruno signs in on the same machine: Anna's preferences and announced sets go first.
    clear_account_data(state);
    sync_library(state, "bruno");
    EXPECT_EQ(state.prefs_owner, "bruno");
    EXPECT_EQ(state.library_prefs, LibraryPrefs{});
    EXPECT_TRUE(state.notified.empty());
    EXPECT_EQ(library_prefs_for_owner(state), LibraryPrefs{});

    // Owners compared byte for byte.
    state.library_owner = "Bruno";
    state.library_prefs.hidden = {"x-x"};
    EXPECT_EQ(library_prefs_for_owner(state), LibraryPrefs{});
}

TEST(UpdateNotified, AnnouncesOnceAndForgetsUninstalledProducts) {
    State state;
    state.games["zeta-run"] = GameRecord{"/g/zeta-run", "1.0.0", 1, "t"};
    state.games["aurora-drift"] = GameRecord{"/g/aurora-drift", "1.0.0", 1, "t"};
    state.update_notified = {"no-at-sign", "gone-game@1.0.0", "aurora-drift@1.1.0",
                             "zeta-run@1.5.0"};

    struct Step {
        const char* name;
        const char* slug;
        const char* version;
        bool announce;
        Ids after;
    };
    const std::vector<Step> steps = {
        {"first time: announced, foreign entries dropped",
         "zeta-run",
         "2.0.0",
         true,
         {"aurora-drift@1.1.0", "zeta-run@1.5.0", "zeta-run@2.0.0"}},
        {"second time: silent",
         "zeta-run",
         "2.0.0",
         false,
         {"aurora-drift@1.1.0", "zeta-run@1.5.0", "zeta-run@2.0.0"}},
        {"a product that is not installed is inserted",
         "not-installed",
         "1.0.0",
         true,
         {"aurora-drift@1.1.0", "not-installed@1.0.0", "zeta-run@1.5.0", "zeta-run@2.0.0"}},
        {"and dropped again by the next call",
         "aurora-drift",
         "1.1.0",
         false,
         {"aurora-drift@1.1.0", "zeta-run@1.5.0", "zeta-run@2.0.0"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(mark_update_notified(state, s.slug, s.version), s.announce);
        EXPECT_EQ(state.update_notified, s.after);
    }

    // An entry whose slug holds an "@" is judged by the text before the first one.
    state.update_notified = {"zeta-run@beta@2"};
    EXPECT_TRUE(mark_update_notified(state, "aurora-drift", "2.0.0"));
    EXPECT_EQ(state.update_notified, (Ids{"aurora-drift@2.0.0", "zeta-run@beta@2"}));
}

TEST(ClearAccountData, RemovesOnlyTheAccountAndItsLibrary) {
    std::ifstream in(std::string(VESTRILO_TEST_DATA) + "/state_golden.json", std::ios::binary);
    std::stringstream golden;
    golden << in.rdbuf();
    const auto before = read_state(golden.str());
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->account && before->library_owner && !before->library.empty());
    ASSERT_TRUE(before->settings.telemetry_synced);

    State state = *before;
    clear_account_data(state);

    State expected = *before;
    expected.library.clear();
    expected.library_owner.reset();
    expected.account.reset();
    expected.settings.telemetry_synced = false;
    EXPECT_EQ(state, expected);
}

}  // namespace
}  // namespace vestrilo::core
