// Runs a real peer program (unzip, zipinfo, zip, python3) the way a user would meet it, and
// gives back what it printed, for tests that check our files against other implementations.
//
// What a test may rely on: the program is found on PATH and started without a shell (argv
// only); its standard output and standard error are both captured, in the order written; its
// standard input is empty unless `input` is given; the call returns once the program has
// exited. A program that cannot be started gives exit code 127, like a shell's. SIGPIPE is
// ignored in the test process from the first call on.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace vestrilo::test {

struct PeerRun {
    int exit_code = -1;  // -1 when a signal ended it
    std::string output;  // stdout and stderr together
};

inline PeerRun run_peer(const std::vector<std::string>& args, std::string_view input = {}) {
    // A program that stops reading its input early must not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    PeerRun run;
    if (spawned != 0) {
        ::close(out[0]);
        ::close(in[1]);
        run.exit_code = 127;
        return run;
    }
    // Feed the input and drain the output together, so that neither pipe can fill up.
    std::size_t fed = 0;
    if (input.empty()) {
        ::close(in[1]);
        in[1] = -1;
    }
    char buffer[65536];
    for (;;) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        if (::poll(fds, in[1] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (in[1] >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = ::write(in[1], input.data() + fed, input.size() - fed);
            if (n > 0) fed += static_cast<std::size_t>(n);
            if (n < 0 || fed == input.size()) {
                ::close(in[1]);
                in[1] = -1;
            }
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0) {
                run.output.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
    }
    ::close(out[0]);
    if (in[1] >= 0) ::close(in[1]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace vestrilo::test
