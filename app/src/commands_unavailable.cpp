// The commands whose work is not in this version of the launcher yet. Each keeps the account
// checks of its command, so the page already meets the answers it will meet later, and then
// refuses with "config". One line each: the work of a command replaces its line here.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dispatch_bodies.hpp"
#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace {

CommandResult not_available(std::string_view command) {
    return tl::unexpected(core::CommandError{
        "config", std::string(command) + ": non disponibile in questa versione del launcher"});
}

CommandResult signed_in_then_not_available(CommandContext& context, std::string_view command) {
    if (auto signed_in = require_signed_in(*context.app); !signed_in) {
        return tl::unexpected(std::move(signed_in.error()));
    }
    return not_available(command);
}

CommandResult owned_then_not_available(CommandContext& context, std::string_view command,
                                       std::string_view slug) {
    if (auto signed_in = require_signed_in(*context.app); !signed_in) {
        return tl::unexpected(std::move(signed_in.error()));
    }
    if (auto owned = ensure_owned(*context.app, slug); !owned) {
        return tl::unexpected(std::move(owned.error()));
    }
    return not_available(command);
}

}  // namespace

CommandResult sign_in(CommandContext&, const LoginTexts&) {
    return not_available("sign_in");
}
CommandResult sign_out(CommandContext&) {
    return not_available("sign_out");
}
CommandResult refresh(CommandContext& c) {
    return signed_in_then_not_available(c, "refresh");
}
CommandResult get_game(CommandContext& c, const std::string&) {
    return signed_in_then_not_available(c, "get_game");
}
CommandResult install(CommandContext& c, const std::string&) {
    return signed_in_then_not_available(c, "install");
}
CommandResult resume(CommandContext& c, const std::string&) {
    return signed_in_then_not_available(c, "resume");
}
CommandResult uninstall(CommandContext& c, const std::string&) {
    return signed_in_then_not_available(c, "uninstall");
}
CommandResult dismiss_error(CommandContext& c, const std::string&) {
    if (!require_signed_in(*c.app)) return json_null();
    return not_available("dismiss_error");
}
CommandResult play(CommandContext& c, const std::string& slug, const std::optional<bool>&) {
    return owned_then_not_available(c, "play", slug);
}
CommandResult saves_status(CommandContext& c, const std::string& slug) {
    return owned_then_not_available(c, "saves_status", slug);
}
CommandResult saves_resolve(CommandContext& c, const std::string& slug, const std::string&) {
    return owned_then_not_available(c, "saves_resolve", slug);
}
CommandResult saves_delete(CommandContext& c, const std::string& slug) {
    return owned_then_not_available(c, "saves_delete", slug);
}
CommandResult amici(CommandContext& c, const std::string&, const std::string&,
                    const std::optional<base::json::Value>&) {
    return signed_in_then_not_available(c, "amici");
}
CommandResult update_launcher(CommandContext&) {
    return not_available("update_launcher");
}

}  // namespace vestrilo::app
