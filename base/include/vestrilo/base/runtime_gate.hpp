// A fair single-permit gate: install jobs queue on it to run one at a time, in the order they
// asked. Unlike std::mutex it is strictly first-come first-served, the wait can be cancelled,
// and the permit is an object (GatePermit) that can be moved to the code that finishes the
// work, e.g. from the thread that queued a job into the thread that runs it.
//
// The gate owns the permit and the queue of waiters; both are guarded by one internal mutex
// (see runtime_permit_queue.hpp), which is never held while the caller's code runs. Arrival
// order is the order in which waiters join the queue (what waiting() counts); a caller that
// finds the gate free takes it without queueing. On release the permit is handed directly to
// the oldest waiter, so no thread can slip in between.
//
// Cancellation: acquire(token) returns Cancelled, holding nothing, when the token fires
// before the permit is handed over. The cancelled waiter leaves the queue inside cancel(),
// on the cancelling thread; the others keep their places. If the hand-off wins the race,
// acquire() returns the permit even though the token has fired by then; the caller sees the
// cancel at its next check and the permit's destructor passes it on. A waiter whose token had
// already fired when the hand-off reached it is skipped. Either way the permit is not lost.
//
// The gate must outlive its permits and its waiters.
#pragma once

#include <cstddef>
#include <optional>
#include <tl/expected.hpp>
#include <utility>

#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/base/runtime_permit_queue.hpp>

namespace vestrilo::base::runtime {

class Gate;

// Holding one means owning the gate. Move-only; releases on destruction.
class GatePermit {
  public:
    GatePermit() noexcept = default;
    GatePermit(GatePermit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    GatePermit& operator=(GatePermit&& other) noexcept {
        if (this != &other) {
            release();
            gate_ = std::exchange(other.gate_, nullptr);
        }
        return *this;
    }
    GatePermit(const GatePermit&) = delete;
    GatePermit& operator=(const GatePermit&) = delete;
    ~GatePermit() { release(); }

    // Gives the permit to the next waiter now rather than at the end of the scope.
    void release() noexcept;

    [[nodiscard]] bool holds() const noexcept { return gate_ != nullptr; }
    explicit operator bool() const noexcept { return holds(); }

  private:
    friend class Gate;
    explicit GatePermit(Gate& gate) noexcept : gate_(&gate) {}

    Gate* gate_ = nullptr;
};

class Gate {
  public:
    Gate() noexcept = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() = default;

    [[nodiscard]] tl::expected<GatePermit, Cancelled> acquire(const CancelToken& token) {
        if (queue_.wait(token) != WaitStatus::ready) return tl::unexpected(Cancelled{});
        return GatePermit(*this);
    }

    // Succeeds only when the gate is free; never jumps the queue, because the gate cannot be
    // free while anyone waits.
    [[nodiscard]] std::optional<GatePermit> try_acquire() noexcept {
        if (!queue_.try_take()) return std::nullopt;
        return GatePermit(*this);
    }

    // For diagnostics and tests: a snapshot that may be stale as soon as it is returned.
    [[nodiscard]] std::size_t waiting() const noexcept { return queue_.waiting(); }
    [[nodiscard]] bool is_free() const noexcept { return queue_.banked(); }

  private:
    friend class GatePermit;

    detail::PermitQueue queue_{true};
};

inline void GatePermit::release() noexcept {
    if (Gate* gate = std::exchange(gate_, nullptr)) gate->queue_.post();
}

}  // namespace vestrilo::base::runtime
