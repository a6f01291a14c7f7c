/*
 * Brings the stored library and the known releases up to date with the service, then tells the
 * desktop. sync_library gets a token, replaces the library with the account's items, resolves a
 * release for each product and finally announces updates. Without a token it skips the account
 * part but still resolves releases for what the state already lists. Each product's floor in
 * state.known decides whether a release is accepted, and it is raised before the release appears
 * in latest_releases. Network calls are made outside the state lock, so values are copied out
 * first.
 */
#include "vestrilo/app/library_sync.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/core/api.hpp>
#include <vestrilo/core/models.hpp>
#include <vestrilo/core/release.hpp>
#include <vestrilo/core/state_ops.hpp>
#include <vestrilo/core/store.hpp>
#include <vestrilo/manifest/rules.hpp>

#include "vestrilo/app/build_overview.hpp"
#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace log = base::log;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_lib";

// The same two states that signed_in tests; a change to one list belongs in the other too.
constexpr std::array kSignedIn{core::SignInState::online, core::SignInState::offline};

bool signed_in(App& app) {
    const auto state = app.sign_in.with([](const core::SignIn& s) { return s.state; });
    return state == core::SignInState::online || state == core::SignInState::offline;
}

// Step 1: a token, or none after the account was reset or the service could not be reached.
std::optional<std::string> access_token(App& app, Desktop& desktop) {
    auto token = app.session->valid_access_token();
    if (token) return std::move(*token);
    // Only a refused session resets the account data. Other failures mark the app as not online
    // and leave the account alone, so a lost connection does not sign anyone out.
    if (token.error().is<core::errors::Unauthorized>()) {
        (void)reset_account_data(app, desktop, true, kSignedIn);
    } else {
        app.online = false;
    }
    return std::nullopt;
}

