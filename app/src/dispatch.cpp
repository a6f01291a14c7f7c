// The table of the page's commands and the one path every call takes through it: find the
// command, decode, check the account, run, answer once. See dispatch.hpp.
#include "vestrilo/app/dispatch.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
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
#include "vestrilo/app/helpers.hpp"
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

enum class Runs { inline_on_main, in_order, future };

// Who may call a command (dispatch.hpp has the kinds and their answers).
enum class Access { anyone, signed_in, signed_in_else_null, owned };

// One call on its way through its row: the context, the payload's arguments, the row's access.
struct Call {
    CommandContext& context;
    const Arguments& arguments;
    Access access;
};

// The value of the `slug` argument, when this argument is it: the product an owned command
// acts on.
template <class Kind, class Value>
std::optional<std::string_view> slug_in(const Kind& kind, const Value& value) {
    if constexpr (std::is_same_v<Kind, Text>) {
        if (kind.key == "slug") return std::string_view(value);
    }
    return std::nullopt;
}

// What a call that `access` does not let through is answered; none when it may go on.
std::optional<CommandResult> refusal(Access access, App& app,
                                     std::optional<std::string_view> slug) {
    if (access == Access::anyone) return std::nullopt;
    auto signed_in = require_signed_in(app);
    if (access == Access::signed_in_else_null) {
        if (!signed_in) return json_null();
        return std::nullopt;
    }
    if (!signed_in) return tl::unexpected(std::move(signed_in.error()));
    if (access == Access::signed_in) return std::nullopt;
    // A row that asks for ownership names its product in a `slug` argument.
    if (!slug) throw std::logic_error("comando per il proprietario senza slug");
    if (auto owned = ensure_owned(app, *slug); !owned)
        return tl::unexpected(std::move(owned.error()));
    return std::nullopt;
}

// Decodes the arguments of the given kinds, checks the row's access, runs `body` with them, and
// turns what comes back (or the first argument that failed) into the answer.
template <class Body, class... Kinds>
Answer run(const Call& call, Body&& body, const Kinds&... kinds) {
    const auto checked = [&](CommandContext& context, const auto&... values) -> CommandResult {
        std::optional<std::string_view> slug;
        ((slug = slug ? slug : slug_in(kinds, values)), ...);
        if (auto refused = refusal(call.access, *context.app, slug)) return std::move(*refused);
        return std::invoke(body, context, values...);
    };
    auto outcome = dispatch::decode_then(call.arguments, call.context, checked, kinds...);
    if (!outcome) return rejected_with_text(outcome.error());
    return answer_of(std::move(*outcome));
}

struct Command {
    std::string_view name;
    Runs runs;
    Access access;
    Answer (*run)(const Call&);
};

using K = const Call;

constexpr Runs kInline = Runs::inline_on_main;
constexpr Runs kInOrder = Runs::in_order;
constexpr Runs kFuture = Runs::future;
constexpr Access kAnyone = Access::anyone;
constexpr Access kSignedIn = Access::signed_in;
constexpr Access kSignedInElseNull = Access::signed_in_else_null;
constexpr Access kOwned = Access::owned;

