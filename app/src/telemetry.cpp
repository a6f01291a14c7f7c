/*
 * Keeps the queue of usage events on disk, uploads it in batches and reports the user's consent to
 * the API. Recording, flushing and withdrawing reach the queue through `with_queue`, whose lock is
 * held for the whole operation, network requests of an upload included, so a recorder can wait for
 * an upload to end. Consent, account and token are read before that lock is taken. Without consent
 * nothing is queued, and the next flush or withdrawal empties what was there.
 */
#include "vestrilo/app/telemetry.hpp"

#include <exception>
#include <utility>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/core/api.hpp>

#include "vestrilo/app/hardware_report.hpp"
#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace log = base::log;

namespace {

constexpr std::string_view kCoreTarget = "vestrilo_launcher_core::telemetry";
constexpr std::string_view kLibTarget = "vestrilo_launcher_lib";
constexpr std::string_view kTaskTarget = "vestrilo_launcher_lib::telemetry";
constexpr std::string_view kTelemetryPath = "/v1/telemetry";
constexpr std::string_view kConsentsPath = "/v1/me/consents";

// The queue under its lock; a record assembled without one (tests) loads it on first use.
template <class F>
decltype(auto) with_queue(App& app, F&& f) {
    // The lock covers the pointer as well as the queue, so two first users cannot load two queues
    // over the same file. What `f` returns must not refer into the queue, since the lock ends with
    // this call.
    const auto held = app.telemetry.lock();
    if (!*held) {
        *held = std::make_shared<core::TelemetryQueue>(
            core::load_telemetry(app.paths.telemetry_file, app.links.clock->wall_now()));
    }
    return std::forward<F>(f)(**held);
}

bool consent_given(App& app) {
    return app.state.with(
        [](const core::State& state) { return core::has_telemetry_consent(state.settings); });
}

// The reason for a missing token is dropped on purpose of the return type: an upload can go out
// without a bearer.
std::optional<std::string> access_token(App& app) {
    auto token = app.session->valid_access_token();
    if (!token) return std::nullopt;
    return std::move(*token);
}

// Needs the positions in ascending order. Erasing from the back keeps the remaining ones valid:
// for {0, 2}, position 2 goes first, then 0; the other way round, the event at 2 would already
// have moved to 1.
void remove_positions(std::vector<core::Event>& events, const std::vector<std::size_t>& batch) {
    for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
        events.erase(events.begin() + static_cast<std::ptrdiff_t>(*it));
    }
}

// One upload run over the queue, under its lock; the error that stopped it, if any.
std::optional<core::Error> upload_queue(App& app, core::TelemetryQueue& queue,
                                        const core::Uuid& install_id,
                                        const std::optional<std::string>& token,
                                        const std::optional<std::string>& subject) {
    while (!queue.events.empty()) {
        const auto batch = core::select_batch(queue.events);
        // A reference into the queue, good only until `remove_positions` below. The first event's
        // account stands for the batch.
        const auto& account = queue.events[batch.front()].account;
        std::optional<std::string_view> bearer;
        // The bearer goes along only when the batch belongs to the account signed in now. Events
        // recorded while signed out, or under another account, are sent without it, so they are
        // not tied to the wrong user.
        if (token && account && subject && *account == *subject) bearer = *token;
        auto sent = core::api_request(app.api, core::http::Method::post, kTelemetryPath, bearer,
                                      core::upload_body(queue.events, batch, install_id));
        if (!sent) {
            const auto* refused = sent.error().get_if<core::errors::Server>();
            // A 400 refuses the content, which would be refused again and block the queue, so that
            // batch is removed as if sent and the loop goes on. Any other error ends the run and
            // leaves this batch and the later ones for the next flush.
            if (refused == nullptr || refused->status != 400) {
                // Batches sent earlier in this run have left the memory but not yet the file;
                // saving here keeps a restart from sending them again.
                core::save_telemetry(queue);
                return std::move(sent.error());
            }
            log::warn(kCoreTarget, "telemetria: lotto rifiutato dall'API",
                      {log::field("message", refused->message)});
        }
        remove_positions(queue.events, batch);
    }
    core::save_telemetry(queue);
    return std::nullopt;
}

}  // namespace

void record_event(App& app, core::Event event) {
    const bool consent = consent_given(app);
    // Replaces any account the caller had set.
    event.account = account_subject(app);
    with_queue(app, [&](core::TelemetryQueue& queue) {
        if (!consent) return;
        queue.events.push_back(std::move(event));
        core::prune_telemetry(queue, app.links.clock->wall_now());
        core::save_telemetry(queue);
    });
}

