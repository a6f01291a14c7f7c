/*
 * Keeps one child process per game slug and turns processes that have ended into play sessions
 * with a length in seconds. An entry goes in through insert, is polled through
 * ChildProcess::alive, and leaves when finished_sessions reports it. A game that ended but was
 * started again before being collected is parked in replaced_ until that call. insert and the
 * three queries hold mutex_ throughout, since even a query may reap a child and change its state.
 */
#include "vestrilo/core/running_games.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <utility>

namespace vestrilo::core {

bool ChildProcess::alive() noexcept {
    // Once the child is reaped the system may give its pid to another process, so the pid is not
    // waited on again.
    if (ended_) return false;
    int status = 0;
    pid_t got = 0;
    do {
        got = ::waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return true;
    // Reaped now, or not ours to wait for any more: either way the game has ended for us.
    ended_ = true;
    if (got == pid_) status_ = status;
    return false;
}

RunningGames::RunningGames(std::shared_ptr<const base::time::Clock> clock)
    : clock_(std::move(clock)) {}

namespace {

std::uint64_t whole_seconds(std::chrono::steady_clock::time_point started,
                            std::chrono::steady_clock::time_point now) {
    // Guards the cast: a negative span would wrap to a huge count. Fractions are dropped, so 59.9
    // seconds gives 59.
    if (now <= started) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::floor<std::chrono::seconds>(now - started).count());
}

}  // namespace

void RunningGames::insert(std::string slug, ChildProcess child) {
    const std::lock_guard lock(mutex_);
    RunningGame game{std::move(child), clock_->monotonic_now()};
    const auto found = games_.find(slug);
    if (found == games_.end()) {
        games_.emplace(std::move(slug), std::move(game));
        return;
    }
    // Room first, so that nothing is changed when the allocation fails.
    replaced_.reserve(replaced_.size() + 1);
    if (!found->second.child.alive()) {
        replaced_.push_back({slug, whole_seconds(found->second.started, game.started)});
    }
    found->second = std::move(game);
}

bool RunningGames::is_running(std::string_view slug) {
    const std::lock_guard lock(mutex_);
    const auto found = games_.find(slug);
    return found != games_.end() && found->second.child.alive();
}

std::vector<std::string> RunningGames::running_games() {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> alive;
    alive.reserve(games_.size());
    for (auto& [slug, game] : games_) {
        if (game.child.alive()) alive.push_back(slug);
    }
    return alive;
}

std::vector<FinishedSession> RunningGames::finished_sessions() {
    const std::lock_guard lock(mutex_);
    std::vector<FinishedSession> ended;
    ended.reserve(replaced_.size() + games_.size());
    ended.insert(ended.end(), replaced_.begin(), replaced_.end());
    const std::size_t collected = ended.size();
    for (auto& [slug, game] : games_) {
        if (!game.child.alive()) ended.push_back({slug, 0});
    }
    replaced_.clear();
    // The list was built before this loop erases anything, so a failed allocation loses no session
    // and the map is not changed while it is walked. The length runs up to this call.
    for (std::size_t i = collected; i < ended.size(); ++i) {
        auto& session = ended[i];
        const auto found = games_.find(session.slug);
        session.seconds = whole_seconds(found->second.started, clock_->monotonic_now());
        games_.erase(found);
    }
    return ended;
}

}  // namespace vestrilo::core
