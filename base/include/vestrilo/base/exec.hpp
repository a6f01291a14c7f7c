// Replacing the running process with another program, as a restart into a newer launcher needs.
//
// The new program starts as clean as a child of core/child_start.hpp would: every descriptor
// above standard error is marked close-on-exec first (whatever the process's libraries left
// open without it), every signal is back at its default disposition and none is blocked. The
// program is given by path, never looked up and never run through a shell; the environment is
// the process's own.
//
// Call it only once nothing else of the process needs to run: the descriptor and signal
// changes are made before the exec and are not undone when it fails.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vestrilo::base {

// Does not return on success. On failure, the errno of execv.
[[nodiscard]] int replace_process(const std::filesystem::path& program,
                                  const std::vector<std::string>& arguments);

}  // namespace vestrilo::base
