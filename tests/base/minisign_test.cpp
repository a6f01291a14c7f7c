#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/minisign.hpp>

#include "support/minisign_tool.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::base::minisign {
namespace {

using test::MinisignKey;

constexpr std::string_view kPackage = "#!/bin/sh\necho a launcher\n";
constexpr std::string_view kComment = "version:1.2.0\tfile:Vestrilo_1.2.0_amd64.AppImage";

// Line `index` of a signature file (0 to 3) with `change` applied.
std::string with_line(const std::string& file, std::size_t index,
                      const std::function<std::string(std::string)>& change) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < file.size();) {
        const std::size_t end = file.find('\n', start);
        lines.push_back(file.substr(start, end - start));
        start = end + 1;
    }
    lines.at(index) = change(lines.at(index));
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

// The Base64 line with one bit of its decoded byte `at` flipped.
std::string flip_decoded(const std::string& line, std::size_t at) {
    std::string bytes = *encoding::base64_decode(line);
    bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x01);
    return encoding::base64_encode(bytes);
}

class Minisign : public test::SandboxTest {
  protected:
    MinisignKey key{sandbox().mkdir("signer")};
    PublicKey public_key = *parse_public_key_file(key.public_file());
};

TEST_F(Minisign, ReadsTheKeyLineAndTheKeyFileAlike) {
    const auto from_line = parse_public_key(key.key_line());
    ASSERT_TRUE(from_line.has_value());
    EXPECT_EQ(from_line->key, public_key.key);
    EXPECT_EQ(from_line->key_id, public_key.key_id);
    EXPECT_FALSE(parse_public_key("RWQ"));
    EXPECT_FALSE(parse_public_key(key.key_line() + "\n"));
    EXPECT_FALSE(parse_public_key_file(key.key_line()));
}

TEST_F(Minisign, AcceptsWhatMinisignSignedAndHandsOutTheTrustedComment) {
    for (const bool legacy : {false, true}) {
        const std::string signature = key.sign(kPackage, kComment, legacy);
        const auto checked = verify(public_key, signature, kPackage);
        ASSERT_TRUE(checked.has_value())
            << "legacy " << legacy << ": " << failure_text(checked.error());
        EXPECT_EQ(*checked, kComment);
        const auto comment = verified_trusted_comment(public_key, signature);
        ASSERT_TRUE(comment.has_value());
        EXPECT_EQ(*comment, kComment);
    }
}

TEST_F(Minisign, TheLegacyFormIsRefusedWhenThePrehashIsRequired) {
    EXPECT_EQ(verify(public_key, key.sign(kPackage, kComment, true), kPackage, Legacy::refuse),
              tl::unexpected(Failure::unknown_algorithm));
    EXPECT_TRUE(verify(public_key, key.sign(kPackage, kComment), kPackage, Legacy::refuse));
}

TEST_F(Minisign, RefusesEveryFlippedByteAndAnotherKey) {
    const std::string good = key.sign(kPackage, kComment);
    std::string package(kPackage);
    package[3] = static_cast<char>(package[3] ^ 0x20);
    const MinisignKey other(sandbox().mkdir("other"));
    const auto other_key = *parse_public_key_file(other.public_file());

    struct Case {
        const char* name;
        std::string signature;
        std::string message;
        PublicKey key;
        Failure failure;
    };
    const std::vector<Case> cases = {
        {"a byte of the package", good, package, public_key, Failure::bad_signature},
        {"a byte of the signature",
         with_line(good, 1, [](std::string l) { return flip_decoded(l, 40); }),
         std::string(kPackage), public_key, Failure::bad_comment},
        {"a byte of the key id",
         with_line(good, 1, [](std::string l) { return flip_decoded(l, 3); }),
         std::string(kPackage), public_key, Failure::other_key},
        {"the algorithm",
         with_line(good, 1,
                   [](std::string l) {
                       std::string bytes = *encoding::base64_decode(l);
                       bytes[1] = 'X';
                       return encoding::base64_encode(bytes);
                   }),
         std::string(kPackage), public_key, Failure::unknown_algorithm},
        {"a byte of the trusted comment",
         with_line(good, 2, [](std::string l) { return l.replace(l.find("1.2.0"), 1, "9"); }),
         std::string(kPackage), public_key, Failure::bad_comment},
        {"a byte of the global signature",
         with_line(good, 3, [](std::string l) { return flip_decoded(l, 10); }),
         std::string(kPackage), public_key, Failure::bad_comment},
        {"another key", good, std::string(kPackage), other_key, Failure::other_key},
        {"another key under this key's id", good, std::string(kPackage),
         PublicKey{public_key.key_id, other_key.key}, Failure::bad_comment},
        {"no trusted comment line",
         with_line(good, 2, [](std::string l) { return "comment: " + l; }), std::string(kPackage),
         public_key, Failure::malformed},
        {"a signature that is not Base64",
         with_line(good, 1, [](std::string l) { return l + "!"; }), std::string(kPackage),
         public_key, Failure::malformed},
        {"a text that is no signature file", "hello\n", std::string(kPackage), public_key,
         Failure::malformed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verify(c.key, c.signature, c.message), tl::unexpected(c.failure)) << c.name;
    }
}

TEST_F(Minisign, TakesCarriageReturnsAtTheLineEnds) {
    std::string crlf;
    for (const char c : key.sign(kPackage, kComment)) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const auto checked = verify(public_key, crlf, kPackage);
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(*checked, kComment);
}

}  // namespace
}  // namespace vestrilo::base::minisign
