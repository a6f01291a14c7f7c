#include "vestrilo/core/launch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include <vestrilo/base/text.hpp>

#include "vestrilo/core/child_start.hpp"
#include "vestrilo/core/game_folder.hpp"

namespace vestrilo::core {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOwnPrefix = "VESTRILO_";
constexpr std::array<std::string_view, 5> kLanguages = {"it", "en", "de", "fr", "es"};

std::string path_text(const fs::path& path) {
    return base::text::to_valid_utf8(path.native());
}

std::string game_language(std::string_view lang) {
    const bool known = std::find(kLanguages.begin(), kLanguages.end(), lang) != kLanguages.end();
    return std::string(known ? lang : "en");
}

// The launcher's own environment without what belongs to no game: inherited "VESTRILO_"
// variables, and under an AppImage its variables and folder. Decisions are made on the text
// form; a variable left alone keeps its bytes.
EnvironmentList cleaned_inheritance(const EnvironmentList& inherited) {
    std::string appdir;
    for (const auto& [name, value] : inherited) {
        if (name == "APPDIR") {
            appdir = appdir_root(base::text::to_valid_utf8(value));
            break;
        }
    }
    EnvironmentList cleaned;
    cleaned.reserve(inherited.size());
    for (const auto& [name, value] : inherited) {
        if (std::string_view(name).starts_with(kOwnPrefix)) continue;
        if (appdir.empty()) {
            cleaned.emplace_back(name, value);
            continue;
        }
        auto fate = appimage_variable_fate(base::text::to_valid_utf8(name),
                                           base::text::to_valid_utf8(value), appdir);
        if (std::holds_alternative<DropVariable>(fate)) continue;
        if (auto* shorter = std::get_if<std::string>(&fate)) {
            cleaned.emplace_back(base::text::to_valid_utf8(name), std::move(*shorter));
        } else {
            cleaned.emplace_back(name, value);
        }
    }
    return cleaned;
}

bool names_regular_file(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void prepare_journals(const LaunchContext& context) {
    std::error_code ignored;
    if (context.events_journal) {
        fs::remove(*context.events_journal, ignored);
        fs::create_directories(context.events_journal->parent_path(), ignored);
    }
    if (context.progress_journal) {
        fs::create_directories(context.progress_journal->parent_path(), ignored);
    }
}

}  // namespace

std::string events_journal_name(std::string_view slug) {
    return std::string(slug) + ".jsonl";
}

std::string progress_journal_name(std::string_view slug) {
    return std::string(slug) + ".progressi.jsonl";
}

bool is_accepted_dlc(std::string_view slug) {
    if (slug.empty() || slug.size() > 64) return false;
    return std::all_of(slug.begin(), slug.end(), [](char c) {
        return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
    });
}

EnvironmentList game_environment(const LaunchContext& context) {
    EnvironmentList variables = {
        {"VESTRILO_LAUNCHER", "1"},
        {"VESTRILO_PROTOCOL", "1"},
        {"VESTRILO_PRODUCT", context.product},
        {"VESTRILO_VERSION", context.version},
        {"VESTRILO_LANG", game_language(context.lang)},
    };
    if (context.events_journal) {
        variables.emplace_back("VESTRILO_EVENTS", path_text(*context.events_journal));
    }
    if (context.progress_journal) {
        variables.emplace_back("VESTRILO_PROGRESS", path_text(*context.progress_journal));
    }
    std::string dlc;
    for (const auto& slug : context.dlc) {
        if (!is_accepted_dlc(slug)) continue;
        if (!dlc.empty()) dlc += ',';
        dlc += slug;
    }
    variables.emplace_back("VESTRILO_DLC", std::move(dlc));
    return variables;
}

EnvironmentList game_process_environment(const EnvironmentList& inherited,
                                         const LaunchContext& context) {
    EnvironmentList variables = cleaned_inheritance(inherited);
    // Every inherited "VESTRILO_" name is gone already, so the game's own cannot meet a copy.
    for (auto& own : game_environment(context))
        variables.push_back(std::move(own));
    return variables;
}

Result<void> spawn_game(RunningGames& registry, std::string_view slug, const fs::path& folder,
                        const manifest::Manifest& manifest, const LaunchContext& context,
                        const EnvironmentList& inherited) {
    if (registry.is_running(slug)) return fail(Error::running());
    std::error_code error;
    // Absolute before the start: the child enters "app" before it runs the program.
    fs::path app_dir = fs::absolute(folder / "app", error);
    if (error) app_dir = folder / "app";
    auto executable = checked_game_path(app_dir, manifest.launch.exe);
    if (!executable) return fail(std::move(executable.error()));
    if (!names_regular_file(*executable)) return fail(Error::not_found(manifest.launch.exe));

    prepare_journals(context);

    const ChildLaunch launch{
        .program = executable->string(),
        .arguments = manifest.launch.args,
        .environment = game_process_environment(inherited, context),
        .working_dir = app_dir,
        .inherit_streams = true,
        .own_process_group = true,
    };
    const auto child = start_child(launch);
    if (!child) return fail(Error::io_errno("avvio di " + manifest.launch.exe, child.error()));
    registry.insert(std::string(slug), ChildProcess(*child));
    return {};
}

}  // namespace vestrilo::core
