/*
 * Covers the reading of two line-by-line JSON journals, one of events and one of progress. The
 * first half works on text alone: events_of and progress_of pass lines to parse_journal_lines and
 * fold_progress_lines, which check grammar, limits and merging without a disk. The second half
 * puts files in a sandbox and checks reading that deletes, peeking that does not, and
 * delete_journal alone, including links, a FIFO, folders and oversized files. A bad line costs
 * just that line, while invalid UTF-8 in the part that is read costs the whole journal.
 */
#include "vestrilo/core/protocollo.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/fake_clock.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::core {
namespace {

using namespace std::chrono_literals;
using Json = base::json::Value;

// The expected times further down are literal texts, so they hold only while the fake clock starts
// at 2026-01-01T12:00:00Z.
constexpr std::chrono::sys_seconds kNow = test::FakeClock::kDefaultStart;
constexpr auto kStart = kNow - 3600s;

// Ends every line with a newline, the last one included. Tests that need an unfinished last line
// write their text by hand.
std::string lines(const std::vector<std::string>& each) {
    std::string out;
    for (const auto& line : each)
        out += line + "\n";
    return out;
}

// The product, version, start and reading time are fixed, so a test varies nothing but the text.
// The clock stands at the reading time.
std::vector<Event> events_of(std::string_view text) {
    const test::FakeClock clock(kNow);
    return parse_journal_lines(text, "alpha-run", "1.4.0", kStart, kNow, clock);
}

// A name is a known first part, a dot, and a rest that may hold small letters, digits, underscores
// and further dots. "misc.start" has fitting characters but an unknown first part. The length
// limit counts the whole name: "game." is 5 characters, so 59 more make the 64 allowed.
TEST(Journal, EventNameRules) {
    struct Case {
        std::string name;
        bool ok;
    };
    for (const auto& c : {
             Case{"game.start", true},
             Case{"game.", false},
             Case{"Game.start", false},
             Case{"misc.start", false},
             Case{"crash.x", true},
             Case{"crash.", false},
             Case{"load.a-b", false},
             Case{"progress.level_2.done", true},
             Case{"settings.v", true},
             Case{"perf.fps", true},
             Case{"game.Start", false},
             Case{"g", false},
             Case{"game." + std::string(59, 'a'), true},   // 64 characters
             Case{"game." + std::string(60, 'a'), false},  // 65 characters
             Case{"game.\xc3\xa8", false},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_event_name(c.name), c.ok);
    }
}

// Achievement ids use capitals and run from 2 to 64 characters; board names use small letters and
// run from 2 to 32. Both must start with a letter, so "1A" and "_A" fail. No text here passes both
// checks, which keeps the two kinds apart.
TEST(Journal, IdentifierRules) {
    struct Case {
        std::string text;
        bool achievement;
        bool board;
    };
    for (const auto& c : {
             Case{"FIRST_WIN", true, false},
             Case{"first_win", false, true},
             Case{"A", false, false},
             Case{"a", false, false},
             Case{"A1", true, false},
             Case{"1A", false, false},
             Case{"_A", false, false},
             Case{"time_trial_2", false, true},
             Case{"time-trial", false, false},
             Case{std::string(64, 'A'), true, false},
             Case{std::string(65, 'A'), false, false},
             Case{std::string(32, 'a'), false, true},
             Case{std::string(33, 'a'), false, false},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_valid_achievement_id(c.text), c.achievement);
        EXPECT_EQ(is_valid_score_board(c.text), c.board);
    }
}

TEST(Journal, EventLineGrammar) {
    // The line's object is level 1 and "props" level 2: 126 arrays inside make 128 levels.
    const std::string too_deep = std::string(126, '[') + std::string(126, ']');
    struct Case {
        std::string line;
        bool yields;
    };
    // A line may be an object or an array with the name first; the array may be short, but a
    // fourth element spoils it. Unknown keys are ignored, while a repeated key drops the line. A
    // "t" of the wrong type also drops it, whereas a string that is no time costs just the time.
    for (const auto& c : {
             Case{R"({"name":"game.start"})", true},
             Case{R"(  {"name":"game.start"}  )", true},
             Case{"{\"name\":\"game.start\"}\r", true},
             Case{"\xc2\xa0{\"name\":\"game.start\"}\xe3\x80\x80", true},  // Unicode blanks
             Case{R"({"name":"game.start","props":null})", true},
             Case{R"({"name":"game.start","props":{"a":1},"extra":[1,2]})", true},
             Case{R"({"name":"game.start","props":[]})", false},
             Case{R"({"name":"game.start","t":5})", false},
             Case{R"({"name":"game.start","t":"yesterday"})", true},
             Case{R"({"name":"game.start","name":"game.stop"})", false},
             Case{R"({"props":{}})", false},
             Case{R"(["game.start"])", true},
             Case{R"(["game.start",{"k":"v"},null])", true},
             Case{R"(["game.start",null,null,1])", false},
             Case{R"([])", false},
             Case{R"({"name":"game.start"} x)", false},
             Case{R"({"name":"game.start"}{})", false},
             Case{"", false},
             Case{R"(null)", false},
             Case{R"({"name":"game.start","props":{"d":)" + too_deep + "}}", false},
             Case{R"({"name":"game.start","props":{"d":)" + std::string(125, '[') +
                      std::string(125, ']') + "}}",
                  true},
             Case{R"({"name":"bad"})", false},
         }) {
        SCOPED_TRACE(c.line);
        // Each line stands alone in its text, so the count is 1 if it is accepted and 0 if not.
        EXPECT_EQ(events_of(c.line + "\n").size(), c.yields ? 1U : 0U);
    }
    // The array form counts the same way: 127 levels are the most a line may hold.
    EXPECT_EQ(
        events_of("[\"game.x\",{\"d\":" + std::string(125, '[') + std::string(125, ']') + "}]")
            .size(),
        1U);
}

TEST(Journal, EventCarriesProductVersionAndProps) {
    const auto events =
        events_of(lines({R"({"name":"game.level","props":{"n":3,"b":"x"}})", R"(["game.end"])"}));
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].name, "game.level");
    EXPECT_EQ(events[0].product, "alpha-run");
    EXPECT_EQ(events[0].build_version, "1.4.0");
    // Compared as JSON values, not as text, so the order in which the keys were written does not
    // matter.
    EXPECT_EQ(events[0].props, (Json{{"b", "x"}, {"n", 3}}));
    EXPECT_EQ(events[0].occurred_at, "2026-01-01T12:00:00Z");
    // Missing props become an empty object rather than null, so later code can treat props as an
    // object.
    EXPECT_EQ(events[1].props, Json::object());
    // The parser knows no account and leaves the field unset.
    EXPECT_FALSE(events[1].account);
}

