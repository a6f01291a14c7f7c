#include "vestrilo/core/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

namespace vestrilo::core {
namespace {

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(Error::io_errno("scrittura", errno));
        }
        // A device that takes nothing would have us spin forever.
        if (written == 0) {
            return fail(Error::io("scrittura", IoFailure::custom(std::errc::io_error,
                                                                 "failed to write whole buffer")));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<void> flush(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return fail(Error::io_errno("scrittura", errno));
    }
    return {};
}

}  // namespace

std::filesystem::path temporary_path(const std::filesystem::path& target) {
    const std::string name = target.filename().native();
    const auto dot = name.rfind('.');
    // A dot at the start of the name begins a hidden name, not an extension.
    std::string renamed =
        (dot == std::string::npos || dot == 0) ? name + ".tmp" : name.substr(0, dot) + ".tmp";
    return target.parent_path() / renamed;
}

Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) {
        return fail(Error::io("cartella " + folder.string(), IoFailure{made, {}}));
    }

    const auto temporary = temporary_path(target);
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(Error::io_errno(temporary.string(), errno));

    auto written = write_all(fd, bytes);
    if (written) written = flush(fd);
    // Everything has reached the device or failed already; a late close error changes nothing.
    ::close(fd);
    if (!written) return written;

    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return fail(Error::io_errno(target.string(), errno));
    }
    return {};
}

}  // namespace vestrilo::core
