/*
 * Saves the application's state, changes the sign-in, and answers questions about accounts, games
 * and ownership. State and sign-in are each reached through their own hold; where both are needed,
 * the state is entered first and the sign-in inside it. Disk writes and events come after those
 * holds have ended. Resetting the account runs in a set order: sign-in changed, jobs stopped,
 * account data cleared, state saved, page emitted.
 */
#include "vestrilo/app/helpers.hpp"

#include <algorithm>
#include <mutex>
#include <span>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/slug.hpp>
#include <vestrilo/core/state_file.hpp>
#include <vestrilo/core/state_ops.hpp>
#include <vestrilo/core/update_window.hpp>

#include "vestrilo/app/build_overview.hpp"

namespace vestrilo::app {

namespace log = base::log;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_lib";

struct Shown {
    std::optional<std::string> name;
    std::optional<std::string> email;
};

Shown shown_account(const core::State& state) {
    if (!state.account) return {};
    return {state.account->name, state.account->email};
}

// An empty list allows a change from any state. Callers ask while holding the sign-in, so it
// cannot change between the test and the assignment.
bool replaceable(core::SignInState current, std::span<const core::SignInState> only_from) {
    return only_from.empty() ||
           std::find(only_from.begin(), only_from.end(), current) != only_from.end();
}

}  // namespace

void persist_state(App& app) {
    // One save at a time, each of the state as it is when its turn comes, so a later snapshot
    // never reaches the disk before an earlier one. The state lock is held only for the copy
    // (the product cards are shared, so it is cheap), not through the serialising, the write,
    // the fsync and the rename: those took up to ~12 ms with 1,000 games, and every command
    // and task that reads the state waited for them.
    static std::mutex saving;
    const std::lock_guard turn(saving);
    const core::State state = app.state.with([](const core::State& s) { return s; });
    // A failed save is only logged: the change stays in memory and goes out with the next save
    // that succeeds.
    if (auto saved = core::save_state(state, app.paths.state_file); !saved) {
        log::error(kTarget, "stato non salvato",
                   {log::field("error", core::error_text(saved.error()))});
    }
}

void emit_overview(App& app, EventSink& events) {
    if (auto page = PageOverview::build(app, PageOverview::Use::event)) (void)page->emit(events);
}

// Returns false, with nothing changed, when only_from does not allow the current sign-in state.
// With expired set, the old name and email stay in the sign-in; they are read first because
// clear_account_data comes later.
bool reset_account_data(App& app, EventSink& events, bool expired,
                        std::span<const core::SignInState> only_from) {
    const bool replaced = app.state.with([&](const core::State& state) {
        Shown shown = expired ? shown_account(state) : Shown{};
        return app.sign_in.with([&](core::SignIn& sign_in) {
            if (!replaceable(sign_in.state, only_from)) return false;
            // SignIn takes the email before the name, the reverse of Shown; both have the same
            // type there, so a swap would still compile.
            sign_in = {core::SignInState::signed_out, std::move(shown.email), std::move(shown.name),
                       expired};
            return true;
        });
    });
    if (!replaced) return false;
    // The keys are copied out because stop_job enters app.jobs itself, so this hold must be over
    // before the first call.
    const auto slugs = app.jobs.with([](const core::JobsMap& jobs) {
        std::vector<std::string> keys;
        keys.reserve(jobs.size());
        for (const auto& [slug, job] : jobs)
            keys.push_back(slug);
        return keys;
    });
    // false asks for a pause, not a cancel, so stop_job discards no queue entries or staged files.
    // The loop does not wait for the runners to end.
    for (const auto& slug : slugs)
        (void)app.links.jobs->stop_job(app, events, slug, false);
    app.state.with([](core::State& state) { core::clear_account_data(state); });
    persist_state(app);
    emit_overview(app, events);
    return true;
}

std::optional<std::string> account_subject(App& app) {
    return app.state.with([](const core::State& state) -> std::optional<std::string> {
        if (!state.account) return std::nullopt;
        return state.account->subject;
    });
}

tl::expected<void, core::CommandError> require_signed_in(App& app) {
    const core::SignInState state =
        app.sign_in.with([](const core::SignIn& sign_in) { return sign_in.state; });
    if (state == core::SignInState::online || state == core::SignInState::offline) return {};
    return tl::unexpected(core::command_error_from(core::Error::unauthorized()));
}

std::string ui_language(App& app) {
    return app.state.with(
        [](const core::State& state) { return state.settings.lang.value_or("en"); });
}

bool set_sign_in(App& app, core::SignInState state, std::optional<core::AccountClaims> claims,
                 std::span<const core::SignInState> only_from) {
    // Same nesting as in reset_account_data, state outside and sign-in inside; the opposite order
    // in another thread could deadlock.
    const bool replaced = app.state.with([&](core::State& s) {
        return app.sign_in.with([&](core::SignIn& sign_in) {
            if (!replaceable(sign_in.state, only_from)) return false;
            // Without claims the stored account stays, and its name and email are the ones shown.
            // The account is set first because shown_account reads it back.
            if (claims) {
                s.account = core::Account{std::move(claims->name), std::move(claims->email),
                                          std::move(claims->subject)};
            }
            Shown shown = shown_account(s);
            sign_in = {state, std::move(shown.email), std::move(shown.name), false};
            return true;
        });
    });
    // persist_state enters the state itself, so it runs once both holds are over.
    if (replaced) persist_state(app);
    return replaced;
}

std::string game_title(App& app, std::string_view slug) {
    return app.state.with([slug](const core::State& state) {
        for (const auto& entry : state.library) {
            if (entry.slug == slug) return entry.title;
        }
        return std::string(slug);
    });
}

core::Result<fs::path> game_dir(App& app, std::string_view slug) {
    struct Found {
        bool installed = false;
        fs::path folder;
    };
    const Found found = app.state.with([&](const core::State& state) {
        if (const auto game = state.games.find(std::string(slug)); game != state.games.end()) {
            return Found{true, game->second.dir};
        }
        return Found{false, state.settings.library_dir.value_or(app.paths.games_dir)};
    });
    // An installed game keeps its recorded folder. Otherwise the slug becomes a folder name and
    // has to pass the check first: abc under /games gives /games/abc.
    if (found.installed) return found.folder;
    if (auto checked = check_product_slug(slug); !checked)
        return core::fail(std::move(checked.error()));
    return found.folder / slug;
}

core::Result<void> check_product_slug(std::string_view slug) {
    if (!base::is_valid_slug(slug)) {
        return core::fail(
            core::Error::verification("nome di prodotto non valido: " + std::string(slug)));
    }
    return {};
}

tl::expected<void, core::CommandError> ensure_owned(App& app, std::string_view slug) {
    const bool owned = app.state.with([slug](const core::State& state) {
        for (const auto& entry : state.library) {
            if (entry.slug != slug) continue;
            // Owners are compared only when the account's subject and the library's owner are both
            // known; failing that, the library entry alone decides.
            const bool bound = state.account && state.account->subject && state.library_owner;
            return !bound || *state.account->subject == *state.library_owner;
        }
        return false;
    });
    if (owned) return {};
    return tl::unexpected(core::CommandError{
        "not_owned", std::string(slug) + " non e' nella libreria di questo account"});
}

bool auto_update_allowed_now(App& app) {
    const core::Settings settings =
        app.state.with([](const core::State& state) { return state.settings; });
    return core::auto_update_allowed(settings, *app.links.clock);
}

}  // namespace vestrilo::app
