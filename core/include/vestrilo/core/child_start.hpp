// Starting a program as a child of the launcher: a helper that the launcher hands something to
// and then forgets ("xdg-open" with a link or a folder), or a game, which the running-games
// registry keeps and reaps.
//
// The child is started from an argument list with posix_spawn, never through a shell, so a
// link can never become a command. It starts clean: standard input, output and error on
// /dev/null (a game inherits the launcher's three instead), every other descriptor closed (whatever
// the launcher's libraries left open without close-on-exec), every signal at its default
// disposition and none blocked, and the given working folder. The program name is looked up in the
// PATH of the child's own environment, as a shell would for that environment: when the environment
// was cleaned of a private folder, nothing from that folder is run.
//
// A game also gets a process group of its own, so that a terminal's or a desktop's signal to the
// launcher's group does not reach it, and it does not take the launcher's down with it.
//
// `start_child` returns the child's process id once it exists; reaping it is the caller's (only
// for its own child: nothing here waits for any other process or changes SIGCHLD).
// `start_detached` returns once the child exists. A detached thread then waits for it, so a
// finished child never lingers as a zombie; nobody learns how it ended, by design: the
// programs started here report their own failures to the user.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "vestrilo/core/appimage_env.hpp"

namespace vestrilo::core {

struct ChildLaunch {
    std::string program;                         // a name looked up in PATH, or a path with "/"
    std::vector<std::string> arguments;          // the arguments after the program's name
    std::optional<EnvironmentList> environment;  // none: the launcher's own, as it is
    std::filesystem::path working_dir;
    bool inherit_streams = false;    // the launcher's standard streams instead of /dev/null
    bool own_process_group = false;  // a new process group, led by the child
};

// The child's process id; the error number when the program cannot be found or started (the
// C library reports a failed exec, such as EACCES or ENOEXEC, as a failed start). The child is
// not reaped here.
[[nodiscard]] tl::expected<pid_t, int> start_child(const ChildLaunch& launch);

// The error number when the program cannot be found or started (ENOENT when no PATH folder
// holds it, EACCES when the ones that do cannot be run).
[[nodiscard]] tl::expected<void, int> start_detached(const ChildLaunch& launch);

}  // namespace vestrilo::core