// A given time is kept if it lies between 60 seconds before the start and the reading time, both
// ends included. Outside that window, or if unreadable, it is replaced by the reading time and the
// event is still kept. 13:30 at +02:00 is 11:30 UTC, inside the window, and keeps its own
// spelling. The form with a space instead of T is not accepted, although its hour would fit.
TEST(Journal, EventTimeWindow) {
    // kStart is 11:00:00Z, the reading time 12:00:00Z.
    struct Case {
        std::string t;
        std::string occurred_at;
    };
    for (const auto& c : {
             Case{"2026-01-01T10:59:00Z", "2026-01-01T10:59:00Z"},    // exactly 60 s before
             Case{"2026-01-01T10:58:59Z", "2026-01-01T12:00:00Z"},    // 61 s before
             Case{"2026-01-01T12:00:00Z", "2026-01-01T12:00:00Z"},    // the reading time
             Case{"2026-01-01T12:00:00.5Z", "2026-01-01T12:00:00Z"},  // after it
             Case{"2026-01-01T13:30:00+02:00", "2026-01-01T13:30:00+02:00"},
             Case{"2026-01-01 11:30:00Z", "2026-01-01T12:00:00Z"},
             Case{"not a time", "2026-01-01T12:00:00Z"},
         }) {
        SCOPED_TRACE(c.t);
        const auto events = events_of(R"({"name":"game.x","t":")" + c.t + "\"}");
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0].occurred_at, c.occurred_at);
    }
}

