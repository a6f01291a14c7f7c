#include "runtime_thread.hpp"

#include <pthread.h>

#include <cstddef>
#include <exception>

#include <vestrilo/base/log.hpp>

#include "runtime_log.hpp"

namespace vestrilo::base::runtime::detail {

namespace {

constexpr std::size_t kKernelNameBytes = 15;

constexpr bool is_utf8_continuation(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

}  // namespace

std::string kernel_thread_name(std::string_view name) {
    if (name.size() <= kKernelNameBytes) return std::string(name);
    std::size_t cut = kKernelNameBytes;
    while (cut > 0 && is_utf8_continuation(name[cut]))
        --cut;
    return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) noexcept {
    try {
        const std::string kept = kernel_thread_name(name);
        // Only fails for names that are too long, which kernel_thread_name rules out; a thread
        // without a name is harmless anyway.
        (void)pthread_setname_np(pthread_self(), kept.c_str());
    } catch (...) {
        // Out of memory while naming a thread: leave it unnamed.
    }
}

void run_guarded(std::string_view who, UniqueFunction<void()>& fn) noexcept {
    if (!fn) return;
    try {
        fn();
    } catch (const std::exception& e) {
        log::error(kLogTarget, "runtime: compito interrotto da un'eccezione",
                   {log::field("compito", who), log::field("error", e.what())});
    } catch (...) {
        log::error(kLogTarget, "runtime: compito interrotto da un'eccezione",
                   {log::field("compito", who), log::field("error", "eccezione non standard")});
    }
}

}  // namespace vestrilo::base::runtime::detail
