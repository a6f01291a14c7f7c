/*
 * Runs the store's program as a separate process and checks what a starting script depends on: the
 * first output line with the address, the exit status and the text on standard error. Program owns
 * the child and the read ends of two pipes. A test reads the first line before it contacts or
 * signals the store, because that line is the sign that it listens. Standard error is read after
 * the child has ended, when the pipe has an end to reach.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <vestrilo/base/files.hpp>

#include "support/curl_client.hpp"
#include "support/sandbox.hpp"

// POSIX leaves this declaration to the program; it is handed on so the child gets the same
// environment.
extern char** environ;

namespace vestrilo::test {
namespace {

// The store as scripts/run starts it: a program whose first output line names its address.
class Program {
  public:
    // The arguments are taken by value because posix_spawn wants writable char pointers, which
    // must stay valid until it returns.
    explicit Program(std::vector<std::string> args) {
        int out[2];
        int err[2];
        // Close-on-exec keeps the original pipe ends out of the program. The copies that dup2
        // makes as descriptors 1 and 2 do not inherit the flag and stay open there.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        out_ = base::files::UniqueFd(out[0]);
        err_ = base::files::UniqueFd(err[0]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        static std::string program = VESTRILO_DEVSTORE_PROGRAM;
        std::vector<char*> argv = {program.data()};
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        // Cleaned up before the result is looked at, so a failed spawn leaves nothing open. The
        // parent must close its write ends: while one is open, a read never reports the end of the
        // output, even after the child has gone.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        if (spawned != 0) throw std::runtime_error("posix_spawn");
    }
    ~Program() {
        // A pid of -1 means not started or already waited for. The test is vital, since kill with
        // -1 addresses every process the user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The first line of standard output, without its line feed ("" at the end of the output).
    std::string first_line() {
        std::string line;
        char c = 0;
        // Read byte by byte, so nothing behind the line feed is taken from the pipe. It blocks
        // until a line or the end of the output comes.
        while (::read(out_.get(), &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    std::string errors() {
        std::string all;
        char buffer[512];
        // Reads to the end of the pipe and would block while the program still runs, so call stop
        // first.
        for (ssize_t n; (n = ::read(err_.get(), buffer, sizeof buffer)) > 0;)
            all.append(buffer, static_cast<std::size_t>(n));
        return all;
    }
    // Sends the signal (none: just waits) and returns the exit status.
    int stop(int signal) {
        if (signal != 0) ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The pid is free for reuse after waitpid; the destructor must not signal it again.
        pid_ = -1;
        // A program killed by the signal itself gives -1, so the 0 expected after SIGTERM or
        // SIGINT means that it handled the signal and exited.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    base::files::UniqueFd out_;
    base::files::UniqueFd err_;
};

using ProgramTest = SandboxTest;

TEST_F(ProgramTest, ItNamesItsAddressFirstAndEndsCleanlyOnSigterm) {
    // Port 0 lets the system choose a free port, so parallel runs do not collide.
    Program store({sandbox().path("data").string(), "--port", "0"});
    const std::string line = store.first_line();
    ASSERT_THAT(line, ::testing::MatchesRegex("listening http://127\\.0\\.0\\.1:[0-9]+"));
    const std::string origin = line.substr(std::string_view("listening ").size());
    EXPECT_EQ(fetch(origin + "/.well-known/openid-configuration").status, 200);
    EXPECT_EQ(store.stop(SIGTERM), 0);
}

TEST_F(ProgramTest, ATakenPortEndsItWithTheReason) {
    Program first({sandbox().path("data").string(), "--port", "0"});
    const std::string line = first.first_line();
    const std::string port = line.substr(line.rfind(':') + 1);
    // A data directory of its own, so the port is the one thing the two programs contend for.
    Program second({sandbox().path("other").string(), "--port", port});
    EXPECT_EQ(second.first_line(), "");
    EXPECT_EQ(second.stop(0), 1);
    EXPECT_THAT(second.errors(), ::testing::HasSubstr("port " + port + " on 127.0.0.1 is taken"));
    EXPECT_EQ(first.stop(SIGINT), 0);
}

}  // namespace
}  // namespace vestrilo::test
