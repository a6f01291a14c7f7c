#include "vestrilo/app/accesso_file.hpp"

#include <sodium.h>

#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/files.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/base/text.hpp>

namespace vestrilo::app {
namespace {

namespace crypto = base::crypto;

// The WARN of a discarded file belongs to the credential store, which is the only reader.
constexpr std::string_view kLogTarget = "vestrilo_launcher_lib::keychain";

// The HKDF info. Changing a single byte makes every existing file unreadable.
constexpr std::string_view kKeyLabel = "vestrilo-launcher/accesso.bin/chiave-1";
static_assert(kKeyLabel.size() == 38);

constexpr std::size_t kMagicSize = 4;
constexpr std::size_t kNonceSize = crypto::kAeadNonceSize;
constexpr std::size_t kHeaderSize = kMagicSize + kAccessSaltSize + kNonceSize;
static_assert(kHeaderSize + crypto::kAeadTagSize == kAccessFileMinSize);
static_assert(kAccessFileMagic.size() == kMagicSize);

// Wipes a buffer of secret bytes when it goes away.
template <class Bytes>
struct Wiped {
    Bytes& bytes;
    ~Wiped() {
        if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
    }
};

std::string os_text(std::error_code code) {
    return core::IoFailure{code, {}}.text();
}

core::Error write_failure(std::string_view reason) {
    return core::Error::config("file d'accesso: " + std::string(reason));
}

crypto::ByteView magic_bytes() {
    return crypto::bytes_of(kAccessFileMagic);
}

// The folder holds the token and the user's launcher state, and nobody else has any business
// in it: it is made 0700, with its missing parents, and set so when it already existed. The
// temporary "accesso.bin.tmp" is created exclusively and with exactly 0600, so that a planted
// file or link is never written through, and removed when the write fails. The folder is
// flushed after the rename, which makes the rename itself durable.
constexpr base::files::AtomicPolicy kAccessFilePolicy{
    .temporary = base::files::TemporaryName::suffix_appended,
    .creation = base::files::AtomicPolicy::Creation::exclusive,
    .mode = 0600,
    .exact_mode = true,
    .folder_mode = 0700,
    .private_folder = true,
    .sync_folder = true,
};

// A token is a few kilobytes at most; a file far beyond that is not one this launcher wrote.
constexpr std::size_t kAccessFileLimit = std::size_t{1} << 20;

std::optional<std::string> discard(const std::filesystem::path& path, std::string reason) {
    base::log::warn(kLogTarget, "file d'accesso scartato", {{"error", std::move(reason)}});
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return std::nullopt;
}

// The token of a file's content, or none when the content is not a valid file for this
// machine.
std::optional<std::string> decrypt(std::span<const std::uint8_t> content,
                                   std::string_view machine_id) {
    if (content.size() < kAccessFileMinSize) return std::nullopt;
    if (!crypto::constant_time_equal(content.first(kMagicSize), magic_bytes())) return std::nullopt;
    AccessKey key;
    const auto salt = content.subspan(kMagicSize).first<kAccessSaltSize>();
    if (!derive_access_key(salt, machine_id, key)) return std::nullopt;
    const auto nonce = content.subspan(kMagicSize + kAccessSaltSize).first<kNonceSize>();
    auto plain = crypto::open(key.bytes(), nonce, magic_bytes(), content.subspan(kHeaderSize));
    if (!plain) return std::nullopt;
    const Wiped wipe{*plain};
    const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
    if (!base::text::is_valid_utf8(text)) return std::nullopt;
    return std::string(text);
}

}  // namespace

AccessKey::~AccessKey() {
    sodium_memzero(bytes_.data(), bytes_.size());
}

core::Result<void> derive_access_key(std::span<const std::uint8_t, kAccessSaltSize> salt,
                                     std::string_view machine_id, AccessKey& key) {
    // The file's salt, then the machine identifier's bytes.
    std::vector<std::uint8_t> input(salt.size() + machine_id.size());
    std::memcpy(input.data(), salt.data(), salt.size());
    if (!machine_id.empty())
        std::memcpy(input.data() + salt.size(), machine_id.data(), machine_id.size());
    const Wiped wipe{input};
    auto derived =
        crypto::hkdf_sha256(magic_bytes(), input, crypto::bytes_of(kKeyLabel), key.bytes());
    if (!derived) return core::fail(core::Error::config(derived.error().message()));
    return {};
}

namespace {

// The whole file for the token: the magic, a fresh salt and nonce, the ciphertext and its tag.
core::Result<std::string> seal_access_file(std::string_view machine_id,
                                           std::string_view refresh_token) {
    std::array<std::uint8_t, kAccessSaltSize> salt{};
    std::array<std::uint8_t, kNonceSize> nonce{};
    if (auto drawn = crypto::random_bytes(salt); !drawn)
        return core::fail(write_failure(drawn.error().message()));
    if (auto drawn = crypto::random_bytes(nonce); !drawn)
        return core::fail(write_failure(drawn.error().message()));

    std::vector<std::uint8_t> sealed;
    {
        AccessKey key;
        if (auto derived = derive_access_key(salt, machine_id, key); !derived) {
            const auto* reason = derived.error().get_if<core::errors::Config>();
            return core::fail(write_failure(reason != nullptr ? reason->text : "cifratura"));
        }
        auto encrypted =
            crypto::seal(key.bytes(), nonce, magic_bytes(), crypto::bytes_of(refresh_token));
        if (!encrypted) return core::fail(write_failure("cifratura"));
        sealed = std::move(*encrypted);
    }

    std::string content;
    content.reserve(kHeaderSize + sealed.size());
    for (const auto section : {magic_bytes(), crypto::ByteView(salt), crypto::ByteView(nonce),
                               crypto::ByteView(sealed)}) {
        content.append(reinterpret_cast<const char*>(section.data()), section.size());
    }
    return content;
}

}  // namespace

core::Result<void> write_access_file(const std::filesystem::path& path, std::string_view machine_id,
                                     std::string_view refresh_token) {
    auto content = seal_access_file(machine_id, refresh_token);
    if (!content) return core::fail(std::move(content.error()));
    if (auto replaced = base::files::replace_file(path, *content, kAccessFilePolicy); !replaced) {
        return core::fail(write_failure(os_text(replaced.error().code)));
    }
    return {};
}

core::Result<void> overwrite_access_file(const std::filesystem::path& path,
                                         std::string_view machine_id,
                                         std::string_view refresh_token) {
    auto content = seal_access_file(machine_id, refresh_token);
    if (!content) return core::fail(std::move(content.error()));
    if (auto written = base::files::overwrite_in_place(path, *content); !written) {
        return core::fail(write_failure(os_text(written.error())));
    }
    return {};
}

std::optional<std::string> load_access_file(const std::filesystem::path& path,
                                            std::string_view machine_id) {
    // Never through a link: the launcher writes the file only by renaming its own temporary.
    auto content = base::files::read_file(path, kAccessFileLimit, base::files::Links::refuse);
    if (!content) {
        if (content.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        return discard(path, os_text(content.error()));
    }
    auto token = decrypt(crypto::bytes_of(*content), machine_id);
    if (!token) return discard(path, "file d'accesso non valido");
    return token;
}

}  // namespace vestrilo::app
