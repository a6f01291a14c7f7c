#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include <vestrilo/base/minisign.hpp>
#include <vestrilo/core/api.hpp>
#include <vestrilo/core/launcher_feed.hpp>
#include <vestrilo/manifest/model.hpp>
#include <vestrilo/manifest/release_pointer.hpp>
#include <vestrilo/manifest/signature.hpp>

#include "core/core_fixture.hpp"
#include "devstore/devstore_fixture.hpp"
#include "support/signing.hpp"

namespace vestrilo::test {
namespace {

// The demo builds the build published, as the launcher's manifest library and a plain client
// see them.
class ContentTest : public DevStoreTest {
  protected:
    [[nodiscard]] static manifest::PublicKey studio_key() {
        auto key = manifest::parse_public_key(VESTRILO_DEVSTORE_STUDIO_KEY);
        if (!key) throw std::runtime_error("the development studio key does not parse");
        return *key;
    }

    [[nodiscard]] std::string bearer() { return "Authorization: Bearer " + access_token(); }

    // The released manifest of a product, through the release pointer of the content network.
    [[nodiscard]] manifest::Manifest released(std::string_view product) {
        const Reply reply =
            client.get(url("/cdn/releases/" + std::string(product) + "/linux-x64/stable.json"));
        EXPECT_EQ(reply.status, 200) << product;
        const auto pointer = manifest::read_release_pointer(reply.body);
        if (!pointer) throw std::runtime_error("the pointer does not read");
        const std::vector<manifest::PublicKey> keys = {studio_key()};
        auto verified = manifest::verify_release_pointer(*pointer, keys);
        if (!verified) throw std::runtime_error(manifest::manifest_error_text(verified.error()));
        return *verified;
    }
};

TEST_F(ContentTest, EveryReleaseVerifiesUnderTheStudioKeyAndTheUpdateWaitsToBeReleased) {
    for (const auto product : {"lanterna", "orbita", "quaderno"}) {
        EXPECT_EQ(released(product).product, product);
    }
    const auto orbita = released("orbita");
    EXPECT_EQ(orbita.version, "1.0.0");
    ASSERT_TRUE(orbita.saves);
    EXPECT_EQ(client.get(url("/cdn/releases/orbita/windows-x64/stable.json")).status, 404);

    running->store().content().set_release("orbita", "1.1.0");
    running.reset();
    running.emplace(sandbox().path("store"), clock);
    EXPECT_EQ(released("orbita").version, "1.1.0");
}

TEST_F(ContentTest, BuildsAndTheirDownloadLinksGoToTheOwnerOnly) {
    const std::string auth = bearer();
    const Reply build = client.get(url("/v1/me/builds/orbita/linux-x64"), {auth});
    ASSERT_EQ(build.status, 200) << build.body;
    const auto reply = nlohmann::json::parse(build.body);
    EXPECT_EQ(reply.at("build_id"), "orbita-1.0.0");
    const auto envelope = manifest::read_signed_manifest(reply.at("signed_manifest").dump());
    ASSERT_TRUE(envelope);
    const std::vector<manifest::PublicKey> keys = {studio_key()};
    const auto manifest = manifest::open_signed_manifest(*envelope, keys);
    ASSERT_TRUE(manifest);

    EXPECT_EQ(client.get(url("/v1/me/builds/orbita/linux-x64")).status, 401);
    EXPECT_EQ(client.get(url("/v1/me/builds/orbita/windows-x64"), {auth}).status, 404);
    EXPECT_EQ(client.get(url("/v1/products/orbita/latest?platform=linux-x64")).status, 200);
    EXPECT_EQ(client.get(url("/v1/products/orbita/latest?platform=windows-x64")).status, 404);
    const auto product = nlohmann::json::parse(client.get(url("/v1/products/orbita?lang=en")).body);
    EXPECT_EQ(product.at("releases").dump(),
              R"([{"build_id":"orbita-1.0.0","platform":"linux-x64","total_size":)" +
                  reply.at("total_size").dump() + R"(,"version":"1.0.0"}])");

    nlohmann::json ask = {{"build_id", "orbita-1.0.0"}, {"sha256", nlohmann::json::array()}};
    for (const auto& file : manifest->files)
        ask["sha256"].push_back(file.sha256);
    ask["sha256"].push_back(std::string(64, 'a'));  // not of this build: left out
    const Reply links = client.post(url("/v1/me/downloads/objects"), ask.dump(),
                                    {auth, "Content-Type: application/json"});
    ASSERT_EQ(links.status, 200) << links.body;
    const auto urls = nlohmann::json::parse(links.body).at("urls");
    EXPECT_EQ(urls.size(), manifest->files.size());
    for (const auto& file : manifest->files) {
        const Reply object = client.get(urls.at(file.sha256).get<std::string>());
        ASSERT_EQ(object.status, 200);
        EXPECT_EQ(sha256_hex_of(object.body), file.sha256);
    }
    EXPECT_EQ(
        client.post(url("/v1/me/downloads/objects"), ask.dump(), {"Content-Type: application/json"})
            .status,
        401);
}

TEST_F(ContentTest, ContentObjectsWithRangesBehindSignedLinks) {
    const std::string auth = bearer();
    const auto build =
        nlohmann::json::parse(client.get(url("/v1/me/builds/lanterna/linux-x64"), {auth}).body);
    const auto manifest =
        manifest::read_manifest(build.at("signed_manifest").at("payload").get<std::string>());
    ASSERT_TRUE(manifest);
    const auto& file = manifest->files.front();
    const nlohmann::json ask = {{"build_id", build.at("build_id")}, {"sha256", {file.sha256}}};
    const std::string link = nlohmann::json::parse(
        client.post(url("/v1/me/downloads/objects"), ask.dump(), {auth}).body)["urls"][file.sha256];
    const std::string whole = client.get(link).body;
    ASSERT_EQ(whole.size(), file.size);

    struct Case {
        const char* name;
        std::string range;
        long status;
        std::string body;
        std::string content_range;
    };
    const std::string size = std::to_string(file.size);
    const Case cases[] = {
        {"a middle part", "bytes=10-19", 206, whole.substr(10, 10), "bytes 10-19/" + size},
        {"the rest, as a resume asks", "bytes=" + std::to_string(file.size - 5) + "-", 206,
         whole.substr(file.size - 5),
         "bytes " + std::to_string(file.size - 5) + "-" + std::to_string(file.size - 1) + "/" +
             size},
        {"past the end", "bytes=" + size + "-", 416, "", ""},
    };
    for (const auto& c : cases) {
        const Reply reply = client.get(link, {"Range: " + c.range});
        EXPECT_EQ(reply.status, c.status) << c.name;
        if (c.status == 206) {
            EXPECT_EQ(reply.body, c.body) << c.name;
            EXPECT_EQ(reply.headers.value("Content-Range"), c.content_range) << c.name;
        }
    }

    std::string forged = link;
    forged.back() = forged.back() == '0' ? '1' : '0';
    EXPECT_EQ(client.get(forged).status, 403);
    clock->advance(std::chrono::hours{1} + std::chrono::seconds{1});
    EXPECT_EQ(client.get(link).status, 410);
}

// The pictures a card names are PNG files of the announced size, where the launcher's media
// scheme looks for them: the content network's root, then "{slug}/{file}".
TEST_F(ContentTest, TheCardsPicturesAreOnTheContentNetwork) {
    const auto card = nlohmann::json::parse(client.get(url("/v1/products/orbita?lang=it")).body);
    std::vector<std::pair<std::string, nlohmann::json>> pictures;
    for (const auto key : {"cover", "capsule", "hero", "logo"})
        pictures.emplace_back(key, card.at(key));
    ASSERT_EQ(card.at("screenshots").size(), 2u);
    for (const auto& shot : card.at("screenshots"))
        pictures.emplace_back("screenshot", shot);
    for (const auto& [key, media] : pictures) {
        const std::string address = media.at("url");
        EXPECT_THAT(address, ::testing::StartsWith(url("/cdn/orbita/"))) << key;
        const Reply picture = client.get(address);
        ASSERT_EQ(picture.status, 200) << key;
        EXPECT_EQ(picture.headers.value("Content-Type"), "image/png") << key;
        ASSERT_GT(picture.body.size(), 24u) << key;
        const auto be32 = [&](std::size_t at) {
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < 4; ++i)
                value = value << 8 | static_cast<std::uint8_t>(picture.body[at + i]);
            return value;
        };
        EXPECT_EQ(picture.body.substr(1, 3), "PNG") << key;
        EXPECT_EQ(be32(16), media.at("width").get<std::uint32_t>()) << key;
        EXPECT_EQ(be32(20), media.at("height").get<std::uint32_t>()) << key;
        EXPECT_EQ(client.get(address, {"Range: bytes=0-7"}).status, 206) << key;
    }
    EXPECT_EQ(client.get(url("/cdn/orbita/missing.png")).status, 404);
}

// The icons of the friends views and the trailer, each with its type, the trailer in the
// windows a video player asks for.
TEST_F(ContentTest, IconsAndTheTrailer) {
    struct Case {
        const char* path;
        const char* type;
        std::string magic;  // at byte 8 for WebP, at byte 0 for WebM
    };
    const Case cases[] = {
        {"/cdn/orbita/icona.webp", "image/webp", "WEBP"},
        {"/cdn/avatar-3/icona.webp", "image/webp", "WEBP"},
        {"/cdn/orbita/trailer.webm", "video/webm", "\x1a\x45\xdf\xa3"},
    };
    for (const auto& c : cases) {
        const Reply whole = client.get(url(c.path));
        ASSERT_EQ(whole.status, 200) << c.path;
        EXPECT_EQ(whole.headers.value("Content-Type"), c.type) << c.path;
        const std::size_t at = std::string_view(c.type).starts_with("image/") ? 8 : 0;
        EXPECT_EQ(whole.body.substr(at, c.magic.size()), c.magic) << c.path;
        const Reply window = client.get(url(c.path), {"Range: bytes=4-"});
        EXPECT_EQ(window.status, 206) << c.path;
        EXPECT_EQ(window.body, whole.body.substr(4)) << c.path;
    }
}

// The update feed as the launcher reads it, and its package's signature as minisign checks one
// against the key the development configuration trusts.
TEST_F(ContentTest, TheLauncherUpdateFeedIsSignedWithTheUpdateKey) {
    const auto feed = [&] {
        const Reply reply = client.get(url("/cdn/launcher/linux-x64/latest.json"));
        EXPECT_EQ(reply.status, 200);
        return nlohmann::json::parse(reply.body);
    };
    EXPECT_EQ(feed()["version"], "0.8.0") << "the running launcher's own, until one is released";
    running->store().content().set_release("launcher", "0.9.0");
    restart();
    const auto latest = feed();
    ASSERT_EQ(latest["version"], "0.9.0");
    EXPECT_EQ(latest["platforms"]["linux-x86_64"]["url"], latest["url"]);
    const Reply package = client.get(latest["url"].get<std::string>());
    ASSERT_EQ(package.status, 200);
    EXPECT_EQ(client.get(latest["url"].get<std::string>(), {"Range: bytes=0-3"}).body,
              package.body.substr(0, 4));

    const auto decode = [](std::string_view text) {
        auto bytes = base::encoding::base64_decode(text);
        if (!bytes) throw std::runtime_error("not Base64");
        return std::string(bytes->begin(), bytes->end());
    };
    const std::string file = decode(latest["signature"].get<std::string>());
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < file.size();) {
        const auto end = file.find('\n', start);
        lines.push_back(file.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 4u) << file;
    const std::string key = decode(VESTRILO_DEVSTORE_UPDATE_KEY_LINE);
    const std::string signature = decode(lines[1]);
    ASSERT_EQ(key.size(), 42u);
    ASSERT_EQ(signature.size(), 74u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
    EXPECT_EQ(signature.substr(0, 2), "ED") << "prehashed, as minisign signs by default";
    EXPECT_EQ(signature.substr(2, 8), key.substr(2, 8)) << "the key ids";
    const auto* public_key = reinterpret_cast<const unsigned char*>(key.data() + 10);
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(package.body.data()),
                       package.body.size(), nullptr, 0);
    EXPECT_EQ(
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data() + 10),
                                    digest.data(), digest.size(), public_key),
        0);
    ASSERT_TRUE(lines[2].starts_with("trusted comment: "));
    const std::string trusted = lines[2].substr(17);
    EXPECT_EQ(trusted, "version:0.9.0\tfile:Vestrilo_0.9.0_amd64.AppImage");
    const std::string global = decode(lines[3]);
    const std::string signed_part = signature.substr(10) + trusted;
    EXPECT_EQ(
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                    reinterpret_cast<const unsigned char*>(signed_part.data()),
                                    signed_part.size(), public_key),
        0);
}

// The launcher's own checks take the feed's package as the development configuration trusts it.
TEST_F(ContentTest, TheLauncherTakesTheUpdateFeedsPackage) {
    running->store().content().set_release("launcher", "0.9.0");
    restart();
    const auto latest =
        nlohmann::json::parse(client.get(url("/cdn/launcher/linux-x64/latest.json")).body);
    const auto key = base::minisign::parse_public_key(VESTRILO_DEVSTORE_UPDATE_KEY_LINE);
    ASSERT_TRUE(key.has_value());
    const std::string signature = latest["signature"].get<std::string>();
    EXPECT_TRUE(core::check_signed_version(signature, latest["version"].get<std::string>(), *key));
    const auto file = base::encoding::base64_decode(signature);
    ASSERT_TRUE(file.has_value());
    const Reply package = client.get(latest["platforms"]["linux-x86_64"]["url"].get<std::string>());
    EXPECT_TRUE(base::minisign::verify(*key, *file, package.body));
}

}  // namespace
}  // namespace vestrilo::test
