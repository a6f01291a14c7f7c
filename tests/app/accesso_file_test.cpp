// The key of "accesso.bin", computed here a second time with libsodium's HMAC-SHA256 alone:
// a change of the derivation or of its label would make every file already on users'
// machines unreadable, so both are pinned.

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <vestrilo/app/accesso_file.hpp>

namespace vestrilo::app {
namespace {

using Bytes32 = std::array<std::uint8_t, 32>;

constexpr std::string_view kLabel = "vestrilo-launcher/accesso.bin/chiave-1";

Bytes32 hmac(std::string_view key, std::string_view message) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                                key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size());
    Bytes32 out{};
    crypto_auth_hmacsha256_final(&state, out.data());
    return out;
}

// RFC 5869 with one output block: extract with the magic as salt, expand with the label.
Bytes32 expected_key(const std::array<std::uint8_t, kAccessSaltSize>& salt,
                     std::string_view machine_id) {
    std::string input(reinterpret_cast<const char*>(salt.data()), salt.size());
    input += machine_id;
    const Bytes32 prk = hmac("VLA1", input);
    std::string info(kLabel);
    info += '\x01';
    return hmac(std::string_view(reinterpret_cast<const char*>(prk.data()), prk.size()), info);
}

TEST(DeriveAccessKey, IsHkdfSha256OverTheSaltAndTheMachineIdentifier) {
    ASSERT_GE(sodium_init(), 0);
    ASSERT_EQ(kLabel.size(), 38u);
    std::array<std::uint8_t, kAccessSaltSize> salt{};
    for (std::size_t i = 0; i < salt.size(); ++i)
        salt[i] = static_cast<std::uint8_t>(i * 7 + 1);
    struct Case {
        const char* name;
        std::string machine_id;
    };
    const Case cases[] = {
        {"a machine identifier", "0123456789abcdef0123456789abcdef"},
        {"no machine identifier", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccessKey key;
        ASSERT_TRUE(derive_access_key(salt, c.machine_id, key).has_value());
        const auto expected = expected_key(salt, c.machine_id);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), key.bytes().begin()));
    }
}

TEST(DeriveAccessKey, DependsOnEveryInput) {
    std::array<std::uint8_t, kAccessSaltSize> salt{};
    AccessKey base;
    ASSERT_TRUE(derive_access_key(salt, "macchina-a", base).has_value());

    AccessKey other_machine;
    ASSERT_TRUE(derive_access_key(salt, "macchina-b", other_machine).has_value());
    EXPECT_FALSE(
        std::equal(base.bytes().begin(), base.bytes().end(), other_machine.bytes().begin()));

    salt[31] = 1;
    AccessKey other_salt;
    ASSERT_TRUE(derive_access_key(salt, "macchina-a", other_salt).has_value());
    EXPECT_FALSE(std::equal(base.bytes().begin(), base.bytes().end(), other_salt.bytes().begin()));
}

}  // namespace
}  // namespace vestrilo::app
