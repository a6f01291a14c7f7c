// Cancellation for everything in the launcher that waits: sign-ins waiting for the browser,
// jobs waiting for their turn, pollers sleeping between rounds, curl transfers polling from
// their progress callback. A CancelSource owns the right to fire; CancelTokens are cheap
// copies handed to whoever must notice. Both sit on std::stop_source / std::stop_token so that
// std::jthread and std::condition_variable_any interoperate without adapters.
//
// Locking: the shared stop state has its own internal lock, used only while registering,
// deregistering or running callbacks. is_cancelled() is a single atomic load and takes no lock,
// so it is fine to poll it from a curl progress callback on every tick, on any thread.
//
// When the cancel() that fired the source (the one returning true) returns, every callback
// registered before it has finished running on that thread, every later registration runs
// its callback at once on the registering thread, and is_cancelled() is true everywhere. A
// concurrent second cancel() returns false at once and may not wait for those callbacks.
// Cancellation is one-way: a source never becomes uncancelled. A token whose sources are all
// gone can no longer fire; keep the source alive for as long as its tokens are in use.
//
// A child source (CancelSource::child_of) fires when its own cancel() is called or when the
// parent fires, whichever comes first; firing the child never touches the parent. The link
// lives inside the child source and is cut when the child is destroyed.
#pragma once

#include <memory>
#include <stop_token>
#include <utility>

#include <vestrilo/base/runtime_function.hpp>

namespace vestrilo::base::runtime {

// The error of a wait that ended because its token fired.
struct Cancelled {
    friend constexpr bool operator==(Cancelled, Cancelled) noexcept { return true; }
};

// How a wait that races a token (and sometimes a deadline) ended.
enum class WaitStatus { ready, cancelled, timed_out };

class CancelCallback;

class CancelToken {
  public:
    // A token that never fires, for callers that have nothing to cancel them.
    CancelToken() noexcept = default;
    explicit CancelToken(std::stop_token token) noexcept : token_(std::move(token)) {}

    [[nodiscard]] bool is_cancelled() const noexcept { return token_.stop_requested(); }
    // False for a default token and for one whose sources are gone without firing.
    [[nodiscard]] bool can_be_cancelled() const noexcept { return token_.stop_possible(); }
    [[nodiscard]] const std::stop_token& stop_token() const noexcept { return token_; }

    // Runs fn once when the token fires, on the thread that fires it (or right here if it has
    // already fired). Keep fn short and non-blocking: the canceller waits for it.
    [[nodiscard]] CancelCallback on_cancel(UniqueFunction<void()> fn) const;

  private:
    std::stop_token token_;
};

// A registration made by CancelToken::on_cancel. Destroying it deregisters the callback; if the
// callback is running on another thread at that moment, the destructor waits for it, so
// whatever the callback captured by reference may be destroyed right after.
class CancelCallback {
  public:
    CancelCallback() noexcept = default;
    CancelCallback(const CancelToken& token, UniqueFunction<void()> fn);

    CancelCallback(CancelCallback&&) noexcept = default;
    CancelCallback& operator=(CancelCallback&&) noexcept = default;
    CancelCallback(const CancelCallback&) = delete;
    CancelCallback& operator=(const CancelCallback&) = delete;
    ~CancelCallback() = default;

    void reset() noexcept { registration_.reset(); }

  private:
    // A callback that throws would terminate the process from inside request_stop; this
    // wrapper logs the exception instead.
    struct Guarded {
        UniqueFunction<void()> fn;
        void operator()() noexcept;
    };

    std::unique_ptr<std::stop_callback<Guarded>> registration_;
};

// Move-only so that "who may cancel" stays visible in the code; share it through a
// shared_ptr when several owners really need to fire it.
class CancelSource {
  public:
    CancelSource() = default;

    // A source that also fires when parent fires. Cheap: one callback on the parent.
    [[nodiscard]] static CancelSource child_of(const CancelToken& parent);

    CancelSource(CancelSource&&) noexcept = default;
    CancelSource& operator=(CancelSource&&) noexcept = default;
    CancelSource(const CancelSource&) = delete;
    CancelSource& operator=(const CancelSource&) = delete;
    ~CancelSource() = default;

    // True only for the call that actually fired the source.
    bool cancel() noexcept { return source_.request_stop(); }
    [[nodiscard]] bool is_cancelled() const noexcept { return source_.stop_requested(); }
    [[nodiscard]] CancelToken token() const noexcept { return CancelToken(source_.get_token()); }

  private:
    struct Forward {
        std::stop_source target;
        void operator()() noexcept { target.request_stop(); }
    };

    // Declared before the link so that the link is cut before the source goes away.
    std::stop_source source_;
    std::unique_ptr<std::stop_callback<Forward>> parent_link_;
};

}  // namespace vestrilo::base::runtime
