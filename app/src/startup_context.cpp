// The application context, built on a thread of its own with a deep stack.
#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "vestrilo/app/startup.hpp"

namespace vestrilo::app {

namespace {

// Lives on the stack of `run_with_stack`, which joins the thread before returning, so the pointer
// stays valid for as long as `run_job` reads it.
struct StackJob {
    const std::function<void()>* work = nullptr;
};

void* run_job(void* argument) {
    const auto* job = static_cast<StackJob*>(argument);
    (*job->work)();
    return nullptr;
}

}  // namespace

// Blocks until `work` has finished. An error means the thread could not be made and `work` never
// ran; whatever goes wrong inside `work` is the caller's to carry out, as `build_context` does
// with `thrown`.
tl::expected<void, std::string> run_with_stack(std::size_t stack_bytes,
                                               const std::function<void()>& work) {
    pthread_attr_t attributes;
    if (const int failed = ::pthread_attr_init(&attributes); failed != 0) {
        return tl::unexpected(std::string(std::strerror(failed)));
    }
    StackJob job{&work};
    pthread_t thread{};
    // The pthread calls return their error number instead of setting errno. A refused stack size
    // skips the creation, so `work` is not run on a smaller stack.
    int failed = ::pthread_attr_setstacksize(&attributes, stack_bytes);
    if (failed == 0) failed = ::pthread_create(&thread, &attributes, &run_job, &job);
    ::pthread_attr_destroy(&attributes);
    if (failed != 0) return tl::unexpected(std::string(std::strerror(failed)));
    ::pthread_join(thread, nullptr);
    return {};
}

tl::expected<AppContext, Fatal> build_context(shell::AssetTable assets,
                                              const core::BuildSettings& settings) {
    // Written on the new thread and read here only after the join, so neither needs a lock.
    std::optional<core::Result<AppContext>> built;
    std::optional<std::string> thrown;
    const auto made = run_with_stack(kContextStackBytes, [&] {
        ::pthread_setname_np(::pthread_self(), "contesto");
        // Nothing may escape a thread of our own: it would end the process without a word.
        try {
            built.emplace(build_app_context(assets, settings));
        } catch (const std::exception& error) {
            thrown = error.what();
        } catch (...) {
            thrown = "eccezione sconosciuta";
        }
    });
    if (!made) {
        return tl::unexpected(Fatal{"unable to create thread with 8MiB stack: " + made.error()});
    }
    constexpr std::string_view kFailed =
        "il contesto generato dell'applicazione non si e' potuto creare: ";
    if (thrown) return tl::unexpected(Fatal{std::string(kFailed) + *thrown});
    if (!built || !*built) {
        return tl::unexpected(
            Fatal{std::string(kFailed) + (built ? core::error_text(built->error()) : "")});
    }
    // The first star opens the optional, the second the result; both were checked above.
    return std::move(**built);
}

}  // namespace vestrilo::app
