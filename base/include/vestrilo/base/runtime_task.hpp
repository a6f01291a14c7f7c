// Dedicated threads for the launcher's long-lived background work: pollers that loop forever
// with a cancellable sleep between rounds, and install-job runners. Such a task would pin a
// pool thread for the life of the process, so it gets a thread of its own instead.
//
// The thread is detached and never joined. The process exits at the end of the GTK main loop
// without waiting for these threads, so they may be stopped at any instruction; a task must
// therefore keep what it touches alive by owning or sharing it, and leave anything that must
// survive a sudden exit (job state on disk) consistent at every step. Callers that want an
// orderly stop cancel the task's token and, if they must know it has finished, wait on
// something the task signals itself.
//
// The thread carries the task's name (cut to the kernel's 15 bytes) so that it is visible in
// top and gdb. An exception escaping the task is caught at the top of its thread and logged
// with spdlog::error under that name; the process goes on.
#pragma once

#include <string_view>

#include <vestrilo/base/runtime_function.hpp>

namespace vestrilo::base::runtime {

// False (and logged) when the task is empty or the OS refuses a new thread.
bool spawn_task(std::string_view name, UniqueFunction<void()> body);

}  // namespace vestrilo::base::runtime
