#include "vestrilo/core/state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/json_cases.hpp"

namespace vestrilo::core {
namespace {

namespace json = base::json;

std::string read_data(const char* name) {
    std::ifstream in(std::string(VESTRILO_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

Uuid fixed_id() {
    return *Uuid::parse("0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9");
}

constexpr std::string_view kId = R"("install_id":"0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9")";

std::string document(std::string_view members) {
    std::string out = "{";
    out += kId;
    if (!members.empty()) out.append(",").append(members);
    return out + "}";
}

// ---- The whole file ------------------------------------------------------------------------

TEST(StateGolden, AnyInputOrderWritesTheCanonicalFile) {
    // The input has every record, maps out of order, a slug given twice in `games`, repeats in
    // sets, unknown keys at several depths, tabs for layout, the array form of a sync record,
    // and an upper-case install_id.
    const auto input = read_data("state_input.json");
    const auto golden = read_data("state_golden.json");
    ASSERT_FALSE(input.empty());
    ASSERT_FALSE(golden.empty());

    const auto state = read_state(input);
    ASSERT_TRUE(state) << state.error().text();
    const auto written = write_state(*state, json::Style::pretty);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, golden);
}

TEST(StateGolden, TheCanonicalFileReadsAndWritesBackUnchanged) {
    const auto golden = read_data("state_golden.json");
    const auto state = read_state(golden);
    ASSERT_TRUE(state) << state.error().text();
    EXPECT_EQ(write_state(*state, json::Style::pretty).value(), golden);

    // The compact form carries the same state.
    const auto compact = write_state(*state, json::Style::compact).value();
    EXPECT_EQ(compact.find('\n'), std::string::npos);  // line feeds only as escapes
    EXPECT_EQ(read_state(compact).value(), *state);
}

TEST(StateGolden, ContainersComeOutSortedWhateverTheInsertionOrder) {
    State state;
    state.install_id = fixed_id();
    for (const char* slug : {"zz-last", "mm-middle", "aa-first"}) {
        state.games[slug] =
            GameRecord{std::string("/g/") + slug, "1.0.0", 1, "2026-01-01T00:00:00Z"};
        state.playtime[slug] = Playtime{1, 1, std::nullopt};
        state.notified[slug] = {"z", "a"};
        state.saves[slug] = Allineato{"c", "i"};
        state.known[slug] = Known{"1.0.0", "2026-01-01T00:00:00Z", "00"};
        state.library_prefs.hidden.insert(slug);
        state.update_notified.insert(std::string(slug) + "@1.0.0");
        state.queue.push_back(QueueEntry{slug});
        state.library.push_back(LibraryEntry{slug, slug, std::nullopt});
    }
    state.library_prefs.collections = {Collection{"B", {"zz-last", "aa-first"}},
                                       Collection{"A", {}}};

    const auto text = write_state(state, json::Style::compact).value();
    const auto at = [&](std::string_view needle, std::size_t from) {
        return text.find(needle, from);
    };
    for (const std::string_view map :
         {R"("games":)", R"("known":)", R"("playtime":)", R"("notified":)", R"("saves":)",
          R"("hidden":)", R"("update_notified":)"}) {
        SCOPED_TRACE(map);
        const auto start = text.find(map);
        ASSERT_NE(start, std::string::npos);
        EXPECT_LT(at("aa-first", start), at("mm-middle", start));
        EXPECT_LT(at("mm-middle", start), at("zz-last", start));
    }
    for (const std::string_view list : {R"("library":)", R"("queue":)"}) {
        SCOPED_TRACE(list);
        const auto start = text.find(list);
        EXPECT_LT(at("zz-last", start), at("mm-middle", start));
        EXPECT_LT(at("mm-middle", start), at("aa-first", start));
    }
    EXPECT_NE(text.find(R"("notified":{"aa-first":["a","z"])"), std::string::npos);
    EXPECT_NE(text.find(R"("collections":[{"name":"B","games":["zz-last","aa-first"]},)"
                        R"({"name":"A","games":[]}])"),
              std::string::npos);
}

TEST(StateGolden, ADefaultStateWritesEveryKeyWithEmptyContainersOnTheirKeysLine) {
    State state;
    state.install_id = fixed_id();
    EXPECT_EQ(write_state(state, json::Style::pretty).value(),
              R"({
  "install_id": "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9",
  "settings": {
    "lang": null,
    "library_dir": null,
    "auto_update": true,
    "telemetry": null,
    "telemetry_synced": false,
    "telemetry_version": null,
    "download_kbps": null,
    "update_window": null,
    "notifications": true,
    "news_notifications": true,
    "news_notified_at": null,
    "news_read_at": null,
    "launcher_notified_version": null,
    "cloud_saves": false
  },
  "games": {},
  "known": {},
  "library": [],
  "library_owner": null,
  "account": null,
  "queue": [],
  "playtime": {},
  "library_prefs": {
    "hidden": [],
    "collections": []
  },
  "notified": {},
  "prefs_owner": null,
  "update_notified": [],
  "saves": {},
  "saves_owner": null
})");
}

TEST(FreshState, HasANewVersion4IdAndEveryOtherKeyAtItsDefault) {
    const auto first = fresh_state();
    const auto second = fresh_state();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first->install_id, second->install_id);
    EXPECT_EQ(first->install_id.version(), 4U);
    EXPECT_EQ(first->install_id.bytes()[8] & 0xC0U, 0x80U);

    State expected;
    expected.install_id = first->install_id;
    EXPECT_EQ(*first, expected);
    // The same defaults hold for a document that holds only the id.
    expected.install_id = fixed_id();
    EXPECT_EQ(read_state(document("")).value(), expected);
}

TEST(WriteState, RefusesFolderPathsThatAreNotUtf8) {
    State state;
    state.install_id = fixed_id();
    state.settings.library_dir = std::filesystem::path("/home/anna/Giochi \xff");
    EXPECT_EQ(write_state(state, json::Style::pretty).error(),
              "path contains invalid UTF-8 characters");

    state.settings.library_dir = std::filesystem::path("/home/anna/Giochi \xc3\xa8");
    state.games["zeta-run"] = GameRecord{"/giochi/\xe2\x82", "1.0.0", 0, ""};  // cut short
    EXPECT_EQ(write_state(state, json::Style::compact).error(),
              "path contains invalid UTF-8 characters");

    state.games["zeta-run"].dir = "/giochi/zeta-run";
    EXPECT_TRUE(write_state(state, json::Style::compact));
}

// ---- One record at a time ------------------------------------------------------------------

using test::check_reads;
using Case = test::JsonCase;

constexpr std::string_view kDefaultSettings =
    R"({"lang":null,"library_dir":null,"auto_update":true,"telemetry":null,)"
    R"("telemetry_synced":false,"telemetry_version":null,"download_kbps":null,)"
    R"("update_window":null,"notifications":true,"news_notifications":true,)"
    R"("news_notified_at":null,"news_read_at":null,"launcher_notified_version":null,)"
    R"("cloud_saves":false})";

TEST(StateRecords, Settings) {
    check_reads<Settings>({
        {"empty object: every default", "{}", kDefaultSettings, ""},
        {"nulls for optional values are absent",
         R"({"lang":null,"library_dir":null,"telemetry":null,"download_kbps":null,)"
         R"("update_window":null,"launcher_notified_version":null})",
         kDefaultSettings, ""},
        {"null flag", R"({"auto_update":null})", "",
         "invalid type: null, expected a boolean at line 1 column 19"},
        {"null telemetry_synced", R"({"telemetry_synced":null})", "",
         "invalid type: null, expected a boolean at line 1 column 24"},
        {"download_kbps 0 is kept", R"({"download_kbps":0})",
         R"({"lang":null,"library_dir":null,"auto_update":true,"telemetry":null,)"
         R"("telemetry_synced":false,"telemetry_version":null,"download_kbps":0,)"
         R"("update_window":null,"notifications":true,"news_notifications":true,)"
         R"("news_notified_at":null,"news_read_at":null,"launcher_notified_version":null,)"
         R"("cloud_saves":false})",
         ""},
        {"download_kbps beyond 32 bits", R"({"download_kbps":4294967296})", "",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
        {"download_kbps negative", R"({"download_kbps":-1})", "",
         "invalid value: integer `-1`, expected u32 at line 1 column 19"},
        {"library_dir of the wrong type", R"({"library_dir":7})", "",
         "invalid type: integer `7`, expected path string at line 1 column 16"},
        {"a key twice", R"({"lang":"it","cloud_saves":true,"lang":"en"})", "",
         "duplicate field `lang` at line 1 column 38"},
        {"keys are case-sensitive", R"({"Lang":"it","AUTO_UPDATE":false})", kDefaultSettings, ""},
        {"not an object", R"("it")", "",
         "invalid type: string \"it\", expected struct Settings at line 1 column 4"},
    });
}

TEST(StateRecords, Finestra) {
    check_reads<Finestra>({
        {"both hours", R"({"alle":6,"dalle":22})", R"({"dalle":22,"alle":6})", ""},
        {"hours beyond a day still read", R"({"dalle":24,"alle":255})",
         R"({"dalle":24,"alle":255})", ""},
        {"256", R"({"dalle":256,"alle":1})", "",
         "invalid value: integer `256`, expected u8 at line 1 column 12"},
        {"negative", R"({"dalle":-1,"alle":1})", "",
         "invalid value: integer `-1`, expected u8 at line 1 column 11"},
        {"a fraction", R"({"dalle":7.5,"alle":1})", "",
         "invalid type: floating point `7.5`, expected u8 at line 1 column 12"},
        {"an exponent", R"({"dalle":1e1,"alle":1})", "",
         "invalid type: floating point `10.0`, expected u8 at line 1 column 12"},
        {"only alle", R"({"alle":6})", "", "missing field `dalle` at line 1 column 10"},
        {"null hour", R"({"dalle":null,"alle":6})", "",
         "invalid type: null, expected u8 at line 1 column 13"},
    });
}

TEST(StateRecords, GameRecordAndKnownNeedEveryKey) {
    check_reads<GameRecord>({
        {"complete",
         R"({"installed_at":"2026-11-02T18:45:10Z","size":18446744073709551615,)"
         R"("version":"2.0.0","dir":"/g/zeta-run"})",
         R"({"dir":"/g/zeta-run","version":"2.0.0","size":18446744073709551615,)"
         R"("installed_at":"2026-11-02T18:45:10Z"})",
         ""},
        {"no dir", R"({"version":"1","size":1,"installed_at":"t"})", "",
         "missing field `dir` at line 1 column 43"},
        {"no version", R"({"dir":"/g","size":1,"installed_at":"t"})", "",
         "missing field `version` at line 1 column 40"},
        {"no size", R"({"dir":"/g","version":"1","installed_at":"t"})", "",
         "missing field `size` at line 1 column 45"},
        {"no installed_at", R"({"dir":"/g","version":"1","size":1})", "",
         "missing field `installed_at` at line 1 column 35"},
        {"size beyond 64 bits",
         R"({"dir":"/g","version":"1","size":18446744073709551616,)"
         R"("installed_at":"t"})",
         "",
         "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 "
         "column 53"},
    });
    check_reads<Known>({
        {"complete", R"({"manifest_sha256":"ab","created_at":"c","version":"v"})",
         R"({"version":"v","created_at":"c","manifest_sha256":"ab"})", ""},
        {"no manifest_sha256", R"({"version":"v","created_at":"c"})", "",
         "missing field `manifest_sha256` at line 1 column 32"},
    });
}

TEST(StateRecords, LibraryEntryQueueEntryPlaytimeAndAccount) {
    check_reads<LibraryEntry>({
        {"no info", R"({"slug":"a-b","title":"A"})", R"({"slug":"a-b","title":"A","info":null})",
         ""},
        {"no title", R"({"slug":"a-b","info":null})", "",
         "missing field `title` at line 1 column 26"},
        {"a bad card fails the entry", R"({"slug":"a","title":"A","info":{"slug":"a"}})", "",
         "missing field `title` at line 1 column 43"},
    });
    check_reads<QueueEntry>({
        {"only the slug", R"({"slug":"a-b"})",
         R"({"slug":"a-b","paused":false,"total":0,"auto":false})", ""},
        {"auto is the JSON key", R"({"slug":"a-b","auto":true,"automatic":false})",
         R"({"slug":"a-b","paused":false,"total":0,"auto":true})", ""},
        {"null paused", R"({"slug":"a-b","paused":null})", "",
         "invalid type: null, expected a boolean at line 1 column 27"},
    });
    check_reads<Playtime>({
        {"no last_played", R"({"seconds":30,"sessions":1})",
         R"({"seconds":30,"sessions":1,"last_played":null})", ""},
        {"no sessions", R"({"seconds":30})", "", "missing field `sessions` at line 1 column 14"},
        {"sessions beyond 32 bits", R"({"seconds":1,"sessions":4294967296})", "",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 34"},
    });
    check_reads<Account>({
        {"empty", "{}", R"({"name":null,"email":null,"subject":null})", ""},
        {"subject only", R"({"subject":"s-1"})", R"({"name":null,"email":null,"subject":"s-1"})",
         ""},
    });
}

TEST(StateRecords, LibraryPrefsAndCollections) {
    std::string many = R"({"collections":[)";
    for (int i = 0; i < 51; ++i) {
        if (i > 0) many += ",";
        many += R"({"name":"c)" + std::to_string(i) + R"("})";
    }
    many += "]}";
    const auto many_read = json::read<LibraryPrefs>(many);
    ASSERT_TRUE(many_read);
    EXPECT_EQ(many_read->collections.size(), 51U);  // the limits are for the page's records only

    check_reads<LibraryPrefs>({
        {"empty", "{}", R"({"hidden":[],"collections":[]})", ""},
        {"hidden is a set, games a list",
         R"({"hidden":["b-b","a-a","b-b"],"collections":[{"name":"X","games":["b-b","a-a","b-b"]}]})",
         R"({"hidden":["a-a","b-b"],"collections":[{"name":"X","games":["b-b","a-a","b-b"]}]})",
         ""},
        {"a name of 41 characters reads",
         R"({"collections":[{"name":"12345678901234567890123456789012345678901"}]})",
         R"({"hidden":[],"collections":[{"name":"12345678901234567890123456789012345678901","games":[]}]})",
         ""},
        {"collection without a name", R"({"collections":[{"games":[]}]})", "",
         "missing field `name` at line 1 column 28"},
        {"null hidden", R"({"hidden":null})", "",
         "invalid type: null, expected a sequence at line 1 column 14"},
        {"a number among the games", R"({"collections":[{"name":"X","games":["a-a",5]}]})", "",
         "invalid type: integer `5`, expected a string at line 1 column 44"},
    });
}

TEST(StateRecords, Allineato) {
    check_reads<Allineato>({
        {"object", R"({"impronta":"","cloud":"ab","extra":[1]})", R"({"cloud":"ab","impronta":""})",
         ""},
        {"array form", R"(["ab","cd"])", R"({"cloud":"ab","impronta":"cd"})", ""},
        {"no impronta", R"({"cloud":"ab"})", "", "missing field `impronta` at line 1 column 14"},
        {"repeated cloud", R"({"cloud":"ab","cloud":"cd","impronta":""})", "",
         "duplicate field `cloud` at line 1 column 21"},
        {"null is not a text", R"({"cloud":null,"impronta":""})", "",
         "invalid type: null, expected a string at line 1 column 13"},
        {"short array", R"(["ab"])", "",
         "invalid length 1, expected struct Allineato with 2 elements at line 1 column 6"},
    });
}

// ---- Whole documents -----------------------------------------------------------------------

struct DocCase {
    const char* name;
    std::string input;
    std::string_view error;                        // empty: the document reads
    std::function<void(const State&)> check = {};  // run on what was read
};

TEST(StateDocuments, FailAsAWholeOrReadWithTheirDefaults) {
    const std::vector<DocCase> cases = {
        {"empty object names install_id", "{}", "missing field `install_id` at line 1 column 2"},
        {"empty settings is all defaults", document(R"("settings":{})"), "",
         [](const State& s) {
             EXPECT_EQ(s.settings, Settings{});
         }},
        {"null settings", document(R"("settings":null)"),
         "invalid type: null, expected struct Settings at line 1 column 68"},
        {"null games", document(R"("games":null)"),
         "invalid type: null, expected a map at line 1 column 65"},
        {"null library_prefs", document(R"("library_prefs":null)"),
         "invalid type: null, expected struct LibraryPrefs at line 1 column 73"},
        {"null account and owners are absent",
         document(R"("account":null,"library_owner":null,"settings":{"telemetry":null})"), "",
         [](const State& s) {
             EXPECT_FALSE(s.account);
             EXPECT_FALSE(s.library_owner);
             EXPECT_FALSE(s.settings.telemetry);
         }},
        {"install_id in upper case", R"({"install_id":"0A1B2C3D-4E5F-4061-8283-A4B5C6D7E8F9"})", "",
         [](const State& s) {
             EXPECT_EQ(s.install_id, fixed_id());
         }},
        {"install_id not a UUID", R"({"install_id":"0a1b2c3d-4e5f-4061-8283"})",
         "UUID parsing failed: invalid group count: expected 5, found 4 at line 1 column 39"},
        {"install_id a number", R"({"install_id":5})",
         "invalid type: integer `5`, expected a UUID string at line 1 column 15"},
        {"null install_id", R"({"install_id":null})",
         "invalid type: null, expected a UUID string at line 1 column 18"},
        {"the same key twice in the root", document(R"("games":{},"games":{})"),
         "duplicate field `games` at line 1 column 71"},
        {"the same slug twice keeps the second",
         document(
             R"("playtime":{"a-a":{"seconds":1,"sessions":1},"a-a":{"seconds":2,"sessions":2}})"),
         "",
         [](const State& s) {
             EXPECT_EQ(s.playtime.at("a-a"), (Playtime{2, 2, {}}));
         }},
        {"a repeated id in a notified set counts once",
         document(R"("notified":{"a-a":["x","x","w"]})"), "",
         [](const State& s) {
             EXPECT_EQ(s.notified.at("a-a"), (std::set<std::string>{"w", "x"}));
         }},
        {"a wrong type deep inside a card fails everything",
         document(R"("library":[{"slug":"a-a","title":"A","info":{"slug":"a-a","title":"A",)"
                  R"("screenshots":[{"url":"u","width":"640"}]}}])"),
         "invalid type: string \"640\", expected u32 at line 1 column 162"},
        {"a sync record without impronta fails everything",
         document(R"("saves":{"a-a":{"cloud":"x"}})"),
         "missing field `impronta` at line 1 column 81"},
        {"a record of the wrong kind inside a map", document(R"("known":{"a-a":true})"),
         "invalid type: boolean `true`, expected struct Known at line 1 column 72"},
        {"unknown keys anywhere are skipped",
         document(R"("later":{"x":[1,{"y":null}]},"queue":[{"slug":"a-a","eta":3}],)"
                  R"("settings":{"theme":"dark"})"),
         "",
         [](const State& s) {
             EXPECT_EQ(s.queue, std::vector{QueueEntry{"a-a"}});
         }},
        {"text after the root", document("") + " x", "trailing characters at line 1 column 55"},
        {"white space after the root", document("") + " \n\t\r\n", ""},
        {"not an object", "[]",
         "invalid length 0, expected struct State with 15 elements at line 1 column 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto state = read_state(c.input);
        if (c.error.empty()) {
            ASSERT_TRUE(state) << state.error().text();
            if (c.check) c.check(*state);
        } else {
            ASSERT_FALSE(state);
            EXPECT_EQ(state.error().text(), c.error);
        }
    }
}

// ---- Command arguments ---------------------------------------------------------------------

TEST(ArgumentReaders, UpdateWindow) {
    EXPECT_EQ(read_update_window(json::Value(nullptr)).value(), std::nullopt);
    EXPECT_EQ(read_update_window(json::Value::parse(R"({"alle":6,"dalle":22})")).value(),
              (Finestra{22, 6}));
    EXPECT_EQ(read_update_window(json::Value::parse(R"({"dalle":22,"alle":6,"x":1})")).value(),
              (Finestra{22, 6}));

    struct Refusal {
        const char* name;
        const char* value;
        const char* error;
    };
    for (const auto& r : {
             Refusal{"only alle", R"({"alle":6})", "missing field `dalle`"},
             Refusal{"256", R"({"alle":6,"dalle":256})",
                     "invalid value: integer `256`, expected u8"},
             Refusal{"a text", R"("22-6")",
                     "invalid type: string \"22-6\", expected struct Finestra"},
             Refusal{"a boolean", "true", "invalid type: boolean `true`, expected struct Finestra"},
         }) {
        SCOPED_TRACE(r.name);
        const auto window = read_update_window(json::Value::parse(r.value));
        ASSERT_FALSE(window);
        EXPECT_EQ(window.error().text(), r.error);  // no position: nothing was parsed here
    }
}

TEST(ArgumentReaders, Collections) {
    const auto read = read_collections(json::Value::parse(
        R"([{"name":"Da finire","games":["b-b","a-a"],"x":0},{"name":"Vuota"}])"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<Collection>{{"Da finire", {"b-b", "a-a"}}, {"Vuota", {}}}));

    struct Refusal {
        const char* name;
        const char* value;
        const char* error;
    };
    for (const auto& r : {
             Refusal{"an object", R"({"name":"X"})", "invalid type: map, expected a sequence"},
             Refusal{"a name that is a number", R"([{"name":5}])",
                     "invalid type: integer `5`, expected a string"},
             Refusal{"no name", R"([{"games":[]}])", "missing field `name`"},
             Refusal{"null", "null", "invalid type: null, expected a sequence"},
         }) {
        SCOPED_TRACE(r.name);
        const auto collections = read_collections(json::Value::parse(r.value));
        ASSERT_FALSE(collections);
        EXPECT_EQ(collections.error().text(), r.error);
    }
}

}  // namespace
}  // namespace vestrilo::core
