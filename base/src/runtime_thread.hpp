// Helpers shared by everything in the runtime that owns a thread: naming it so that it shows
// up recognisably in top, gdb and crash reports, and the catch-all that keeps an escaping
// exception from taking the whole launcher down with std::terminate.
#pragma once

#include <string>
#include <string_view>

#include <vestrilo/base/runtime_function.hpp>

namespace vestrilo::base::runtime::detail {

// The kernel keeps 15 bytes of a thread name; cutting there could split a UTF-8 sequence,
// so the cut moves back to the previous character boundary.
[[nodiscard]] std::string kernel_thread_name(std::string_view name);

void set_current_thread_name(std::string_view name) noexcept;

// Runs fn; an exception is logged, naming `who`, and swallowed.
void run_guarded(std::string_view who, UniqueFunction<void()>& fn) noexcept;

}  // namespace vestrilo::base::runtime::detail
