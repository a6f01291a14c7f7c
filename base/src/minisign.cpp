#include "vestrilo/base/minisign.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "vestrilo/base/encoding.hpp"

namespace vestrilo::base::minisign {

namespace {

constexpr std::string_view kPrehashed = "ED";
constexpr std::string_view kLegacy = "Ed";
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kKeyBlobSize = kAlgorithmSize + kKeyIdSize + crypto::kEd25519PublicKeySize;
constexpr std::size_t kSignatureBlobSize =
    kAlgorithmSize + kKeyIdSize + crypto::kEd25519SignatureSize;

using SignatureBytes = std::array<std::uint8_t, crypto::kEd25519SignatureSize>;

struct SignatureFile {
    std::string algorithm;
    std::array<std::uint8_t, kKeyIdSize> key_id{};
    SignatureBytes signature{};
    std::string trusted_comment;
    SignatureBytes global_signature{};
};

// The lines of a text, each without its "\n" and a "\r" before it.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

template <std::size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

std::optional<SignatureFile> parse_signature_file(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix)) {
        return std::nullopt;
    }
    // Nothing but empty lines may follow the four.
    if (std::any_of(lines.begin() + 4, lines.end(), [](auto line) { return !line.empty(); })) {
        return std::nullopt;
    }
    const auto blob = encoding::base64_decode(lines[1]);
    const auto global = encoding::base64_decode(lines[3]);
    if (!blob || blob->size() != kSignatureBlobSize || !global ||
        global->size() != crypto::kEd25519SignatureSize) {
        return std::nullopt;
    }
    SignatureFile file;
    file.algorithm = blob->substr(0, kAlgorithmSize);
    copy_bytes(std::string_view(*blob).substr(kAlgorithmSize, kKeyIdSize), file.key_id);
    copy_bytes(std::string_view(*blob).substr(kAlgorithmSize + kKeyIdSize), file.signature);
    file.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    copy_bytes(std::string_view(*global), file.global_signature);
    return file;
}

bool verifies(const PublicKey& key, crypto::ByteView message, const SignatureBytes& signature) {
    return crypto::ed25519_verify(key.key, message, signature);
}

// Parses the file and checks what does not need the signed file: the key id and the global
// signature.
tl::expected<SignatureFile, Failure> checked_file(const PublicKey& key,
                                                  std::string_view signature_file) {
    auto file = parse_signature_file(signature_file);
    if (!file) return tl::unexpected(Failure::malformed);
    if (file->key_id != key.key_id) return tl::unexpected(Failure::other_key);
    std::string global_message(file->signature.begin(), file->signature.end());
    global_message += file->trusted_comment;
    if (!verifies(key, crypto::bytes_of(global_message), file->global_signature)) {
        return tl::unexpected(Failure::bad_comment);
    }
    return std::move(*file);
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view key_line) {
    const auto blob = encoding::base64_decode(key_line);
    if (!blob || blob->size() != kKeyBlobSize || !blob->starts_with(kLegacy)) return std::nullopt;
    PublicKey key;
    copy_bytes(std::string_view(*blob).substr(kAlgorithmSize, kKeyIdSize), key.key_id);
    copy_bytes(std::string_view(*blob).substr(kAlgorithmSize + kKeyIdSize), key.key);
    return key;
}

std::optional<PublicKey> parse_public_key_file(std::string_view file) {
    const auto lines = lines_of(file);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix)) return std::nullopt;
    if (std::any_of(lines.begin() + 2, lines.end(), [](auto line) { return !line.empty(); })) {
        return std::nullopt;
    }
    return parse_public_key(lines[1]);
}

std::string_view failure_text(Failure failure) noexcept {
    switch (failure) {
        case Failure::malformed:
            return "not a minisign signature";
        case Failure::unknown_algorithm:
            return "unsupported signature algorithm";
        case Failure::other_key:
            return "signed with another key";
        case Failure::bad_signature:
            return "signature verification failed";
        case Failure::bad_comment:
            return "trusted comment verification failed";
    }
    return "signature verification failed";
}

tl::expected<std::string, Failure> verified_trusted_comment(const PublicKey& key,
                                                            std::string_view signature_file) {
    auto file = checked_file(key, signature_file);
    if (!file) return tl::unexpected(file.error());
    return std::move(file->trusted_comment);
}

tl::expected<std::string, Failure> verify(const PublicKey& key, std::string_view signature_file,
                                          std::string_view message, Legacy legacy) {
    auto file = checked_file(key, signature_file);
    if (!file) return tl::unexpected(file.error());
    bool good = false;
    if (file->algorithm == kPrehashed) {
        const auto digest = crypto::blake2b_512(crypto::bytes_of(message));
        good = digest && verifies(key, *digest, file->signature);
    } else if (file->algorithm == kLegacy && legacy == Legacy::allow) {
        good = verifies(key, crypto::bytes_of(message), file->signature);
    } else {
        return tl::unexpected(Failure::unknown_algorithm);
    }
    if (!good) return tl::unexpected(Failure::bad_signature);
    return std::move(file->trusted_comment);
}

}  // namespace vestrilo::base::minisign
