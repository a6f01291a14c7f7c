// "accesso.bin" (accesso: sign-in, access): the refresh token, encrypted, for desktops whose
// secret store cannot take it.
//
// Format, written whole by every write and nothing else in the file:
//
//   offset  length  content
//   0       4       magic "VLA1"
//   4       32      salt, random, new at every write
//   36      12      nonce, random, new at every write
//   48      n       ChaCha20-Poly1305 ciphertext of the token's bytes (n = their count)
//   48 + n  16      Poly1305 tag
//
// so a file is 64 + n bytes and 64 is the shortest (an empty token). The magic is the
// associated data: a file of another kind or version fails the tag, not just the magic check.
//
// The key. HKDF-SHA256 (RFC 5869), extracted with the magic as salt from the file's salt
// followed by the machine identifier (/etc/machine-id), then expanded with a fixed label to 32
// bytes. The machine identifier is what makes a copy of the file useless elsewhere: a backup
// restored on another computer, or a file lifted off this one, cannot be decrypted without it.
// It is not a secret from a program running as the same user, and the file does not pretend to
// protect against one; it protects the token at rest, away from this machine. The random salt
// gives every write a fresh key, so nonces never meet a key twice.
//
// Writing. The launcher folder is made (and kept) 0700. The new content goes to the temporary
// sibling "accesso.bin.tmp", created exclusively (O_EXCL | O_NOFOLLOW, so a planted file or
// link is never written through) with mode 0600, written, flushed and then renamed over the
// file, and the folder is flushed after the rename: base::files::replace_file under the
// exclusive, private policy of docs/files.md. A failed write therefore leaves the previous file
// as it was, and removes its temporary file.
//
// Reading. A file that is missing reads as none, silently. One that cannot be read (among
// others a symbolic link, a FIFO or device, a file over 1 MiB: nothing this launcher writes, and
// each is refused before a byte is read, so none can stall start-up), is short, carries another
// magic, fails the tag (any changed byte, another machine, another label) or holds bytes that are
// not UTF-8 is not told apart: it is logged once at WARN "file d'accesso scartato", deleted, and
// read as none. The user then signs in again, which is the only way to get a usable token
// anyway.
//
// Key material (the derived key, the decrypted bytes) is wiped as soon as it has been used.
// The token never reaches a log line or an error text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <vestrilo/core/error.hpp>

namespace vestrilo::app {

inline constexpr std::string_view kAccessFileName = "accesso.bin";
inline constexpr std::string_view kAccessFileMagic = "VLA1";
inline constexpr std::size_t kAccessSaltSize = 32;
inline constexpr std::size_t kAccessKeySize = 32;
// Magic, salt, nonce and tag: the file of an empty token.
inline constexpr std::size_t kAccessFileMinSize = 64;

// A derived key; wiped when it goes away.
class AccessKey {
  public:
    AccessKey() = default;
    AccessKey(const AccessKey&) = delete;
    AccessKey& operator=(const AccessKey&) = delete;
    ~AccessKey();

    [[nodiscard]] std::span<std::uint8_t, kAccessKeySize> bytes() noexcept { return bytes_; }
    [[nodiscard]] std::span<const std::uint8_t, kAccessKeySize> bytes() const noexcept {
        return bytes_;
    }

  private:
    std::array<std::uint8_t, kAccessKeySize> bytes_{};
};

// The key of a file with these salt bytes on the machine with this identifier (possibly
// empty). Fails only when the cryptography backend does, with its text.
[[nodiscard]] core::Result<void> derive_access_key(
    std::span<const std::uint8_t, kAccessSaltSize> salt, std::string_view machine_id,
    AccessKey& key);

// Encrypts and writes the token. Failures are `Config` "file d'accesso: {}" with the random
// source's text, "cifratura" (a token too long for the cipher) or the operating system's text.
[[nodiscard]] core::Result<void> write_access_file(const std::filesystem::path& path,
                                                   std::string_view machine_id,
                                                   std::string_view refresh_token);

// The same file, written over the existing one in place rather than through a temporary
// sibling: for a folder that refuses new entries and removals, where this is the only way left
// to change the file. Not atomic, but a torn file fails the tag and is discarded like any
// changed one. Never creates the file and never follows a link; failures as write_access_file's.
[[nodiscard]] core::Result<void> overwrite_access_file(const std::filesystem::path& path,
                                                       std::string_view machine_id,
                                                       std::string_view refresh_token);

// The token in the file, or none: a missing file, or one discarded as described above. Never
// an error.
[[nodiscard]] std::optional<std::string> load_access_file(const std::filesystem::path& path,
                                                          std::string_view machine_id);

}  // namespace vestrilo::app
