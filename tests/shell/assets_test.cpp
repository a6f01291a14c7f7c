/*
 * Exercises asset lookup, decompression, media-type detection, script-hash collection and policy
 * writing against small inputs built in the tests themselves. The lookup tests share one constant
 * table of paths whose entries carry no data, and the script-hash test pairs the same paths with
 * hash lists of its own. The decompression tests instead make real streams through one helper and
 * wrap them, with a recorded size, in temporary assets. The longer tests are lists of cases walked
 * by a loop that streams the request, name or media type into the failure message, so a failing
 * row can be told apart.
 */
#include "vestrilo/shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrilo::shell {
namespace {

// Compressed here with the same encoder the build uses, so the streams are real ones.
std::vector<std::uint8_t> brotli(std::string_view bytes) {
    // `size` goes in as the capacity of the buffer, an upper bound, and comes back from the
    // encoder as the number of bytes written.
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(
        BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()));
    // Drops the unused tail. Left in place, it would count as bytes after the stream, which the
    // decompression tests expect to be refused.
    out.resize(size);
    return out;
}

// A table of paths only (the data is never read by the lookup), sorted by byte order.
constexpr Asset kSite[] = {
    {"/about.html", "text/html; charset=utf-8", {}, 0},
    {"/assets/app.js", "text/javascript; charset=utf-8", {}, 0},
    {"/brand/a b.svg", "image/svg+xml; charset=utf-8", {}, 0},
    {"/docs/index.html", "text/html; charset=utf-8", {}, 0},
    {"/index.html", "text/html; charset=utf-8", {}, 0},
};
// The two empty members are the global hashes and the per-page hashes, which path lookup does not
// need.
constexpr AssetTable kSiteTable{kSite, {}, {}};

// The rows fix which spellings reach a file. For "/docs/" the table has neither "/docs" nor
// "/docs.html", but it has "/docs/index.html", so that is served. For "/assets" none of the three
// forms exists, so the entry document answers.
TEST(ResolveAsset, FollowsTheServingRulesAndFallsBackToTheEntryDocument) {
    struct Case {
        std::string_view request;
        std::string_view served;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/app.js", "/assets/app.js"},
        {"/assets/app.js/", "/assets/app.js"},
        {"/assets/app.js//", "/assets/app.js"},
        {"assets/app.js", "/assets/app.js"},
        {"/about", "/about.html"},
        {"/about/", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        // Client-side routes and everything else that names no file get the page.
        {"/library/42", "/index.html"},
        {"/assets", "/index.html"},
        {"/assets/app", "/index.html"},
        {"/ASSETS/APP.JS", "/index.html"},
        // Dot segments and doubled slashes are not resolved: they only spell missing keys.
        {"/brand/../assets/app.js", "/index.html"},
        {"//assets/app.js", "/index.html"},
        {"/../../etc/passwd", "/index.html"},
        // A query or fragment never names a file.
        {"/assets/app.js?v=2", "/assets/app.js"},
        {"/assets/app.js#top", "/assets/app.js"},
        {"/?route=/about", "/index.html"},
        // Escapes mean what the URL means; a broken one names nothing.
        {"/brand/a%20b.svg", "/brand/a b.svg"},
        {"/assets/app%2Ejs", "/assets/app.js"},
        {"/assets%2Fapp.js", "/assets/app.js"},
        {"/assets/app.js%", "/index.html"},
        {"/assets/app.js%zz", "/index.html"},
        {"/assets/app.js%00", "/index.html"},
    };
    for (const Case& c : cases) {
        const Asset* asset = resolve_asset(kSiteTable, c.request);
        // ASSERT rather than EXPECT, because the next line dereferences the pointer.
        ASSERT_NE(asset, nullptr) << c.request;
        EXPECT_EQ(asset->path, c.served) << c.request;
    }
}

TEST(ResolveAsset, WithoutAnEntryDocumentOnlyExistingFilesAnswer) {
    constexpr Asset kNoEntry[] = {{"/assets/app.js", "text/javascript", {}, 0}};
    const AssetTable table{kNoEntry, {}, {}};
    // Comparing addresses shows that the result is the table's own entry and not a copy.
    EXPECT_EQ(resolve_asset(table, "/assets/app.js"), &kNoEntry[0]);
    EXPECT_EQ(resolve_asset(table, "/"), nullptr);
    EXPECT_EQ(resolve_asset(table, "/library"), nullptr);
    // An empty table has no entry document to fall back to either, so the answer is null.
    EXPECT_EQ(resolve_asset(AssetTable{}, "/"), nullptr);
}

// "/about" and "/" do resolve in the serving test, yet must miss here, since this lookup applies
// no rules. "/" sorts before the first entry and "/zzz" after the last, so misses are tried at
// both ends. The indices 0 and 4 depend on the order of kSite.
TEST(FindAsset, MatchesExactlyAndNothingElse) {
    EXPECT_EQ(find_asset(kSiteTable, "/about.html"), &kSite[0]);
    EXPECT_EQ(find_asset(kSiteTable, "/index.html"), &kSite[4]);
    EXPECT_EQ(find_asset(kSiteTable, "/about"), nullptr);
    EXPECT_EQ(find_asset(kSiteTable, "/"), nullptr);
    EXPECT_EQ(find_asset(kSiteTable, "/zzz"), nullptr);
}

TEST(DecompressAsset, GivesBackTheFileAnewOnEveryCall) {
    const std::string page = "<!doctype html>\n<title>Vestrilo</title>\n";
    const auto data = brotli(page);
    const Asset asset{"/index.html", "text/html; charset=utf-8", data, page.size()};
    EXPECT_EQ(decompress_asset(asset), page);
    // The second call shows that the first one used nothing up.
    EXPECT_EQ(decompress_asset(asset), page);

    // An empty file still compresses to a stream of its own, so it decompresses to an empty
    // string. That differs from the "no data" case of the next test, where there is no stream at
    // all and the result is nullopt.
    const auto nothing = brotli("");
    EXPECT_EQ(decompress_asset(Asset{"/empty.json", "application/json", nothing, 0}),
              std::string());
}

TEST(DecompressAsset, RefusesDataThatIsNotOneStreamOfTheRecordedSize) {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + "\n";
    const auto good = brotli(text);
    // The edits below cut four bytes off the end and change one in the middle, so they need a
    // stream of some length.
    ASSERT_GT(good.size(), 8U);

    const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 4);
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0x00);
    std::vector<std::uint8_t> flipped = good;
    // The exclusive or with 0xff inverts all eight bits, so the byte changes whatever its value
    // was.
    flipped[flipped.size() / 2] ^= 0xff;
    const std::vector<std::uint8_t> not_brotli = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    // The first stream alone decodes to "a", one byte, which matches the recorded size of 1. Only
    // the leftover second stream can cause the refusal.
    const auto two_streams = [&] {
        std::vector<std::uint8_t> both = brotli("a");
        const auto second = brotli("b");
        both.insert(both.end(), second.begin(), second.end());
        return both;
    }();

    struct Case {
        const char* name;
        // Borrows the vectors above, which must outlive the cases.
        std::span<const std::uint8_t> data;
        std::uint64_t size;
    };
    // The recorded size is tried one too small and one too large with an intact stream. The last
    // row records 2^64 - 1 bytes, which must also end in nullopt and not in an exception.
    const Case cases[] = {
        {"truncated stream", truncated, text.size()},
        {"bytes after the stream", trailing, text.size()},
        {"damaged stream", flipped, text.size()},
        {"not brotli", not_brotli, 6},
        {"no data", {}, 0},
        {"file longer than recorded", good, text.size() - 1},
        {"file shorter than recorded", good, text.size() + 1},
        {"a second stream after the first", two_streams, 1},
        {"a size no buffer can hold", good, ~std::uint64_t{0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decompress_asset(Asset{"/x.txt", "text/plain", c.data, c.size}), std::nullopt)
            << c.name;
    }
}

