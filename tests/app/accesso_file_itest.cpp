#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/app/accesso_file.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/core/error.hpp>

#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

using base::log::Capture;
using base::log::Level;

constexpr std::string_view kMachine = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kFile = "home/.local/share/Vestrilo/Launcher/accesso.bin";

unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Opens a file by hand, with libsodium and the launcher's key derivation only, to check the
// layout the header promises.
std::optional<std::string> open_by_hand(std::string_view content, std::string_view machine_id) {
    if (content.size() < kAccessFileMinSize || content.substr(0, 4) != "VLA1") return std::nullopt;
    std::array<std::uint8_t, kAccessSaltSize> salt{};
    std::copy_n(content.begin() + 4, salt.size(), salt.begin());
    AccessKey key;
    if (!derive_access_key(salt, machine_id, key)) return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(content.data() + 36);
    const auto sealed = content.substr(48);
    std::string plain(sealed.size() - crypto_aead_chacha20poly1305_IETF_ABYTES, '\0');
    unsigned long long length = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr,
            reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(),
            reinterpret_cast<const unsigned char*>("VLA1"), 4, nonce, key.bytes().data()) != 0) {
        return std::nullopt;
    }
    plain.resize(length);
    return plain;
}

// A file sealed by hand around any bytes, for content the launcher would never write.
std::string seal_by_hand(std::string_view plain, std::string_view machine_id) {
    std::array<std::uint8_t, kAccessSaltSize> salt{};
    randombytes_buf(salt.data(), salt.size());
    std::array<std::uint8_t, 12> nonce{};
    randombytes_buf(nonce.data(), nonce.size());
    AccessKey key;
    if (!derive_access_key(salt, machine_id, key)) throw std::runtime_error("derive");
    std::string sealed(plain.size() + crypto_aead_chacha20poly1305_IETF_ABYTES, '\0');
    unsigned long long length = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(sealed.data()), &length,
        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
        reinterpret_cast<const unsigned char*>("VLA1"), 4, nullptr, nonce.data(),
        key.bytes().data());
    return "VLA1" + std::string(salt.begin(), salt.end()) +
           std::string(nonce.begin(), nonce.end()) + sealed;
}

class AccessFileTest : public test::SandboxTest {
  protected:
    [[nodiscard]] std::filesystem::path file() { return sandbox().path(kFile); }

    // Loads a file expected to be refused: none, one WARN with the reason, and no file after.
    void expect_discarded(std::string_view machine_id, std::string_view reason) {
        const Capture capture;
        EXPECT_FALSE(load_access_file(file(), machine_id).has_value());
        EXPECT_TRUE(capture.contains(Level::warn, "file d'accesso scartato"));
        EXPECT_EQ(capture.field_of("file d'accesso scartato", "error"), reason);
        EXPECT_EQ(capture.records().size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file())));
    }
};

TEST_F(AccessFileTest, RoundTripsAnyTokenInTheDescribedLayout) {
    struct Case {
        const char* name;
        std::string token;
    };
    const Case cases[] = {
        {"a token", "eyJhbGciOi.rinnovo-123_ABC"},
        {"an empty token", ""},
        {"non-ASCII text", "città-€-😀"},
        {"a long token", std::string(100000, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_access_file(file(), kMachine, c.token).has_value());
        const auto content = sandbox().read(kFile);
        EXPECT_EQ(content.size(), kAccessFileMinSize + c.token.size());
        EXPECT_EQ(open_by_hand(content, kMachine), c.token);
        const Capture capture;
        EXPECT_EQ(load_access_file(file(), kMachine), c.token);
        EXPECT_TRUE(capture.records().empty());
    }
}

TEST_F(AccessFileTest, EveryWriteHasANewSaltAndNonce) {
    ASSERT_TRUE(write_access_file(file(), kMachine, "stesso").has_value());
    const auto first = sandbox().read(kFile);
    ASSERT_TRUE(write_access_file(file(), kMachine, "stesso").has_value());
    const auto second = sandbox().read(kFile);
    EXPECT_NE(first.substr(4, 32), second.substr(4, 32));
    EXPECT_NE(first.substr(36, 12), second.substr(36, 12));
    EXPECT_EQ(load_access_file(file(), kMachine), "stesso");
}

TEST_F(AccessFileTest, EveryFlippedByteMakesTheFileDiscarded) {
    ASSERT_TRUE(write_access_file(file(), kMachine, "rinnovo").has_value());
    const auto valid = sandbox().read(kFile);
    for (std::size_t at = 0; at < valid.size(); ++at) {
        SCOPED_TRACE("byte " + std::to_string(at));
        std::string changed = valid;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        sandbox().write(kFile, changed);
        expect_discarded(kMachine, "file d'accesso non valido");
    }
}

TEST_F(AccessFileTest, ShortForeignAndBrokenFilesAreDiscarded) {
    ASSERT_TRUE(write_access_file(file(), kMachine, "").has_value());
    const auto empty_token = sandbox().read(kFile);
    ASSERT_TRUE(write_access_file(file(), kMachine, "rinnovo").has_value());
    const auto valid = sandbox().read(kFile);
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"truncated to 63 bytes", empty_token.substr(0, 63)},
        {"truncated by one byte", valid.substr(0, valid.size() - 1)},
        {"empty", ""},
        {"another magic", "VLA2" + valid.substr(4)},
        {"a tag without its ciphertext", valid.substr(0, 48) + valid.substr(valid.size() - 16)},
        {"not UTF-8 inside", seal_by_hand("\xff\xfe", kMachine)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox().write(kFile, c.content);
        expect_discarded(kMachine, "file d'accesso non valido");
    }
}

