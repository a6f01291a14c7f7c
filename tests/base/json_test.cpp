#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <vestrilo/base/json.hpp>

#include "support/json_cases.hpp"

namespace json = vestrilo::base::json;

namespace {

// Records shaped like those of "state.json": required keys, defaults, optional values, nested
// records, maps, sets and lists.

struct Finestra {
    std::uint8_t dalle = 0;
    std::uint8_t alle = 0;
    friend bool operator==(const Finestra&, const Finestra&) = default;
};

struct Settings {
    std::optional<std::string> lang;
    bool auto_update = true;
    std::optional<bool> telemetry;
    std::optional<std::uint32_t> download_kbps;
    std::optional<Finestra> update_window;
    bool cloud_saves = false;
    friend bool operator==(const Settings&, const Settings&) = default;
};

struct Playtime {
    std::uint64_t seconds = 0;
    std::uint32_t sessions = 0;
    std::optional<std::string> last_played;
    friend bool operator==(const Playtime&, const Playtime&) = default;
};

struct Widths {
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int64_t i64 = 0;
    std::int8_t i8 = 0;
};

enum class SaveRoot { data, config, cache };
enum class Solo { only };
enum class Pair { left, right };

struct Roots {
    SaveRoot root = SaveRoot::data;
    Solo solo = Solo::only;
    Pair pair = Pair::left;
};

// Stands in for the UUID type of another module: a codec of its own with its own refusals.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};
    friend bool operator==(const Uuid&, const Uuid&) = default;
};

struct Entry {
    std::string slug;
    std::optional<std::string> title;  // required, but may be null
    std::vector<std::string> tags;
    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Bag {
    std::map<std::string, std::uint64_t> map;
    std::set<std::string> set;
    std::vector<std::string> list;
    std::map<std::string, std::set<std::string>> sets;
};

struct Root {
    Uuid install_id;
    Settings settings;
    std::map<std::string, Playtime> playtime;
    std::vector<Entry> library;
    std::optional<std::string> library_owner;
    std::map<std::string, std::set<std::string>> notified;
    std::set<std::string> update_notified;
    SaveRoot root = SaveRoot::data;
    json::Value extra;
    std::map<std::string, std::uint64_t> sizes;
    friend bool operator==(const Root&, const Root&) = default;
};

}  // namespace

template <>
struct json::Record<Finestra> {
    static constexpr std::string_view name = "Finestra";
    static constexpr auto fields = std::make_tuple(json::required("dalle", &Finestra::dalle),
                                                   json::required("alle", &Finestra::alle));
};

template <>
struct json::Record<Settings> {
    static constexpr std::string_view name = "Settings";
    static constexpr auto fields = std::make_tuple(
        json::field("lang", &Settings::lang), json::field("auto_update", &Settings::auto_update),
        json::field("telemetry", &Settings::telemetry),
        json::field("download_kbps", &Settings::download_kbps),
        json::field("update_window", &Settings::update_window),
        json::field("cloud_saves", &Settings::cloud_saves));
};

template <>
struct json::Record<Playtime> {
    static constexpr std::string_view name = "Playtime";
    static constexpr auto fields =
        std::make_tuple(json::required("seconds", &Playtime::seconds),
                        json::required("sessions", &Playtime::sessions),
                        json::field("last_played", &Playtime::last_played));
};

template <>
struct json::Record<Widths> {
    static constexpr std::string_view name = "Widths";
    static constexpr auto fields =
        std::make_tuple(json::field("u8", &Widths::u8), json::field("u16", &Widths::u16),
                        json::field("u32", &Widths::u32), json::field("u64", &Widths::u64),
                        json::field("i64", &Widths::i64), json::field("i8", &Widths::i8));
};

template <>
struct json::Enum<SaveRoot> {
    static constexpr std::string_view name = "SaveRoot";
    static constexpr std::array variants{json::variant(SaveRoot::data, "data"),
                                         json::variant(SaveRoot::config, "config"),
                                         json::variant(SaveRoot::cache, "cache")};
};

