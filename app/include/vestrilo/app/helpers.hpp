// The small operations on `App` that commands, the setup hook and the background tasks share:
// saving the state, pushing the overview to the window, the sign-in record and the two
// account checks, the reset after the account is lost, a product's folder and title, the
// page's language, and whether automatic updates may run now.
//
// Locking. Each helper takes the locks it needs itself, one at a time, and releases each
// before it takes the next; apart from `build_overview` inside `emit_overview`, none holds two
// locks of `App` at once. So a caller must hold none of them when it calls a helper: a thread
// that holds the state lock and calls `persist_state` fails with `LockFailure` ("lock").
// `update_state` is the shape every change of the state takes: the change under the lock,
// then the save after it has been released.
//
// Failures. `persist_state`, `emit_overview`, `reset_account_data` and `set_sign_in` never fail
// their caller: a failed save is logged at ERROR "stato non salvato" with the field `error`
// and the state in memory stays as it is (the next successful save writes it all); an overview
// that cannot be serialised or delivered is simply not sent. The checks return what the page
// is to see: `CommandError`s that the dispatcher answers unchanged, making them for each
// command as its row says (dispatch.hpp). A poisoned lock ends any helper with `LockFailure`.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>

#include <vestrilo/core/command_error.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/core/overview.hpp>
#include <vestrilo/core/session.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

// Saves the state to "state.json": a snapshot taken under the state lock, written after it is
// released. Saves never interleave and follow the order of their snapshots, so every file is a
// consistent snapshot and the last save holds the latest state.
void persist_state(App& app);

// Runs `change` on the state under its lock, then `persist_state`; returns what `change`
// returned.
template <class F>
decltype(auto) update_state(App& app, F&& change) {
    if constexpr (std::is_void_v<std::invoke_result_t<F, core::State&>>) {
        app.state.with(std::forward<F>(change));
        persist_state(app);
    } else {
        auto result = app.state.with(std::forward<F>(change));
        persist_state(app);
        return result;
    }
}

// Builds the overview and emits it as "overview" (compact JSON).
void emit_overview(App& app, EventSink& events);

// After sign-out (`expired` false) or a refused or lapsed session (`expired` true): the sign-in
// becomes "signed_out" (keeping the account's name and e-mail for display only when
// `expired`), every job is paused through the job queue (results ignored: their queue entries
// stay, paused), the account-bound state is cleared, then the state is saved and the overview
// emitted. No lock is held across the job stops, the save or the emission.
//
// `only_from`, when not empty, names the sign-in states the reset may replace: from any other
// state it changes nothing and answers false. The check and the new sign-in are made under the
// state lock and the sign-in lock together, so no other change of the sign-in comes between.
bool reset_account_data(App& app, EventSink& events, bool expired,
                        std::span<const core::SignInState> only_from = {});

// The subject of `State.account`; none without an account or subject.
[[nodiscard]] std::optional<std::string> account_subject(App& app);

// Success while the sign-in is "online" or "offline"; otherwise the `CommandError` of the core
// error `Unauthorized` (code "unauthorized").
[[nodiscard]] tl::expected<void, core::CommandError> require_signed_in(App& app);

// `Settings.lang` as stored, not checked against the page's languages; "en" when unset.
[[nodiscard]] std::string ui_language(App& app);

// Stores the claims (when given) as `State.account`, saves the state, and sets the sign-in to
// `state` with the account's name and e-mail as they now are and `expired` false. Without
// claims the cached account keeps showing. The overview is the caller's to emit.
// `only_from` as for `reset_account_data`: false, and nothing stored, from a state it does not
// name. The account and the sign-in are written under both locks together.
bool set_sign_in(App& app, core::SignInState state, std::optional<core::AccountClaims> claims,
                 std::span<const core::SignInState> only_from = {});

// The title of the product's first entry in the cached library; else the slug.
[[nodiscard]] std::string game_title(App& app, std::string_view slug);

// Success for a product slug (base/slug.hpp); otherwise `Verification` "nome di prodotto non
// valido: {slug}", the error of every command and helper that puts a slug into a path.
[[nodiscard]] core::Result<void> check_product_slug(std::string_view slug);

// The folder of an installed game as recorded (the slug is not checked then); otherwise the
// library folder (`Settings.library_dir`, or the default "Games" folder) joined with the slug,
// which must follow the product slug rule: `Verification` "nome di prodotto non valido: {slug}".
// Nothing is created.
[[nodiscard]] core::Result<std::filesystem::path> game_dir(App& app, std::string_view slug);

// Success when the cached library lists the product and, when the account's subject and the
// library's owner are both known, they are the same; otherwise "not_owned"
// "{slug} non e' nella libreria di questo account".
[[nodiscard]] tl::expected<void, core::CommandError> ensure_owned(App& app, std::string_view slug);

// Whether automatic updates may run at this local hour (core/update_window.hpp), asked of the
// settings copied under the state lock and of the application's clock.
[[nodiscard]] bool auto_update_allowed_now(App& app);

}  // namespace vestrilo::app
