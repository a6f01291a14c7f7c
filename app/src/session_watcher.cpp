/*
 * Turns finished game sessions into lasting records and does the launcher's periodic upkeep. The
 * loop in run_session_watcher waits, then calls tick, whose counter decides when to resume the job
 * queue, check the account's token or retry deliveries; finished sessions are looked for on each
 * tick. Each session goes through book_session, where order matters: play time is recorded first,
 * a journal goes only after its content has been handed on, and a waiting update is queued last.
 * Shared state is reached through the App's guarded members, and a LockFailure ends the whole
 * loop.
 */
#include "vestrilo/app/session_watcher.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/core/game_folder.hpp>
#include <vestrilo/core/protocollo.hpp>
#include <vestrilo/core/state_ops.hpp>
#include <vestrilo/core/telemetry.hpp>

#include "vestrilo/app/helpers.hpp"
#include "vestrilo/app/progress_delivery.hpp"
#include "vestrilo/app/telemetry.hpp"

namespace vestrilo::app {

namespace log = base::log;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_lib";
// The same two states that signed_in accepts. check_session tests with one and hands the other to
// the reset, so a change to either belongs in both.
constexpr std::array kSignedIn{core::SignInState::online, core::SignInState::offline};

bool signed_in(core::SignInState state) {
    return state == core::SignInState::online || state == core::SignInState::offline;
}

// Returns a copy, so the caller can use it after the state access has ended; none when the slug
// has no game record.
std::optional<std::string> installed_version(App& app, std::string_view slug) {
    return app.state.with([&](const core::State& state) -> std::optional<std::string> {
        const auto found = state.games.find(std::string(slug));
        if (found == state.games.end()) return std::nullopt;
        return found->second.version;
    });
}

// Step 12: an update that waited for the game to close goes ahead now.
void queue_waiting_update(App& app, Desktop& desktop, std::string_view slug) {
    // Without a folder there can be no pending switch, and the decision then rests on the job
    // error alone.
    auto folder = game_dir(app, slug);
    const bool pending = folder && core::has_pending_switch(*folder);
    const bool blocked = app.job_errors.with([&](const core::JobErrors& errors) {
        const auto* error = core::find_slug(errors, slug);
        return error != nullptr && error->code == "running";
    });
    // A switch already pending in the folder goes ahead without further questions. Otherwise the
    // slug needs a "running" error, and an automatic queue entry also needs automatic updates to
    // be allowed at this moment. If they are not, the error stays in place; an entry that is not
    // automatic goes ahead.
    if (!pending) {
        if (!blocked) return;
        const bool automatic = app.state.with([&](const core::State& state) {
            for (const auto& entry : state.queue) {
                if (entry.slug == slug && entry.automatic) return true;
            }
            return false;
        });
        if (automatic && !auto_update_allowed_now(app)) return;
    }
    // The error is looked up again because the earlier check gave up its access to the map. It is
    // erased before the job is queued, so an error set by the new job is not wiped here.
    app.job_errors.with([&](core::JobErrors& errors) {
        if (const auto found = errors.find(slug); found != errors.end()) errors.erase(found);
    });
    (void)app.links.jobs->enqueue_job(app, desktop, slug);
}

}  // namespace

void book_session(App& app, Desktop& desktop, const core::FinishedSession& session) {
    const std::string& slug = session.slug;
    const auto& clock = *app.links.clock;

    // 1-3. The session is on disk before anything of the game's is read.
    const auto version = installed_version(app, slug);
    auto seconds = base::json::Value::object();
    seconds["seconds"] = session.seconds;
    record_event(app,
                 core::new_event(clock, "launcher.session", slug, version, std::move(seconds)));
    update_state(app, [&](core::State& state) {
        core::record_play_session(state, slug, session.seconds, clock);
    });

    // 4-6. The journals: their paths only ever come from a slug that passes the product rule.
    const auto started = clock.wall_now() - std::chrono::seconds(session.seconds);
    // The start above is reckoned back from the moment of booking: 3600 seconds booked at 15:00
    // give 14:00. Without journal paths, the steps that read, keep or delete journals are skipped.
    const auto journals = core::journal_paths(app.paths.journals_dir, slug);
    core::Progressi progress;
    if (journals) {
        // Deleted only once its events are in the telemetry queue's file.
        for (auto& event : core::peek_events_journal(journals->events, slug, version.value_or(""),
                                                     started, clock)) {
            record_event(app, std::move(event));
        }
        core::delete_journal(journals->events);
        // Only read here; the file stays until step 8 has dealt with its content.
        progress = core::peek_progress_journal(journals->progress);
    }

    // 7. New achievements, seen after this session's play time was counted.
    std::uint64_t count = 0;
    if (!progress.achievements.empty()) {
        // A set, so an achievement written twice in the journal counts once.
        const std::set<std::string> ids(progress.achievements.begin(), progress.achievements.end());
        count = update_state(app, [&](core::State& state) {
                    return core::new_achievements(state, slug, ids);
                }).size();
    }

    // 8. The progress reaches "progressi.json" before its journal goes.
    if (journals) {
        // An empty journal holds nothing to keep and can go at once.
        if (progress.empty()) {
            core::delete_journal(journals->progress);
        } else {
            keep_journal_progress(app, account_subject(app), slug, version, journals->progress);
        }
    }

    // 9-11.
    app.links.progress->upload_progress(app);
    app.links.saves->upload_saves_after_session(app, slug, version);
    emit_overview(app, desktop);
    if (count > 0) {
        app.links.notices->notify(app, desktop, Achievements{game_title(app, slug), count}, slug);
    }

    // 12.
    queue_waiting_update(app, desktop, slug);
}