// The path "/x" has no extension, so only the media type can decide. "text/htmlx" shows that a
// plain prefix match is not enough, while parameters after the semicolon must not matter.
TEST(IsHtml, LooksAtTheMediaTypeAlone) {
    struct Case {
        std::string_view mime;
        bool html;
    };
    const Case cases[] = {
        {"text/html; charset=utf-8", true},
        {"text/html", true},
        {"text/htmlx", false},
        {"application/xhtml+xml", false},
        {"text/javascript; charset=utf-8", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_html(Asset{"/x", c.mime, {}, 0}), c.html) << c.mime;
    }
}

TEST(PageScriptHashes, AreTheGlobalOnesFollowedByThePagesOwn) {
    // These arrays are static because a constexpr object such as kPages can only refer to data
    // with a fixed address.
    static constexpr std::string_view kGlobal[] = {"'sha256-module'"};
    static constexpr std::string_view kAboutOwn[] = {"'sha256-one'", "'sha256-two'"};
    static constexpr PageHashes kPages[] = {{"/about.html", kAboutOwn}, {"/index.html", {}}};
    const AssetTable table{kSite, kGlobal, kPages};

    using Hashes = std::vector<std::string>;
    EXPECT_EQ(page_script_hashes(table, "/index.html"), Hashes{"'sha256-module'"});
    // The parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_EQ(page_script_hashes(table, "/about.html"),
              (Hashes{"'sha256-module'", "'sha256-one'", "'sha256-two'"}));
    // This page has no entry in kPages, which gives the same result as the empty entry of
    // "/index.html".
    EXPECT_EQ(page_script_hashes(table, "/docs/index.html"), Hashes{"'sha256-module'"});
    EXPECT_EQ(page_script_hashes(AssetTable{}, "/index.html"), Hashes{});
}

TEST(ContentSecurityPolicy, WritesTheDirectivesInOrderWithTheHashesInScriptSrc) {
    // script-src stands in the middle to show that the hashes join that directive and not the end
    // of the text. A directive without sources is written as its bare name.
    const std::vector<CspDirective> policy = {
        {"default-src", {"'self'"}},
        {"img-src", {"'self'", "data:"}},
        {"script-src", {"'self'"}},
        {"upgrade-insecure-requests", {}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
    };
    const std::vector<std::string> hashes = {"'sha256-a'", "'sha256-b'"};

    EXPECT_EQ(content_security_policy(policy, hashes),
              "default-src 'self'; img-src 'self' data:; script-src 'self' 'sha256-a' "
              "'sha256-b'; upgrade-insecure-requests; style-src 'self' 'unsafe-inline'");
    EXPECT_EQ(content_security_policy(policy, {}),
              "default-src 'self'; img-src 'self' data:; script-src 'self'; "
              "upgrade-insecure-requests; style-src 'self' 'unsafe-inline'");
    // Without script-src the hashes go nowhere: default-src keeps governing scripts.
    EXPECT_EQ(content_security_policy(std::span(policy).first(2), hashes),
              "default-src 'self'; img-src 'self' data:");
    // Hashes alone create no directive, so an empty policy stays empty.
    EXPECT_EQ(content_security_policy({}, hashes), "");
}

}  // namespace
}  // namespace vestrilo::shell
