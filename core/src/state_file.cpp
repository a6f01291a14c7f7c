#include "vestrilo/core/state_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <vestrilo/base/log.hpp>

#include "vestrilo/core/atomic_file.hpp"

namespace vestrilo::core {
namespace log = base::log;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_core::state";

struct ReadFailure {
    int number = 0;
};

tl::expected<std::string, ReadFailure> read_whole(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(ReadFailure{errno});
    std::string bytes;
    char buffer[64 * 1024];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int number = errno;
            ::close(fd);
            return tl::unexpected(ReadFailure{number});
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

void set_aside(const std::filesystem::path& state_file, const std::string& reason) {
    log::warn(kTarget, "state.json illeggibile: ne creo uno nuovo", {log::field("error", reason)});
    // Best effort by design: a refused rename leaves the file where it is, and the failing
    // start-up save that follows keeps it untouched too.
    (void)::rename(state_file.c_str(), moved_aside_path(state_file).c_str());
}

}  // namespace

std::filesystem::path moved_aside_path(const std::filesystem::path& state_file) {
    auto aside = state_file;
    aside.replace_extension("json.rotto");
    return aside;
}

Result<State> load_state(const std::filesystem::path& state_file) {
    auto bytes = read_whole(state_file);
    if (!bytes) {
        if (bytes.error().number != ENOENT) {
            set_aside(state_file, IoFailure::from_errno(bytes.error().number).text());
        }
        return fresh_state();
    }
    auto state = read_state(*bytes);
    if (state) return std::move(*state);
    set_aside(state_file, state.error().text());
    return fresh_state();
}

Result<void> save_state(const State& state, const std::filesystem::path& state_file) {
    auto text = write_state(state, base::json::Style::pretty);
    if (!text) {
        return fail(Error::io("salvataggio dello stato",
                              IoFailure::custom(std::errc::illegal_byte_sequence, text.error())));
    }
    return write_atomic(state_file, *text);
}

}  // namespace vestrilo::core
