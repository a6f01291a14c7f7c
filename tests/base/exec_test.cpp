#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include <vestrilo/base/exec.hpp>

#include "support/sandbox.hpp"

namespace vestrilo::base {
namespace {

// Records its signal masks, its arguments and its open descriptors beside itself. The masks
// are read first and by the shell itself, before it starts any command: a shell blocks
// signals while it forks, which a command reading its status could catch.
constexpr std::string_view kRecorder = R"(#!/bin/sh
here=${0%/*}
while IFS= read -r line; do
  case "$line" in SigBlk:*|SigIgn:*) printf '%s\n' "$line" ;; esac
done < /proc/self/status > "$here/signals"
for a in "$@"; do printf '[%s]\n' "$a"; done > "$here/arguments"
ls /proc/$$/fd > "$here/descriptors"
)";

constexpr int kLeakedDescriptor = 57;

class ReplaceProcess : public test::SandboxTest {};

TEST_F(ReplaceProcess, StartsTheProgramCleanWithTheArgumentsGiven) {
    const auto program = sandbox().write("new/launcher.AppImage", kRecorder);
    ::chmod(program.c_str(), 0755);
    const std::vector<std::string> arguments{program.string(), "--uno", "due tre", ""};

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // What a running launcher may hold: a descriptor without close-on-exec, an ignored
        // SIGPIPE, a blocked signal.
        const int fd = ::open("/dev/null", O_RDONLY);
        (void)::dup2(fd, kLeakedDescriptor);
        (void)::signal(SIGPIPE, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        (void)::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        const int error = replace_process(program, arguments);
        ::_exit(100 + error);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(sandbox().read("new/arguments"), "[--uno]\n[due tre]\n[]\n");
    std::istringstream descriptors(sandbox().read("new/descriptors"));
    for (std::string fd; descriptors >> fd;) {
        EXPECT_NE(fd, std::to_string(kLeakedDescriptor));
    }
    const std::string signals = sandbox().read("new/signals");
    EXPECT_NE(signals.find("SigBlk:\t0000000000000000"), std::string::npos) << signals;
    const auto ignored = std::stoull(signals.substr(signals.find("SigIgn:\t") + 8), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0U) << signals;
}

TEST_F(ReplaceProcess, AProgramThatCannotRunIsAnErrorNumber) {
    const auto text = sandbox().write("not-a-program", "hello");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(replace_process(text, {text.string()}));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EACCES);
}

}  // namespace
}  // namespace vestrilo::base