// The library's games and applications with their cards, in the API's order.
std::vector<core::LibraryEntry> library_entries(App& app, std::vector<core::LibraryItem> items,
                                                std::string_view lang) {
    std::vector<core::LibraryEntry> entries;
    for (auto& item : items) {
        if (item.kind != "game" && item.kind != "app") continue;
        // The reply's slug goes into a request path, the state and later a folder name.
        if (!manifest::is_valid_slug(item.slug)) {
            log::warn(kTarget, kInvalidLibrarySlug,
                      {log::field("slug", base::text::debug_quote(item.slug))});
            continue;
        }
        // One request per item, made one after the other. A failed card does not drop the product:
        // the entry keeps the library's own title and has no info. The slug is moved into the
        // entry only after this call has used it.
        auto card = core::fetch_product_info(app.api, item.slug, lang);
        core::LibraryEntry entry{std::move(item.slug), std::move(item.title), std::nullopt};
        if (card) {
            entry.title = card->title;
            entry.info = std::move(*card);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Steps 2 to 4, with a token.
void sync_account_library(App& app, Desktop& desktop, std::string_view token,
                          std::string_view lang) {
    auto reply = core::api_get_json<core::LibraryReply>(app.api, core::http::Method::get,
                                                        "/v1/me/library", token, std::nullopt);
    if (!reply) {
        if (reply.error().is<core::errors::Unauthorized>()) {
            (void)reset_account_data(app, desktop, true);
            return;
        }
        log::info(kTarget, "libreria non aggiornata",
                  {log::field("error", core::error_text(reply.error()))});
        app.online = false;
        return;
    }
    app.online = true;

    // The cards are fetched before update_state, so the slow requests are over when the state is
    // changed.
    auto entries = library_entries(app, std::move(reply->items), lang);
    const auto subject = app.session->session_subject();
    update_state(app, [&](core::State& state) {
        state.library = std::move(entries);
        // Without a subject the new library is still stored, but account and owner stay as they
        // were. Otherwise an existing account subject is kept, while library_owner takes the
        // session's subject.
        if (!subject) return;
        if (!state.account) state.account = core::Account{};
        if (!state.account->subject) state.account->subject = *subject;
        core::bind_prefs_owner(state, *subject);
        state.library_owner = *subject;
    });
    app.sign_in.with([](core::SignIn& sign_in) {
        // Only offline is lifted to online; a different state, perhaps set while the request ran,
        // is left alone.
        if (sign_in.state == core::SignInState::offline) sign_in.state = core::SignInState::online;
    });
}

// The library's products in order, then the installed games that are not among them.
std::vector<std::string> products_to_resolve(App& app) {
    return app.state.with([](const core::State& state) {
        std::vector<std::string> slugs;
        // These views point into state.library and hold only under the lock. They must not point
        // into slugs, whose strings can move as the vector grows. A library of b, a with only c
        // installed besides gives b, a, c.
        std::set<std::string_view> listed;
        for (const auto& entry : state.library) {
            slugs.push_back(entry.slug);
            listed.insert(entry.slug);
        }
        for (const auto& [slug, game] : state.games) {
            if (!listed.contains(slug)) slugs.push_back(slug);
        }
        return slugs;
    });
}

std::optional<core::Known> floor_of(const core::State& state, const std::string& slug) {
    const auto found = state.known.find(slug);
    if (found == state.known.end()) return std::nullopt;
    return found->second;
}

// Records the refusal as the product's job error, replacing an earlier one. latest_releases is not
// touched, so a release accepted before stays listed.
void refuse_release(App& app, const std::string& slug, core::Error error) {
    log::error(kTarget, "versione rifiutata",
               {log::field("slug", slug), log::field("error", core::error_text(error))});
    auto refusal = core::command_error_from(std::move(error));
    app.job_errors.with(
        [&](core::JobErrors& errors) { errors.insert_or_assign(slug, std::move(refusal)); });
}

// Raises the floor for an accepted release and saves it; the release is kept only afterwards.
// The floor is read again under the lock, so a run that raised it meanwhile is not undone, and
// a release that has fallen below it since is refused like any rollback.
void accept_release(App& app, const std::string& slug, core::ResolvedRelease release) {
    // Carries the outcome out of the lock. The default, neither refused nor changed, means the
    // floor already matches; the release is then published without a save.
    struct Raised {
        std::optional<core::Error> refused;
        bool changed = false;
    };
    const Raised raised = app.state.with([&](core::State& state) -> Raised {
        const auto floor = floor_of(state, slug);
        if (auto allowed = core::check_rollback(floor, release.manifest, release.manifest_sha256);
            !allowed) {
            return {std::move(allowed.error()), false};
        }
        auto next = core::next_known(floor, release.manifest, release.manifest_sha256);
        if (floor == next) return {};
        state.known.insert_or_assign(slug, std::move(next));
        return {std::nullopt, true};
    });
    if (raised.refused) {
        refuse_release(app, slug, *raised.refused);
        return;
    }
    if (raised.changed) persist_state(app);
    app.latest_releases.with([&](core::LatestReleases& releases) {
        releases.insert_or_assign(slug, std::move(release));
    });
    app.online = true;
}

// Step 6.
void resolve_releases(App& app, const std::optional<std::string>& token) {
    const std::optional<std::string_view> bearer =
        token ? std::optional<std::string_view>(*token) : std::nullopt;
    for (const auto& slug : products_to_resolve(app)) {
        // A copy taken under the lock, so the lock is free during the network call. It may be
        // outdated by the time the answer comes, which is why accept_release reads the floor
        // again.
        const auto floor =
            app.state.with([&](const core::State& state) { return floor_of(state, slug); });
        auto release = core::resolve_release(app.api, app.http, app.config, bearer, slug, floor);
        if (release) {
            accept_release(app, slug, std::move(*release));
        } else if (release.error().is<core::errors::Verification>() ||
                   release.error().is<core::errors::Rollback>()) {
            refuse_release(app, slug, std::move(release.error()));
        }
    }
}

// Step 8.
void announce_updates(App& app, Desktop& desktop) {
    if (!signed_in(app) || auto_update_allowed_now(app)) return;
    for (const auto& game : build_overview(app).games) {
        if (!game.owned || game.job || game.paused || !game.status) continue;
        const auto* update = std::get_if<core::game_status::UpdateAvailable>(&*game.status);
        if (update == nullptr) continue;
        const bool fresh = app.state.with([&](core::State& state) {
            return core::mark_update_notified(state, game.slug, update->version);
        });
        if (!fresh) continue;
        // Marked and saved before the notice goes out, so a stop in between can lose a notice but
        // not repeat it after a restart.
        persist_state(app);
        app.links.notices->notify(app, desktop, UpdateAvailable{game.title, update->version},
                                  game.slug);
    }
}

}  // namespace

void sync_library(App& app, Desktop& desktop) {
    const std::string lang = ui_language(app);
    const auto token = access_token(app, desktop);
    if (token) sync_account_library(app, desktop, *token, lang);
    // Shows the refreshed library at once, before the slower release checks; the second call shows
    // their results.
    emit_overview(app, desktop);
    resolve_releases(app, token);
    // accept_release saves only when a floor changes, so this covers runs in which none did.
    persist_state(app);
    emit_overview(app, desktop);
    announce_updates(app, desktop);
}

void LibrarySync::sync_library(App& app, Desktop& desktop) {
    // The app:: prefix is needed: a bare sync_library would find this member and call itself.
    app::sync_library(app, desktop);
}

}  // namespace vestrilo::app
