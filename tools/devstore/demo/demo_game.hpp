// What the demo games of the development store share: they say who they are, then wait
// until the launcher (or the user, with Ctrl+C) stops them, as a game's process would.
//
// They speak the games' side of the launcher's journal protocol: one JSON line appended per
// event to the file VESTRILO_EVENTS names ("game.start", "game.stop", with the time), and per
// achievement or progress counter to the file VESTRILO_PROGRESS names. Without those
// variables (a game started by hand) they write nothing.
#pragma once

#include <signal.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace vestrilo::demo {

inline volatile std::sig_atomic_t stop_requested = 0;

inline void on_stop(int) {
    stop_requested = 1;
}

// Appends one line to the journal the environment variable names, if it names one.
inline void journal(const char* variable, const std::string& line) {
    const char* path = std::getenv(variable);
    if (path == nullptr || *path == '\0') return;
    if (FILE* file = std::fopen(path, "ae")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// {"name": name, "t": now in UTC} for the events journal.
inline void event(const char* name) {
    char when[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    journal("VESTRILO_EVENTS", std::string("{\"name\":\"") + name + "\",\"t\":\"" + when + "\"}");
}

// The start of a session: "game.start" in the events journal, then `lines` (ended by a null
// pointer) on standard output.
inline void announce(const char* const* lines) {
    event("game.start");
    for (const char* const* line = lines; *line != nullptr; ++line)
        std::printf("%s\n", *line);
    std::fflush(stdout);
}

// The end of a session: "game.stop" in the events journal; the exit status.
inline int farewell() {
    event("game.stop");
    std::printf("bye\n");
    return 0;
}

// Announces the session, then waits for SIGINT or SIGTERM; the exit status.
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

    announce(lines);
    while (!stop_requested)
        sigsuspend(&waiting);
    return farewell();
}

}  // namespace vestrilo::demo
