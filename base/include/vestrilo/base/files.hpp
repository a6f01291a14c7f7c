// The launcher's file toolkit: the one owner of a descriptor, the one whole-file read, the one
// full write, and the one atomic replacement of a file. The launcher's reads of whole files,
// its hashing reads and its file replacements go through here (docs/files.md has the table of
// callers and their policies; a game file copy is the platform's copy_file); what each caller
// shows or logs of a failure is its own business, made from the one error shape below.
//
// What callers may rely on:
// - Failures are std::error_code values, never exceptions (std::bad_alloc aside). An
//   operating-system failure is its errno in std::generic_category(), so `code ==
//   std::errc::no_such_file_or_directory` tells a missing file and IoFailure-style texts read
//   "{strerror} (os error {n})". What the toolkit itself refuses is in error_category():
//   `not_regular_file`, `too_large` and `wrote_nothing`, each with a text of its own.
// - Reading never waits and never runs away. read_file and open_regular_file open with
//   O_NONBLOCK, so a FIFO does not wait for a writer, then fstat() the descriptor and refuse
//   anything that is not a regular file: a folder as EISDIR (the text the system gives when a
//   folder is read), a FIFO, socket or device as `not_regular_file`. read_file also refuses a
//   file larger than the caller's bound, by its size at the open and again while reading,
//   since a file can grow while it is read; nothing larger than the bound is ever held.
// - Links. By default a symbolic link at the path is refused (ELOOP): the launcher never makes
//   one where it keeps its own files, so one found there was put there by someone else.
//   Callers that read what the system or the user owns (the machine identifier, which Debian
//   keeps as a link, /etc/os-release, which is one nearly everywhere) pass Links::follow and
//   say why.
// - replace_file writes a sibling temporary file, flushes it and renames it over the target:
//   the rename is the only step that touches the target, so after a failure or a crash a
//   reader finds the old content or the new, never a mix. The temporary file is always
//   created with O_NOFOLLOW, so a link planted under its name can never redirect the bytes.
//   Everything else is the caller's explicit policy (AtomicPolicy).
// - Nothing here takes a lock or keeps state. A temporary name is fixed per target, so callers
//   keep writes of one target from overlapping (each caller says under which lock).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>
#include <type_traits>

namespace vestrilo::base::files {

// ---- The descriptor owner ------------------------------------------------------------------

// Owns one POSIX descriptor and closes it exactly once. Move-only. A close that fails is not
// retried: Linux releases the descriptor even when close() reports EINTR, and a retry could
// close a descriptor another thread has just been given.
class UniqueFd {
  public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Hands the descriptor over without closing it.
    [[nodiscard]] int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

    // Closes the current descriptor (if any) and takes `fd` over.
    void reset(int fd = -1) noexcept;

  private:
    int fd_ = -1;
};

// ---- Errors --------------------------------------------------------------------------------

enum class Refusal {
    // A FIFO, socket, or device where a file was expected (a folder is EISDIR instead).
    not_regular_file = 1,
    // The file is larger than the caller's bound.
    too_large,
    // A write accepted no byte at all; going on would spin for ever.
    wrote_nothing,
};

[[nodiscard]] const std::error_category& error_category() noexcept;
[[nodiscard]] std::error_code make_error_code(Refusal refusal) noexcept;

// The errno as an error code of the toolkit's shape.
[[nodiscard]] std::error_code os_error(int number) noexcept;

}  // namespace vestrilo::base::files

template <>
struct std::is_error_code_enum<vestrilo::base::files::Refusal> : std::true_type {};

namespace vestrilo::base::files {

template <class T>
using Result = tl::expected<T, std::error_code>;

// ---- Reading -------------------------------------------------------------------------------

enum class Links {
    refuse,  // a symbolic link at the path fails with ELOOP
    follow,  // the link's target is read, under the same checks
};

struct RegularFile {
    UniqueFd fd;
    std::uint64_t size = 0;  // at the open; the file may still change
};

// Opens a regular file for reading (O_RDONLY | O_NONBLOCK | O_CLOEXEC, and O_NOFOLLOW unless
// links are followed). Refuses a folder (EISDIR) and anything else that is not a regular file.
[[nodiscard]] Result<RegularFile> open_regular_file(const std::filesystem::path& path,
                                                    Links links = Links::refuse);

// The whole content of the regular file at `path`, at most `max_bytes` of it: a larger file
// fails with `too_large`, whether it was larger at the open or grew while being read.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path,
                                            std::size_t max_bytes, Links links = Links::refuse);

// What a read interrupted by a signal does: tried again, or a failure (EINTR), for checks
// whose rule counts an interrupted read as a failed one.
enum class Interrupted { retry, fail };