void flush_telemetry(App& app) {
    // Both values come from one section of the state, so they belong together.
    const auto [consent, install_id] = app.state.with([](const core::State& state) {
        return std::pair{core::has_telemetry_consent(state.settings), state.install_id};
    });
    // Fetched before the queue is locked, so recorders do not wait for the token.
    const auto token = access_token(app);
    const auto subject = account_subject(app);
    const auto stopped = with_queue(app, [&](core::TelemetryQueue& queue) {
        std::optional<core::Error> error;
        // With consent and nothing queued, the file is left untouched.
        if (consent && queue.events.empty()) return error;
        if (!consent) {
            queue.events.clear();
            core::save_telemetry(queue);
            return error;
        }
        core::prune_telemetry(queue, app.links.clock->wall_now());
        return upload_queue(app, queue, install_id, token, subject);
    });
    if (stopped) {
        log::info(kLibTarget, "telemetria: invio rimandato",
                  {log::field("error", core::error_text(*stopped))});
    }
}

// Success also covers having nothing to send: no answer given yet, or one already synced. A failed
// request leaves `telemetry_synced` unset, so a later call tries again.
core::Result<void> sync_consent(App& app) {
    const auto [decision, synced] = app.state.with([](const core::State& state) {
        const auto& settings = state.settings;
        // Three outcomes: a stored false is a no, valid consent is a yes, and anything else stays
        // empty and is not reported.
        std::optional<bool> answer;
        if (settings.telemetry == false) answer = false;
        if (core::has_telemetry_consent(settings)) answer = true;
        return std::pair{answer, settings.telemetry_synced};
    });
    if (!decision || synced) return {};
    // Unlike an upload, this cannot go out without a token, so its error is returned.
    auto token = app.session->valid_access_token();
    if (!token) return core::fail(std::move(token.error()));
    auto sent = core::api_request(app.api, core::http::Method::post, kConsentsPath, *token,
                                  core::consent_body(*decision));
    if (!sent) return core::fail(std::move(sent.error()));
    update_state(app, [](core::State& state) { state.settings.telemetry_synced = true; });
    return {};
}

void withdraw_telemetry(App& app) {
    if (consent_given(app)) return;
    with_queue(app, [](core::TelemetryQueue& queue) {
        queue.events.clear();
        core::save_telemetry(queue);
    });
}

// Waits first, so the first flush comes one period after the start. An exception derived from
// `std::exception` costs only that flush; the loop carries on.
void run_telemetry_flushes(App& app, Waiter& waiter, const base::runtime::CancelToken& stop) {
    base::runtime::Notify never;  // nothing cuts the pause short
    while (!stop.is_cancelled()) {
        (void)waiter.wait(kTelemetryFlushPeriod, never, stop);
        // A stop that ended the wait must not start one more upload.
        if (stop.is_cancelled()) return;
        try {
            flush_telemetry(app);
        } catch (const std::exception& failure) {
            log::warn(kTaskTarget, "invio della telemetria non riuscito",
                      {log::field("error", failure.what())});
        }
    }
}

void telemetry_flush_task(std::shared_ptr<App> app, std::shared_ptr<Desktop> /*desktop*/,
                          base::runtime::Runtime& /*runtime*/) {
    run_telemetry_flushes(*app, system_waiter(), {});
}

void TelemetryService::record_event(App& app, std::string_view name,
                                    std::optional<std::string> product,
                                    std::optional<std::string> build_version,
                                    std::string properties) {
    // Properties that do not parse as JSON become a default value; the event is still recorded.
    auto props = base::json::read_value(properties);
    app::record_event(
        app, core::new_event(*app.links.clock, name, std::move(product), std::move(build_version),
                             props ? std::move(*props) : base::json::Value()));
}

core::Result<void> TelemetryService::sync_consent(App& app) {
    // The `app::` is needed: a bare `sync_consent(app)` would find this member and call itself
    // without end. The parameter named `app` does not interfere, as lookup before `::` skips
    // variables.
    return app::sync_consent(app);
}

void TelemetryService::send_hardware_report(App& app) {
    app::send_hardware_report(app);
}

void TelemetryService::flush_telemetry(App& app) {
    app::flush_telemetry(app);
}

// Writes nothing while consent stands; it empties and saves the queue only once consent is gone.
void TelemetryService::save_telemetry(App& app) {
    withdraw_telemetry(app);
}

}  // namespace vestrilo::app
