// Whether automatic updates may run at a given local hour: the one rule behind the queueing
// of automatic updates, the resumption of automatic queue entries, the session watcher's wake-up
// of the start-up task and the library sync's choice to announce an update instead of
// installing it.
//
// `Settings.auto_update` false forbids them at every hour. Otherwise `Settings.update_window`
// {dalle, alle} allows the hours from `dalle` up to, not including, `alle`, in local time; a
// window with `dalle` above `alle` runs past midnight, equal hours set no limit, and no window
// allows every hour. The settings command stores only hours below 24 that differ, but
// "state.json" may hold anything a hand could write, so both hours are taken modulo 24 here.
//
// Pure: the caller copies the settings under the state lock and asks its clock for the hour.
#pragma once

#include <vestrilo/base/time.hpp>

#include "vestrilo/core/state.hpp"

namespace vestrilo::core {

// `local_hour` is 0..23.
[[nodiscard]] bool auto_update_allowed_at(const Settings& settings, int local_hour) noexcept;

// The same at the clock's current local hour.
[[nodiscard]] bool auto_update_allowed(const Settings& settings, const base::time::Clock& clock);

}  // namespace vestrilo::core
