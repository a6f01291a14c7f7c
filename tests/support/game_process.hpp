// A stand-in for a running game: a real child process that the test ends when it says so.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace vestrilo::test {

// A shell that works in `folder` and ends when its standard input is closed, so the test
// decides when the "game" exits without sleeping or polling.
class Game {
  public:
    explicit Game(const std::filesystem::path& folder) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        const char* argv[] = {"/bin/sh", "-c", "read line", nullptr};
        const int spawned = ::posix_spawn(&pid_, "/bin/sh", &actions, nullptr,
                                          const_cast<char* const*>(argv), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(fds[0]);
        feed_ = fds[1];
        if (spawned != 0) throw std::runtime_error("posix_spawn");
    }
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;
    ~Game() {
        end();
        // A test that failed half-way must not leave a zombie behind.
        if (!collected_) (void)::waitpid(pid_, nullptr, WNOHANG);
    }

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Closes its input and waits until it has exited, leaving it unreaped for the registry.
    void end() {
        if (feed_ < 0) return;
        ::close(feed_);
        feed_ = -1;
        siginfo_t info{};
        (void)::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }

    void reap_elsewhere() {
        end();
        (void)::waitpid(pid_, nullptr, 0);
        collected_ = true;
    }

    void collected() { collected_ = true; }

  private:
    pid_t pid_ = -1;
    int feed_ = -1;
    bool collected_ = false;
};

}  // namespace vestrilo::test
