// The media addresses the page may ask for, their types, the candidates of a picture, the
// Range texts a video request may carry and the names of the cache files.
#include "vestrilo/app/media.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrilo::app {
namespace {

// The path is a std::string, so a row can hold a NUL byte in its middle.
struct PathCase {
    std::string path;
    bool accepted;
};

TEST(MediaPath, FollowsTheSlugAndFileRules) {
    // 1 + 61 + 1 = 63 characters, the longest slug accepted. The 64-character one also ends in a
    // letter, so its length alone gets it refused.
    const std::string slug63 = "a" + std::string(61, 'b') + "c";
    const std::string slug64 = slug63 + "d";
    // 124 + 4 = 128 characters, the longest file name accepted; one more letter in front makes
    // 129.
    const std::string file128 = std::string(124, 'f') + ".png";
    const std::string file129 = "g" + file128;
    // The slug takes lower-case letters, digits and inner hyphens; the file name also takes
    // capitals, underscores and a leading hyphen, but no leading dot. Paths arrive here already
    // decoded, so a percent sign is just a character that is not allowed. The last row gives its
    // length, 12, because a plain literal would end at the NUL.
    const std::vector<PathCase> cases = {
        {"stella-cadente/hero.webp", true},
        {"s2/cover_1.JPG", true},
        {"9lives/trailer.mp4", true},
        {"ab/png", true},  // no dot: the whole name is the extension
        {"ab/sub.it.vtt", true},
        {"ab/-x.png", true},
        {slug63 + "/a.png", true},
        {"ab/" + file128, true},
        {"a/hero.png", false},  // slug of one character
        {slug64 + "/a.png", false},
        {"-ab/hero.png", false},
        {"ab-/hero.png", false},
        {"Ab/hero.png", false},
        {"a_b/hero.png", false},
        {"ab/" + file129, false},
        {"ab/.png", false},
        {"ab/.hidden.png", false},
        {"ab/hero.gif", false},
        {"ab/hero.png.exe", false},
        {"ab/hero png", false},
        {"ab/hero%2Fx.png", false},
        {"ab/", false},
        {"/hero.png", false},
        {"", false},
        {"abhero.png", false},
        {"ab/c/hero.png", false},
        {"ab/../hero.png", false},
        {"../ab/hero.png", false},
        {"ab/..", false},
        {"ab/hero.png\n", false},
        {"ab/h\xc3\xa9ro.png", false},
        {std::string("ab/her\0o.png", 12), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_media_path(c.path), c.accepted) << c.path;
    }
}

TEST(MediaPath, TypesByTheLastExtensionInAnyCase) {
    // The extension is what follows the last dot, or the whole name when there is none: "png" is a
    // picture, "a.png.gif" counts as a gif and has no type, and "a." has an empty extension.
    const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
        {"a.png", "image/png"},      {"png", "image/png"},
        {"A.PNG", "image/png"},      {"a.jpg", "image/jpeg"},
        {"a.JpEg", "image/jpeg"},    {"a.webp", "image/webp"},
        {"a.AVIF", "image/avif"},    {"a.mp4", "video/mp4"},
        {"a.webm", "video/webm"},    {"a.vtt", "text/vtt; charset=utf-8"},
        {"a.png.gif", std::nullopt}, {"a.gif", std::nullopt},
        {"a.", std::nullopt},        {"mp3", std::nullopt},
    };
    for (const auto& [name, type] : cases)
        EXPECT_EQ(media_mime(name), type) << name;
}

// The order of the list is the order of preference. Only the lower-case extension is replaced;
// "hero.AVIF" stays the single candidate, although media_mime accepts it in either case.
TEST(MediaPath, AvifLooksForTheWebpFirst) {
    using Paths = std::vector<std::string>;
    EXPECT_EQ(media_candidates("ab/hero.avif"), (Paths{"ab/hero.webp", "ab/hero.avif"}));
    EXPECT_EQ(media_candidates("ab/hero.AVIF"), (Paths{"ab/hero.AVIF"}));
    EXPECT_EQ(media_candidates("ab/hero.png"), (Paths{"ab/hero.png"}));
    EXPECT_EQ(media_candidates("ab/hero.webp"), (Paths{"ab/hero.webp"}));
}

