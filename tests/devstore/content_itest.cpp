#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vestrilo/core/api.hpp>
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
    for (const auto key : {"cover", "capsule", "hero", "logo"}) {
        const auto& media = card.at(key);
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

}  // namespace
}  // namespace vestrilo::test
