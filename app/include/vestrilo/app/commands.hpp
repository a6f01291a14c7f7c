// The bodies of the page's commands, as the dispatcher (dispatch.hpp) calls them once their
// arguments are decoded and the account has passed the check of their row: a body does not
// check the sign-in or the product's ownership again.
//
// Every body receives the call's context and its decoded arguments and returns the reply's
// JSON text or the `CommandError` the page is to see. Inline bodies run on the main thread and
// never wait on the network; future bodies run on a worker of the runtime and may block. A
// body takes the locks of `App` it needs itself, through the helpers (helpers.hpp), and holds
// none across a wait.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/runtime.hpp>
#include <vestrilo/core/command_error.hpp>
#include <vestrilo/core/overview.hpp>
#include <vestrilo/core/state.hpp>
#include <vestrilo/core/store.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/links.hpp"
#include "vestrilo/app/settings_patch.hpp"

namespace vestrilo::app {

// The JSON text of a reply.
struct JsonText {
    std::string text;
    friend bool operator==(const JsonText&, const JsonText&) = default;
};
using CommandResult = tl::expected<JsonText, core::CommandError>;

[[nodiscard]] JsonText json_null();
[[nodiscard]] JsonText json_bool(bool value);
[[nodiscard]] JsonText json_string(std::string_view text);
// A fresh overview for the page (`PageOverview`, build_overview.hpp), handed over as the
// answer of a command that answers the overview. The commands that change what the overview
// shows answer with it and emit no event of their own: the page takes the answer as it takes
// the event, and an event of the same text would be skipped.
[[nodiscard]] JsonText answer_overview(App& app);
// A pass-through value of the API, objects with their keys in byte order.
[[nodiscard]] JsonText json_value(const base::json::Value& value);

// What every body gets besides its arguments. `runtime` is the program's (it outlives every
// command) and runs the work a command hands off; `window_label` is the calling view's window
// ("" when it is no window).
struct CommandContext {
    std::shared_ptr<App> app;
    std::shared_ptr<Desktop> desktop;
    base::runtime::Runtime& runtime;
    std::string window_label;
};

// ---- Links and shell commands (commands_links.cpp) -------------------------------------------

// Hands a web link (`folder` false) or a local folder to the desktop: the game-mode rewrite to
// "steam://openurl/", "xdg-open" started directly with a cleaned environment under an
// AppImage, else the shell's opener. The failure text.
tl::expected<void, std::string> open_external(App& app, Desktop& desktop, std::string_view target,
                                              bool folder);

CommandResult open_link(CommandContext& context, const std::string& kind,
                        const std::optional<std::string>& slug);
CommandResult open_game_folder(CommandContext& context, const std::string& slug);
CommandResult steam_keyboard(CommandContext& context);
CommandResult toggle_fullscreen(CommandContext& context);

// ---- Settings and consent (commands_settings.cpp) --------------------------------------------

CommandResult set_settings(CommandContext& context, const SettingsPatch& patch);
CommandResult set_telemetry(CommandContext& context, bool granted);
CommandResult choose_library_dir(CommandContext& context);

// ---- Library preferences and hardware (commands_prefs.cpp) ----------------------------------

CommandResult set_library_prefs(CommandContext& context, const core::LibraryPrefs& prefs);
CommandResult report_hardware(CommandContext& context, const FromUi& info);

// ---- Playing a game (commands_play.cpp) -----------------------------------------------------

// Starts the installed game; null once its process runs. In order, the first refusal ending
// the call: "verification" for a slug outside the product-slug rule; "running" while the game
// runs (nothing else is touched); `game_dir`'s error; "busy" "aggiornamento in corso" while the
// game's job verifies or installs (a queued, preparing or downloading job runs beside the
// game); then the version switch left waiting is finished (a failure only logged at WARN
// "passaggio alla versione nuova rimandato" {slug, error}); the installed manifest's error, or
// "not_found" "non trovato: {slug}" when nothing is installed; unless `senza_salvataggi` (the
// page's `senzaSalvataggi`) is true, the cloud-save check: a conflict emits the overview and
// answers "saves_conflict" "salvataggi diversi su questo computer e nel cloud", a failed check
// is logged at WARN "salvataggi nel cloud non controllati" {slug, error} and the start goes on;
// then `prepare_launch`, `spawn_game` and its error; then "launcher.play" with the installed
// version is recorded and the overview emitted.
CommandResult play(CommandContext& context, const std::string& slug,
                   const std::optional<bool>& senza_salvataggi);

// ---- Cloud saves (commands_saves.cpp) -------------------------------------------------------

// The game's `SaveStatus` (cloud_saves.hpp); nothing else is touched.
CommandResult saves_status(CommandContext& context, const std::string& slug);
// Under the game's saves guard: "running" "il gioco e' in esecuzione" while the game runs
// (before any request); the token's and the metadata request's errors; then by `choice`:
// "cloud" restores the current cloud save, records it and removes the alert; "local" uploads
// the local saves over the current cloud save (its parent; "" without one), the upload keeping
// the record and alert; "previous" restores the save before the current one and records
// nothing. "not_found" "non trovato: salvataggio nel cloud" without a cloud save for "cloud" and
// "previous" and for any other choice; "non trovato: salvataggio precedente" without a previous
// save. Then the overview is emitted and the fresh status answered.
CommandResult saves_resolve(CommandContext& context, const std::string& slug,
                            const std::string& choice);
// Under the game's saves guard: the cloud saves deleted (nothing to delete counts as done), the
// game's sync record forgotten and the state saved, its alert removed; then the overview and
// the fresh status. The files on this computer are never touched.
CommandResult saves_delete(CommandContext& context, const std::string& slug);

// ---- Store and catalogue (commands_store.cpp) ------------------------------------------------

CommandResult store_home(CommandContext& context);
CommandResult store_categories(CommandContext& context);
CommandResult store_catalog(CommandContext& context, const core::CatalogQuery& query);
CommandResult store_suggest(CommandContext& context, const std::string& q);
CommandResult store_product(CommandContext& context, const std::string& slug);
CommandResult store_news_list(CommandContext& context, const std::optional<std::string>& product);
CommandResult store_news(CommandContext& context, const std::string& slug);
CommandResult open_product_link(CommandContext& context, const std::string& slug,
                                const std::string& which);
CommandResult catalog(CommandContext& context);
CommandResult game_achievements(CommandContext& context, const std::string& slug);
CommandResult mark_news_read(CommandContext& context, const std::string& slug);

// ---- The library and the install queue (commands_library.cpp) --------------------------------
//
// Each goes through the links: the library sync (`App.links.library`) and the job queue
// (`App.links.jobs`), which take their own locks; a body holds none across them.

// The library synced (waited for; it emits the overview itself), the automatic updates
// scheduled, then the overview as it is now. No overview event of its own.
CommandResult refresh(CommandContext& context);
// Adds the product to the account, then queues it: the slug checked first (`Verification`
// "nome di prodotto non valido: {slug}", nothing sent), POST "/v1/me/library/{slug}" with the
// access token (any 2xx is success, its body unread), the library synced, the job queued
// (its `auto` left as it is). A refused token or POST is the answer and nothing else happens.
CommandResult get_game(CommandContext& context, const std::string& slug);
// Queues the product's job (none is added when it has one) and marks its entry as asked for
// by the user (`auto` false). Null.
CommandResult install(CommandContext& context, const std::string& slug);
// As `install`, after the product's last failure is removed (also when it still has a job,
// which then goes on untouched).
CommandResult resume(CommandContext& context, const std::string& slug);
// Removes the product's game. Refused with `Running` while the game runs, nothing changed.
// Otherwise its job is cancelled and waited for until its runner has ended (wait_job_ended),
// so nothing is removed while a runner may still write into the folder or record an install.
// Then the folder goes: the recorded folder of an installed game whole (remove_game_dir);
// without a `GameRecord`, only the launcher's own entries in the library folder's
// "{library}/{slug}" and that folder when it is left empty (remove_launcher_entries). A
// removal that fails is the answer and the records stay. Then the `GameRecord` and the last
// failure go (`State.known` stays: a later install is still held to the anti-rollback floor),
// the state is saved, "launcher.uninstall" recorded with the removed version (none when it was
// not installed) and the overview emitted. Null.
CommandResult uninstall(CommandContext& context, const std::string& slug);
// Removes the product's last failure (nothing when there is none) and emits the overview;
// nothing is saved. Null.
CommandResult dismiss_error(CommandContext& context, const std::string& slug);

// ---- The friends features (commands_social.cpp) ---------------------------------------------

// The page's call to the API's friends features, made for it with the account's token
// (social_call.hpp has the allow-list). In this order: a call the allow-list refuses answers
// "forbidden" "chiamata non ammessa: {method} {path}" (both as received) and nothing is sent;
// the token's error; then the request, with `body` as JSON unless it is absent or null, whose
// transport failure and statuses 401, 426 and 500-599 answer as core/api.hpp maps them. Every
// other status is a reply, {"body": the answer as JSON or null, "status": the status}. A PUT
// below "/v1/me/notifications/prefs" answered below 300 also sets the friends poller's latest
// marker back to 0, so that its next pulse reads the preferences again. No lock is held across
// the request; nothing is logged.
CommandResult amici(CommandContext& context, const std::string& method, const std::string& path,
                    const std::optional<base::json::Value>& body);

// ---- The launcher's own update (aggiornamento.cpp) -------------------------------------------

// Installs the newer launcher the updater facility offers and restarts into it; refused with
// "running" while a game runs, with "launcher_update" while another call is at work or when
// the attempt fails (aggiornamento.hpp). With the program's environment and update settings.
CommandResult update_launcher(CommandContext& context);

}  // namespace vestrilo::app