TEST(MediaPath, CacheFileIsTheHexDigestOfThePath) {
    // sha256sum of the bytes "ab/hero.png".
    EXPECT_EQ(media_cache_file("/c", "ab/hero.png"),
              std::filesystem::path(
                  "/c/7f05e2708327770097b21f51b0e655ae37bdc43ea494017c8d3276d418445bf8"));
    const auto name = media_cache_file("/c", "ab/hero.png").filename().string();
    // A SHA-256 digest is 32 bytes, two hex digits each. The name has no separator, so cache files
    // lie directly in the folder whatever the path contained.
    EXPECT_EQ(name.size(), 64U);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The extension is part of what is hashed, so the WebP and the PNG of one picture do not share
    // a file.
    EXPECT_NE(media_cache_file("/c", "ab/hero.webp"), media_cache_file("/c", "ab/hero.png"));
}

TEST(MediaRange, ReadsOneRangeOrNone) {
    // An absent second number means an open end. Spaces around the numbers and a leading plus are
    // tolerated, but the unit must be lower-case "bytes". 18446744073709551615 is the largest
    // 64-bit value; one more is refused instead of wrapping to 0. Suffix ranges, lists and
    // reversed ranges give no range at all.
    const std::vector<std::pair<std::optional<std::string_view>, std::optional<MediaRange>>> cases =
        {
            {std::nullopt, std::nullopt},
            {"bytes=0-99", MediaRange{0, 99}},
            {"bytes=1000-", MediaRange{1000, std::nullopt}},
            {"  bytes= 5 - 7 ", MediaRange{5, 7}},
            {"bytes=+5-+7", MediaRange{5, 7}},
            {"bytes=7-7", MediaRange{7, 7}},
            {"bytes=18446744073709551615-", MediaRange{18446744073709551615ULL, std::nullopt}},
            {"bytes=18446744073709551616-", std::nullopt},
            {"bytes=9-5", std::nullopt},
            {"bytes=-500", std::nullopt},
            {"bytes=0-1,5-9", std::nullopt},
            {"Bytes=0-1", std::nullopt},
            {"items=0-1", std::nullopt},
            {"bytes=0", std::nullopt},
            {"bytes=a-1", std::nullopt},
            {"bytes=1-b", std::nullopt},
            {"bytes=-", std::nullopt},
            {"", std::nullopt},
        };
    for (const auto& [text, range] : cases) {
        // The message tests the optional first, because the first row has no text to print.
        EXPECT_EQ(parse_range(text), range) << (text ? *text : "(none)");
    }
}

TEST(MediaReplyShape, CarriesTheThreeStandardHeaders) {
    const MediaReply reply = media_response(404, "text/plain", {});
    EXPECT_EQ(reply.status, 404);
    EXPECT_TRUE(reply.body.empty());
    // The order is compared too. 86400 seconds is one day, shorter than the seven days a picture
    // stays fresh on disk.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "text/plain"},
        {"Cache-Control", "max-age=86400"},
        {"X-Content-Type-Options", "nosniff"},
    };
    EXPECT_EQ(reply.headers, expected);
}

// A tab and the empty value pass. Line breaks must not, since in a header block they would end the
// value and begin another header.
TEST(MediaReplyShape, HeaderValuesMustBeVisibleAscii) {
    EXPECT_TRUE(usable_header_value("bytes 0-99/1000"));
    EXPECT_TRUE(usable_header_value("a\tb"));
    EXPECT_TRUE(usable_header_value(""));
    EXPECT_FALSE(usable_header_value("a\r\nb"));
    EXPECT_FALSE(usable_header_value("caf\xc3\xa9"));
    // The explicit length of 3 keeps the NUL and the b in the view; built from the literal alone
    // it would be just "a" and pass.
    EXPECT_FALSE(usable_header_value(std::string_view("a\0b", 3)));
}

TEST(MediaReplyShape, AddressIsThePathEncodedAsOneComponent) {
    // The slash becomes %2F, so the path is a single component of the address, while the
    // underscore and the dot stay as they are. serve_media decodes it again.
    EXPECT_EQ(media_address("ab/hero_1.png"), "media://localhost/ab%2Fhero_1.png");
}

}  // namespace
}  // namespace vestrilo::app
