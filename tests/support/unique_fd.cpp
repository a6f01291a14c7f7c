#include "support/unique_fd.hpp"

#include <unistd.h>

namespace vestrilo::test {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) {
        // Linux releases the descriptor even when close() reports EINTR, so a
        // retry could close a descriptor another thread has just been given.
        ::close(fd_);
    }
    fd_ = fd;
}

}  // namespace vestrilo::test
