
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/runtime_task.hpp>

#include "runtime_log.hpp"
#include "runtime_thread.hpp"

namespace vestrilo::base::runtime {

bool spawn_task(std::string_view name, UniqueFunction<void()> body) {
    if (!body) return false;
    try {
        std::thread([label = std::string(name), body = std::move(body)]() mutable noexcept {
            detail::set_current_thread_name(label);
            detail::run_guarded(label, body);
        }).detach();
        return true;
    } catch (const std::exception& e) {
        log::error(detail::kLogTarget, "runtime: avvio del compito fallito",
                   {log::field("compito", name), log::field("error", e.what())});
        return false;
    }
}

}  // namespace vestrilo::base::runtime