TEST_F(AccessFileTest, AFileOfAnotherMachineIsDiscarded) {
    ASSERT_TRUE(write_access_file(file(), kMachine, "rinnovo").has_value());
    expect_discarded("fedcba9876543210fedcba9876543210", "file d'accesso non valido");

    // Without any machine identifier files still match each other.
    ASSERT_TRUE(write_access_file(file(), "", "senza-id").has_value());
    EXPECT_EQ(load_access_file(file(), ""), "senza-id");
    expect_discarded(kMachine, "file d'accesso non valido");
}

TEST_F(AccessFileTest, AMissingFileIsNoneWithoutALogAndAnUnreadableOneIsDiscarded) {
    {
        const Capture capture;
        EXPECT_FALSE(load_access_file(file(), kMachine).has_value());
        EXPECT_TRUE(capture.records().empty());
    }
    sandbox().mkdir(kFile);  // a folder cannot be read as a file
    expect_discarded(kMachine, "Is a directory (os error 21)");
}

// What is not a file this launcher wrote is discarded at once, and start-up goes on: a FIFO
// would wait for a writer for ever, a link to /dev/zero would fill the memory.
TEST_F(AccessFileTest, WhatIsNoPlainFileIsDiscardedWithoutWaiting) {
    ASSERT_TRUE(write_access_file(sandbox().path("elsewhere/accesso.bin"), kMachine, "altrove")
                    .has_value());
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string reason;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, "not a regular file"},
        {"a link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file()); },
         "Too many levels of symbolic links (os error 40)"},
        {"a link to a valid file",
         [&] { std::filesystem::create_symlink(sandbox().path("elsewhere/accesso.bin"), file()); },
         "Too many levels of symbolic links (os error 40)"},
        {"larger than any token",
         [&] {
             ASSERT_TRUE(write_access_file(file(), kMachine, "rinnovo").has_value());
             std::filesystem::resize_file(file(), (std::uintmax_t{1} << 20) + 1);  // sparse
         },
         "file larger than allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(file().parent_path());
        c.arrange();
        expect_discarded(kMachine, c.reason);
    }
    // A link is removed itself; what it led to is not touched.
    EXPECT_EQ(load_access_file(sandbox().path("elsewhere/accesso.bin"), kMachine), "altrove");
}

TEST_F(AccessFileTest, MakesTheFolderPrivateAndTheFileOwnerOnly) {
    ASSERT_TRUE(write_access_file(file(), kMachine, "rinnovo").has_value());
    EXPECT_EQ(mode_of(file().parent_path()), 0700u);
    EXPECT_EQ(mode_of(file().parent_path().parent_path()), 0700u);  // a missing parent too
    EXPECT_EQ(mode_of(file()), 0600u);

    // An existing folder that others could enter is closed again.
    std::filesystem::permissions(file().parent_path(), std::filesystem::perms(0755));
    ASSERT_TRUE(write_access_file(file(), kMachine, "rinnovo").has_value());
    EXPECT_EQ(mode_of(file().parent_path()), 0700u);
    EXPECT_EQ(mode_of(file()), 0600u);
}

TEST_F(AccessFileTest, AStaleTemporaryFileDoesNotBlockTheNextWrite) {
    sandbox().write(std::string(kFile) + ".tmp", "interrotto");
    ASSERT_TRUE(write_access_file(file(), kMachine, "rinnovo").has_value());
    EXPECT_FALSE(sandbox().exists(std::string(kFile) + ".tmp"));
    EXPECT_EQ(load_access_file(file(), kMachine), "rinnovo");
}

TEST_F(AccessFileTest, AFailedWriteLeavesThePreviousFileAndSaysWhy) {
    ASSERT_TRUE(write_access_file(file(), kMachine, "precedente").has_value());
    // A folder in the temporary file's place can be neither removed nor created anew.
    sandbox().write(std::string(kFile) + ".tmp/dentro", "x");
    const auto written = write_access_file(file(), kMachine, "successivo");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(core::error_diagnostic(written.error()),
              R"x(Config("file d'accesso: File exists (os error 17)"))x");
    EXPECT_EQ(load_access_file(file(), kMachine), "precedente");

    // A file where the folder should be.
    const test::Sandbox other;
    other.write("Launcher", "non una cartella");
    const auto blocked = write_access_file(other.path("Launcher/accesso.bin"), kMachine, "x");
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(core::error_diagnostic(blocked.error()),
              R"x(Config("file d'accesso: Not a directory (os error 20)"))x");
}

TEST_F(AccessFileTest, TheTokenNeverReachesTheFileInTheClear) {
    const std::string token = "segreto-rinnovo-da-non-vedere";
    ASSERT_TRUE(write_access_file(file(), kMachine, token).has_value());
    EXPECT_EQ(sandbox().read(kFile).find(token), std::string::npos);
}

}  // namespace
}  // namespace vestrilo::app
