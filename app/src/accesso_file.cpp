#include "vestrilo/app/accesso_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <vestrilo/base/crypto.hpp>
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

// Owns a descriptor; closing is the caller's business when its outcome matters.
class Fd {
  public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const noexcept { return fd_; }
    // The close's errno, or 0.
    int close() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// Wipes a buffer of secret bytes when it goes away.
template <class Bytes>
struct Wiped {
    Bytes& bytes;
    ~Wiped() {
        if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
    }
};

std::string os_text(int number) {
    return core::IoFailure::from_errno(number).text();
}

core::Error write_failure(std::string_view reason) {
    return core::Error::config("file d'accesso: " + std::string(reason));
}

crypto::ByteView magic_bytes() {
    return crypto::bytes_of(kAccessFileMagic);
}

// The folder with its missing parents, each made 0700 as it is created, then the folder
// itself set to 0700 also when it was there: it holds the token and the user's launcher
// state, and nobody else has any business in it.
int prepare_folder(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        std::filesystem::path partial;
        for (const auto& component : folder) {
            partial /= component;
            if (::stat(partial.c_str(), &info) == 0) continue;
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        }
    }
    if (::chmod(folder.c_str(), 0700) != 0) return errno;
    return 0;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    auto folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

int write_all(int fd, crypto::ByteView bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

// Writes the temporary sibling whole; the caller removes it when this fails.
int write_temporary(const std::filesystem::path& temporary,
                    std::span<const crypto::ByteView> sections) {
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return errno;
    // The umask may only narrow the mode; this makes it exact.
    if (::fchmod(fd.get(), 0600) != 0) return errno;
    for (const auto section : sections) {
        if (const int failed = write_all(fd.get(), section)) return failed;
    }
    if (::fsync(fd.get()) != 0) return errno;
    return fd.close();
}

enum class ReadOutcome { read, missing, failed };

ReadOutcome read_whole(const std::filesystem::path& path, std::vector<std::uint8_t>& out,
                       int& failure) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        failure = errno;
        return failure == ENOENT ? ReadOutcome::missing : ReadOutcome::failed;
    }
    std::uint8_t buffer[4096];
    for (;;) {
        const auto got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            failure = errno;
            sodium_memzero(buffer, sizeof buffer);
            return ReadOutcome::failed;
        }
        if (got == 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    sodium_memzero(buffer, sizeof buffer);
    return ReadOutcome::read;
}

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

core::Result<void> write_access_file(const std::filesystem::path& path, std::string_view machine_id,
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

    if (const int failed = prepare_folder(folder_of(path)))
        return core::fail(write_failure(os_text(failed)));

    // A leftover of an interrupted write would make the exclusive create fail.
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);

    const crypto::ByteView sections[] = {magic_bytes(), salt, nonce, sealed};
    int failed = write_temporary(temporary, sections);
    if (failed == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) failed = errno;
    if (failed != 0) {
        std::filesystem::remove(temporary, ignored);
        return core::fail(write_failure(os_text(failed)));
    }
    // The rename is durable only once the folder is flushed too; a failure here loses nothing
    // that a crash would not have lost anyway, so it is not reported.
    if (const int folder = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

std::optional<std::string> load_access_file(const std::filesystem::path& path,
                                            std::string_view machine_id) {
    std::vector<std::uint8_t> content;
    int failure = 0;
    switch (read_whole(path, content, failure)) {
        case ReadOutcome::missing:
            return std::nullopt;
        case ReadOutcome::failed:
            return discard(path, os_text(failure));
        case ReadOutcome::read:
            break;
    }
    auto token = decrypt(content, machine_id);
    if (!token) return discard(path, "file d'accesso non valido");
    return token;
}

}  // namespace vestrilo::app
