// The commands whose work is not in this version of the launcher yet. The dispatcher already
// makes the account check of each one's row, so the page meets the answers it will meet
// later; past it they refuse with "config". One line each: the work of a command replaces its
// line here.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dispatch_bodies.hpp"

namespace vestrilo::app {

namespace {

CommandResult not_available(std::string_view command) {
    return tl::unexpected(core::CommandError{
        "config", std::string(command) + ": non disponibile in questa versione del launcher"});
}

}  // namespace

CommandResult saves_status(CommandContext&, const std::string&) {
    return not_available("saves_status");
}
CommandResult saves_resolve(CommandContext&, const std::string&, const std::string&) {
    return not_available("saves_resolve");
}
CommandResult saves_delete(CommandContext&, const std::string&) {
    return not_available("saves_delete");
}

}  // namespace vestrilo::app