SessionWatcher::SessionWatcher(App& app, Desktop& desktop)
    : app_(app), desktop_(desktop), last_allowed_(auto_update_allowed_now(app)) {}

// The counter rises before the tests, so nothing periodic runs at start: a period of 5 would fire
// on ticks 5, 10 and 15.
void SessionWatcher::tick() {
    ++ticks_;
    if (ticks_ % kQueueResumeTicks == 0) resume_and_wake();
    if (ticks_ % kSessionCheckTicks == 0) check_session();
    if (ticks_ % kRetryTicks == 0) retry_deliveries();
    book_finished_sessions();
}

void SessionWatcher::resume_and_wake() {
    app_.links.jobs->resume_queue(app_, desktop_);
    const bool allowed = auto_update_allowed_now(app_);
    // Wakes the sync only on the change from not allowed to allowed. The constructor sets the
    // first value, so starting while updates are allowed causes no wake-up.
    if (allowed && !last_allowed_) app_.sync_wakeup.notify_one();
    last_allowed_ = allowed;
}

void SessionWatcher::check_session() {
    const auto state = app_.sign_in.with([](const core::SignIn& sign_in) { return sign_in.state; });
    if (!signed_in(state) || !app_.online.load()) return;
    const auto token = app_.session->valid_access_token();
    // Only Unauthorized leads to the reset; another error, such as a failed connection, leaves the
    // account as it is.
    if (token || !token.error().is<core::errors::Unauthorized>()) return;
    // The reset looks at the sign-in again under its own locks: a sign-out meanwhile wins.
    (void)reset_account_data(app_, desktop_, true, kSignedIn);
}

void SessionWatcher::retry_deliveries() {
    app_.links.progress->upload_progress(app_);
    // The slugs are copied out first, so the alerts are not held during the uploads.
    const auto waiting = app_.save_alerts.with([](const core::SlugMap<core::SaveAlert>& alerts) {
        std::vector<std::string> slugs;
        for (const auto& [slug, alert] : alerts) {
            if (alert == core::SaveAlert::pending) slugs.push_back(slug);
        }
        return slugs;
    });
    for (const auto& slug : waiting) {
        // A running game is passed over; its alert is untouched here, so a later retry can take it
        // up.
        if (app_.running_games.is_running(slug)) continue;
        app_.links.saves->upload_saves_after_session(app_, slug, installed_version(app_, slug));
    }
}

void SessionWatcher::book_finished_sessions() {
    const auto sessions = app_.running_games.finished_sessions();
    if (sessions.empty()) return;
    for (const auto& session : sessions) {
        // A booking that throws (no memory, say) must not cost the other sessions theirs.
        try {
            book_session(app_, desktop_, session);
        } catch (const LockFailure&) {
            // Goes up to run_session_watcher and ends the loop, leaving the rest of this batch
            // unbooked.
            throw;
        } catch (const std::exception& failure) {
            log::warn(kTarget, "sessione di gioco non registrata",
                      {log::field("slug", session.slug), log::field("error", failure.what())});
        }
    }
    // Sent once more after the batch, since a booking that threw may have stopped before its own
    // overview.
    emit_overview(app_, desktop_);
}

void run_session_watcher(App& app, Desktop& desktop, Waiter& waiter,
                         const base::runtime::CancelToken& stop) {
    base::runtime::Notify never;  // nothing cuts the pause short
    try {
        // Built inside the try, so a LockFailure from the constructor is logged like one from a
        // tick.
        SessionWatcher watcher(app, desktop);
        while (!stop.is_cancelled()) {
            (void)waiter.wait(kWatchTick, never, stop);
            // Checked again after the pause, so a stop during the wait is not followed by one more
            // tick.
            if (stop.is_cancelled()) return;
            watcher.tick();
        }
    } catch (const LockFailure& failure) {
        log::warn(kTarget, "sessioni di gioco non piu' seguite",
                  {log::field("error", failure.what())});
    }
}

void watch_game_sessions(std::shared_ptr<App> app, std::shared_ptr<Desktop> desktop,
                         base::runtime::Runtime& /*runtime*/) {
    run_session_watcher(*app, *desktop, system_waiter(), {});
}

}  // namespace vestrilo::app