// Names are compared exactly. Arguments are declared in the order they are read. One row per
// command, one line each, so that the table reads as a table.
// clang-format off
constexpr auto kCommands = std::to_array<Command>({
    {"overview",           kInOrder, kAnyone,           [](K& k) { return run(k, overview); }},
    {"set_settings",       kFuture, kAnyone,           [](K& k) { return run(k, set_settings, RecordOf<SettingsPatch>{"patch"}); }},
    {"set_telemetry",      kFuture, kAnyone,           [](K& k) { return run(k, set_telemetry, Boolean{"granted"}); }},
    {"report_hardware",    kFuture, kAnyone,           [](K& k) { return run(k, report_hardware, RecordOf<FromUi>{"info"}); }},
    {"choose_library_dir", kFuture, kSignedIn,         [](K& k) { return run(k, choose_library_dir); }},
    {"set_library_prefs",  kInOrder, kSignedIn,         [](K& k) { return run(k, set_library_prefs, RecordOf<core::LibraryPrefs>{"prefs"}); }},
    {"open_link",          kInline, kAnyone,           [](K& k) { return run(k, open_link, Text{"kind"}, OptionalText{"slug"}); }},
    {"open_game_folder",   kInline, kSignedIn,         [](K& k) { return run(k, open_game_folder, Text{"slug"}); }},
    {"steam_keyboard",     kInline, kAnyone,           [](K& k) { return run(k, steam_keyboard); }},
    {"toggle_fullscreen",  kInline, kAnyone,           [](K& k) { return run(k, toggle_fullscreen); }},
    {"take_deep_link",     kInline, kAnyone,           [](K& k) { return run(k, [](CommandContext& c) { return take_deep_link(c); }); }},
    {"catalog",            kFuture, kSignedIn,         [](K& k) { return run(k, catalog); }},
    {"store_home",         kFuture, kSignedIn,         [](K& k) { return run(k, store_home); }},
    {"store_categories",   kFuture, kSignedIn,         [](K& k) { return run(k, store_categories); }},
    {"store_catalog",      kFuture, kSignedIn,         [](K& k) { return run(k, store_catalog, RecordOf<core::CatalogQuery>{"query"}); }},
    {"store_suggest",      kFuture, kSignedIn,         [](K& k) { return run(k, store_suggest, Text{"q"}); }},
    {"store_product",      kFuture, kSignedIn,         [](K& k) { return run(k, store_product, Text{"slug"}); }},
    {"store_news_list",    kFuture, kSignedIn,         [](K& k) { return run(k, store_news_list, OptionalText{"product"}); }},
    {"store_news",         kFuture, kSignedIn,         [](K& k) { return run(k, store_news, Text{"slug"}); }},
    {"mark_news_read",     kInOrder, kSignedIn,         [](K& k) { return run(k, mark_news_read, Text{"slug"}); }},
    {"open_product_link",  kFuture, kSignedIn,         [](K& k) { return run(k, open_product_link, Text{"slug"}, Text{"which"}); }},
    {"game_achievements",  kFuture, kSignedIn,         [](K& k) { return run(k, game_achievements, Text{"slug"}); }},
    {"sign_in",            kFuture, kAnyone,           [](K& k) { return run(k, sign_in, RecordOf<LoginTexts>{"texts"}); }},
    {"cancel_sign_in",     kInline, kAnyone,           [](K& k) { return run(k, cancel_sign_in); }},
    {"sign_out",           kFuture, kAnyone,           [](K& k) { return run(k, sign_out); }},
    {"refresh",            kFuture, kSignedIn,         [](K& k) { return run(k, refresh); }},
    {"get_game",           kFuture, kSignedIn,         [](K& k) { return run(k, get_game, Text{"slug"}); }},
    {"install",            kInOrder, kSignedIn,         [](K& k) { return run(k, install, Text{"slug"}); }},
    {"pause",              kInOrder, kSignedIn,         [](K& k) { return run(k, pause, Text{"slug"}); }},
    {"resume",             kInOrder, kSignedIn,         [](K& k) { return run(k, resume, Text{"slug"}); }},
    {"cancel",             kInOrder, kSignedIn,         [](K& k) { return run(k, cancel, Text{"slug"}); }},
    {"uninstall",          kFuture, kSignedIn,         [](K& k) { return run(k, uninstall, Text{"slug"}); }},
    {"dismiss_error",      kInOrder, kSignedInElseNull, [](K& k) { return run(k, dismiss_error, Text{"slug"}); }},
    {"play",               kFuture, kOwned,            [](K& k) { return run(k, play, Text{"slug"}, OptionalBoolean{"senzaSalvataggi"}); }},
    {"saves_status",       kFuture, kOwned,            [](K& k) { return run(k, saves_status, Text{"slug"}); }},
    {"saves_resolve",      kFuture, kOwned,            [](K& k) { return run(k, saves_resolve, Text{"slug"}, Text{"choice"}); }},
    {"saves_delete",       kFuture, kOwned,            [](K& k) { return run(k, saves_delete, Text{"slug"}); }},
    {"amici",              kFuture, kSignedIn,         [](K& k) { return run(k, amici, Text{"method"}, Text{"path"}, OptionalValue{"body"}); }},
    {"update_launcher",    kFuture, kAnyone,           [](K& k) { return run(k, update_launcher); }},
});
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
        return command.run(Call{context, arguments, command.access});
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

bool CommandLane::run(base::runtime::WorkerPool& workers,
                      base::runtime::UniqueFunction<void()> task) {
    {
        const std::lock_guard hold(mutex_);
        waiting_.push_back(std::move(task));
        if (draining_) return true;
        draining_ = true;
    }
    if (workers.spawn([self = shared_from_this()] { self->drain(); })) return true;
    // The lane was empty and nobody drains it: the task just queued is the only one.
    const std::lock_guard hold(mutex_);
    waiting_.clear();
    draining_ = false;
    return false;
}

void CommandLane::drain() {
    for (;;) {
        base::runtime::UniqueFunction<void()> next;
        {
            const std::lock_guard hold(mutex_);
            if (waiting_.empty()) {
                draining_ = false;
                return;
            }
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        next();
    }
}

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
    auto task = [command, context = std::move(context), payload = std::move(call.payload),
                 reply = std::move(call.reply)]() mutable {
        deliver(*reply, run_guarded(*command, context, std::move(payload)));
    };
    const bool spawned = command->runs == Runs::in_order
                             ? dispatcher.lane->run(dispatcher.runtime.workers(), std::move(task))
                             : dispatcher.runtime.workers().spawn(std::move(task));
    if (!spawned) {
        deliver(*reply,
                rejected_with_text(fmt::format("command {} could not be started", command->name)));
    }
    return true;
}

}  // namespace vestrilo::app
