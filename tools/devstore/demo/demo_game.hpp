// What the demo games of the development store share: they say who they are, then wait
// until the launcher (or the user, with Ctrl+C) stops them, as a game's process would.
#pragma once

#include <signal.h>

#include <csignal>
#include <cstdio>

namespace vestrilo::demo {

inline volatile std::sig_atomic_t stop_requested = 0;

inline void on_stop(int) {
    stop_requested = 1;
}

// Prints `lines` (ended by a null pointer), then waits for SIGINT or SIGTERM; the exit status.
inline int run(const char* const* lines) {
    // The two signals stay blocked except inside sigsuspend, so one that comes between the
    // check and the wait is not lost.
    sigset_t stop_signals;
    sigset_t waiting;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop_signals, &waiting);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    for (const char* const* line = lines; *line != nullptr; ++line)
        std::printf("%s\n", *line);
    std::fflush(stdout);
    while (!stop_requested)
        sigsuspend(&waiting);
    std::printf("bye\n");
    return 0;
}

}  // namespace vestrilo::demo
