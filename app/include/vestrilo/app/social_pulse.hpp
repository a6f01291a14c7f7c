// The friends activity poller: the background task that keeps the launcher in step with the
// friends features of the API.
//
// Once a minute (the first time 8 s after start-up) it tells the API which game the user is
// playing (POST "/v1/me/social/pulse" {playing: a running game's slug or null}), hands the
// API's answer to the page as the event "amici" (written again from its parsed value, so its
// keys come in byte order), and turns new friends' activity into desktop notifications through
// `App.links.notices`: at most three a cycle, and none while a game runs. A cycle runs only for
// a signed-in account ("online" or "offline") with a token to be had; otherwise it ends
// silently.
//
// The marker. The pulse carries `notifications.latest`, the number of the account's newest
// notification. While it equals `App.social.latest` nothing more is asked. When it differs the
// notification list ("/v1/me/notifications?lang={}") and the preferences
// ("/v1/me/notifications/prefs") are read; only when both answer 200 is the marker stored, the
// notices taken from the list (less the kinds the preferences' `system_off` switches off), and
// `App.notification_prefs` replaced with `system_off` for the notifications to consult. A pulse
// without a readable `latest` (absent, fractional, text) takes its notices from its own
// `requests`, `messages` and `challenges`. The `amici` command sets the marker back to 0 after
// the page changed the preferences; a list read of this task that was already under way
// overwrites that reset with its own store.
//
// The seen set. Every item considered leaves a key in `App.social.seen`, before its time and
// kind are looked at, so no item is ever announced twice in a run: "{id}:{count}" for list
// items (a notification counting one more message is news again), the bare `id` for pulse
// items. Notices dropped while a game runs stay recorded and are never shown later. Items older
// than the 15 minutes window are recorded and not announced. Bounded by two rules: a list cycle
// that leaves more than 1000 keys empties the set; a pulse-only cycle that leaves more than 500
// keeps only the keys equal to an id of that pulse.
//
// Failures end the cycle and wait for the next period, logged at DEBUG: "amici: impulso non
// riuscito" {error} (the pulse could not be made, or 401, 426, 5xx), "amici: impulso rifiutato"
// {st} (another status than 200: no event), "notifiche: elenco non letto" (the list or the
// preferences not read with 200: the marker stays, the next pulse asks again). A failure
// escaping a cycle (a poisoned lock) is logged at WARN "amici: giro interrotto" {error} and the
// task goes on. Target `vestrilo_launcher_lib::social`.
//
// Locks. `App.sign_in`, the marker, the seen set and `App.notification_prefs` are each taken
// alone for a short section; none is held across a request, the event or a notification.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/runtime.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/links.hpp"
#include "vestrilo/app/startup_task.hpp"

namespace vestrilo::app {

inline constexpr std::chrono::seconds kPulseFirstWait{8};
inline constexpr std::chrono::seconds kPulsePeriod{60};
// Items older than this (milliseconds) are recorded but not announced.
inline constexpr std::int64_t kNoticeWindowMs = 900000;
inline constexpr std::size_t kNoticesPerCycle = 3;
inline constexpr std::size_t kSeenListLimit = 1000;
inline constexpr std::size_t kSeenPulseLimit = 500;

// The notices of a notification list reply ({items: [{id, kind, read, count, at, actor: {name,
// code}, params: {msg, game_title, game}}]}), in item order: unread items of the four friends'
// kinds, not switched off in `system_off`, not seen before ("{id}:{count}", count 1 when
// absent) and no older than `window_ms` before `now_ms` (an item without `at` counts as 0; one
// in the future passes). Empties `seen` afterwards when it holds more than 1000 keys. Pure but
// for `seen`.
[[nodiscard]] std::vector<SocialNotice> notices_from_list(
    std::set<std::string>& seen, const base::json::Value& list,
    const std::vector<std::string>& system_off, std::int64_t now_ms, std::int64_t window_ms);

// The notices of a pulse reply's own sections: `requests`, then `messages` (the quick-message
// code `msg`), then `challenges` (the game `game`), each in reply order, the item's `id` its
// key. Afterwards, when `seen` holds more than 500 keys, only the keys equal to an id of this
// reply's sections stay. Pure but for `seen`.
[[nodiscard]] std::vector<SocialNotice> notices_from_pulse(std::set<std::string>& seen,
                                                           const base::json::Value& pulse,
                                                           std::int64_t now_ms,
                                                           std::int64_t window_ms);

// One cycle, as described above. Never fails towards the caller but for `LockFailure`.
void social_pulse_cycle(App& app, Desktop& desktop);

// Waits kPulseFirstWait, then runs a cycle and waits kPulsePeriod, again and again, until
// `stop` fires (checked after each wait). For tests, which give the waits.
void run_social_pulses(App& app, Desktop& desktop, Waiter& waiter,
                       const base::runtime::CancelToken& stop);

// The task as the setup hook spawns it: the real waits, no end but the process's.
void social_pulse_task(std::shared_ptr<App> app, std::shared_ptr<Desktop> desktop,
                       base::runtime::Runtime& runtime);

}  // namespace vestrilo::app
