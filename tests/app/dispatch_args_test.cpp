// How the dispatcher reads the arguments of a call: each kind of argument, the failure texts the
// page receives, the order in which arguments are read, and the records in both their forms.
// The commands used here answer without the network: signed out, or with bodies that only
// touch the state, the desktop fake and the in-memory parts of the app.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <vestrilo/app/app.hpp>
#include <vestrilo/core/state.hpp>

#include "dispatch_harness.hpp"

namespace vestrilo::app {
namespace {

using test::bytes_payload;
using test::json_payload;
using test::kUnauthorized;
using test::rejected_code;
using test::rejected_text;
using test::resolved;

using Payload = std::variant<shell::JsonPayload, shell::BytesPayload>;

// Sends raw payloads to the dispatcher command by command and compares what the page would get
// back with the exact answer expected. Tables of rows go through one checking loop in the fixture,
// and small helpers build the failure texts the rows expect. A row that expects `kUnauthorized` or
// a resolved value shows that reading the arguments passed and the command's body ran; a rejected
// text shows that reading stopped first. The last test looks past the answers, at the links opened
// and the state kept, to show that the decoded values arrive intact.
struct Case {
    const char* name;
    const char* command;
    // Holds either JSON as unparsed text, so a row can carry broken JSON or a repeated key, or the
    // bytes kind, which has no keys at all.
    Payload payload;
    test::Answer answer;
};

// The frame shared by the argument failures: `slug`, `install` and "invalid type: null, expected a
// string" give "invalid args `slug` for command `install`: invalid type: null, expected a string".
// The match is exact, so the backticks and the colon count.
std::string invalid(std::string_view key, std::string_view command, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(detail);
}

// Names the key and the command twice, once in the frame and once in the detail. It is also the
// text expected when the payload is an array, null or broken JSON, since none of these gives an
// object to find the key in.
std::string missing(std::string_view key, std::string_view command) {
    return invalid(key, command,
                   "command " + std::string(command) + " missing required key " + std::string(key));
}

// Expected for an optional key too: a key absent from JSON reads as no value, but a bytes payload
// is refused as soon as an argument is looked for in it.
std::string bytes(std::string_view key, std::string_view command) {
    return invalid(key, command,
                   "command " + std::string(command) + " expected a value for key " +
                       std::string(key) + " but the IPC call used a bytes payload");
}

class DispatchArguments : public test::CommandTest {
  protected:
    // The rows run in order against the same app, so what one row changes is still there for the
    // next; keep rows independent of each other.
    void check(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            // Puts the row's name in the failure message; without it a mismatch would point only
            // at the shared line below.
            SCOPED_TRACE(c.name);
            const auto answer = only_answer(c.command, c.payload);
            // EXPECT lets the remaining rows run after a mismatch. The whole answer is compared,
            // both whether it resolved and its JSON.
            EXPECT_EQ(answer, c.answer) << test::describe({answer});
        }
    }
};

// For a required key, null counts as a value of the wrong type, not as a missing key. Unknown keys
// such as `other` are ignored. When a key is repeated the last one wins, so the 5 before "gioco"
// is never judged. An array is not matched to arguments by position here, unlike the records
// further down.
TEST_F(DispatchArguments, RequiredText) {
    check({
        {"empty object", "install", json_payload("{}"), rejected_text(missing("slug", "install"))},
        {"number", "install", json_payload(R"({"slug":5})"),
         rejected_text(invalid("slug", "install", "invalid type: integer `5`, expected a string"))},
        {"null", "install", json_payload(R"({"slug":null})"),
         rejected_text(invalid("slug", "install", "invalid type: null, expected a string"))},
        {"bytes payload", "install", bytes_payload(), rejected_text(bytes("slug", "install"))},
        {"array payload", "install", json_payload(R"(["gioco"])"),
         rejected_text(missing("slug", "install"))},
        {"null payload", "install", json_payload("null"),
         rejected_text(missing("slug", "install"))},
        {"payload that is no JSON", "install", json_payload(R"({"slug":"gioco")"),
         rejected_text(missing("slug", "install"))},
        // Decoded: the body runs and makes its account check.
        {"text", "install", json_payload(R"({"other":1,"slug":"gioco"})"), kUnauthorized},
        {"repeated argument keeps the last", "install",
         json_payload(R"({"slug":5,"slug":"gioco"})"), kUnauthorized},
    });
}

// Absent and null both read as no value for an optional argument, but a value of the wrong kind
// still fails. "[]" holds no keys, so the optional `product` is simply absent and the body runs.
// The stray comma in `body` spoils the whole payload, so the failure names `method`, the first key
// read, although its own text is well formed. The `kUnauthorized` rows show only that reading
// passed, not which value was read.
TEST_F(DispatchArguments, OptionalTextAndBoolean) {
    check({
        {"optional text absent", "open_link", json_payload(R"({"kind":"launcher"})"),
         resolved("null")},
        {"optional text null", "open_link", json_payload(R"({"kind":"launcher","slug":null})"),
         resolved("null")},
        {"optional text of the wrong kind", "open_link",
         json_payload(R"({"kind":"launcher","slug":7})"),
         rejected_text(
             invalid("slug", "open_link", "invalid type: integer `7`, expected a string"))},
        {"optional text in a bytes payload", "store_news_list", bytes_payload(),
         rejected_text(bytes("product", "store_news_list"))},
        {"optional text with no object", "store_news_list", json_payload("[]"), kUnauthorized},
        {"optional boolean absent", "play", json_payload(R"({"slug":"gioco"})"), kUnauthorized},
        {"optional boolean null", "play",
         json_payload(R"({"slug":"gioco","senzaSalvataggi":null})"), kUnauthorized},
        {"optional boolean given", "play",
         json_payload(R"({"slug":"gioco","senzaSalvataggi":true})"), kUnauthorized},
        {"optional boolean of the wrong kind", "play",
         json_payload(R"({"slug":"gioco","senzaSalvataggi":"no"})"),
         rejected_text(invalid("senzaSalvataggi", "play",
                               R"(invalid type: string "no", expected a boolean)"))},
        {"required boolean absent", "set_telemetry", json_payload("{}"),
         rejected_text(missing("granted", "set_telemetry"))},
        {"required boolean null", "set_telemetry", json_payload(R"({"granted":null})"),
         rejected_text(
             invalid("granted", "set_telemetry", "invalid type: null, expected a boolean"))},
        {"required boolean as a number", "set_telemetry", json_payload(R"({"granted":1})"),
         rejected_text(
             invalid("granted", "set_telemetry", "invalid type: integer `1`, expected a boolean"))},
        {"optional value absent", "amici", json_payload(R"({"method":"GET","path":"/v1/amici"})"),
         kUnauthorized},
        {"optional value of any kind", "amici",
         json_payload(R"({"method":"POST","path":"/v1/amici","body":{"b":[1,{"c":null}]}})"),
         kUnauthorized},
        {"optional value that is broken JSON", "amici",
         json_payload(R"({"method":"POST","path":"/v1/amici","body":[1,})"),
         rejected_text(missing("method", "amici"))},
    });
}

// The order is the command's, not the object's: {"which":2,"slug":1} has two wrong values, and the
// answer names `slug` because it is read first. Changing the order in which a command reads its
// arguments therefore changes the text the page receives. A command without arguments never looks
// at its payload, so even bytes or 42 get through.
TEST_F(DispatchArguments, ReadInDeclaredOrderAndTheFirstFailureWins) {
    check({
        {"first key missing, second present", "saves_resolve", json_payload(R"({"choice":"x"})"),
         rejected_text(missing("slug", "saves_resolve"))},
        {"both wrong, the later in the object", "open_product_link",
         json_payload(R"({"which":2,"slug":1})"),
         rejected_text(
             invalid("slug", "open_product_link", "invalid type: integer `1`, expected a string"))},
        {"second missing", "amici", json_payload(R"({"method":"GET"})"),
         rejected_text(missing("path", "amici"))},
        {"bytes name the first key", "open_link", bytes_payload(),
         rejected_text(bytes("kind", "open_link"))},
        {"no arguments: a bytes payload is not read", "take_deep_link", bytes_payload(),
         resolved("null")},
        {"no arguments: a payload that is no object is not read", "toggle_fullscreen",
         json_payload("42"), resolved("true")},
    });
}

// A failure inside a record names the outer argument, and only the detail mentions the field: a
// window without `alle` is reported under `patch`. Unlike the top level, a record refuses a
// repeated field. In array form the fields go by position: `SettingsPatch` needs all 7 and
// `LoginTexts` all 4, while the library preferences accept a single list but refuse three. For a
// u32, -1 is an invalid value, whereas 2.5 is an invalid type.
TEST_F(DispatchArguments, RecordsAndTheirMessages) {
    check({
        {"record absent", "set_settings", json_payload("{}"),
         rejected_text(missing("patch", "set_settings"))},
        {"record null", "set_settings", json_payload(R"({"patch":null})"),
         rejected_text(invalid("patch", "set_settings",
                               "invalid type: null, expected struct SettingsPatch"))},
        {"download limit negative", "set_settings",
         json_payload(R"({"patch":{"download_kbps":-1}})"),
         rejected_text(
             invalid("patch", "set_settings", "invalid value: integer `-1`, expected u32"))},
        {"download limit fractional", "set_settings",
         json_payload(R"({"patch":{"download_kbps":2.5}})"),
         rejected_text(
             invalid("patch", "set_settings", "invalid type: floating point `2.5`, expected u32"))},
        {"window lacking a key", "set_settings",
         json_payload(R"({"patch":{"update_window":{"dalle":5}}})"),
         rejected_text(invalid("patch", "set_settings", "missing field `alle`"))},
        {"settings array too short", "set_settings",
         json_payload(R"({"patch":[null,null,null,null,null,null]})"),
         rejected_text(invalid("patch", "set_settings",
                               "invalid length 6, expected struct SettingsPatch with 7 elements"))},
        {"hardware refresh rate fractional", "report_hardware",
         json_payload(R"({"info":{"refresh_hz":59.94}})"),
         rejected_text(invalid("info", "report_hardware",
                               "invalid type: floating point `59.94`, expected u32"))},
        {"hardware text null", "report_hardware", json_payload(R"({"info":{"gpu":null}})"),
         rejected_text(
             invalid("info", "report_hardware", "invalid type: null, expected a string"))},
        {"login texts missing one", "sign_in",
         json_payload(R"({"texts":{"title_ok":"a","body_ok":"b","title_error":"c"}})"),
         rejected_text(invalid("texts", "sign_in", "missing field `body_error`"))},
        {"login texts repeating one", "sign_in",
         json_payload(
             R"({"texts":{"title_ok":"a","body_ok":"b","body_ok":"b","title_error":"c","body_error":"d"}})"),
         rejected_text(invalid("texts", "sign_in", "duplicate field `body_ok`"))},
        {"login texts as an array", "sign_in", json_payload(R"({"texts":["a","b","c","d"]})"),
         // Decoded, so the body runs: the test session ends every sign-in cancelled.
         rejected_code("cancelled", "operazione annullata")},
        {"login texts array too short", "sign_in", json_payload(R"({"texts":["a","b","c"]})"),
         rejected_text(invalid("texts", "sign_in",
                               "invalid length 3, expected struct LoginTexts with 4 elements"))},
        {"catalogue query negative offset", "store_catalog",
         json_payload(R"({"query":{"offset":-1}})"),
         rejected_text(
             invalid("query", "store_catalog", "invalid value: integer `-1`, expected u32"))},
        {"catalogue query with nulls", "store_catalog",
         json_payload(R"({"query":{"q":null,"kind":null,"sort":null}})"), kUnauthorized},
        {"catalogue query as an array", "store_catalog",
         json_payload(R"({"query":["space",["action"],"game",true,"new",24]})"), kUnauthorized},
        {"catalogue query free as text", "store_catalog",
         json_payload(R"({"query":{"free":"true"}})"),
         rejected_text(invalid("query", "store_catalog",
                               R"(invalid type: string "true", expected a boolean)"))},
        {"library preferences hidden null", "set_library_prefs",
         json_payload(R"({"prefs":{"hidden":null}})"),
         rejected_text(
             invalid("prefs", "set_library_prefs", "invalid type: null, expected a sequence"))},
        {"library preferences collection without a name", "set_library_prefs",
         json_payload(R"({"prefs":{"collections":[{"games":[]}]}})"),
         rejected_text(invalid("prefs", "set_library_prefs", "missing field `name`"))},
        {"library preferences array too long", "set_library_prefs",
         json_payload(R"({"prefs":[[],[],[]]})"),
         rejected_text(invalid("prefs", "set_library_prefs", "trailing characters"))},
        {"library preferences array", "set_library_prefs", json_payload(R"({"prefs":[["a"]]})"),
         kUnauthorized},
    });
}

// The calls share one app, so their order matters: the request count and the settings read below
// depend on the calls made before them.
TEST_F(DispatchArguments, DecodedValuesReachTheBody) {
    // A link without its slug reaches the body with none: the store page needs none, the game
    // page refuses to go without one.
    EXPECT_EQ(only_answer("open_link", json_payload(R"({"kind":"store"})")), resolved("null"));
    const auto game = only_answer("open_link", json_payload(R"({"kind":"game","slug":null})"));
    EXPECT_FALSE(game.resolved);
    // Looks for the code alone: this failure comes from the body, not from reading the arguments,
    // and its message may be reworded without breaking the test.
    EXPECT_NE(game.json.find(R"("code":"config")"), std::string::npos) << game.json;
    EXPECT_EQ(only_answer("open_link", json_payload(R"({"kind":"game","slug":"space-war"})")),
              resolved("null"));
    // Three links were asked for but two requests are expected, the store page and space-war; the
    // refused game link must not have opened anything.
    const auto requests = test().desktop->requests();
    // ASSERT, because the next check indexes the second request and would read past the end if it
    // were absent.
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_NE(requests[1].target.find("/games/space-war/"), std::string::npos)
        << requests[1].target;

    // Records, in the object and in the array form.
    const auto set =
        only_answer("set_settings", json_payload(R"({"patch":{"lang":"de","auto_update":false}})"));
    EXPECT_TRUE(set.resolved) << set.json;
    // A copy of the settings, so it does not follow later changes and has to be read again after
    // the second patch.
    auto settings = test().app->state.with([](core::State& s) { return s.settings; });
    EXPECT_EQ(settings.lang, "de");
    EXPECT_FALSE(settings.auto_update);
    // Seven positions, with the update window itself given as an array. `lang` goes from "de" to
    // "fr" and `auto_update` from false back to true, so values left over from the first patch
    // would fail the checks.
    const auto again = only_answer(
        "set_settings", json_payload(R"({"patch":["fr",true,null,[22,6],null,null,null]})"));
    EXPECT_TRUE(again.resolved) << again.json;
    settings = test().app->state.with([](core::State& s) { return s.settings; });
    EXPECT_EQ(settings.lang, "fr");
    EXPECT_TRUE(settings.auto_update);
    EXPECT_EQ(settings.update_window, (core::Finestra{22, 6}));

    // Five positions fill the first five members, and the last two are expected to be 0 and empty.
    // The refresh rate is a whole number because a fractional one is refused.
    EXPECT_EQ(
        only_answer("report_hardware", json_payload(R"({"info":["Mesa",1920,1080,1.25,60]})")),
        resolved("null"));
    const auto kept = test().app->hardware.with([](std::optional<FromUi>& h) { return h; });
    // An empty optional compares unequal to a value, so a report that was never kept fails here
    // without being dereferenced. The scale 1.25 is exact in binary, which makes the float
    // comparison reliable.
    EXPECT_EQ(kept, (FromUi{"Mesa", 1920, 1080, 1.25F, 60, 0, ""}));
}

}  // namespace
}  // namespace vestrilo::app
