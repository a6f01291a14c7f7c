// One guard per product around everything that touches that game's saves on both sides: the
// cloud-save check before a launch, the upload after a session (and its retries), the saves
// commands that restore, upload or delete, and the start of the game itself (`play` holds it
// while it spawns the process).
//
// Why: a restore writes into the save folder, an upload reads it, and a game writes it while
// it runs. Without a guard, `saves_resolve` could restore while the session watcher's upload
// is still packing the same files (the cloud would get a mix of old and new saves), or a
// second `play` could restore while the first one's game has started. Under the guard a
// holder that restores first asks whether the game runs (and refuses), and a game is started
// only while nobody restores or uploads its saves, so a restore never runs under a running
// game or under an upload of the same game.
//
// Unlike the other locks of `App`, a guard is held across network calls and the blocking pool's
// scans, on worker threads only (never on the main thread). It is the outermost lock: its
// holder takes `state`, `save_alerts` and the registry of `running_games` inside it, one at a
// time, as usual; nobody takes a guard while holding any of them. A holder never asks for the
// same product's guard again. Guards of different products are independent.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <vestrilo/core/jobs.hpp>

namespace vestrilo::app {

class SaveGuards {
  public:
    // Waits for the product's guard and holds it until the returned lock goes.
    [[nodiscard]] std::unique_lock<std::mutex> hold(std::string_view slug);

  private:
    std::mutex mutex_;  // the map only, never held while waiting for a guard
    core::SlugMap<std::shared_ptr<std::mutex>> guards_;
};

}  // namespace vestrilo::app
