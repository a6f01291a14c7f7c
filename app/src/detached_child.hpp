// Starting a helper program that the launcher hands something to and then forgets ("xdg-open"
// with a link or a folder).
//
// The child is started from an argument list with posix_spawn, never through a shell, so a
// link can never become a command. It starts clean: standard input, output and error on
// /dev/null, every other descriptor closed (whatever the launcher's libraries left open
// without close-on-exec), every signal at its default disposition and none blocked, and the
// given working folder. The program name is looked up in the PATH of the child's own
// environment, as a shell would for that environment: when the environment was cleaned of
// a private folder, nothing from that folder is run.
//
// `start_detached` returns once the child exists. A detached thread then waits for it, so a
// finished child never lingers as a zombie; nobody learns how it ended, by design: the
// programs started here report their own failures to the user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "appimage_env.hpp"

namespace vestrilo::app {

struct ChildLaunch {
    std::string program;                         // a name looked up in PATH, or a path with "/"
    std::vector<std::string> arguments;          // the arguments after the program's name
    std::optional<EnvironmentList> environment;  // none: the launcher's own, as it is
    std::filesystem::path working_dir;
};

// The error number when the program cannot be found or started (ENOENT when no PATH folder
// holds it, EACCES when the ones that do cannot be run).
[[nodiscard]] tl::expected<void, int> start_detached(const ChildLaunch& launch);

}  // namespace vestrilo::app
