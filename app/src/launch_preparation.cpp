/*
 * Gathers what a product needs to start: language, owned DLC, journal paths and, as a side effect,
 * a stored session ticket. prepare_launch runs two chains side by side, the DLC list on a worker
 * and the ticket on the calling thread, and joins them before it builds the context. Both go
 * through call_before_deadline, which gives up a slow call made on a worker after
 * kLaunchCallDeadline. A failed chain costs only its own data: the launch goes on with an empty
 * list or without a new ticket.
 */
#include "vestrilo/app/launch_preparation.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/slug.hpp>
#include <vestrilo/core/api.hpp>
#include <vestrilo/core/overview.hpp>

#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace {

namespace log = base::log;
namespace runtime = base::runtime;
using std::chrono::milliseconds;

constexpr std::string_view kTarget = "vestrilo_launcher_lib";

// One API call raced against its deadline. Shared with the worker that makes it, which may
// outlive the launch when the deadline came first: it then finishes cancelled, alone.
template <class T>
struct BoundedCall {
    runtime::CancelSource cancel;
    runtime::Notify done;
    std::mutex mutex;
    std::optional<core::Result<T>> result;
};

// The decoded reply, or none when the deadline (counted from now) came first.
template <class T>
std::optional<core::Result<T>> call_before_deadline(const std::shared_ptr<App>& app,
                                                    runtime::Runtime& rt, Waiter& waiter,
                                                    core::http::Method method, std::string path,
                                                    std::string token) {
    auto call = std::make_shared<BoundedCall<T>>();
    // Every input is captured by value, because after a timeout the caller's arguments may be gone
    // while this still runs.
    auto body = [app, call, method, path = std::move(path), token = std::move(token)] {
        auto reply = core::api_get_json<T>(app->api, method, path, std::string_view(token),
                                           std::nullopt, call->cancel.token());
        {
            const std::lock_guard lock(call->mutex);
            call->result = std::move(reply);
        }
        call->done.notify_one();
    };
    // When the pool takes no work the call runs right here. The wait below then starts with the
    // reply already in, so it relies on done keeping a notification sent before anyone waits.
    if (!rt.workers().spawn(body)) body();
    if (!waiter.wait(milliseconds(kLaunchCallDeadline), call->done, {})) {
        call->cancel.cancel();
        return std::nullopt;
    }
    const std::lock_guard lock(call->mutex);
    return std::move(call->result);
}

// A missing token, a missed deadline and an API error all give an empty list. The double test on
// reply follows its layers: the optional is empty on a timeout, the result inside holds an API
// error.
std::vector<std::string> owned_dlc(const std::shared_ptr<App>& app, runtime::Runtime& rt,
                                   Waiter& waiter, std::string_view slug) {
    auto token = app->session->valid_access_token();
    if (!token) return {};
    auto reply = call_before_deadline<core::DlcReply>(app, rt, waiter, core::http::Method::get,
                                                      fmt::format("/v1/me/products/{}/dlc", slug),
                                                      std::move(*token));
    if (!reply || !*reply) return {};
    return std::move((*reply)->dlc);
}

// Whole seconds since the clock's epoch; a time before it counts as 0, so -5 becomes 0.
std::int64_t unix_seconds(const base::time::Clock& clock) {
    const auto since =
        std::chrono::duration_cast<std::chrono::seconds>(clock.wall_now().time_since_epoch());
    return since.count() < 0 ? 0 : static_cast<std::int64_t>(since.count());
}

void keep_session_ticket(const std::shared_ptr<App>& app, runtime::Runtime& rt, Waiter& waiter,
                         std::string_view slug) {
    // Read before the request, so the ticket is filed under the account found here even if the
    // sign-in changes during the wait.
    auto account = account_subject(*app);
    if (!account) return;
    auto token = app->session->valid_access_token();
    if (!token) return;
    std::optional<core::Result<core::TicketReply>> reply;
    // An invalid slug never reaches the request path; it becomes an error of the same kind as a
    // failed request and leaves through the same log branch.
    if (!base::is_valid_slug(slug)) {
        reply =
            core::fail(core::Error::config(fmt::format("nome di prodotto non valido: {}", slug)));
    } else {
        reply = call_before_deadline<core::TicketReply>(
            app, rt, waiter, core::http::Method::post,
            fmt::format("/v1/me/products/{}/ticket", slug), std::move(*token));
    }
    if (!reply) {
        log::info(kTarget, "biglietto della sessione: l'API non ha risposto in tempo",
                  {log::field("slug", slug)});
        return;
    }
    if (!*reply) {
        log::info(
            kTarget, "biglietto della sessione non disponibile",
            {log::field("slug", slug), log::field("error", core::error_text(reply->error()))});
        return;
    }
    app->links.progress->store_ticket(*app, std::move(*account), std::string(slug),
                                      (*reply)->ticket, unix_seconds(*app->links.clock));
}

}  // namespace

core::LaunchContext prepare_launch(const std::shared_ptr<App>& app, runtime::Runtime& runtime,
                                   std::string_view slug, std::string_view version,
                                   Waiter& waiter) {
    const bool consent = app->state.with(
        [](const core::State& state) { return core::has_telemetry_consent(state.settings); });

    // The DLC list on a worker of its own while this thread asks for the ticket.
    struct DlcRun {
        runtime::Notify done;
        std::vector<std::string> dlc;
    };
    auto dlc_run = std::make_shared<DlcRun>();
    // runtime and waiter are captured by reference, so this worker must be done with them before
    // prepare_launch returns; the wait after the ticket step is there for that.
    auto dlc_body = [app, &runtime, &waiter, dlc_run, slug = std::string(slug)] {
        dlc_run->dlc = owned_dlc(app, runtime, waiter, slug);
        dlc_run->done.notify_one();
    };
    if (!runtime.workers().spawn(dlc_body)) dlc_body();
    keep_session_ticket(app, runtime, waiter, slug);
    (void)dlc_run->done.wait({});

    const auto& journals = app->paths.journals_dir;
    core::LaunchContext context{
        .product = std::string(slug),
        .version = std::string(version),
        .lang = ui_language(*app),
        .dlc = std::move(dlc_run->dlc),
        .events_journal = std::nullopt,
        .progress_journal = journals / core::progress_journal_name(slug),
    };
    if (consent) context.events_journal = journals / core::events_journal_name(slug);
    return context;
}

}  // namespace vestrilo::app
