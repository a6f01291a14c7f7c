/*
 * Keeps a game's local saves and its cloud copy in step: it reconciles them before a launch,
 * uploads them after a session, and reports their status. Decisions rest on a record per game,
 * `Allineato`, of the cloud hash and local `impronta` at the last agreement, which tells which
 * side has changed since. Records live in the state and belong to one account; alerts live apart
 * in `app.save_alerts`. The two `CloudSaves` methods hold the game's save guard for their whole
 * run, which the free functions leave to their callers.
 */
#include "vestrilo/app/cloud_saves.hpp"

#include <utility>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/overloaded.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/core/overview.hpp>
#include <vestrilo/core/saves_sync.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/helpers.hpp"
#include "vestrilo/app/save_location.hpp"

namespace vestrilo::app {

namespace {

namespace log = base::log;

constexpr std::string_view kTarget = "vestrilo_launcher_lib";

// Drops every record when they belong to another account than the signed-in one. The caller
// holds the state lock; `subject` was read before it was taken.
void bind_owner(core::State& state, const std::optional<std::string>& subject) {
    // Two absent subjects compare equal, but an absent one against a set owner differs and clears
    // the records too. Kept across accounts, they would make one user's files look already agreed
    // with another's cloud.
    if (state.saves_owner == subject) return;
    state.saves.clear();
    state.saves_owner = subject;
}

core::SaveContext context_for(App& app, base::runtime::BlockingPool& pool, std::string_view slug,
                              const core::SaveLocation& location) {
    return core::SaveContext{app.api, slug, location, app.config.platform, pool};
}

std::optional<core::SaveAlert> alert_of(App& app, std::string_view slug) {
    return app.save_alerts.with(
        [&](const core::SlugMap<core::SaveAlert>& alerts) -> std::optional<core::SaveAlert> {
            const auto found = alerts.find(slug);
            if (found == alerts.end()) return std::nullopt;
            return found->second;
        });
}

// The state of a status whose cloud record, sync record and scan are known.
std::string compared_state(const std::optional<core::SaveMeta>& cloud,
                           const std::optional<core::Allineato>& aligned,
                           const core::LocalSaves& local) {
    const bool none = local.files.empty();
    // Without a record nothing counts as unchanged, however the files look.
    const bool unchanged = aligned && local.impronta == aligned->impronta;
    if (!cloud) {
        if (none) return "empty";
        return unchanged ? "synced" : "to_upload";
    }
    // With no record there is no common starting point: local files beside a cloud save cannot be
    // ranked as older or newer, so the user has to choose.
    if (!aligned) return none ? "to_download" : "conflict";
    // The cloud has moved on since the record. With a record of cloud A and impronta X, and B now
    // in the cloud, local files still at X can be replaced, while files at Y changed on both sides
    // and conflict.
    if (aligned->cloud != cloud->sha256) return none || unchanged ? "to_download" : "conflict";
    // The cloud is as recorded. An empty folder counts as "synced" here, so deleted local saves
    // are never reported as something to upload.
    return none || unchanged ? "synced" : "to_upload";
}

// The failures that earn the "pending" alert after a session; others are only logged there.
bool is_pending_failure(const core::Error& error) {
    return error.is<core::errors::Offline>() || error.is<core::errors::Unauthorized>() ||
           error.is<core::errors::TooManyRequests>();
}

}  // namespace

std::optional<core::Allineato> aligned_for(App& app, std::string_view slug) {
    // Read before the state lock is taken, as `bind_owner` requires.
    const auto subject = account_subject(app);
    return app.state.with([&](core::State& state) -> std::optional<core::Allineato> {
        bind_owner(state, subject);
        const auto found = state.saves.find(std::string(slug));
        if (found == state.saves.end()) return std::nullopt;
        return found->second;
    });
}

void record_aligned(App& app, std::string_view slug, std::string cloud, std::string impronta) {
    const auto subject = account_subject(app);
    app.state.with([&](core::State& state) {
        // Must come before the insertion: binding to a new account clears the map, and would take
        // the fresh record with it.
        bind_owner(state, subject);
        state.saves.insert_or_assign(std::string(slug),
                                     core::Allineato{std::move(cloud), std::move(impronta)});
    });
    persist_state(app);
}

bool cloud_saves_enabled(App& app) {
    return app.state.with([](const core::State& state) { return state.settings.cloud_saves; });
}

// An absent alert removes whatever is there, a conflict included; `clear_save_alert` is the milder
// way.
void set_save_alert(App& app, std::string_view slug, std::optional<core::SaveAlert> alert) {
    app.save_alerts.with([&](core::SlugMap<core::SaveAlert>& alerts) {
        if (alert) {
            alerts.insert_or_assign(std::string(slug), *alert);
        } else if (const auto found = alerts.find(slug); found != alerts.end()) {
            alerts.erase(found);
        }
    });
}

void clear_save_alert(App& app, std::string_view slug) {
    app.save_alerts.with([&](core::SlugMap<core::SaveAlert>& alerts) {
        const auto found = alerts.find(slug);
        // A conflict survives, because finding nothing to upload does not settle it. Only a stored
        // upload, a restore or another explicit set replaces it.
        if (found != alerts.end() && found->second != core::SaveAlert::conflict)
            alerts.erase(found);
    });
}

// Fills the status step by step and returns at the first obstacle, leaving later fields at their
// defaults. A game without a save location gets only the switch and the alert.
SaveStatus save_status(App& app, base::runtime::BlockingPool& pool, std::string_view slug) {
    SaveStatus status;
    status.enabled = cloud_saves_enabled(app);
    if (const auto alert = alert_of(app, slug)) {
        status.alert = std::string(core::save_alert_text(*alert));
    }
    const auto location = save_location(app, slug);
    if (!location) return status;
    status.declared = true;
    status.dir = base::text::to_valid_utf8(location->dir.string());

    const auto local = core::scan_local_saves(pool, location->dir, location->saves);
    if (!local) {
        status.state = "too_big";
        return status;
    }
    status.local_files = local->files.size();
    status.local_bytes = local->bytes;
    status.local_modified = local->modified;
    // Comes after the scan, so "off" and "offline" still carry the local file count and size.
    if (!status.enabled) {
        status.state = "off";
        return status;
    }
    const auto token = app.session->valid_access_token();
    if (!token) {
        status.state = "offline";
        return status;
    }
    // A failed fetch is "offline"; a success holding an empty optional means that the cloud has no
    // save, and goes on to the comparison.
    auto cloud = core::fetch_cloud_save(app.api, *token, slug);
    if (!cloud) {
        status.state = "offline";
        return status;
    }
    // Must read `*cloud` before the next line moves it away.
    status.state = compared_state(*cloud, aligned_for(app, slug), *local);
    status.cloud = std::move(*cloud);
    return status;
}

std::string serialize_save_status(const SaveStatus& status) {
    return base::json::write_compact(status);
}

// Success does not mean the saves were stored: a conflict or a full cloud also returns success and
// shows only as an alert, as does a game without a save location, which does nothing at all.
core::Result<void> upload_saves(App& app, base::runtime::BlockingPool& pool, std::string_view slug,
                                std::optional<std::string> version,
                                std::optional<std::string> parent) {
    const auto location = save_location(app, slug);
    if (!location) return {};
    const auto aligned = aligned_for(app, slug);
    // Without a parent, an empty folder or files equal to the record end here, before a token is
    // needed, so unchanged saves cause no failure when offline. A given parent skips this
    // shortcut, and even unchanged files go on to `send_saves`.
    if (!parent) {
        auto local = core::scan_local_saves(pool, location->dir, location->saves);
        if (!local) return core::fail(std::move(local.error()));
        if (local->files.empty() || (aligned && aligned->impronta == local->impronta)) {
            clear_save_alert(app, slug);
            return {};
        }
    }
    auto token = app.session->valid_access_token();
    if (!token) return core::fail(std::move(token.error()));

    auto sent =
        core::send_saves(context_for(app, pool, slug, *location), *token, parent, version, aligned);
    if (!sent) {
        // This alert is set here for every caller; other errors are returned without one.
        if (sent.error().is<core::errors::Salvataggi>()) {
            set_save_alert(app, slug, core::SaveAlert::too_big);
        }
        return core::fail(std::move(sent.error()));
    }
    std::visit(
        base::Overloaded{
            [&](core::UploadNothing&) { clear_save_alert(app, slug); },
            [&](core::UploadStored& stored) {
                record_aligned(app, slug, std::move(stored.cloud), std::move(stored.impronta));
                // Sets an absent alert instead of calling `clear_save_alert`, since a stored
                // upload also ends a conflict.
                set_save_alert(app, slug, std::nullopt);
            },
            [&](core::UploadConflict&) { set_save_alert(app, slug, core::SaveAlert::conflict); },
            [&](core::UploadFull& full) {
                log::warn(kTarget, "salvataggi: spazio nel cloud finito",
                          {log::field("slug", slug), log::field("messaggio", full.message)});
                set_save_alert(app, slug, core::SaveAlert::full);
            },
        },
        *sent);
    return {};
}

// Unlike an upload, a missing save location is an error here. Neither the record nor the alert is
// touched: the returned scan leaves that to the caller.
core::Result<core::LocalSaves> restore_cloud_save(App& app, base::runtime::BlockingPool& pool,
                                                  std::string_view slug,
                                                  std::string_view expected_sha256,
                                                  std::uint8_t slot) {
    const auto location = save_location(app, slug);
    if (!location) return core::fail(core::Error::not_found(std::string(slug)));
    auto token = app.session->valid_access_token();
    if (!token) return core::fail(std::move(token.error()));
    return core::download_save_slot(context_for(app, pool, slug, *location), *token,
                                    expected_sha256, slot);
}

SavesCheck CloudSaves::check_saves_before_launch(App& app, std::string_view slug) {
    // Taken before the settings, the running games and the record are read, and held to the end,
    // so that what is decided here still holds while files are replaced.
    const auto guard = app.save_guards.hold(slug);
    if (!cloud_saves_enabled(app)) return SavesGoOn{};
    const auto location = save_location(app, slug);
    if (!location) return SavesGoOn{};
    // Another start of the same game may have got here first; its saves are in use now.
    if (app.running_games.is_running(slug)) return core::Error::running();
    auto token = app.session->valid_access_token();
    // With cloud saves on and a location known, a missing token is returned as an error, not as
    // leave to go on.
    if (!token) return std::move(token.error());
    const auto aligned = aligned_for(app, slug);

    auto outcome =
        core::reconcile_before_launch(context_for(app, pool_, slug, *location), *token, aligned);
    if (!outcome) return std::move(outcome.error());
    if (std::holds_alternative<core::CheckConflict>(*outcome)) {
        set_save_alert(app, slug, core::SaveAlert::conflict);
        return SavesConflict{};
    }
    // The restored files need a new record at once. Under the old one, cloud A and impronta X, the
    // new cloud B with files at Y would read as a conflict although both sides agree.
    if (auto* restored = std::get_if<core::CheckRestored>(&*outcome)) {
        record_aligned(app, slug, std::move(restored->cloud), std::move(restored->impronta));
        set_save_alert(app, slug, std::nullopt);
    }
    return SavesGoOn{};
}

void CloudSaves::upload_saves_after_session(App& app, std::string_view slug,
                                            std::optional<std::string> installed_version) {
    const auto guard = app.save_guards.hold(slug);
    if (!cloud_saves_enabled(app)) return;
    // Passes no parent, so a session that changed no saves sends nothing.
    auto sent = upload_saves(app, pool_, slug, std::move(installed_version), std::nullopt);
    if (sent) return;
    log::warn(kTarget, "salvataggi non mandati al cloud",
              {log::field("slug", slug), log::field("error", core::error_text(sent.error()))});
    // An upload refused as too big is not among the pending failures, so the alert set by
    // `upload_saves` stays.
    if (is_pending_failure(sent.error())) set_save_alert(app, slug, core::SaveAlert::pending);
}

}  // namespace vestrilo::app
