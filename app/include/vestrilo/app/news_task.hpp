// The news notifier: the background task that follows the store's news list, keeps it for the
// overview's unread count, and announces what was published since the last announcement.
//
// A cycle, run only while the sign-in is "online" or "offline" (otherwise nothing is asked
// and nothing logged):
//   1. The list in the page's language (core/store.hpp `fetch_news`, no product, no token).
//      A failure is DEBUG "novita': elenco non letto" {error} and ends the cycle with nothing
//      changed and no overview sent.
//   2. Under the state lock: `Settings.news_read_at`, while absent, is seeded with the newest
//      entry's time, so a first run does not show every old entry as unread; the entries
//      published after `Settings.news_notified_at` are taken and the marker moved
//      (core/news.hpp `unread_news`: without a usable marker nothing is unread and the marker
//      is only seeded); and whether announcing is allowed (`notifications` and
//      `news_notifications` both on) is read.
//   3. `App.news` takes the whole list; the state is saved.
//   4. When allowed and something is unread: INFO "novita': notifica" {quante} and one
//      notification, about no product: the entry itself when there is one (`News`, an event
//      when its kind is "event"), a digest of all of them otherwise (`NewsDigest` with the
//      newest title). Entries of a cycle whose announcing was off are never announced later:
//      the marker moved past them all the same.
//   5. The overview is emitted.
// The markers live in "state.json", so they carry across restarts; `App.news` is in memory
// only. `mark_news_read` may move `news_read_at` at any time; this task writes it only while it
// is absent, and under the same lock.
//
// The loop waits kNewsFirstWait, then runs a cycle and waits kNewsPeriod, for ever; the wait
// counts from the end of a cycle, also a skipped or failed one. An exception escaping a cycle
// (a poisoned lock) is logged at WARN and the loop goes on. No lock is held across the request,
// the notification or a wait. Log target `vestrilo_launcher_lib`.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <vestrilo/base/runtime.hpp>
#include <vestrilo/core/news.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/links.hpp"
#include "vestrilo/app/startup_task.hpp"

namespace vestrilo::app {

inline constexpr std::chrono::seconds kNewsFirstWait{45};
inline constexpr std::chrono::seconds kNewsPeriod{1800};

// The announcement of a cycle's unread entries: none for none, the entry for one, a digest
// for more.
[[nodiscard]] std::optional<Notification> news_notification(
    const std::vector<core::NewsItem>& unread);

// One cycle, as above.
void news_cycle(App& app, Desktop& desktop);

// The loop with its waits given and an end: returns when `stop` has fired, checked after each
// wait. For tests.
void run_news_task(App& app, Desktop& desktop, Waiter& waiter,
                   const base::runtime::CancelToken& stop);

// The task as the setup hook spawns it: the real waits, no end but the process's.
void news_task(std::shared_ptr<App> app, std::shared_ptr<Desktop> desktop,
               base::runtime::Runtime& runtime);

}  // namespace vestrilo::app