// One read(2) of at most buffer.size() bytes; 0 at the end of the file.
[[nodiscard]] Result<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer,
                                            Interrupted interrupted);

// Reads `fd` to its end in reads of at most buffer.size() bytes, handing each chunk to
// `visit`; the result is the number of bytes read. For files read as a stream (hashing),
// never held whole.
template <class Visit>
Result<std::uint64_t> read_chunks(int fd, std::span<std::uint8_t> buffer, Interrupted interrupted,
                                  Visit&& visit) {
    std::uint64_t total = 0;
    for (;;) {
        const auto got = read_some(fd, buffer, interrupted);
        if (!got) return tl::unexpected(got.error());
        if (*got == 0) return total;
        visit(std::span<const std::uint8_t>(buffer.first(*got)));
        total += *got;
    }
}

// ---- Writing -------------------------------------------------------------------------------

// Writes every byte, repeating short writes and writes interrupted by a signal; a write that
// accepts nothing fails with `wrote_nothing`.
[[nodiscard]] Result<void> write_all(int fd, std::string_view bytes);

// fsync(2), repeated while a signal interrupts it.
[[nodiscard]] Result<void> sync(int fd);

// Creates `folder` and every missing ancestor, each with `mode` (before the umask); an existing
// folder is no error, an existing entry of another kind is ENOTDIR.
[[nodiscard]] Result<void> make_folders(const std::filesystem::path& folder, mode_t mode);

// How the temporary sibling of a target is named.
enum class TemporaryName {
    // The extension (after the last dot of the file name, a dot at its very start not
    // counting) replaced by "tmp", ".tmp" appended when there is none: "state.json" ->
    // "state.tmp", ".staging.json" -> ".staging.tmp", "ready" -> "ready.tmp".
    extension_replaced,
    // ".tmp" appended to the whole name: "accesso.bin" -> "accesso.bin.tmp".
    suffix_appended,
};

[[nodiscard]] std::filesystem::path temporary_path(const std::filesystem::path& target,
                                                   TemporaryName naming);

// What replace_file does beyond the steps every write takes (make the parent folder, create
// the temporary with O_NOFOLLOW, write it whole, flush it, close it, rename it over the
// target). Each caller names its policy and says why (docs/files.md).
struct AtomicPolicy {
    TemporaryName temporary = TemporaryName::extension_replaced;

    // replace: the temporary is created or truncated (O_TRUNC), and one left by a failed
    // write is reused by the next. exclusive: a leftover is removed first and the temporary
    // created anew (O_EXCL), and removed again when the write fails, so that nobody else's
    // file under that name is ever written through and no copy of the content lingers.
    enum class Creation { replace, exclusive } creation = Creation::replace;

    // The file's permission bits: before the umask, or exactly these bits (fchmod after the
    // create) when `exact_mode` is set.
    mode_t mode = 0666;
    bool exact_mode = false;

    // Missing folders are made with `folder_mode` before the umask; with `private_folder` the
    // parent folder is also set to exactly `folder_mode` when it already existed.
    mode_t folder_mode = 0777;
    bool private_folder = false;

    // Whether the parent folder is flushed after the rename, so that the rename itself
    // survives a power cut. A failure of that flush is not reported: the new content is in
    // place, and a crash could not have lost more than it does now.
    bool sync_folder = false;
};

// The step of replace_file that failed, and the path it concerned.
struct AtomicFailure {
    enum class Step {
        folder,     // the parent folder could not be made (or set private); `path` is the folder
        temporary,  // the temporary file could not be created; `path` is the temporary file
        write,      // writing or flushing it failed; `path` is the temporary file
        rename,     // the rename over the target failed; `path` is the target
    } step;
    std::filesystem::path path;
    std::error_code code;
};

// Replaces the file at `target` with exactly `bytes` (an empty sequence gives an empty file),
// under `policy`. Blocks the calling thread for the write and the flush.
[[nodiscard]] tl::expected<void, AtomicFailure> replace_file(const std::filesystem::path& target,
                                                             std::string_view bytes,
                                                             const AtomicPolicy& policy);

// Writes `bytes` over the existing regular file at `path`, in place, and cuts it to their
// length; never creates a file and never follows a link. Not atomic: a crash can leave a mix of
// old and new bytes. Only for content that detects its own tearing (an authenticated file),
// where a folder that refuses new entries leaves no other way to change the file.
[[nodiscard]] Result<void> overwrite_in_place(const std::filesystem::path& path,
                                              std::string_view bytes);

}  // namespace vestrilo::base::files
