// The line in which queued jobs ask for the job gate: the order the user queued them in.
//
// The gate (`App.jobs_gate`, base/runtime_gate.hpp) is fair, but it serves its waiters in the
// order their threads reached it, and each job's runner is a thread of its own that starts
// when it is queued: two jobs queued one right after the other (the queue resumed at start-up,
// two installs in a row) could reach the gate in either order. So each job takes a place in
// this line when it is queued (`JobQueue`, job_queue.hpp), and its runner asks for the gate
// only once every job queued before it has left the line: after it obtained the gate, or
// stopped waiting. Only the head of the line ever waits at the gate, so the gate's one permit
// goes from job to job in line order.
//
// A place that is dropped leaves the line (a job that was not started after all, a runner that
// ended). One mutex guards the line; it is never held while anyone waits for the gate.
#pragma once

#include <cstdint>
#include <memory>

#include <vestrilo/base/runtime_cancel.hpp>

namespace vestrilo::app {

class JobLine {
  public:
    class Place;

    JobLine();

    // A place at the end of the line.
    [[nodiscard]] std::shared_ptr<Place> join();

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

class JobLine::Place {
  public:
    Place(std::shared_ptr<Shared> shared, std::uint64_t number) noexcept
        : shared_(std::move(shared)), number_(number) {}
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { leave(); }

    // Blocks until every place taken before this one has left, or `cancel` fires: true when it
    // is this place's turn, false when cancelled first.
    [[nodiscard]] bool wait_turn(const base::runtime::CancelToken& cancel);
    // Leaves the line, letting the next place have its turn. Later calls do nothing.
    void leave() noexcept;

  private:
    std::shared_ptr<Shared> shared_;
    std::uint64_t number_;
    bool left_ = false;
};

}  // namespace vestrilo::app
