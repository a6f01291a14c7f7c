#include "vestrilo/app/save_location.hpp"

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/slug.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/core/game_folder.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kUserDirsMaxBytes = 64 * 1024;

bool counts(const std::optional<std::string>& value) {
    return value && !base::text::trim(*value).empty() && value->front() == '/';
}

std::optional<std::string> utf8_variable(const Environment& environment, std::string_view name) {
    auto value = environment.variable(name);
    if (value && !base::text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> documents_folder(const Environment& environment) {
    const auto home = utf8_variable(environment, "HOME");
    fs::path config;
    if (const auto xdg = utf8_variable(environment, "XDG_CONFIG_HOME"); counts(xdg)) {
        config = *xdg;
    } else if (counts(home)) {
        config = fs::path(*home) / ".config";
    } else {
        return std::nullopt;
    }
    const auto text = base::files::read_file(config / "user-dirs.dirs", kUserDirsMaxBytes,
                                             base::files::Links::follow);
    if (!text) return std::nullopt;
    auto folder = core::user_dirs_entry(*text, "DOCUMENTS", counts(home) ? home : std::nullopt);
    if (folder && !base::text::is_valid_utf8(*folder)) return std::nullopt;
    return folder;
}

}  // namespace

core::SaveLookup save_lookup(const Environment& environment) {
    return [&environment](std::string_view name) -> std::optional<std::string> {
        if (name == "DOCUMENTS") return documents_folder(environment);
        return utf8_variable(environment, name);
    };
}

std::optional<core::SaveLocation> save_location(App& app, std::string_view slug,
                                                const Environment& environment) {
    if (!base::is_valid_slug(slug)) return std::nullopt;
    const auto folder = game_dir(app, slug);
    if (!folder) return std::nullopt;
    const auto manifest = core::read_installed_manifest(*folder);
    if (!manifest || !*manifest || !(*manifest)->saves) return std::nullopt;
    auto dir = core::resolve_save_dir(*(*manifest)->saves, save_lookup(environment));
    if (!dir) return std::nullopt;
    return core::SaveLocation{*(*manifest)->saves, std::move(*dir),
                              app.paths.saves_backup_dir / std::string(slug)};
}

}  // namespace vestrilo::app
