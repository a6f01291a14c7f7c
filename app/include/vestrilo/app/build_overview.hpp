// `build_overview`: the only producer of the `Overview`, from the application record.
//
// The emitted "overview" event, the replies of the commands that return the overview, the
// library sync and the automatic updates all read it from here. It reads shared state and
// changes nothing (apart from what the running-games registry's status test reaps).
//
// Locks, in this order:
//   1. `state`, only to copy the whole `State`; released before anything else is taken, so
//      the state lock is never held while game folders are read;
//   2. `jobs`, `latest_releases`, `job_errors`, held until the overview is complete, so a job
//      runner or command that needs one of these maps waits until the snapshot is consistent;
//      inside the per-game loop, briefly, the running-games registry and `save_alerts`;
//   3. `sign_in`, `launcher_update`, the required-launcher-version slot, `news`.
// `online` and the session's credential-store flag are read without a lock.
//
// It cannot fail: a game whose folder cannot be read only shows null where that folder
// mattered (core/overview_build.hpp has the rules of every value). A poisoned lock ends it
// with `LockFailure` ("lock").
#pragma once

#include <vestrilo/core/overview.hpp>

#include "vestrilo/app/app.hpp"

namespace vestrilo::app {

[[nodiscard]] core::Overview build_overview(App& app);

}  // namespace vestrilo::app