TEST(Journal, AtMostTwoHundredAcceptedEvents) {
    std::vector<std::string> many(250, R"({"name":"game.tick"})");
    EXPECT_EQ(events_of(lines(many)).size(), 200U);

    // Refused lines must not use up the limit. If the 50 bad names counted, the last event taken
    // would be number 149 instead of 199.
    std::vector<std::string> mixed(50, R"({"name":"Game.tick"})");
    for (int i = 0; i < 200; ++i)
        mixed.push_back(R"({"name":"game.tick","props":{"i":)" + std::to_string(i) + "}}");
    const auto events = events_of(lines(mixed));
    ASSERT_EQ(events.size(), 200U);
    EXPECT_EQ(events.back().props, (Json{{"i", 199}}));
}

Progressi progress_of(const std::vector<std::string>& each) {
    return fold_progress_lines(lines(each));
}

// One line gives at most one result, tried in the order achievement, progress, score. A bad
// identifier lets the next kind have its turn, so a bad achievement beside a good counter yields
// the counter. A good progress key with a bad value ends the line: with -1 the "board" score is
// not taken, though -1 would be a valid score.
TEST(Journal, ProgressLineGrammar) {
    struct Case {
        std::string line;
        Progressi result;
    };
    // Each lambda builds a whole Progressi, so the comparison also proves that a line left nothing
    // in the other collections.
    const auto achieved = [](std::string id) {
        Progressi p;
        p.achievements.insert(std::move(id));
        return p;
    };
    const auto counter = [](std::string key, std::int64_t v) {
        Progressi p;
        p.progress.emplace(std::move(key), v);
        return p;
    };
    const auto scored = [](std::string board, std::int64_t v) {
        Progressi p;
        p.scores.emplace(std::move(board), std::vector<std::int64_t>{v});
        return p;
    };
    // Values must be written as integers: 3.0 and 3e0 are refused although they equal 3, and
    // 9223372036854775808 is one more than a signed 64-bit number can hold. Counters go up to
    // 10^15 and not below zero; scores may be negative, down to -10^15. In the array form the
    // third place is the progress key and the fourth its value.
    for (const auto& c : {
             Case{R"({"achievement":"FIRST_WIN"})", achieved("FIRST_WIN")},
             Case{R"(["FIRST_WIN"])", achieved("FIRST_WIN")},
             Case{R"({"achievement":"FIRST_WIN","progress":"CHAPTER","value":3})",
                  achieved("FIRST_WIN")},
             Case{R"({"achievement":"first_win","progress":"CHAPTER","value":3})",
                  counter("CHAPTER", 3)},
             Case{R"([null,null,"CHAPTER",3])", counter("CHAPTER", 3)},
             Case{R"({"progress":"CHAPTER","value":1000000000000000})",
                  counter("CHAPTER", 1000000000000000)},
             Case{R"({"progress":"CHAPTER","value":1000000000000001})", {}},
             Case{R"({"progress":"CHAPTER","value":-1})", {}},
             Case{R"({"progress":"CHAPTER","value":-1,"score":"board","value2":1})", {}},
             Case{R"({"progress":"CHAPTER","value":3.0})", {}},
             Case{R"({"progress":"CHAPTER","value":3e0})", {}},
             Case{R"({"progress":"CHAPTER","value":9223372036854775808})", {}},
             Case{R"({"progress":"CHAPTER"})", {}},
             Case{R"({"score":"time_trial","value":-12})", scored("time_trial", -12)},
             Case{R"({"score":"time_trial","value":-1000000000000000})",
                  scored("time_trial", -1000000000000000)},
             Case{R"({"score":"time_trial","value":-1000000000000001})", {}},
             Case{R"({"score":"time_trial"})", {}},
             Case{R"({"score":"Time","value":1})", {}},
             Case{R"({"progress":"bad","score":"board","value":4})", scored("board", 4)},
             Case{R"({"achievement":5})", {}},
             Case{R"({"achievement":"A1","achievement":"A2"})", {}},
             Case{R"([null,null,null,1,5])", {}},
             Case{R"({"other":[1,2,3]})", {}},
         }) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(progress_of({c.line}), c.result);
    }
}

