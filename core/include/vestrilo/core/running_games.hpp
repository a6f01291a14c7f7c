// The registry of the game processes the launcher started during this run: which products
// run now, and, for the session watcher, which sessions have ended and how long they lasted.
//
// There is one registry per run (`App.running_games`), empty at start and never saved: games
// still running when the launcher exits are never booked, and a launcher started again knows
// of no running game.
//
// Entries. An entry is added only by the game launcher right after a process has started
// (`insert`) and removed only by `finished_sessions`. Every other query leaves the entries in
// place, so a game that ended between two ticks of the session watcher is still booked even
// when the overview asked about it meanwhile: `is_running` and `running_games` report it as
// not running, and the next `finished_sessions` returns it exactly once. A new start of the
// same product before that replaces the ended entry; the ended session is collected there and
// then, measured up to the new start, and the next `finished_sessions` returns it first, so
// its play time is still booked.
//
// The status test of an entry is a non-blocking wait on its child (waitpid with WNOHANG). An
// exit status, or a failing test (the child reaped elsewhere), means ended; the first test
// that finds the process ended reaps it, and the entry keeps that answer. The registry never
// signals, kills or waits for a game; dropping an entry leaves the process alone.
//
// Locking. One mutex guards the map, held for one operation, which does nothing that blocks:
// the status test does not wait, and the only other system call is one monotonic clock read
// per collected entry. No operation takes another lock, so callers may hold any lock of the
// application while they ask (the overview holds three); the registry's lock is always the
// innermost one. Nothing can leave the map half-changed (every operation allocates before it
// changes anything), so there is nothing for a failure to poison.
//
// Session length runs from the insertion, right after the process started, to the moment the
// watcher collected it: whole seconds, the fraction dropped, 0 if the monotonic clock reads
// earlier than the start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/time.hpp>

#include "vestrilo/core/jobs.hpp"

namespace vestrilo::core {

// A child process of ours, by process id. Copying it is not offered: two handles on one child
// would both try to reap it.
class ChildProcess {
  public:
    explicit ChildProcess(pid_t pid) noexcept : pid_(pid) {}
    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&&) noexcept = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() = default;

    [[nodiscard]] pid_t pid() const noexcept { return pid_; }

    // The status test: true while the process runs. Once it reports the end it keeps doing so.
    [[nodiscard]] bool alive() noexcept;

    // The wait status once reaped here; none while running or when reaped elsewhere.
    [[nodiscard]] std::optional<int> exit_status() const noexcept { return status_; }

  private:
    pid_t pid_;
    bool ended_ = false;
    std::optional<int> status_;
};

struct RunningGame {
    ChildProcess child;
    std::chrono::steady_clock::time_point started;
};

struct FinishedSession {
    std::string slug;
    std::uint64_t seconds = 0;

    friend bool operator==(const FinishedSession&, const FinishedSession&) = default;
};

class RunningGames {
  public:
    // The clock gives the start and collection instants (monotonic).
    explicit RunningGames(std::shared_ptr<const base::time::Clock> clock);
    RunningGames(const RunningGames&) = delete;
    RunningGames& operator=(const RunningGames&) = delete;

    // Records a process that has just started; its start instant is read under the lock. An
    // entry of the same product is replaced; when its process has ended, its session is kept
    // for the next `finished_sessions`.
    void insert(std::string slug, ChildProcess child);

    // Whether the product has an entry whose process is alive.
    [[nodiscard]] bool is_running(std::string_view slug);

    // The products whose processes are alive, in no particular order.
    [[nodiscard]] std::vector<std::string> running_games();

    // The sessions that `insert` collected, in the order they were, then every entry whose
    // process has ended, removed from the registry, in no particular order.
    [[nodiscard]] std::vector<FinishedSession> finished_sessions();

  private:
    std::shared_ptr<const base::time::Clock> clock_;
    std::mutex mutex_;
    SlugMap<RunningGame> games_;
    std::vector<FinishedSession> replaced_;  // ended sessions a new start replaced
};

}  // namespace vestrilo::core