template <>
struct json::Enum<Solo> {
    static constexpr std::string_view name = "Solo";
    static constexpr std::array variants{json::variant(Solo::only, "only")};
};

template <>
struct json::Enum<Pair> {
    static constexpr std::string_view name = "Pair";
    static constexpr std::array variants{json::variant(Pair::left, "left"),
                                         json::variant(Pair::right, "right")};
};

template <>
struct json::Record<Roots> {
    static constexpr std::string_view name = "Roots";
    static constexpr auto fields =
        std::make_tuple(json::field("root", &Roots::root), json::field("solo", &Roots::solo),
                        json::field("pair", &Roots::pair));
};

template <>
struct json::Codec<Uuid> {
    static json::Result<Uuid> read(json::Reader& reader) {
        auto text = reader.read_string();
        if (!text) return tl::unexpected(text.error());
        if (text->size() != 36) {
            return tl::unexpected(reader.error("UUID parsing failed: invalid length " +
                                               std::to_string(text->size())));
        }
        Uuid id;
        std::size_t nibble = 0;
        for (std::size_t i = 0; i < text->size(); ++i) {
            const char c = (*text)[i];
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (c == '-') continue;
            }
            const int value = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (value < 0) {
                return tl::unexpected(
                    reader.error("UUID parsing failed: invalid character at " + std::to_string(i)));
            }
            id.bytes[nibble / 2] |= static_cast<std::uint8_t>(nibble % 2 ? value : value << 4);
            ++nibble;
        }
        return id;
    }
    static void write(json::Writer& writer, const Uuid& id) {
        constexpr std::string_view hex = "0123456789abcdef";
        std::string text;
        for (std::size_t i = 0; i < id.bytes.size(); ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
            text += hex[id.bytes[i] >> 4];
            text += hex[id.bytes[i] & 0xF];
        }
        writer.string(text);
    }
};

template <>
struct json::Record<Entry> {
    static constexpr std::string_view name = "Entry";
    static constexpr auto fields =
        std::make_tuple(json::required("slug", &Entry::slug),
                        json::required("title", &Entry::title), json::field("tags", &Entry::tags));
};

template <>
struct json::Record<Bag> {
    static constexpr std::string_view name = "Bag";
    static constexpr auto fields =
        std::make_tuple(json::field("map", &Bag::map), json::field("set", &Bag::set),
                        json::field("list", &Bag::list), json::field("sets", &Bag::sets));
};

template <>
struct json::Record<Root> {
    static constexpr std::string_view name = "Root";
    static constexpr auto fields = std::make_tuple(
        json::required("install_id", &Root::install_id), json::field("settings", &Root::settings),
        json::field("playtime", &Root::playtime), json::field("library", &Root::library),
        json::field("library_owner", &Root::library_owner),
        json::field("notified", &Root::notified),
        json::field("update_notified", &Root::update_notified), json::field("root", &Root::root),
        json::field("extra", &Root::extra), json::field("sizes", &Root::sizes));
};

