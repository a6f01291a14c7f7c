#include "vestrilo/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

namespace vestrilo::base::files {
namespace {

namespace fs = std::filesystem;

class FilesErrorCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "vestrilo.files"; }

    std::string message(int value) const override {
        switch (static_cast<Refusal>(value)) {
            case Refusal::not_regular_file:
                return "not a regular file";
            case Refusal::too_large:
                return "file larger than allowed";
            case Refusal::wrote_nothing:
                return "failed to write whole buffer";
        }
        return "unknown file error";
    }

    // So that callers testing for the kinds the system knows find them here too.
    std::error_condition default_error_condition(int value) const noexcept override {
        switch (static_cast<Refusal>(value)) {
            case Refusal::not_regular_file:
                break;
            case Refusal::too_large:
                return std::errc::file_too_large;
            case Refusal::wrote_nothing:
                return std::errc::io_error;
        }
        return {value, *this};
    }
};

tl::unexpected<std::error_code> fail(std::error_code code) {
    return tl::unexpected(code);
}

tl::unexpected<std::error_code> fail_errno() {
    return tl::unexpected(os_error(errno));
}

// The first read asks for one byte more than the size at the open, so that the end of the
// file (or its growth) shows in the same call; later reads double the room.
constexpr std::size_t kFirstGrowth = std::size_t{64} << 10;

std::size_t room_for(std::uint64_t size, std::size_t max_bytes) {
    const std::uint64_t wanted = std::min<std::uint64_t>(size, max_bytes);
    return static_cast<std::size_t>(wanted) + 1;
}

fs::path folder_of(const fs::path& target) {
    auto folder = target.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

int remove_entry(const fs::path& path) {
    // remove(3): a file, a link or an empty folder, like std::filesystem::remove.
    return std::remove(path.c_str()) == 0 ? 0 : errno;
}

void sync_folder(const fs::path& folder) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)sync(fd.get());
}

}  // namespace

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

const std::error_category& error_category() noexcept {
    static const FilesErrorCategory category;
    return category;
}

std::error_code make_error_code(Refusal refusal) noexcept {
    return {static_cast<int>(refusal), error_category()};
}

std::error_code os_error(int number) noexcept {
    return {number, std::generic_category()};
}

Result<RegularFile> open_regular_file(const fs::path& path, Links links) {
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd) return fail_errno();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail_errno();
    if (S_ISDIR(info.st_mode)) return fail(os_error(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail(Refusal::not_regular_file);
    return RegularFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

Result<std::string> read_file(const fs::path& path, std::size_t max_bytes, Links links) {
    auto file = open_regular_file(path, links);
    if (!file) return tl::unexpected(file.error());
    if (file->size > max_bytes) return fail(Refusal::too_large);

    std::string bytes(room_for(file->size, max_bytes), '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            // Full: the file is larger than it was at the open. One byte past the bound is
            // all it takes to know it is too large.
            if (used > max_bytes) return fail(Refusal::too_large);
            const std::size_t grown = std::max(used + kFirstGrowth, used * 2);
            bytes.resize(max_bytes < std::numeric_limits<std::size_t>::max()
                             ? std::min(grown, max_bytes + 1)
                             : grown);
        }
        const auto got = read_some(
            file->fd.get(),
            std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + used, bytes.size() - used),
            Interrupted::retry);
        if (!got) return tl::unexpected(got.error());
        if (*got == 0) break;
        used += *got;
        if (used > max_bytes) return fail(Refusal::too_large);
    }
    bytes.resize(used);
    return bytes;
}

Result<std::size_t> read_some(int fd, std::span<std::uint8_t> buffer, Interrupted interrupted) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR || interrupted == Interrupted::fail) return fail_errno();
    }
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail_errno();
        }
        if (written == 0) return fail(Refusal::wrote_nothing);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return fail_errno();
    }
    return {};
}

Result<void> make_folders(const fs::path& folder, mode_t mode) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        fs::path partial;
        for (const auto& component : folder) {
            partial /= component;
            if (::stat(partial.c_str(), &info) == 0) continue;
            if (::mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return fail_errno();
        }
        if (::stat(folder.c_str(), &info) != 0) return fail_errno();
    }
    if (!S_ISDIR(info.st_mode)) return fail(os_error(ENOTDIR));
    return {};
}

fs::path temporary_path(const fs::path& target, TemporaryName naming) {
    const std::string name = target.filename().native();
    if (naming == TemporaryName::suffix_appended) return target.parent_path() / (name + ".tmp");
    const auto dot = name.rfind('.');
    // A dot at the start of the name begins a hidden name, not an extension.
    std::string renamed =
        (dot == std::string::npos || dot == 0) ? name + ".tmp" : name.substr(0, dot) + ".tmp";
    return target.parent_path() / renamed;
}

tl::expected<void, AtomicFailure> replace_file(const fs::path& target, std::string_view bytes,
                                               const AtomicPolicy& policy) {
    using Step = AtomicFailure::Step;
    const fs::path folder = folder_of(target);
    if (auto made = make_folders(folder, policy.folder_mode); !made) {
        return tl::unexpected(AtomicFailure{Step::folder, folder, made.error()});
    }
    if (policy.private_folder && ::chmod(folder.c_str(), policy.folder_mode) != 0) {
        return tl::unexpected(AtomicFailure{Step::folder, folder, os_error(errno)});
    }

    const fs::path temporary = temporary_path(target, policy.temporary);
    const bool exclusive = policy.creation == AtomicPolicy::Creation::exclusive;
    // A leftover of an interrupted write would make the exclusive create fail.
    if (exclusive) (void)remove_entry(temporary);
    const auto failed = [&](Step step, const fs::path& path, std::error_code code) {
        if (exclusive) (void)remove_entry(temporary);
        return tl::unexpected(AtomicFailure{step, path, code});
    };

    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    UniqueFd fd(::open(temporary.c_str(), flags, policy.mode));
    if (!fd) return failed(Step::temporary, temporary, os_error(errno));
    // The umask may only narrow the bits; this makes them exact.
    if (policy.exact_mode && ::fchmod(fd.get(), policy.mode) != 0) {
        return failed(Step::temporary, temporary, os_error(errno));
    }
    auto written = write_all(fd.get(), bytes);
    if (written) written = sync(fd.get());
    if (!written) return failed(Step::write, temporary, written.error());
    // Everything has reached the device or failed already; a late close error changes nothing.
    fd.reset();

    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return failed(Step::rename, target, os_error(errno));
    }
    if (policy.sync_folder) sync_folder(folder);
    return {};
}

Result<void> overwrite_in_place(const fs::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail_errno();
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail_errno();
    if (!S_ISREG(info.st_mode)) return fail(Refusal::not_regular_file);
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) return fail_errno();
    return sync(fd.get());
}

}  // namespace vestrilo::base::files
