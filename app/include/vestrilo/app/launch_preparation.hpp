// What a game is told about its session, gathered just before it starts (`prepare_launch`):
// the product and version, the launcher's language, the DLC the account owns, and where the
// game may write its two journals. On the way the API issues a session ticket, which the game
// never sees: it goes to the pending deliveries (ProgressLink::store_ticket) so that the
// session's progress can later be delivered under it.
//
// Nothing here may stop or noticeably delay a start, so there is no failure result: a failure,
// a refusal or a slow reply leaves the DLC list empty or the ticket missing. The two API calls
// (GET "/v1/me/products/{slug}/dlc" and POST "/v1/me/products/{slug}/ticket", both with the
// bearer token) run at the same time, each on a worker of its own, and each is cut off
// `kLaunchCallDeadline` after its access token is in hand: the time a token refresh takes is
// not counted. A call cut off is cancelled and its reply, should one come, never read.
//
// The DLC call logs nothing. The ticket call is not made without an account subject or an
// access token; a bad slug is `Config` "nome di prodotto non valido: {slug}" without a
// request. It logs at INFO "biglietto della sessione: l'API non ha risposto in tempo" {slug}
// when cut off, and "biglietto della sessione non disponibile" {slug, error} on any error (a
// ticket that is not a UUID among them).
//
// Locks: `App.state` for the consent, the account subject and the language, each briefly; the
// ticket store waits for `App.pending` itself. The caller holds none.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include <vestrilo/base/runtime.hpp>
#include <vestrilo/core/launch.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/startup_task.hpp"

namespace vestrilo::app {

inline constexpr std::chrono::seconds kLaunchCallDeadline{3};

// `LaunchContext` of a launch of `slug` at `version`: the language read after both calls, the
// events journal only with telemetry consent (read once, at the start), the progress journal
// always, both in `AppPaths.journals_dir`. `waiter` measures the deadlines (system_waiter() in
// production; tests end a wait when they say); `runtime` runs the two calls.
[[nodiscard]] core::LaunchContext prepare_launch(const std::shared_ptr<App>& app,
                                                 base::runtime::Runtime& runtime,
                                                 std::string_view slug, std::string_view version,
                                                 Waiter& waiter = system_waiter());

}  // namespace vestrilo::app
