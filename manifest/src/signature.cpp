#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/manifest/rules.hpp>
#include <vestrilo/manifest/signature.hpp>

namespace vestrilo::manifest {
namespace {

namespace crypto = base::crypto;

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::optional<std::uint8_t> base64_value(char c) noexcept {
    const auto at = kBase64Alphabet.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    return static_cast<std::uint8_t>(at);
}

std::string describe_symbol(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f) return fmt::format("\"{}\"", c);
    return fmt::format("byte 0x{:02x}", byte);
}

// base/encoding's decoder answers only yes or no, which is right for signatures and tokens.
// A trusted-key line is written by a person, though, and the start-up error is all they get
// to find the fault by, so the key loader names it: where and which symbol, or what is wrong
// with the length or the padding. Called only for a text the decoder refused; offsets count
// from the first byte after "vlpk1:".
std::string describe_base64_fault(std::string_view text) {
    const std::size_t body_end = text.find_last_not_of('=') + 1;  // npos + 1 == 0
    const std::string_view body = text.substr(0, body_end);
    const std::size_t padding = text.size() - body.size();

    for (std::size_t i = 0; i < body.size(); ++i) {
        if (!base64_value(body[i])) {
            return fmt::format("simbolo non valido alla posizione {}: {}", i,
                               describe_symbol(body[i]));
        }
    }
    if (padding > 2) {
        return fmt::format("simbolo non valido alla posizione {}: {}", body.size() + 2,
                           describe_symbol('='));
    }
    if (body.size() % 4 == 1) {
        return fmt::format("lunghezza Base64 non valida: {} simboli", body.size());
    }
    if (padding != (4 - body.size() % 4) % 4) return "riempimento \"=\" mancante o errato";
    // Two symbols carry one byte and leave 4 bits over, three carry two and leave 2.
    if (const std::size_t tail = body.size() % 4; tail != 0) {
        const std::uint8_t unused_mask = tail == 2 ? 0x0f : 0x03;
        if ((*base64_value(body.back()) & unused_mask) != 0) {
            return fmt::format("ultimo simbolo {} alla posizione {} con bit inutilizzati non nulli",
                               describe_symbol(body.back()), body.size() - 1);
        }
    }
    return "testo Base64 non valido";
}

}  // namespace

std::string key_id_of(const PublicKey& key) {
    return std::string(key.key_id());
}

bool key_id_matches(std::string_view key_id, const PublicKey& key) noexcept {
    return key_id == key.key_id();
}

std::string signing_input(std::string_view payload) {
    std::string message;
    message.reserve(kManifestDomainTag.size() + payload.size());
    message += kManifestDomainTag;
    message += payload;
    return message;
}

ManifestResult<PublicKey> public_key_from_bytes(
    std::span<const std::uint8_t, crypto::kEd25519PublicKeySize> bytes) {
    if (!crypto::ed25519_point_decompresses(bytes)) {
        return tl::unexpected(
            ManifestError::bad_key("signature error: Cannot decompress Edwards point"));
    }
    PublicKey key;
    std::copy(bytes.begin(), bytes.end(), key.bytes_.begin());
    if (const auto digest = crypto::sha256(bytes)) {
        const std::string hex = crypto::digest_hex(*digest);
        std::copy_n(hex.begin(), key.key_id_.size(), key.key_id_.begin());
    }
    return key;
}

ManifestResult<PublicKey> parse_public_key(std::string_view text) {
    const std::string_view trimmed = base::text::trim(text);
    if (!trimmed.starts_with(kPublicKeyPrefix)) {
        return tl::unexpected(ManifestError::bad_key("manca il prefisso vlpk1:"));
    }
    const std::string_view encoded = trimmed.substr(kPublicKeyPrefix.size());
    const std::optional<std::string> decoded = base::encoding::base64_decode(encoded);
    if (!decoded) return tl::unexpected(ManifestError::bad_key(describe_base64_fault(encoded)));
    if (decoded->size() != crypto::kEd25519PublicKeySize) {
        return tl::unexpected(ManifestError::bad_key("lunghezza errata"));
    }
    PublicKey::Bytes bytes{};
    std::copy(decoded->begin(), decoded->end(), bytes.begin());
    return public_key_from_bytes(bytes);
}

ManifestResult<Manifest> open_signed_manifest(const SignedManifest& envelope,
                                              std::span<const PublicKey> keys) {
    const auto key = std::find_if(keys.begin(), keys.end(), [&](const PublicKey& candidate) {
        return key_id_matches(envelope.key_id, candidate);
    });
    if (key == keys.end()) return tl::unexpected(ManifestError::unknown_key(envelope.key_id));

    const std::optional<std::string> decoded = base::encoding::base64_decode(envelope.signature);
    if (!decoded || decoded->size() != crypto::kEd25519SignatureSize) {
        return tl::unexpected(ManifestError::bad_signature());
    }
    std::array<std::uint8_t, crypto::kEd25519SignatureSize> signature{};
    std::copy(decoded->begin(), decoded->end(), signature.begin());

    const std::string message = signing_input(envelope.payload);
    if (!crypto::ed25519_verify(key->bytes(), crypto::bytes_of(message), signature)) {
        return tl::unexpected(ManifestError::bad_signature());
    }

    // From here on the payload's bytes are the studio's.
    auto manifest = read_manifest(envelope.payload);
    if (!manifest) return tl::unexpected(ManifestError::json(std::move(manifest.error())));
    if (auto valid = validate_manifest(*manifest); !valid) {
        return tl::unexpected(std::move(valid.error()));
    }
    return std::move(*manifest);
}

std::string signed_manifest_sha256(const SignedManifest& envelope) {
    const auto digest = crypto::sha256(crypto::bytes_of(envelope.payload));
    if (!digest) return {};
    return crypto::digest_hex(*digest);
}

}  // namespace vestrilo::manifest
