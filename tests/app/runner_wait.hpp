// What the job queue's test runners share: the wait of a runner that holds the job gate until
// the test says how its job ends, or its token fires.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <vestrilo/app/job_queue.hpp>

namespace vestrilo::test {

// Blocks until the job's token fires or `endings` holds an ending for its product, and takes
// that ending out; none once the token has fired (a cancel wins when both are there). The test
// changes `endings` under `mutex` and notifies `changed`; the token's firing notifies it too.
template <class Ending>
std::optional<Ending> wait_for_ending(std::mutex& mutex, std::condition_variable& changed,
                                      std::map<std::string, Ending>& endings,
                                      const app::JobStart& start) {
    const auto wake = start.cancel.on_cancel([&] {
        const std::lock_guard lock(mutex);
        changed.notify_all();
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return start.cancel.is_cancelled() || endings.contains(start.slug); });
    if (start.cancel.is_cancelled()) return std::nullopt;
    auto ending = std::move(endings[start.slug]);
    endings.erase(start.slug);
    return ending;
}

}  // namespace vestrilo::test
