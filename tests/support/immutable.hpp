// Makes an entry immutable while it lives. Renaming or removing an immutable entry, or
// anything inside an immutable folder, is refused with EPERM even for root, which is how tests
// get a real permission refusal from the kernel on a machine where they run as root (mode bits
// do not stop root). The file system or the user may not allow the flag: a test checks held()
// and skips.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace vestrilo::test {

class Immutable {
  public:
    explicit Immutable(std::filesystem::path path) : path_(std::move(path)) { held_ = set(true); }
    ~Immutable() { release(); }
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;

    [[nodiscard]] bool held() const { return held_; }
    void release() {
        if (held_) held_ = !set(false);
    }

  private:
    [[nodiscard]] bool set(bool on) const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    std::filesystem::path path_;
    bool held_ = false;
};

}  // namespace vestrilo::test