// Each kind merges in its own way: a counter keeps its highest value, so 5 followed by 3 stays 5;
// a repeated achievement counts once; scores are all kept in order, up to a limit.
TEST(Journal, ProgressFolding) {
    const auto p = progress_of({
        R"({"progress":"CHAPTER","value":5})",
        R"({"progress":"CHAPTER","value":3})",
        R"({"achievement":"FIRST_WIN"})",
        R"({"achievement":"FIRST_WIN"})",
    });
    EXPECT_EQ(p.progress.at("CHAPTER"), 5);
    EXPECT_EQ(p.achievements.size(), 1U);

    std::vector<std::string> scores;
    for (int i = 0; i < 25; ++i)
        scores.push_back(R"({"score":"laps","value":)" + std::to_string(i) + "}");
    // Copies the vector, which is needed because the Progressi it belongs to is a temporary that
    // ends with this statement. Of the 25 scores, 0 to 24, the oldest five are dropped, leaving 5
    // to 24.
    const auto laps = progress_of(scores).scores.at("laps");
    ASSERT_EQ(laps.size(), 20U);
    EXPECT_EQ(laps.front(), 5);
    EXPECT_EQ(laps.back(), 24);
}

// The limits are 500 achievements, 200 counters and 20 boards. Once a collection is full, new
// names are turned away and the earlier ones stay, unlike the scores within a board, where the
// oldest give way.
TEST(Journal, ProgressCollectionLimits) {
    std::vector<std::string> achievements;
    // Numbering starts at 0, so "A500" is the 501st and the one left out.
    for (int i = 0; i < 501; ++i)
        achievements.push_back(R"({"achievement":"A)" + std::to_string(i) + "\"}");
    const auto a = progress_of(achievements);
    EXPECT_EQ(a.achievements.size(), 500U);
    EXPECT_FALSE(a.achievements.contains("A500"));

    std::vector<std::string> keys;
    for (int i = 0; i < 201; ++i)
        keys.push_back(R"({"progress":"K)" + std::to_string(i) + R"(","value":1})");
    keys.push_back(R"({"progress":"K0","value":9})");  // a known key still moves
    const auto k = progress_of(keys);
    EXPECT_EQ(k.progress.size(), 200U);
    EXPECT_FALSE(k.progress.contains("K200"));
    EXPECT_EQ(k.progress.at("K0"), 9);

    std::vector<std::string> boards;
    for (int i = 0; i < 21; ++i)
        boards.push_back(R"({"score":"b)" + std::to_string(i) + R"(","value":1})");
    // The board list is already full here, yet a known board still takes another score.
    boards.push_back(R"({"score":"b0","value":2})");
    const auto b = progress_of(boards);
    EXPECT_EQ(b.scores.size(), 20U);
    EXPECT_FALSE(b.scores.contains("b20"));
    EXPECT_EQ(b.scores.at("b0"), (std::vector<std::int64_t>{1, 2}));
}

TEST(Journal, ThousandParsedRecordsCountLinesThatDoNotParseNot) {
    std::vector<std::string> each;
    for (int i = 0; i < 100; ++i)
        each.push_back(R"({"progress":"CHAPTER","value":1.5})");
    for (int i = 0; i < 999; ++i)
        each.push_back(R"({"progress":"CHAPTER"})");  // parses, counts
    each.push_back(R"({"achievement":"LAST_IN"})");
    each.push_back(R"({"achievement":"TOO_LATE"})");
    const auto p = progress_of(each);
    EXPECT_EQ(p.achievements, (std::set<std::string, std::less<>>{"LAST_IN"}));
}

