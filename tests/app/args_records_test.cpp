// The argument records of the page's commands as their codecs read them: every key's kind, the
// records' names in the messages, and their array forms.
#include <gtest/gtest.h>

#include <vestrilo/app/from_ui.hpp>
#include <vestrilo/app/login_texts.hpp>
#include <vestrilo/app/settings_patch.hpp>

#include "support/json_cases.hpp"

namespace vestrilo::app {
namespace {

using test::check_reads;

// A patch that changes nothing, as it is written back: each absent key comes out as null. The
// cases below compare against it wherever a document sets no known key.
constexpr std::string_view kUntouched =
    R"({"lang":null,"auto_update":null,"download_kbps":null,"update_window":null,)"
    R"("notifications":null,"news_notifications":null,"cloud_saves":null})";

// An absent key and an explicit null read the same, so a patch cannot use null to mean anything
// but "not given". Unknown keys are skipped whatever they hold, while a known key given twice is
// an error and not a case of the last one winning.
TEST(SettingsPatchArgument, EveryKeyOptionalAndCheckedForItsKind) {
    // A row holds its label, the document, the record written back as JSON, and the full error
    // text; one of the last two is empty. The written form follows the record's own field order,
    // so a window sent as alle, dalle comes back as dalle, alle. The column in an error is where
    // the reader stood: in {"lang":5} the 5 is the ninth character, and for a repeated key it is
    // the closing quote of the second name.
    check_reads<SettingsPatch>({
        {"empty object", "{}", kUntouched, ""},
        {"nulls", R"({"lang":null,"update_window":null,"cloud_saves":null})", kUntouched, ""},
        {"unknown key skipped", R"({"theme":{"dark":true}})", kUntouched, ""},
        {"every key",
         R"({"lang":"it","auto_update":false,"download_kbps":512,)"
         R"("update_window":{"alle":6,"dalle":22},"notifications":true,)"
         R"("news_notifications":false,"cloud_saves":true})",
         R"({"lang":"it","auto_update":false,"download_kbps":512,)"
         R"("update_window":{"dalle":22,"alle":6},"notifications":true,)"
         R"("news_notifications":false,"cloud_saves":true})",
         ""},
        {"lang of the wrong kind", R"({"lang":5})", "",
         "invalid type: integer `5`, expected a string at line 1 column 9"},
        {"boolean of the wrong kind", R"({"auto_update":"yes"})", "",
         R"(invalid type: string "yes", expected a boolean at line 1 column 20)"},
        {"not a record", "true", "",
         "invalid type: boolean `true`, expected struct SettingsPatch at line 1 column 4"},
        {"repeated key", R"({"lang":"it","lang":"de"})", "",
         "duplicate field `lang` at line 1 column 19"},
    });
}

// The limit takes whole numbers from 0 to 4294967295, which is 2^32 - 1. Zero is a value of its
// own and is not folded into "not given". A number with a fraction or an exponent counts as
// floating point even when it is integral: 1e3 is refused and reported as 1000.0.
TEST(SettingsPatchArgument, DownloadLimitIsAnUnsigned32BitInteger) {
    struct Case {
        std::string_view value;
        // Empty when the value must be refused; the error column then holds the expected message.
        std::optional<std::uint32_t> read;
        std::string_view error;
    };
    const Case cases[] = {
        {"0", 0U, ""},
        {"1", 1U, ""},
        {"256", 256U, ""},
        {"4294967295", 4294967295U, ""},
        {"-1", std::nullopt, "invalid value: integer `-1`, expected u32"},
        {"2.5", std::nullopt, "invalid type: floating point `2.5`, expected u32"},
        {"4294967296", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
        {"1e3", std::nullopt, "invalid type: floating point `1000.0`, expected u32"},
        {"\"256\"", std::nullopt, R"(invalid type: string "256", expected u32)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value));
        // The value is pasted in as raw JSON, so a row can hold a quoted text or a malformed kind
        // of number as well as an integer.
        const std::string document = R"({"download_kbps":)" + std::string(c.value) + "}";
        const auto patch = base::json::read<SettingsPatch>(document);
        if (c.read) {
            ASSERT_TRUE(patch) << patch.error().text();
            EXPECT_EQ(patch->download_kbps, c.read);
        } else {
            ASSERT_FALSE(patch);
            // Compares the bare message, without the "at line, column" ending that text() adds in
            // the tables of the other tests.
            EXPECT_EQ(patch.error().message, c.error);
        }
    }
}

// Inside the optional window both hours are required, so a window with one end is refused as a
// whole. The codec checks only that an hour fits 8 bits: 255 is read and 256 is not. Limiting
// hours to a day is left to the code that uses the window.
TEST(SettingsPatchArgument, UpdateWindowNeedsBothHoursAsU8) {
    // A missing field is noticed only when the window's object closes, so its column is that of
    // the inner brace: 28 for {"update_window":{"dalle":5}}. The struct name in the last row,
    // Finestra, is part of the message.
    check_reads<SettingsPatch>({
        {"across midnight", R"({"update_window":{"dalle":22,"alle":6}})",
         R"({"lang":null,"auto_update":null,"download_kbps":null,)"
         R"("update_window":{"dalle":22,"alle":6},"notifications":null,)"
         R"("news_notifications":null,"cloud_saves":null})",
         ""},
        {"hours beyond a day still decode", R"({"update_window":{"dalle":255,"alle":0}})",
         R"({"lang":null,"auto_update":null,"download_kbps":null,)"
         R"("update_window":{"dalle":255,"alle":0},"notifications":null,)"
         R"("news_notifications":null,"cloud_saves":null})",
         ""},
        {"lacking alle", R"({"update_window":{"dalle":5}})", "",
         "missing field `alle` at line 1 column 28"},
        {"lacking dalle", R"({"update_window":{"alle":5}})", "",
         "missing field `dalle` at line 1 column 27"},
        {"hour too large", R"({"update_window":{"dalle":256,"alle":0}})", "",
         "invalid value: integer `256`, expected u8 at line 1 column 29"},
        {"window of the wrong kind", R"({"update_window":"22-6"})", "",
         R"(invalid type: string "22-6", expected struct Finestra at line 1 column 23)"},
    });
}

// As an array the record is read by position, and the keys that are optional in an object still
// need their place here, with null for "not given".
TEST(SettingsPatchArgument, ArrayFormHasExactlySevenValues) {
    // Too few values are reported at the closing bracket, with the count found: six nulls and five
    // commas put it at column 31. Too many are reported as trailing characters where the eighth
    // value begins, column 37, because the reader stops after the seventh. The window inside may
    // be an array too, [1,5] giving dalle 1 and alle 5.
    check_reads<SettingsPatch>({
        {"seven values", R"(["de",true,0,[1,5],null,null,false])",
         R"({"lang":"de","auto_update":true,"download_kbps":0,)"
         R"("update_window":{"dalle":1,"alle":5},"notifications":null,)"
         R"("news_notifications":null,"cloud_saves":false})",
         ""},
        {"seven nulls", "[null,null,null,null,null,null,null]", kUntouched, ""},
        {"six values", "[null,null,null,null,null,null]", "",
         "invalid length 6, expected struct SettingsPatch with 7 elements at line 1 column 31"},
        {"empty", "[]", "",
         "invalid length 0, expected struct SettingsPatch with 7 elements at line 1 column 2"},
        {"eight values", "[null,null,null,null,null,null,null,null]", "",
         "trailing characters at line 1 column 37"},
        {"a value of the wrong kind in its place", "[null,null,-5,null,null,null,null]", "",
         "invalid value: integer `-5`, expected u32 at line 1 column 13"},
    });
}

// Unlike a settings patch, this record has no "not given": an absent key becomes an empty text or
// zero, and a null is an error of kind.
TEST(FromUiArgument, KeysTakeTheirDefaultsButNeverNull) {
    // The scale is the one number that may have a fraction, and it also accepts an integer, 2
    // being written back as 2.0. The refresh rate is a whole number, so 59.94 is refused and not
    // rounded. The scales used here, such as 1.25, are exact in 32-bit floating point, which lets
    // them come back digit for digit.
    check_reads<FromUi>({
        {"empty object", "{}",
         R"({"gpu":"","screen_w":0,"screen_h":0,"scale":0.0,"refresh_hz":0,"gamepads":0,)"
         R"("locale":""})",
         ""},
        {"every key",
         R"({"gpu":"Mesa Intel","screen_w":1280,"screen_h":800,"scale":1.25,)"
         R"("refresh_hz":60,"gamepads":1,"locale":"it-IT","extra":[1]})",
         R"({"gpu":"Mesa Intel","screen_w":1280,"screen_h":800,"scale":1.25,)"
         R"("refresh_hz":60,"gamepads":1,"locale":"it-IT"})",
         ""},
        {"integral scale", R"({"scale":2})",
         R"({"gpu":"","screen_w":0,"screen_h":0,"scale":2.0,"refresh_hz":0,"gamepads":0,)"
         R"("locale":""})",
         ""},
        {"fractional refresh rate", R"({"refresh_hz":59.94})", "",
         "invalid type: floating point `59.94`, expected u32 at line 1 column 19"},
        {"null text", R"({"gpu":null})", "",
         "invalid type: null, expected a string at line 1 column 11"},
        {"null count", R"({"gamepads":null})", "",
         "invalid type: null, expected u32 at line 1 column 16"},
        {"negative size", R"({"screen_w":-1})", "",
         "invalid value: integer `-1`, expected u32 at line 1 column 14"},
        {"size beyond 32 bits", R"({"screen_h":4294967296})", "",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
        {"scale as text", R"({"scale":"2"})", "",
         R"(invalid type: string "2", expected f32 at line 1 column 12)"},
        {"not a record", "7", "",
         "invalid type: integer `7`, expected struct FromUi at line 1 column 1"},
    });
}

// The array form may stop early: the places left out take the same defaults as absent keys, down
// to an empty array. A null cannot be used to skip a place, and an eighth value is still refused.
TEST(FromUiArgument, ArrayFormHasAtMostSevenValues) {
    check_reads<FromUi>({
        {"seven values", R"(["gpu",1,2,1.5,60,2,"en"])",
         R"({"gpu":"gpu","screen_w":1,"screen_h":2,"scale":1.5,"refresh_hz":60,"gamepads":2,)"
         R"("locale":"en"})",
         ""},
        {"three values", R"(["gpu",1,2])",
         R"({"gpu":"gpu","screen_w":1,"screen_h":2,"scale":0.0,"refresh_hz":0,"gamepads":0,)"
         R"("locale":""})",
         ""},
        {"none", "[]",
         R"({"gpu":"","screen_w":0,"screen_h":0,"scale":0.0,"refresh_hz":0,"gamepads":0,)"
         R"("locale":""})",
         ""},
        {"eight values", R"(["",0,0,0,0,0,"",0])", "", "trailing characters at line 1 column 18"},
        {"null in a place", R"(["",null])", "",
         "invalid type: null, expected u32 at line 1 column 8"},
    });
}

// None of the texts has a default, so an object must name all four and an array must hold exactly
// four, in the order title_ok, body_ok, title_error, body_error.
TEST(LoginTextsArgument, FourRequiredTexts) {
    // The first row sends the keys in reverse to show that an object's order does not matter. A
    // missing key is reported at the closing brace, a repeated one at the end of its second name.
    check_reads<LoginTexts>({
        {"all four, any order",
         R"({"body_error":"d","title_error":"c","body_ok":"b","title_ok":"a"})",
         R"({"title_ok":"a","body_ok":"b","title_error":"c","body_error":"d"})", ""},
        {"missing one", R"({"title_ok":"a","body_ok":"b","title_error":"c"})", "",
         "missing field `body_error` at line 1 column 48"},
        {"repeated one",
         R"({"title_ok":"a","title_ok":"b","body_ok":"b","title_error":"c","body_error":"d"})", "",
         "duplicate field `title_ok` at line 1 column 26"},
        {"null is no text", R"({"title_ok":null,"body_ok":"b","title_error":"c","body_error":"d"})",
         "", "invalid type: null, expected a string at line 1 column 16"},
        {"array of four", R"(["a","b","c","d"])",
         R"({"title_ok":"a","body_ok":"b","title_error":"c","body_error":"d"})", ""},
        {"array of three", R"(["a","b","c"])", "",
         "invalid length 3, expected struct LoginTexts with 4 elements at line 1 column 13"},
    });
}

}  // namespace
}  // namespace vestrilo::app
