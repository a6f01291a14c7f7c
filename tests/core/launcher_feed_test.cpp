#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/core/launcher_feed.hpp>

#include "support/minisign_tool.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::core {
namespace {

namespace minisign = base::minisign;
using base::encoding::base64_encode;

TEST(FeedNewerVersion, AnnouncesOnlyAHigherSemanticVersionGivenAsText) {
    struct Case {
        const char* body;
        std::optional<std::string> found;
    };
    const std::vector<Case> cases = {
        {R"({"version":"v0.9.0"})", "0.9.0"},
        {R"({"version":" vv0.9.0 ","notes":"x"})", "0.9.0"},
        {R"({"version":"0.8.1-rc.1"})", "0.8.1-rc.1"},
        {R"({"version":"0.8.0"})", std::nullopt},
        {R"({"version":"0.7.9"})", std::nullopt},
        {R"({"version":"V0.9.0"})", std::nullopt},
        {R"({"version":"0.9"})", std::nullopt},
        {R"({"version":0.9})", std::nullopt},
        {R"({"versione":"0.9.0"})", std::nullopt},
        {R"(["0.9.0"])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(feed_newer_version(c.body, kLauncherVersion), c.found) << c.body;
    }
}

class SignedVersion : public test::SandboxTest {
  protected:
    test::MinisignKey key{sandbox().mkdir("update-key")};
    minisign::PublicKey public_key = *minisign::parse_public_key_file(key.public_file());

    // The feed's form of a signature: the Base64 of the whole signature file.
    [[nodiscard]] std::string signature(std::string_view trusted_comment) const {
        return base64_encode(key.sign("a launcher package", trusted_comment));
    }
};

TEST_F(SignedVersion, TakesTheSignedVersionFromTheVersionFieldOrElseTheFileField) {
    const std::string absent(kSignedVersionMissing);
    const std::string mismatch = "aggiornamento rifiutato: annunciata la 1.2.0, firmata la 1.1.0";
    struct Case {
        const char* comment;
        const char* announced;
        std::optional<std::string> refusal;  // none: accepted
    };
    const std::vector<Case> cases = {
        {"version:1.2.0", "1.2.0", std::nullopt},
        {"timestamp:1\tversion: v1.2.0 \tfile:Vestrilo_9.9.9_amd64.AppImage", "1.2.0",
         std::nullopt},
        {"version:1.2.0", "v1.2.0", std::nullopt},
        {"version:1.1.0", "1.2.0", mismatch},
        {"version:1.2.0", "v1.3.0",
         "aggiornamento rifiutato: annunciata la v1.3.0, firmata la 1.2.0"},
        {"file:Vestrilo_1.2.0_amd64.AppImage", "1.2.0", std::nullopt},
        {"file:Vestrilo_1.2.0_amd64.AppImage", "v1.2.0", std::nullopt},
        {"file:Vestrilo_1.2.0", "1.2.0", std::nullopt},
        {"file:Vestrilo_1.1.0_amd64.AppImage", "1.2.0", mismatch},
        {"version:\tfile:Vestrilo_1.2.0_amd64.AppImage", "1.2.0", std::nullopt},
        {"version:vvv", "vv", std::nullopt},
        {"version:vvv", "1.2.0", "aggiornamento rifiutato: annunciata la 1.2.0, firmata la "},
        {"file:Launcher_1.2.0_amd64.AppImage", "1.2.0", absent},
        {"file:Vestrilo_", "1.2.0", absent},
        {"file:Vestrilo__amd64", "1.2.0", absent},
        {"version:\tfile:nothing", "1.2.0", absent},
        {"timestamp:1\tfile_name:Vestrilo_1.2.0_amd64", "1.2.0", absent},
        {"", "1.2.0", absent},
    };
    for (const auto& c : cases) {
        const auto checked = check_signed_version(signature(c.comment), c.announced, public_key);
        if (c.refusal) {
            EXPECT_EQ(checked, tl::unexpected(*c.refusal)) << c.comment;
        } else {
            EXPECT_TRUE(checked.has_value()) << c.comment << ": " << checked.error();
        }
    }
}

TEST_F(SignedVersion, RefusesSignaturesThatAreNotBase64OrNotGenuine) {
    const std::string good = key.sign("a launcher package", "version:1.2.0");
    std::string forged = good;
    forged.replace(forged.find("1.2.0"), 5, "1.3.0");
    const test::MinisignKey other(sandbox().mkdir("other"));
    struct Case {
        const char* name;
        std::string signature;
        std::string_view refusal;
    };
    const std::vector<Case> cases = {
        {"not Base64", "not base64!", kSignedVersionMissing},
        {"Base64 of no signature file", base64_encode("version:1.2.0\n"), kSignedVersionMissing},
        {"Base64 of bytes that are not UTF-8", base64_encode("\xff\xfe"), kSignedVersionMissing},
        {"the raw file instead of its Base64", good, kSignedVersionMissing},
        {"a trusted comment changed to the announced version", base64_encode(forged),
         kSignatureInvalid},
        {"signed with another key", base64_encode(other.sign("x", "version:1.3.0")),
         kSignatureInvalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_signed_version(c.signature, "1.3.0", public_key),
                  tl::unexpected(std::string(c.refusal)))
            << c.name;
    }
    EXPECT_TRUE(check_signed_version("  " + base64_encode(good) + "\n", "1.2.0", public_key));
}

}  // namespace
}  // namespace vestrilo::core
