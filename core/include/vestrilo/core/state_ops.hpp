// The bookkeeping operations on `State`: play time, announced achievements, the owner of the
// library view preferences, announced updates, and the clean-up when the account goes away.
//
// They are plain in-memory changes of a state the caller has locked; none of them does I/O or
// takes a lock, and the caller saves afterwards. Together they keep three promises:
//   - Play-time counters never wrap: they stop at their largest value.
//   - `library_prefs` and `notified` belong to `prefs_owner`. They are shown only while that
//     account's library is the cached one, survive a sign-out (a returning user finds them
//     again), and are discarded only when a different account binds them.
//   - After mark_update_notified, every entry of `update_notified` names an installed game, so
//     the set cannot grow without bound over years of updates and uninstalls.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/time.hpp>

#include "vestrilo/core/state.hpp"

namespace vestrilo::core {

// One more session of `seconds` for the product, ended at `played_at` (RFC 3339 text).
void add_playtime(State& state, std::string_view slug, std::uint64_t seconds,
                  std::string played_at);

// add_playtime ending now, in UTC (an empty time text if the clock cannot be formatted). The
// session watcher calls it before new_achievements for the same session.
void record_play_session(State& state, std::string_view slug, std::uint64_t seconds,
                         const base::time::Clock& clock);

// The achievements to announce, in ascending byte order; every given id is recorded as seen.
// The first look at a product that was already played in an earlier session (two or more
// sessions, and no record of announced ids yet) records everything and announces nothing:
// achievements earned before the launcher kept track are not news to the player.
[[nodiscard]] std::vector<std::string> new_achievements(State& state, std::string_view slug,
                                                        const std::set<std::string>& ids);

// Binds the preferences and the announced achievements to `subject`: unowned ones become the
// subject's; another subject's are emptied first.
void bind_prefs_owner(State& state, std::string_view subject);

// A copy of the preferences while the cached library and the preferences have the same owner;
// empty preferences otherwise (signed out, not synchronised yet, or another account's).
[[nodiscard]] LibraryPrefs library_prefs_for_owner(const State& state);

// Records "{slug}@{version}" as announced, after dropping every entry that does not name an
// installed game. True when it had not been announced before.
[[nodiscard]] bool mark_update_notified(State& state, std::string_view slug,
                                        std::string_view version);

// Sign-out or loss of the account: the cached library, its owner and the account go, and the
// telemetry consent is to be confirmed again. Everything else stays.
void clear_account_data(State& state);

}  // namespace vestrilo::core
