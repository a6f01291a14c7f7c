// What only the page knows: the user's library view preferences and the display, renderer,
// gamepad and locale facts of the weekly hardware report.
//
// Library preferences belong to the account whose library the state holds. They are accepted
// only once a library sync of the signed-in account has bound them to it (`library_owner` and
// `prefs_owner` set and equal), so a record sent while the library is still another account's,
// or not yet confirmed, can never land on the wrong library. The checks run in a fixed order,
// account (the dispatcher's, before the body), rules, owner, and the first failure is the
// answer.
#include <optional>
#include <string>
#include <utility>

#include <vestrilo/core/error.hpp>
#include <vestrilo/core/library_prefs.hpp>

#include "vestrilo/app/commands.hpp"
#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace {

constexpr std::string_view kLibraryNotConfirmed = "libreria dell'account non ancora confermata";

bool prefs_bound_to_library(const core::State& state) {
    return state.library_owner && state.prefs_owner && *state.library_owner == *state.prefs_owner;
}

}  // namespace

CommandResult set_library_prefs(CommandContext& context, const core::LibraryPrefs& prefs) {
    App& app = *context.app;
    auto tidied = core::validate_library_prefs(prefs);
    if (!tidied) {
        return tl::unexpected(
            core::command_error_from(core::Error::config(std::move(tidied.error()))));
    }
    const bool stored = app.state.with([&tidied](core::State& state) {
        if (!prefs_bound_to_library(state)) return false;
        state.library_prefs = std::move(*tidied);
        return true;
    });
    if (!stored) {
        return tl::unexpected(
            core::command_error_from(core::Error::offline(std::string(kLibraryNotConfirmed))));
    }
    persist_state(app);
    return answer_overview(app);
}

CommandResult report_hardware(CommandContext& context, const FromUi& info) {
    App& app = *context.app;
    app.hardware.with([&info](std::optional<FromUi>& kept) { kept = info; });
    // Sends only with consent and at most once a week; what it meets stays inside it.
    app.links.telemetry->send_hardware_report(app);
    return json_null();
}

}  // namespace vestrilo::app
