#include "vestrilo/core/appimage_env.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>

#include <vestrilo/base/text.hpp>

namespace vestrilo::core {

namespace {

constexpr std::array<std::string_view, 6> kAppImageOwn = {
    "OWD", "ARGV0", "APPDIR", "APPIMAGE", "GTK_THEME", "GST_REGISTRY_REUSE_PLUGIN_SCANNER"};
constexpr std::string_view kAppImagePrefix = "APPIMAGE_";

bool is_appimage_own(std::string_view name) {
    for (const auto own : kAppImageOwn) {
        if (name == own) return true;
    }
    return name.starts_with(kAppImagePrefix);
}

bool is_search_list(std::string_view name, std::string_view value) {
    return value.find(':') != std::string_view::npos || name.ends_with("PATH") ||
           name.ends_with("_DIRS");
}

bool inside_appdir(std::string_view item, std::string_view appdir) {
    if (item == appdir) return true;
    return item.size() > appdir.size() && item.starts_with(appdir) && item[appdir.size()] == '/';
}

// The items of a search list that do not point into the AppImage, joined again; empty when
// none is left.
std::string without_appdir_items(std::string_view value, std::string_view appdir) {
    std::string kept;
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t end = std::min(value.find(':', start), value.size());
        const std::string_view item = value.substr(start, end - start);
        if (!item.empty() && !inside_appdir(item, appdir)) {
            if (!kept.empty()) kept += ':';
            kept += item;
        }
        start = end + 1;
    }
    return kept;
}

}  // namespace

std::string appdir_root(std::string_view value) {
    while (value.ends_with('/'))
        value.remove_suffix(1);
    return std::string(value);
}

VariableFate appimage_variable_fate(std::string_view name, std::string_view value,
                                    std::string_view appdir) {
    if (is_appimage_own(name)) return DropVariable{};
    if (value.find(appdir) == std::string_view::npos) return KeepVariable{};
    if (!is_search_list(name, value)) return DropVariable{};
    std::string kept = without_appdir_items(value, appdir);
    if (kept.empty()) return DropVariable{};
    return kept;
}

EnvironmentList clean_appimage_environment(EnvironmentList variables, std::string_view appdir) {
    if (appdir.empty()) return variables;
    EnvironmentList cleaned;
    cleaned.reserve(variables.size());
    for (auto& [name, value] : variables) {
        auto fate = appimage_variable_fate(name, value, appdir);
        if (std::holds_alternative<DropVariable>(fate)) continue;
        if (auto* shorter = std::get_if<std::string>(&fate)) value = std::move(*shorter);
        cleaned.emplace_back(std::move(name), std::move(value));
    }
    return cleaned;
}

EnvironmentList process_environment_bytes() {
    EnvironmentList variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // A name is never empty, so the separator is looked for after the first byte; an
        // entry without one is not a variable and is not passed on.
        const std::size_t equals = text.size() < 2 ? std::string_view::npos : text.find('=', 1);
        if (equals == std::string_view::npos) continue;
        variables.emplace_back(std::string(text.substr(0, equals)),
                               std::string(text.substr(equals + 1)));
    }
    return variables;
}

EnvironmentList process_environment() {
    EnvironmentList variables = process_environment_bytes();
    for (auto& [name, value] : variables) {
        name = base::text::to_valid_utf8(name);
        value = base::text::to_valid_utf8(value);
    }
    return variables;
}

}  // namespace vestrilo::core
