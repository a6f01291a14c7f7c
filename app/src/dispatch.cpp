// The table of the page's commands and the one path every call takes through it: find the
// command, decode, run, answer once. See dispatch.hpp.
#include "vestrilo/app/dispatch.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/core/command_error.hpp>
#include <vestrilo/core/state.hpp>
#include <vestrilo/core/store.hpp>

#include "dispatch_args.hpp"
#include "dispatch_bodies.hpp"
#include "vestrilo/app/commands.hpp"
#include "vestrilo/app/from_ui.hpp"
#include "vestrilo/app/login_texts.hpp"
#include "vestrilo/app/settings_patch.hpp"

namespace vestrilo::app {

namespace {

namespace log = base::log;
using dispatch::Arguments;
using dispatch::Boolean;
using dispatch::OptionalBoolean;
using dispatch::OptionalText;
using dispatch::OptionalValue;
using dispatch::RecordOf;
using dispatch::Text;

constexpr std::string_view kTarget = "vestrilo_launcher_lib::dispatch";

// What a call is answered with: the JSON text to resolve or to reject with.
struct Answer {
    bool resolved = false;
    std::string json;
};

Answer rejected_with_text(std::string_view text) {
    return {false, json_string(text).text};
}

Answer answer_of(CommandResult result) {
    if (result) return {true, std::move(result->text)};
    std::string json;
    base::json::Writer(json).value(core::serialize_command_error(result.error()));
    return {false, std::move(json)};
}

// Decodes the arguments of the given kinds, runs `body` with them, and turns what comes back
// (or the first argument that failed) into the answer.
template <class Body, class... Kinds>
Answer run(CommandContext& context, const Arguments& arguments, Body&& body,
           const Kinds&... kinds) {
    auto outcome = dispatch::decode_then(arguments, context, body, kinds...);
    if (!outcome) return rejected_with_text(outcome.error());
    return answer_of(std::move(*outcome));
}

enum class Runs { inline_on_main, future };

struct Command {
    std::string_view name;
    Runs runs;
    Answer (*run)(CommandContext&, const Arguments&);
};

using C = CommandContext;
using A = const Arguments;

constexpr Runs kInline = Runs::inline_on_main;
constexpr Runs kFuture = Runs::future;

// Names are compared exactly. Arguments are declared in the order they are read. One row per
// command, one line each, so that the table reads as a table.
// clang-format off
constexpr std::array<Command, 39> kCommands = {{
    {"overview",           kInline, [](C& c, A& a) { return run(c, a, overview); }},
    {"set_settings",       kFuture, [](C& c, A& a) { return run(c, a, set_settings, RecordOf<SettingsPatch>{"patch"}); }},
    {"set_telemetry",      kFuture, [](C& c, A& a) { return run(c, a, set_telemetry, Boolean{"granted"}); }},
    {"report_hardware",    kFuture, [](C& c, A& a) { return run(c, a, report_hardware, RecordOf<FromUi>{"info"}); }},
    {"choose_library_dir", kFuture, [](C& c, A& a) { return run(c, a, choose_library_dir); }},
    {"set_library_prefs",  kInline, [](C& c, A& a) { return run(c, a, set_library_prefs, RecordOf<core::LibraryPrefs>{"prefs"}); }},
    {"open_link",          kInline, [](C& c, A& a) { return run(c, a, open_link, Text{"kind"}, OptionalText{"slug"}); }},
    {"open_game_folder",   kInline, [](C& c, A& a) { return run(c, a, open_game_folder, Text{"slug"}); }},
    {"steam_keyboard",     kInline, [](C& c, A& a) { return run(c, a, steam_keyboard); }},
    {"toggle_fullscreen",  kInline, [](C& c, A& a) { return run(c, a, toggle_fullscreen); }},
    {"take_deep_link",     kInline, [](C& c, A& a) { return run(c, a, [](C& cc) { return take_deep_link(cc); }); }},
    {"catalog",            kFuture, [](C& c, A& a) { return run(c, a, catalog); }},
    {"store_home",         kFuture, [](C& c, A& a) { return run(c, a, store_home); }},
    {"store_categories",   kFuture, [](C& c, A& a) { return run(c, a, store_categories); }},
    {"store_catalog",      kFuture, [](C& c, A& a) { return run(c, a, store_catalog, RecordOf<core::CatalogQuery>{"query"}); }},
    {"store_suggest",      kFuture, [](C& c, A& a) { return run(c, a, store_suggest, Text{"q"}); }},
    {"store_product",      kFuture, [](C& c, A& a) { return run(c, a, store_product, Text{"slug"}); }},
    {"store_news_list",    kFuture, [](C& c, A& a) { return run(c, a, store_news_list, OptionalText{"product"}); }},
    {"store_news",         kFuture, [](C& c, A& a) { return run(c, a, store_news, Text{"slug"}); }},
    {"mark_news_read",     kInline, [](C& c, A& a) { return run(c, a, mark_news_read, Text{"slug"}); }},
    {"open_product_link",  kFuture, [](C& c, A& a) { return run(c, a, open_product_link, Text{"slug"}, Text{"which"}); }},
    {"game_achievements",  kFuture, [](C& c, A& a) { return run(c, a, game_achievements, Text{"slug"}); }},
    {"sign_in",            kFuture, [](C& c, A& a) { return run(c, a, sign_in, RecordOf<LoginTexts>{"texts"}); }},
    {"cancel_sign_in",     kInline, [](C& c, A& a) { return run(c, a, cancel_sign_in); }},
    {"sign_out",           kFuture, [](C& c, A& a) { return run(c, a, sign_out); }},
    {"refresh",            kFuture, [](C& c, A& a) { return run(c, a, refresh); }},
    {"get_game",           kFuture, [](C& c, A& a) { return run(c, a, get_game, Text{"slug"}); }},
    {"install",            kInline, [](C& c, A& a) { return run(c, a, install, Text{"slug"}); }},
    {"pause",              kInline, [](C& c, A& a) { return run(c, a, pause, Text{"slug"}); }},
    {"resume",             kInline, [](C& c, A& a) { return run(c, a, resume, Text{"slug"}); }},
    {"cancel",             kInline, [](C& c, A& a) { return run(c, a, cancel, Text{"slug"}); }},
    {"uninstall",          kFuture, [](C& c, A& a) { return run(c, a, uninstall, Text{"slug"}); }},
    {"dismiss_error",      kInline, [](C& c, A& a) { return run(c, a, dismiss_error, Text{"slug"}); }},
    {"play",               kFuture, [](C& c, A& a) { return run(c, a, play, Text{"slug"}, OptionalBoolean{"senzaSalvataggi"}); }},
    {"saves_status",       kFuture, [](C& c, A& a) { return run(c, a, saves_status, Text{"slug"}); }},
    {"saves_resolve",      kFuture, [](C& c, A& a) { return run(c, a, saves_resolve, Text{"slug"}, Text{"choice"}); }},
    {"saves_delete",       kFuture, [](C& c, A& a) { return run(c, a, saves_delete, Text{"slug"}); }},
    {"amici",              kFuture, [](C& c, A& a) { return run(c, a, amici, Text{"method"}, Text{"path"}, OptionalValue{"body"}); }},
    {"update_launcher",    kFuture, [](C& c, A& a) { return run(c, a, update_launcher); }},
}};
// clang-format on

const Command* find_command(std::string_view name) {
    for (const auto& command : kCommands) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// Decodes and runs the command, turning an exception that leaves the body into an answer of
// its own: the page's promise must settle whatever happened inside.
Answer run_guarded(const Command& command, CommandContext& context, dispatch::Payload payload) {
    std::string failure;
    try {
        const Arguments arguments(command.name, std::move(payload));
        return command.run(context, arguments);
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "errore sconosciuto";
    }
    log::error(kTarget, "comando interrotto",
               {log::field("command", command.name), log::field("error", failure)});
    return rejected_with_text(failure);
}

void deliver(shell::Reply& reply, Answer answer) {
    if (answer.resolved) {
        reply.resolve(std::move(answer.json));
    } else {
        reply.reject(std::move(answer.json));
    }
}

}  // namespace

bool invoke_handler(const Dispatcher& dispatcher, shell::IpcCall call) {
    const Command* command = find_command(call.command);
    if (command == nullptr) return false;

    CommandContext context{dispatcher.app, dispatcher.desktop, dispatcher.runtime,
                           std::move(call.window_label)};
    if (command->runs == Runs::inline_on_main) {
        deliver(*call.reply, run_guarded(*command, context, std::move(call.payload)));
        return true;
    }

    const std::shared_ptr<shell::Reply> reply = call.reply;
    const bool spawned =
        dispatcher.runtime.workers().spawn([command, context = std::move(context),
                                            payload = std::move(call.payload),
                                            reply = std::move(call.reply)]() mutable {
            deliver(*reply, run_guarded(*command, context, std::move(payload)));
        });
    if (!spawned) {
        deliver(*reply,
                rejected_with_text(fmt::format("command {} could not be started", command->name)));
    }
    return true;
}

}  // namespace vestrilo::app
