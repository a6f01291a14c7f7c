/*
 * Exercises the pending record, which holds a version with achievements, scores and progress per
 * account and product, and tickets in a second map. The text tests pin the exact JSON that
 * write_pending produces and what read_pending accepts or refuses. The record tests change an
 * InAttesa in memory through add_progress, store_ticket and remove_delivered and watch both maps.
 * The LoadPending tests use real files in a sandbox, where an unusable file is renamed before the
 * caller gets an empty record, so that a later save cannot overwrite it. golden_record and kGolden
 * are one sample in two forms, compared in both directions.
 */
#include "vestrilo/core/in_attesa.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include <vestrilo/base/log.hpp>

#include "support/sandbox.hpp"

namespace vestrilo::core {
namespace {

namespace log = base::log;

// Also the key by which the warning's error field is looked up, so it has to equal the logged
// message exactly.
constexpr std::string_view kWarning = "progressi.json illeggibile: riparto da zero";
// Adjacent raw literals join into one line with no spaces or line end, because the comparison is
// byte for byte. The account with the empty name holds progress made without an account, and an
// absent version is written as null.
constexpr std::string_view kGolden =
    R"({"per_account":{"":{"alpha-run":[null,{"achievements":[],"scores":{},"progress":{"LEVEL":3}}]},)"
    R"("sub-7f3a":{"alpha-run":["1.4.0",{"achievements":["FIRST_WIN","NIGHT_OWL"],"scores":{"time_trial":[5120,-40,4875]},"progress":{"CHAPTER":7}}],)"
    R"("beta-quest":[null,{"achievements":["FIRST_WIN"],"scores":{},"progress":{}}]}}})";
constexpr std::string_view kTicketId = "9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5d";

// The parse result is dereferenced unchecked, so the text passed in must be a valid UUID.
Uuid ticket_id(std::string_view text = kTicketId) {
    return *Uuid::parse(text);
}

// The braces fill the members by position: achievements, scores, progress. Achievements go through
// a set, so their order in a call does not matter and repeats vanish.
Progressi progressi(std::set<std::string, std::less<>> achievements,
                    std::map<std::string, std::vector<std::int64_t>, std::less<>> scores,
                    std::map<std::string, std::int64_t, std::less<>> progress) {
    return {std::move(achievements), std::move(scores), std::move(progress)};
}

InAttesa golden_record() {
    InAttesa record;
    // Built out of order: the file's order is the record's, not the caller's.
    add_progress(record, std::string("sub-7f3a"), "beta-quest", std::nullopt,
                 progressi({"FIRST_WIN"}, {}, {}));
    // The set turns NIGHT_OWL, FIRST_WIN into FIRST_WIN, NIGHT_OWL, while the scores stay 5120,
    // -40, 4875, since a list keeps the order in which it was given.
    add_progress(record, std::string("sub-7f3a"), "alpha-run", std::string("1.4.0"),
                 progressi({"NIGHT_OWL", "FIRST_WIN"}, {{"time_trial", {5120, -40, 4875}}},
                           {{"CHAPTER", 7}}));
    add_progress(record, std::nullopt, "alpha-run", std::nullopt,
                 progressi({}, {}, {{"LEVEL", 3}}));
    return record;
}

TEST(PendingFile, GoldenText) {
    EXPECT_EQ(write_pending(InAttesa{}), R"({"per_account":{}})");
    EXPECT_EQ(write_pending(golden_record()), kGolden);
    EXPECT_EQ(read_pending(kGolden), golden_record());

    auto with_ticket = golden_record();
    // The ticket's time equals the current time, so its age is 0 and the pruning inside
    // store_ticket leaves it in place.
    store_ticket(with_ticket, "sub-7f3a", "alpha-run", {ticket_id(), 1767268800}, 1767268800);
    const auto text = write_pending(with_ticket);
    // Tickets follow per_account in the text, and their key appears only when there is at least
    // one: both texts checked above lack it.
    EXPECT_TRUE(text.ends_with(
        R"({}}]}},"biglietti":{"sub-7f3a":{"alpha-run":{"id":"9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5d","preso":1767268800}}}})"))
        << text;
    EXPECT_EQ(read_pending(text), with_ticket);
}

TEST(PendingFile, KeysInByteOrderAndStringsEscaped) {
    InAttesa record;
    // Inserted out of order on purpose. By byte value the order is "", "B" (0x42), "a" (0x61),
    // "ab", "b"; an order that ignored case would put "B" after "ab".
    for (const std::string account : {"b", "B", "", "ab", "a"}) {
        add_progress(record, account, "p1", std::string("v\"\\\n\x01\x7f\xc3\xa8"),
                     progressi({"A1"}, {}, {}));
    }
    const auto text = write_pending(record);
    // The first 22 characters reach just into the first product name, which proves that the empty
    // account leads.
    EXPECT_EQ(text.substr(0, 22), R"({"per_account":{"":{"p)");
    const auto at = [&](std::string_view key) {
        // The quotes keep "b" from matching inside "ab", and the brace picks account keys only,
        // since a product's value starts with a bracket.
        return text.find("\"" + std::string(key) + "\":{");
    };
    EXPECT_LT(at("B"), at("a"));
    EXPECT_LT(at("a"), at("ab"));
    EXPECT_LT(at("ab"), at("b"));
    // Quote, backslash, newline and byte 0x01 are escaped, while 0x7f and the two UTF-8 bytes go
    // out as they are. The literal is split because a raw string would not turn \x7f into a byte.
    EXPECT_NE(text.find(R"(["v\"\\\n\u0001)"
                        "\x7f\xc3\xa8\""),
              std::string::npos)
        << text;
}

// Each accepted text is read and written again, so the expected text shows the normalised form:
// missing members filled in, unknown keys dropped, UUIDs in lower case with hyphens.
TEST(PendingFile, ReadingRules) {
    // Scores and progress are left out here and must come back as {}, so reading supplies defaults
    // for them.
    const std::string entry = R"([null,{"achievements":["A1"]}])";
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> written;  // none: refused
    };
    // Members may be given by position in an array, which is why [{...}] reads as per_account
    // alone and [] fails for want of it. A member named twice is refused, but a repeated map key
    // such as p1 takes the later value. Numbers must be whole and fit a signed 64-bit integer:
    // 9223372036854775808 is one above the largest. An object without per_account is tried as the
    // older layout, a map of products that lands under the empty account.
    for (
        const auto& c : std::vector<Case>{
            {"empty object", "{}", R"({"per_account":{}})"},
            {"white space around", " \r\n\t{\"per_account\":{}}\n ", R"({"per_account":{}})"},
            {"older layout", R"({"alpha-run":)" + entry + "}",
             R"({"per_account":{"":{"alpha-run":[null,{"achievements":["A1"],"scores":{},"progress":{}}]}}})"},
            {"unknown keys", R"({"per_account":{},"altro":[1]})", R"({"per_account":{}})"},
            {"array root", R"([{"x":{"p1":)" + entry + "}}]",
             R"({"per_account":{"x":{"p1":[null,{"achievements":["A1"],"scores":{},"progress":{}}]}}})"},
            {"progress by position",
             R"({"per_account":{"x":{"p1":["1",[["A1"],{"b":[-1]},{"K":2}]]}}})",
             R"({"per_account":{"x":{"p1":["1",{"achievements":["A1"],"scores":{"b":[-1]},"progress":{"K":2}}]}}})"},
            {"repeated achievement",
             R"({"per_account":{"x":{"p1":[null,{"achievements":["A1","A1"]}]}}})",
             R"({"per_account":{"x":{"p1":[null,{"achievements":["A1"],"scores":{},"progress":{}}]}}})"},
            {"later product wins", R"({"per_account":{"x":{"p1":["1",{}],"p1":["2",{}]}}})",
             R"({"per_account":{"x":{"p1":["2",{"achievements":[],"scores":{},"progress":{}}]}}})"},
            {"ticket in braces upper case",
             R"({"per_account":{},"biglietti":{"x":{"p1":{"id":"{9F3B2C1D-4E5F-4A6B-8C7D-0E1F2A3B4C5D}","preso":5,"more":1}}}})",
             R"({"per_account":{},"biglietti":{"x":{"p1":{"id":"9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5d","preso":5}}}})"},
            {"ticket by position",
             R"({"per_account":{},"biglietti":{"x":{"p1":["urn:uuid:9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5d",5]}}})",
             R"({"per_account":{},"biglietti":{"x":{"p1":{"id":"9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5d","preso":5}}}})"},
            {"empty biglietti left out", R"({"per_account":{},"biglietti":{}})",
             R"({"per_account":{}})"},
            {"null", "null", std::nullopt},
            {"empty array", "[]", std::nullopt},
            {"trailing text", R"({"per_account":{}} x)", std::nullopt},
            {"two documents", R"({"per_account":{}}{})", std::nullopt},
            {"per_account twice", R"({"per_account":{},"per_account":{}})", std::nullopt},
            {"a byte-order mark", "\xef\xbb\xbf{}", std::nullopt},
            {"a comment", "{} // no", std::nullopt},
            {"fraction", R"({"per_account":{"x":{"p1":[null,{"progress":{"K":1.0}}]}}})",
             std::nullopt},
            {"exponent", R"({"per_account":{"x":{"p1":[null,{"progress":{"K":1e2}}]}}})",
             std::nullopt},
            {"beyond i64",
             R"({"per_account":{"x":{"p1":[null,{"progress":{"K":9223372036854775808}}]}}})",
             std::nullopt},
            {"entry of three", R"({"per_account":{"x":{"p1":[null,{},1]}}})", std::nullopt},
            {"entry of one", R"({"per_account":{"x":{"p1":[null]}}})", std::nullopt},
            {"version a number", R"({"per_account":{"x":{"p1":[1,{}]}}})", std::nullopt},
            {"achievements twice",
             R"({"per_account":{"x":{"p1":[null,{"achievements":[],"achievements":[]}]}}})",
             std::nullopt},
            {"ticket without preso",
             R"({"per_account":{},"biglietti":{"x":{"p1":{"id":"9f3b2c1d4e5f4a6b8c7d0e1f2a3b4c5d"}}}})",
             std::nullopt},
            {"ticket id not a uuid",
             R"({"per_account":{},"biglietti":{"x":{"p1":{"id":"x","preso":1}}}})", std::nullopt},
            {"older layout broken", R"({"alpha-run":[null]})", std::nullopt},
        }) {
        SCOPED_TRACE(c.name);
        const auto record = read_pending(c.text);
        // A mismatch ends the whole test, not just this case, and prints whichever side
        // read_pending returned.
        ASSERT_EQ(record.has_value(), c.written.has_value())
            << (record ? write_pending(*record) : record.error().text());
        if (record) {
            EXPECT_EQ(write_pending(*record), *c.written);
        }
    }
    // Valid JSON that fits neither layout gets this one general message, not the reason why each
    // layout failed.
    EXPECT_EQ(read_pending("[]").error().text(),
              "data did not match any variant of untagged enum SuDisco");
}

TEST(PendingRecord, MergeProgress) {
    std::vector<std::int64_t> nineteen(19);
    for (int i = 0; i < 19; ++i)
        nineteen[i] = i;
    // "b" starts one short of the limit of 20 and "long" already above it, so the merge below
    // meets a list that overflows and one it must not touch.
    auto target = progressi({"A1"}, {{"b", nineteen}, {"long", std::vector<std::int64_t>(30, 1)}},
                            {{"K", 7}});
    std::vector<std::int64_t> many(25);
    for (int i = 0; i < 25; ++i)
        many[i] = 100 + i;
    // K offers 5 against the stored 7 and loses. M is new and is taken even though it is negative,
    // so an absent value does not count as 0.
    merge_progress(
        target, progressi({"A1", "A2"}, {{"b", {-1, -2, -3}}, {"n", many}}, {{"K", 5}, {"M", -3}}));
    EXPECT_EQ(target.achievements, (std::set<std::string, std::less<>>{"A1", "A2"}));
    EXPECT_EQ(target.progress.at("K"), 7);
    EXPECT_EQ(target.progress.at("M"), -3);
    const auto& b = target.scores.at("b");
    ASSERT_EQ(b.size(), 20U);
    // 19 old scores and 3 new ones make 22; the oldest two, 0 and 1, are dropped from the front,
    // leaving 2 first and the new ones last.
    EXPECT_EQ(b.front(), 2);
    EXPECT_EQ(std::vector<std::int64_t>(b.end() - 3, b.end()),
              (std::vector<std::int64_t>{-1, -2, -3}));
    const auto& n = target.scores.at("n");
    ASSERT_EQ(n.size(), 20U);
    // A list that arrives new is cut as well: of 100 to 124 the last 20 remain, starting at 105.
    EXPECT_EQ(n.front(), 105);
    EXPECT_EQ(target.scores.at("long").size(), 30U);  // untouched lists keep their length
}

TEST(PendingRecord, AddProgress) {
    InAttesa record;
    // An empty delta must not leave an account or product behind, or the record would no longer
    // equal a fresh one.
    add_progress(record, std::string("s"), "p1", std::string("1.0"), {});
    EXPECT_EQ(record, InAttesa{});

    add_progress(record, std::string("s"), "p1", std::string("1.0"), progressi({"A1"}, {}, {}));
    add_progress(record, std::string("s"), "p1", std::nullopt, progressi({}, {}, {{"K", 1}}));
    const auto& entry = record.per_account.at("s").at("p1");
    // The version is that of the latest delta with content, even when that delta has none: "1.0"
    // gives way to null while A1 is kept and K is added.
    EXPECT_EQ(entry.version, std::nullopt);
    EXPECT_EQ(entry.progressi, progressi({"A1"}, {}, {{"K", 1}}));
    // An empty delta leaves the version alone too.
    add_progress(record, std::string("s"), "p1", std::string("2.0"), {});
    EXPECT_EQ(record.per_account.at("s").at("p1").version, std::nullopt);
}

// Two age limits apply. Below 43200 a stored ticket wins over a new one for the same product; from
// 86400 on, a ticket is pruned wherever it is. A negative age fails both tests.
TEST(PendingRecord, TicketAges) {
    constexpr std::int64_t now = 1'800'000'000;
    const auto other = ticket_id("00000000-0000-4000-8000-000000000001");
    struct Case {
        std::int64_t age;
        bool kept_for_same_product;  // the old ticket stays over the new one
        bool survives_pruning;       // a ticket of another product
    };
    for (const auto& c : {
             Case{0, true, true}, Case{43199, true, true}, Case{43200, false, true},
             Case{86399, false, true}, Case{86400, false, false},
             Case{-1, false, false},  // dated after now
         }) {
        SCOPED_TRACE(c.age);
        InAttesa record;
        // Written straight into the map, because store_ticket would apply the very rules under
        // test while the record is being set up.
        record.biglietti["s"]["p1"] = {other, now - c.age};
        record.biglietti["t"]["p2"] = {other, now - c.age};
        EXPECT_EQ(live_ticket_for(record, "t", "p2", now),
                  c.survives_pruning ? std::optional(other) : std::nullopt);
        EXPECT_EQ(ticket_for(record, "t", "p2"), std::optional(other));  // of any age
        // Storing for account "s" also prunes "t". Its only product goes, so the account key must
        // go with it.
        store_ticket(record, "s", "p1", {ticket_id(), now}, now);
        EXPECT_EQ(ticket_for(record, "s", "p1"), c.kept_for_same_product ? other : ticket_id());
        EXPECT_EQ(record.biglietti.contains("t"), c.survives_pruning);
        if (!c.survives_pruning) {
            EXPECT_EQ(write_pending(record).find("\"t\""), std::string::npos);
        }
    }
    EXPECT_EQ(ticket_for(InAttesa{}, "s", "p1"), std::nullopt);
}

TEST(PendingRecord, PendingForAccountAndRemoval) {
    auto record = golden_record();
    // The account's own products come first in key order, followed by the progress kept under the
    // empty account: two plus one.
    const auto own = pending_for_account(record, "sub-7f3a");
    ASSERT_EQ(own.size(), 3U);
    EXPECT_EQ(own[0].account, "sub-7f3a");
    EXPECT_EQ(own[0].product, "alpha-run");
    EXPECT_EQ(own[0].version, "1.4.0");
    EXPECT_EQ(own[1].product, "beta-quest");
    EXPECT_EQ(own[2].account, "");
    EXPECT_EQ(own[2].product, "alpha-run");

    // Asking for the empty account must not list the same entry twice, once as its own and once as
    // the shared one.
    const auto signed_out = pending_for_account(record, "");
    ASSERT_EQ(signed_out.size(), 1U);
    EXPECT_EQ(signed_out[0].account, "");
    EXPECT_EQ(pending_for_account(record, "other").size(), 1U);

    // A ticket without progress goes too; the last product takes its account from both maps.
    store_ticket(record, "sub-7f3a", "gamma", {ticket_id(), 10}, 10);
    // Both tickets are stored at time 10 with the clock at 10, so neither call prunes the other's
    // ticket.
    store_ticket(record, "sub-7f3a", "beta-quest", {ticket_id(), 10}, 10);
    remove_delivered(record, "sub-7f3a", "gamma");
    EXPECT_EQ(ticket_for(record, "sub-7f3a", "gamma"), std::nullopt);
    // beta-quest still has progress and a ticket after this call, so the account stays in both
    // maps until the next one.
    remove_delivered(record, "sub-7f3a", "alpha-run");
    remove_delivered(record, "sub-7f3a", "beta-quest");
    EXPECT_FALSE(record.per_account.contains("sub-7f3a"));
    EXPECT_FALSE(record.biglietti.contains("sub-7f3a"));
    remove_delivered(record, "", "alpha-run");
    EXPECT_EQ(write_pending(record), R"({"per_account":{}})");
}

class LoadPending : public test::SandboxTest {};

// A missing file is the normal state before any progress is pending, so it brings no warning, and
// loading does not create it.
TEST_F(LoadPending, MissingFileIsEmptyAndSilent) {
    log::Capture capture;
    EXPECT_EQ(load_pending(sandbox().path("progressi.json")), InAttesa{});
    EXPECT_TRUE(capture.records().empty());
    EXPECT_FALSE(sandbox().exists("progressi.json"));
}

TEST_F(LoadPending, StoredRecordAndOlderLayout) {
    sandbox().write("progressi.json", kGolden);
    log::Capture capture;
    EXPECT_EQ(load_pending(sandbox().path("progressi.json")), golden_record());

    sandbox().write("progressi.json", R"({"alpha-run":["1.0",{"achievements":["A1"]}]})");
    auto older = load_pending(sandbox().path("progressi.json"));
    // Reading the older layout is not a fault and logs nothing.
    EXPECT_TRUE(capture.records().empty());
    const auto offered = pending_for_account(older, "sub-1");
    ASSERT_EQ(offered.size(), 1U);
    EXPECT_EQ(offered[0].account, "");
    // Written back in the current layout.
    ASSERT_TRUE(save_pending(older, sandbox().path("progressi.json")));
    EXPECT_EQ(
        sandbox().read("progressi.json"),
        R"({"per_account":{"":{"alpha-run":["1.0",{"achievements":["A1"],"scores":{},"progress":{}}]}}})");
    // The listing also shows that neither a temporary file nor a renamed copy remains after the
    // save.
    EXPECT_EQ(sandbox().list(""), std::vector<std::string>{"progressi.json"});
}

TEST_F(LoadPending, ALinkToAReadableFileIsThatFile) {
    sandbox().write("elsewhere/progressi.json", kGolden);
    // The link must be followed and left alone: it is neither warned about nor treated as
    // unusable.
    std::filesystem::create_symlink(sandbox().path("elsewhere/progressi.json"),
                                    sandbox().path("progressi.json"));
    log::Capture capture;
    EXPECT_EQ(load_pending(sandbox().path("progressi.json")), golden_record());
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(LoadPending, UnusableFilesAreMovedAsideWithAWarning) {
    struct Case {
        std::string name;
        std::function<void(test::Sandbox&)> arrange;
        std::string error;
    };
    // One case for each stage that can fail: parsing the text, matching a layout, and reading the
    // path at all. The error column 3 is the length of "[1,", where the input ends.
    for (const auto& c : std::vector<Case>{
             {"not json", [](test::Sandbox& s) { s.write("progressi.json", "[1,"); },
              "EOF while parsing a value at line 1 column 3"},
             {"neither layout", [](test::Sandbox& s) { s.write("progressi.json", "null"); },
              "data did not match any variant of untagged enum SuDisco"},
             {"a folder", [](test::Sandbox& s) { s.mkdir("progressi.json"); },
              "Is a directory (os error 21)"},
         }) {
        SCOPED_TRACE(c.name);
        // A new sandbox for each case keeps the renamed file of one from being in the way of the
        // next.
        test::Sandbox sandbox;
        c.arrange(sandbox);
        log::Capture capture;
        EXPECT_EQ(load_pending(sandbox.path("progressi.json")), InAttesa{});
        ASSERT_EQ(capture.records().size(), 1U);
        EXPECT_EQ(capture.records()[0].level, log::Level::warn);
        EXPECT_EQ(capture.records()[0].message, kWarning);
        EXPECT_EQ(capture.records()[0].target, "vestrilo_launcher_core::in_attesa");
        EXPECT_EQ(capture.field_of(kWarning, "error"), c.error);
        // Moved, not copied: the old name has to be free for the next save. This holds for a
        // folder as well.
        EXPECT_FALSE(sandbox.exists("progressi.json"));
        EXPECT_TRUE(sandbox.exists("progressi.json.rotto"));
    }
}

TEST_F(LoadPending, WhatWasNotReadIsNotOverwritten) {
    // The achievement is a number where a string is required, so the whole file is refused and
    // renamed with its bytes intact. The save then creates a new file beside it.
    sandbox().write("progressi.json",
                    R"({"per_account":{"s":{"p1":[null,{"achievements":[1]}]}}})");
    auto record = load_pending(sandbox().path("progressi.json"));
    add_progress(record, std::string("s"), "p2", std::nullopt, progressi({"NEW"}, {}, {}));
    ASSERT_TRUE(save_pending(record, sandbox().path("progressi.json")));
    EXPECT_EQ(sandbox().read("progressi.json.rotto"),
              R"({"per_account":{"s":{"p1":[null,{"achievements":[1]}]}}})");
}

}  // namespace
}  // namespace vestrilo::core