namespace {

using vestrilo::test::check_reads;
using Case = vestrilo::test::JsonCase;

constexpr std::string_view kDefaultSettings =
    R"({"lang":null,"auto_update":true,"telemetry":null,"download_kbps":null,)"
    R"("update_window":null,"cloud_saves":false})";

TEST(JsonRecord, AbsentKeysKeepDefaultsAndUnknownKeysAreSkippedAtAnyDepth) {
    check_reads<Settings>({
        {"empty object", "{}", kDefaultSettings, ""},
        {"keys in any order",
         R"({"cloud_saves":true,"update_window":{"alle":6,"dalle":22},"lang":"it"})",
         R"({"lang":"it","auto_update":true,"telemetry":null,"download_kbps":null,)"
         R"("update_window":{"dalle":22,"alle":6},"cloud_saves":true})",
         ""},
        {"unknown keys at every depth",
         R"({"future":{"a":[1,{"b":null}],"c":"\u00e9"},"update_window":{"dalle":1,"alle":2,)"
         R"("minutes":[30]},"zz":-1.5e3})",
         R"({"lang":null,"auto_update":true,"telemetry":null,"download_kbps":null,)"
         R"("update_window":{"dalle":1,"alle":2},"cloud_saves":false})",
         ""},
        {"keys are case-sensitive", R"({"Lang":"it","AUTO_UPDATE":false})", kDefaultSettings, ""},
        {"unknown key repeated", R"({"x":1,"x":[2]})", kDefaultSettings, ""},
        {"unknown value is still checked", R"({"x":[1,]})", "",
         "trailing comma at line 1 column 9"},
    });
}

TEST(JsonRecord, NullIsAbsentOnlyForOptionalMembers) {
    check_reads<Settings>({
        {"null optionals",
         R"({"lang":null,"telemetry":null,"download_kbps":null,"update_window":null})",
         kDefaultSettings, ""},
        {"null bool", R"({"auto_update":null})", "",
         "invalid type: null, expected a boolean at line 1 column 19"},
        {"null inside an optional record", R"({"update_window":{"dalle":null,"alle":1}})", "",
         "invalid type: null, expected u8 at line 1 column 30"},
    });
    check_reads<Entry>({
        {"required optional given null", R"({"slug":"a","title":null})",
         R"({"slug":"a","title":null,"tags":[]})", ""},
        {"required optional absent", R"({"slug":"a"})", "",
         "missing field `title` at line 1 column 12"},
        {"null list", R"({"slug":"a","title":"A","tags":null})", "",
         "invalid type: null, expected a sequence at line 1 column 35"},
        {"null required text", R"({"slug":null,"title":"A"})", "",
         "invalid type: null, expected a string at line 1 column 12"},
    });
}

TEST(JsonRecord, RepeatedAndMissingKeys) {
    check_reads<Settings>({
        {"declared key twice", R"({"lang":"it","lang":"en"})", "",
         "duplicate field `lang` at line 1 column 19"},
        {"declared key twice with equal values",
         R"({"update_window":{"dalle":1,"alle":2,"alle":2}})", "",
         "duplicate field `alle` at line 1 column 43"},
    });
    check_reads<Playtime>({
        {"first missing in declared order", R"({"last_played":null})", "",
         "missing field `seconds` at line 1 column 20"},
        {"later required missing", R"({"seconds":5})", "",
         "missing field `sessions` at line 1 column 13"},
        {"empty object", "{\n}", "", "missing field `seconds` at line 2 column 1"},
        {"optional absent", R"({"sessions":2,"seconds":5})",
         R"({"seconds":5,"sessions":2,"last_played":null})", ""},
    });
}

TEST(JsonRecord, IntegersAreCheckedAgainstTheMemberWidth) {
    constexpr std::string_view zeros = R"("u16":0,"u32":0,"u64":0,"i64":0,"i8":0})";
    const auto widths = [&](std::string_view u8) {
        return std::string(R"({"u8":)") + std::string(u8) + "," + std::string(zeros);
    };
    const std::string u8_255 = widths("255");
    check_reads<Widths>({
        {"u8 255", R"({"u8":255})", u8_255, ""},
        {"u8 256", R"({"u8":256})", "",
         "invalid value: integer `256`, expected u8 at line 1 column 9"},
        {"u8 -1", R"({"u8":-1})", "",
         "invalid value: integer `-1`, expected u8 at line 1 column 8"},
        {"u8 7.5", R"({"u8":7.5})", "",
         "invalid type: floating point `7.5`, expected u8 at line 1 column 9"},
        {"u8 1e2", R"({"u8":1e2})", "",
         "invalid type: floating point `100.0`, expected u8 at line 1 column 9"},
        {"u8 1.0", R"({"u8":1.0})", "",
         "invalid type: floating point `1.0`, expected u8 at line 1 column 9"},
        {"u8 -0", R"({"u8":-0})", "",
         "invalid type: floating point `-0.0`, expected u8 at line 1 column 8"},
        {"u8 string", R"({"u8":"7"})", "",
         R"(invalid type: string "7", expected u8 at line 1 column 9)"},
        {"u8 bool", R"({"u8":true})", "",
         "invalid type: boolean `true`, expected u8 at line 1 column 10"},
        {"u8 list", R"({"u8":[7]})", "", "invalid type: sequence, expected u8 at line 1 column 7"},
        {"u16 65535", R"({"u16":65535})", R"({"u8":0,"u16":65535,"u32":0,"u64":0,"i64":0,"i8":0})",
         ""},
        {"u16 65536", R"({"u16":65536})", "",
         "invalid value: integer `65536`, expected u16 at line 1 column 12"},
        {"u32 0", R"({"u32":0})", R"({"u8":0,"u16":0,"u32":0,"u64":0,"i64":0,"i8":0})", ""},
        {"u32 4294967295", R"({"u32":4294967295})",
         R"({"u8":0,"u16":0,"u32":4294967295,"u64":0,"i64":0,"i8":0})", ""},
        {"u32 4294967296", R"({"u32":4294967296})", "",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
        {"u64 max", R"({"u64":18446744073709551615})",
         R"({"u8":0,"u16":0,"u32":0,"u64":18446744073709551615,"i64":0,"i8":0})", ""},
        {"beyond u64", R"({"u64":18446744073709551616})", "",
         "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column "
         "27"},
        {"u64 -1", R"({"u64":-1})", "",
         "invalid value: integer `-1`, expected u64 at line 1 column 9"},
        {"i64 min", R"({"i64":-9223372036854775808})",
         R"({"u8":0,"u16":0,"u32":0,"u64":0,"i64":-9223372036854775808,"i8":0})", ""},
        {"i64 max", R"({"i64":9223372036854775807})",
         R"({"u8":0,"u16":0,"u32":0,"u64":0,"i64":9223372036854775807,"i8":0})", ""},
        {"beyond i64", R"({"i64":9223372036854775808})", "",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
        {"below i64", R"({"i64":-9223372036854775809})", "",
         "invalid type: floating point `-9223372036854775808.0`, expected i64 at line 1 column "
         "27"},
        {"i8 -128", R"({"i8":-128})", R"({"u8":0,"u16":0,"u32":0,"u64":0,"i64":0,"i8":-128})", ""},
        {"i8 -129", R"({"i8":-129})", "",
         "invalid value: integer `-129`, expected i8 at line 1 column 10"},
    });
}

TEST(JsonRecord, MapsKeepTheLastValueSetsCountRepeatsOnceListsKeepOrder) {
    check_reads<Bag>({
        {"repeats and order",
         R"({"map":{"b":1,"a":2,"b":3},"set":["z","a","z"],"list":["z","a","z"],)"
         R"("sets":{"x":["2","1","2"],"x":["9"],"w":[]}})",
         R"({"map":{"a":2,"b":3},"set":["a","z"],"list":["z","a","z"],"sets":{"w":[],"x":["9"]}})",
         ""},
        {"keys in byte order", R"({"map":{"b":1,"B":2,"\u00e9":3,"a":4}})",
         "{\"map\":{\"B\":2,\"a\":4,\"b\":1,\"\xC3\xA9\":3},\"set\":[],\"list\":[],\"sets\":{}}",
         ""},
        {"null map", R"({"map":null})", "",
         "invalid type: null, expected a map at line 1 column 11"},
        {"list for a map", R"({"map":[]})", "",
         "invalid type: sequence, expected a map at line 1 column 8"},
        {"map for a set", R"({"set":{}})", "",
         "invalid type: map, expected a sequence at line 1 column 8"},
        {"number in a set", R"({"set":["a",1]})", "",
         "invalid type: integer `1`, expected a string at line 1 column 13"},
        {"wrong type deep in a map of sets", R"({"sets":{"a":["x",["y"]]}})", "",
         "invalid type: sequence, expected a string at line 1 column 19"},
        {"wrong type in a map value", R"({"map":{"a":-5}})", "",
         "invalid value: integer `-5`, expected u64 at line 1 column 14"},
    });
}

TEST(JsonRecord, EnumsReadTheirExactTextsOrAOneKeyObject) {
    constexpr std::string_view defaults = R"({"root":"data","solo":"only","pair":"left"})";
    check_reads<Roots>({
        {"texts", R"({"root":"cache","pair":"right"})",
         R"({"root":"cache","solo":"only","pair":"right"})", ""},
        {"one-key object", R"({"root":{"config":null},"pair":{ "right" : null }})",
         R"({"root":"config","solo":"only","pair":"right"})", ""},
        {"absent", "{}", defaults, ""},
        {"wrong case", R"({"root":"Data"})", "",
         "unknown variant `Data`, expected one of `data`, `config`, `cache` at line 1 column 14"},
        {"one variant", R"({"solo":"other"})", "",
         "unknown variant `other`, expected `only` at line 1 column 15"},
        {"two variants", R"({"pair":"up"})", "",
         "unknown variant `up`, expected `left` or `right` at line 1 column 12"},
        {"unknown key in object form", R"({"root":{"temp":null}})", "",
         "unknown variant `temp`, expected one of `data`, `config`, `cache` at line 1 column 15"},
        {"object form with a value", R"({"root":{"data":1}})", "",
         "invalid type: integer `1`, expected null at line 1 column 17"},
        {"object form with two keys", R"({"root":{"data":null,"cache":null}})", "",
         "expected `}` at line 1 column 21"},
        {"empty object", R"({"root":{}})", "",
         "invalid type: map, expected enum SaveRoot at line 1 column 10"},
        {"number", R"({"root":5})", "",
         "invalid type: integer `5`, expected enum SaveRoot at line 1 column 9"},
        {"null", R"({"root":null})", "",
         "invalid type: null, expected enum SaveRoot at line 1 column 12"},
    });
}

TEST(JsonRecord, ArrayFormFollowsTheDeclaredOrder) {
    check_reads<Playtime>({
        {"every value", R"([5,2,"2026-11-06T21:00:00Z"])",
         R"({"seconds":5,"sessions":2,"last_played":"2026-11-06T21:00:00Z"})", ""},
        {"default left off", "[5,2]", R"({"seconds":5,"sessions":2,"last_played":null})", ""},
        {"null for an optional", "[5,2,null]", R"({"seconds":5,"sessions":2,"last_played":null})",
         ""},
        {"too short", "[5]", "",
         "invalid length 1, expected struct Playtime with 3 elements at "
         "line 1 column 3"},
        {"empty", "[ ]", "",
         "invalid length 0, expected struct Playtime with 3 elements at line "
         "1 column 3"},
        {"too long", "[5, 2, null, 4]", "", "trailing characters at line 1 column 14"},
        {"trailing comma", "[5,2,]", "", "trailing comma at line 1 column 6"},
        {"wrong type inside", R"([5,"2"])", "",
         R"(invalid type: string "2", expected u32 at line 1 column 6)"},
    });
    check_reads<Settings>({
        {"all defaults", "[]", kDefaultSettings, ""},
        {"nested records too", R"(["de",false,null,null,[22,6]])",
         R"({"lang":"de","auto_update":false,"telemetry":null,"download_kbps":null,)"
         R"("update_window":{"dalle":22,"alle":6},"cloud_saves":false})",
         ""},
        {"nested too short", R"([null,true,null,null,[22]])", "",
         "invalid length 1, expected struct Finestra with 2 elements at line 1 column 25"},
        {"scalar for a record", R"({"update_window":7})", "",
         "invalid type: integer `7`, expected struct Finestra at line 1 column 18"},
        {"string for the root", R"("x")", "",
         R"(invalid type: string "x", expected struct Settings at line 1 column 3)"},
    });
}

TEST(JsonRecord, WholeDocumentsRefuseTrailingTextAndByteOrderMarks) {
    check_reads<Playtime>({
        {"white space after", "{\"seconds\":1,\"sessions\":1} \n\t\r\n",
         R"({"seconds":1,"sessions":1,"last_played":null})", ""},
        {"second value", R"({"seconds":1,"sessions":1}{})", "",
         "trailing characters at line 1 column 27"},
        {"text after", "{\"seconds\":1,\"sessions\":1}\nx", "",
         "trailing characters at line 2 column 1"},
        {"byte-order mark", "\xEF\xBB\xBF{\"seconds\":1,\"sessions\":1}", "",
         "expected value at line 1 column 1"},
        {"invalid UTF-8 in an ignored key", "{\"seconds\":1,\"sessions\":1,\"n\":\"\xFF\"}", "",
         "invalid unicode code point at line 1 column 32"},
        {"bad escape in a value", R"({"seconds":1,"sessions":1,"last_played":"\q"})", "",
         "invalid escape at line 1 column 43"},
    });
}

TEST(JsonRecord, DepthLimitCountsTheRecordAndHoldsInSkippedValues) {
    // The record's own object is the first level, so an unknown key may hold 126 more.
    const auto document = [](int levels) {
        return R"({"seconds":1,"sessions":1,"deep":)" + std::string(levels, '[') +
               std::string(levels, ']') + "}";
    };
    const std::string fits = document(json::kMaxDepth - 1);
    const std::string too_deep = document(json::kMaxDepth);
    check_reads<Playtime>({
        {"127 levels", fits, R"({"seconds":1,"sessions":1,"last_played":null})", ""},
        {"128 levels", too_deep, "", "recursion limit exceeded at line 1 column 160"},
    });
}

TEST(JsonRecord, ErrorsArePlacedOnMultiLineDocuments) {
    constexpr std::string_view document =
        "{\n  \"lang\": \"it\",\r\n  \"update_window\": {\n    \"dalle\": 300,\n    \"alle\": 2\n  "
        "}\n}";
    const auto settings = json::read<Settings>(document);
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error(), (json::Error{"invalid value: integer `300`, expected u8", 4, 16}));

    constexpr std::string_view missing = "{\n  \"update_window\": {\n    \"alle\": 2\n  }\n}";
    EXPECT_EQ(json::read<Settings>(missing).error().text(),
              "missing field `dalle` at line 4 column 3");
}

TEST(JsonRecord, CustomCodecsWordTheirOwnRefusals) {
    constexpr std::string_view prefix = R"({"install_id":)";
    struct Row {
        const char* name;
        std::string_view id;
        std::string_view error;
    };
    const Row rows[] = {
        {"upper case is read", R"("0F8E2A4C-9B1D-4E3F-8A7B-6C5D4E3F2A1B")", ""},
        {"short", R"("0f8e2a4c")", "UUID parsing failed: invalid length 8 at line 1 column 24"},
        {"bad digit", R"("0f8e2a4c-9b1d-4e3f-8a7b-6c5d4e3f2a1g")",
         "UUID parsing failed: invalid character at 35 at line 1 column 52"},
        {"not a string", "5", "invalid type: integer `5`, expected a string at line 1 column 15"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto root = json::read<Root>(std::string(prefix) + std::string(row.id) + "}");
        if (row.error.empty()) {
            ASSERT_TRUE(root) << root.error().text();
            EXPECT_TRUE(json::write_compact(*root).starts_with(
                R"({"install_id":"0f8e2a4c-9b1d-4e3f-8a7b-6c5d4e3f2a1b","settings":{)"));
        } else {
            ASSERT_FALSE(root);
            EXPECT_EQ(root.error().text(), row.error);
        }
    }
    EXPECT_EQ(json::read<Root>("{}").error().text(),
              "missing field `install_id` at line 1 column 2");
}

TEST(JsonRecord, OneKeyOfALargerDocumentIsReadInPlace) {
    // The way a command argument arrives: the caller walks the envelope, hands one value to the
    // codec and goes on; positions stay those of the whole text.
    constexpr std::string_view message = R"({"cmd": "set_settings",
 "args": {"update_window": {"dalle": 22, "alle": 6}, "from_page": [1]},
 "bad": {"update_window": {"dalle": 22}}})";
    json::Reader reader(message);
    ASSERT_TRUE(reader.begin_object());
    std::optional<Finestra> window;
    std::optional<json::Error> failure;
    while (true) {
        const auto key = reader.next_key();
        ASSERT_TRUE(key) << key.error().text();
        if (!*key) break;
        if (**key == "args" || **key == "bad") {
            const bool bad = **key == "bad";
            ASSERT_TRUE(reader.begin_object());
            while (true) {
                const auto inner = reader.next_key();
                ASSERT_TRUE(inner) << inner.error().text();
                if (!*inner) break;
                if (**inner != "update_window") {
                    ASSERT_TRUE(reader.skip_value());
                    continue;
                }
                auto value = json::read<std::optional<Finestra>>(reader);
                if (bad) {
                    ASSERT_FALSE(value);
                    failure = value.error();
                    break;
                }
                ASSERT_TRUE(value) << value.error().text();
                window = *value;
            }
            if (bad) break;
        } else {
            ASSERT_TRUE(reader.skip_value());
        }
    }
    EXPECT_EQ(window, (Finestra{22, 6}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text(), "missing field `alle` at line 3 column 39");
}

TEST(JsonRecord, ParsedValuesAreReadUnderTheSameRulesWithoutPositions) {
    struct Row {
        const char* name;
        json::Value value;
        std::string_view error;
    };
    const Row rows[] = {
        {"window", json::Value{{"alle", 6}, {"dalle", 22}, {"extra", {1, 2}}}, ""},
        {"missing", json::Value{{"alle", 6}}, "missing field `dalle`"},
        {"out of range", json::Value{{"alle", 6}, {"dalle", 256}},
         "invalid value: integer `256`, expected u8"},
        {"float", json::Value{{"alle", 6.0}, {"dalle", 1}},
         "invalid type: floating point `6.0`, expected u8"},
        {"array", json::Value::array(),
         "invalid length 0, expected struct Finestra with 2 elements"},
        {"null", json::Value(), "invalid type: null, expected struct Finestra"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto window = json::from_value<Finestra>(row.value);
        if (row.error.empty()) {
            ASSERT_TRUE(window) << window.error().text();
            EXPECT_EQ(*window, (Finestra{22, 6}));
        } else {
            ASSERT_FALSE(window);
            EXPECT_EQ(window.error().text(), row.error);
        }
    }
}

Root sample_root() {
    Root root;
    root.install_id.bytes = {0x0f, 0x8e, 0x2a, 0x4c, 0x9b, 0x1d, 0x4e, 0x3f,
                             0x8a, 0x7b, 0x6c, 0x5d, 0x4e, 0x3f, 0x2a, 0x1b};
    root.settings.lang = "it";
    root.settings.auto_update = false;
    root.settings.download_kbps = 2048;
    root.settings.update_window = Finestra{22, 6};
    root.settings.cloud_saves = true;
    root.playtime["zeta"] = Playtime{3600, 2, "2026-11-06T21:00:00Z"};
    root.playtime["alpha"] = Playtime{};
    root.library.push_back(
        Entry{"nebula-drift", "Caff\xC3\xA8 \"Nero\" \\ a/b", {"co-op", "\t\x01"}});
    root.library.push_back(Entry{"zero", std::nullopt, {}});
    root.notified["alpha"] = {"z", "a"};
    root.notified["beta"] = {};
    root.update_notified = {"zeta@1.2.0", "alpha@0.9.1"};
    root.root = SaveRoot::config;
    root.extra = json::Value{{"path", "/home/gioca"},
                             {"n", {1, -2, 2.5}},
                             {"e", json::Value::object()},
                             {"\xF0\x9F\x8E\xAE", nullptr}};
    return root;
}

std::string read_file(const std::filesystem::path& path) {
    std::string bytes(std::filesystem::file_size(path), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

TEST(JsonRecord, PrettyLayoutMatchesTheGoldenFile) {
    const std::string golden = read_file(VESTRILO_TEST_DATA "/pretty_golden.json");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(json::write_pretty(sample_root()), golden);
}

TEST(JsonRecord, WrittenDocumentsReadBackEqual) {
    const Root root = sample_root();
    for (const auto& text : {json::write_compact(root), json::write_pretty(root)}) {
        SCOPED_TRACE(text);
        const auto back = json::read<Root>(text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, root);
    }
}

}  // namespace