class JournalFile : public test::SandboxTest {};

TEST_F(JournalFile, PathsOnlyFromValidSlugs) {
    const auto paths = journal_paths(sandbox().path("giochi"), "alpha-run");
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->events, sandbox().path("giochi/alpha-run.jsonl"));
    EXPECT_EQ(paths->progress, sandbox().path("giochi/alpha-run.progressi.jsonl"));
    // The slug becomes part of a file name, so one with a slash or leading dots could point
    // outside the folder. A single letter is refused too, which puts the shortest slug at two
    // characters or more.
    for (const std::string_view slug : {"", "../state", "a/b", "Alpha", ".", "-a", "a"}) {
        SCOPED_TRACE(slug);
        EXPECT_FALSE(journal_paths(sandbox().path("giochi"), slug));
    }
}

TEST_F(JournalFile, ReadOnceAndDeleted) {
    const test::FakeClock clock(kNow);
    // The text has no newline at its end, so this also shows that an unfinished last line is read.
    const auto events = sandbox().write("giochi/a.jsonl", R"({"name":"game.start"})");
    const auto progress =
        sandbox().write("giochi/a.progressi.jsonl", "{\"achievement\":\"FIRST_WIN\"}\nnot json\n");
    EXPECT_EQ(read_events_journal(events, "a1", "", kStart, clock).size(), 1U);
    EXPECT_EQ(read_progress_journal(progress).achievements.size(), 1U);
    // Reading uses the journal up: the file goes even though one progress line was not JSON, so no
    // record can be counted twice.
    EXPECT_FALSE(std::filesystem::exists(events));
    EXPECT_FALSE(std::filesystem::exists(progress));
    // Missing now: nothing, and no failure.
    EXPECT_TRUE(read_events_journal(events, "a1", "", kStart, clock).empty());
    EXPECT_TRUE(read_progress_journal(progress).empty());
}

TEST_F(JournalFile, APeekReadsByTheSameRulesAndLeavesTheFileForItsDeletion) {
    const auto progress =
        sandbox().write("giochi/a.progressi.jsonl", "{\"achievement\":\"FIRST_WIN\"}\nnot json\n");
    const auto peeked = peek_progress_journal(progress);
    EXPECT_EQ(peeked.achievements, (std::set<std::string, std::less<>>{"FIRST_WIN"}));
    ASSERT_TRUE(std::filesystem::exists(progress));
    // Must give the same as the peek did, and this time the file is removed.
    EXPECT_EQ(read_progress_journal(progress), peeked);

    const test::FakeClock clock(kNow);
    const auto events = sandbox().write("giochi/a.jsonl", "{\"name\":\"game.start\"}\nnot json\n");
    const auto seen = peek_events_journal(events, "a1", "", kStart, clock);
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].name, "game.start");
    ASSERT_TRUE(std::filesystem::exists(events));
    EXPECT_EQ(read_events_journal(events, "a1", "", kStart, clock).size(), 1U);

    // A link is not followed by the peek either.
    const auto target = sandbox().write("elsewhere.jsonl", "{\"achievement\":\"FIRST_WIN\"}\n");
    const auto link = sandbox().path("giochi/c.progressi.jsonl");
    std::filesystem::create_symlink(target, link);
    // The target holds a valid line, so an empty result can only mean that the link was not
    // followed.
    EXPECT_TRUE(peek_progress_journal(link).empty());

    // The deletion removes the link itself, a missing file is no failure, a folder stays.
    delete_journal(link);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::exists(target));
    // The second call finds nothing to remove and must pass quietly, so callers need not check for
    // the file first.
    delete_journal(link);
    const auto folder = sandbox().mkdir("giochi/e.progressi.jsonl");
    delete_journal(folder);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// Deletion does not depend on success: a journal that cannot be used would otherwise come back on
