// `build_overview`: the only producer of the `Overview`, from the application record.
//
// The emitted "overview" event, the replies of the commands that return the overview, the
// library sync and the automatic updates all read it from here. It reads shared state and
// changes nothing (apart from what the running-games registry's status test reaps).
//
// Locks, in this order:
//   1. `sign_in`, `launcher_update` and the required-launcher-version slot, one at a time,
//      for the frame; the session's credential-store flag and `online` without a lock;
//   2. `state`, `jobs`, `latest_releases`, `job_errors` together, while the game views are
//      assembled from memory, so the snapshot is consistent; inside the per-game loop,
//      briefly, the running-games registry and `save_alerts`. The state is read in place, not
//      copied: for a large library the copy would cost more than the assembly;
//   3. none while what the status cache could not answer is read from the game folders;
//   4. `news`, alone, for the unread count.
// It cannot fail: a game whose folder cannot be read only shows null where that folder
// mattered (core/overview_build.hpp has the rules of every value). A poisoned lock ends it
// with `LockFailure` ("lock").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include <vestrilo/core/overview.hpp>

#include "vestrilo/app/app.hpp"

namespace vestrilo::app {

// `order`, when given, receives the overview's number in the order overviews read the record.
[[nodiscard]] core::Overview build_overview(App& app, std::uint64_t* order = nullptr);

// The compact text of `build_overview` (core::serialize_overview's bytes), written through the
// game texts `App` keeps between overviews (core::OverviewTexts), so that the games that look
// as they did cost a copy. The record's locks are all released before the text is written;
// the texts' own lock is taken alone. Fails as serialize_overview does.
[[nodiscard]] tl::expected<std::string, std::string> overview_text(App& app,
                                                                   std::uint64_t* order = nullptr);

// Sends the "overview" event of `overview`, unless one built after it was sent already.
// Overviews are built on several threads at once (commands, the job runners, the tasks), and
// an older one that took longer to build would otherwise overwrite the newer one on the page.
// Holds the order's lock while it hands the text to `events` (which never waits).
void emit_built_overview(App& app, EventSink& events, std::uint64_t order, std::string_view text);

}  // namespace vestrilo::app
