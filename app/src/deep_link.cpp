#include "vestrilo/app/deep_link.hpp"

#include <utility>

#include <vestrilo/base/slug.hpp>

#include "vestrilo/app/guarded.hpp"

namespace vestrilo::app {

namespace {

constexpr std::string_view kScheme = "vestrilo://";
constexpr std::string_view kGamePath = "game/";

// A function-local static, so the slot exists before any caller needs it whatever the order
// in which translation units are initialised.
Guarded<std::optional<std::string>>& pending_deep_link() {
    static Guarded<std::optional<std::string>> slot;
    return slot;
}

}  // namespace

std::optional<std::string> parse_deep_link(std::string_view text) {
    if (!text.starts_with(kScheme)) return std::nullopt;
    std::string_view rest = text.substr(kScheme.size());
    while (rest.ends_with('/'))
        rest.remove_suffix(1);
    if (!rest.starts_with(kGamePath)) return std::nullopt;
    const std::string_view slug = rest.substr(kGamePath.size());
    if (!base::is_valid_slug(slug)) return std::nullopt;
    return std::string(slug);
}

std::optional<std::string> first_deep_link(std::span<const std::string> arguments) {
    if (arguments.empty()) return std::nullopt;
    for (const std::string& argument : arguments.subspan(1)) {
        if (auto slug = parse_deep_link(argument)) return slug;
    }
    return std::nullopt;
}

void store_pending_deep_link(std::optional<std::string> slug) {
    const auto held = pending_deep_link().lock();
    *held = std::move(slug);
}

std::optional<std::string> take_deep_link() {
    const auto held = pending_deep_link().lock();
    return std::exchange(*held, std::nullopt);
}

}  // namespace vestrilo::app