// every read.
TEST_F(JournalFile, UnusableJournalsYieldNothingAndAreStillDeleted) {
    // The first line is valid by itself. The check covers the text as a whole, so the stray byte
    // on the second line takes the achievement with it.
    const auto bad_utf8 =
        sandbox().write("giochi/b.progressi.jsonl", "{\"achievement\":\"FIRST_WIN\"}\n\xff\n");
    EXPECT_TRUE(read_progress_journal(bad_utf8).empty());
    EXPECT_FALSE(std::filesystem::exists(bad_utf8));

    // A link is not followed, whatever it leads to, and the file it leads to stays.
    const auto target = sandbox().write("elsewhere.jsonl", "{\"achievement\":\"FIRST_WIN\"}\n");
    const auto link = sandbox().path("giochi/c.progressi.jsonl");
    std::filesystem::create_symlink(target, link);
    EXPECT_TRUE(read_progress_journal(link).empty());
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::exists(target));

    // A FIFO would block a plain open for ever; it is refused at once.
    const auto fifo = sandbox().path("giochi/d.progressi.jsonl");
    // Nobody ever writes to this FIFO, so a blocking open would hang the test here rather than
    // fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(read_progress_journal(fifo).empty());

    // A folder is neither read nor removed.
    const auto folder = sandbox().mkdir("giochi/e.progressi.jsonl");
    EXPECT_TRUE(read_progress_journal(folder).empty());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST_F(JournalFile, OnlyTheFirst256KiBAreRead) {
    // Lines of equal length, few enough to stay under the 1,000-record limit; the limit cuts
    // one of them, which is then invalid, and nothing after it is read.
    const auto line = [](std::int64_t v) {
        return R"({"pad":")" + std::string(270, 'x') + R"(","progress":"KK","value":)" +
               std::to_string(v) + "}\n";
    };
    const auto length = line(1000000).size();
    // If the length divided the limit evenly, the cut would fall between two lines and no line
    // would be cut in half.
    ASSERT_NE(kJournalReadLimit % length, 0U);
    std::string text;
    // Starting at 1000000 keeps every value at seven digits, so all lines have the same length.
    for (std::int64_t v = 1000000; text.size() < 300000; ++v)
        text += line(v);
    const auto path = sandbox().write("giochi/g.progressi.jsonl", text);
    const auto whole = static_cast<std::int64_t>(kJournalReadLimit / length);
    // The values rise and a counter keeps its highest, so the result names the last whole line
    // read. 262144 / 313 leaves 837 whole lines, hence 1000836.
    EXPECT_EQ(read_progress_journal(path).progress.at("KK"), 1000000 + whole - 1);
}

TEST_F(JournalFile, ALimitInsideACharacterYieldsNothing) {
    // An event line padded so that a two-byte character straddles byte 262,144.
    std::string text = R"({"name":"game.x"})"
                       "\n";
    // Pads the text to one byte less than the limit. The first byte of the character is then the
    // last one read, and its second byte falls outside.
    text += std::string(kJournalReadLimit - 1 - text.size(), ' ');
    text += "\xc3\xa8\n";
    ASSERT_EQ(text.size(), kJournalReadLimit + 2);
    const test::FakeClock clock(kNow);
    const auto path = sandbox().write("giochi/h.jsonl", text);
    // The event on the first line is complete, but the half character makes the text that was read
    // invalid UTF-8, so everything is dropped.
    EXPECT_TRUE(read_events_journal(path, "h1", "", kStart, clock).empty());
    EXPECT_FALSE(std::filesystem::exists(path));

    // One byte less of padding and the character is whole: the event comes through.
    text.erase(text.size() - 4, 1);
    // Removing one space moves the character onto the last two bytes inside the limit. The padded
    // line is still not JSON and yields nothing; the one event comes from the first line.
    const auto whole = sandbox().write("giochi/i.jsonl", text);
    EXPECT_EQ(read_events_journal(whole, "i1", "", kStart, clock).size(), 1U);
}

}  // namespace
}  // namespace vestrilo::core
