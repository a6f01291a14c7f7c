// The automatic updates: after each library sync, every installed game with an update waiting
// is queued through the job queue (links.hpp) and its entry marked automatic, when the user's
// settings allow automatic updates at this local hour (`auto_update_allowed_now`).
//
// A game is left alone, in this order of tests, when:
//   1. its status is neither "update_available" nor "pending_switch";
//   2. it runs;
//   3. it has a job already;
//   4. its last failure has one of the codes that another try cannot mend by itself:
//      "rollback", "no_space", "forbidden", "verification", "email_unverified";
//   5. the user paused its download (the user's pause wins).
// Any other failure code ("offline", "server", "not_found", ...) is tried again at every run.
//
// The facts come from a fresh overview (build_overview.hpp), which is not emitted. No lock is
// held here: the overview takes and releases its own, then each queueing and marking takes
// its own. A refusal of the queue is ignored (the game is considered again at the next run)
// and the entry is marked all the same, so a job another task queued meanwhile becomes
// automatic. Nothing fails towards the caller.
#pragma once

#include <string_view>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

// The failure codes that keep a game out of the automatic updates.
inline constexpr std::string_view kNoAutoRetryCodes[] = {"rollback", "no_space", "forbidden",
                                                         "verification", "email_unverified"};

// Whether the automatic updates leave this game alone (the tests above).
[[nodiscard]] bool skips_auto_update(const core::GameView& game);

void schedule_auto_updates(App& app, Desktop& desktop);

}  // namespace vestrilo::app
