/*
 * Works out whether the launcher runs on a Steam Deck and whether it is in game mode, from
 * environment variables and two small system files. The detection takes its environment and file
 * reader as arguments, so its answer depends on them alone; the variant without arguments feeds it
 * the real system and keeps the first result for the life of the process. Input that is missing,
 * unreadable or not valid UTF-8 counts as absent, so detection reports no errors.
 */
#include "vestrilo/app/deck.hpp"

#include <cstddef>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/base/text.hpp>

namespace vestrilo::app {

namespace {

constexpr std::string_view kLogTarget = "vestrilo_launcher_lib::deck";

// "/etc/os-release" and the DMI product name are a few hundred bytes.
constexpr std::size_t kProbeFileLimit = std::size_t{64} << 10;

class SystemFiles final : public FileReader {
  public:
    std::optional<std::string> read(const std::filesystem::path& file) const override {
        // Followed: "/etc/os-release" is a link to "../usr/lib/os-release" nearly everywhere.
        auto content = base::files::read_file(file, kProbeFileLimit, base::files::Links::follow);
        if (!content) return std::nullopt;
        return std::move(*content);
    }
};

// A value that is not valid UTF-8 is treated as unset. An empty value still comes back as set, so
// a caller that needs content must test for it.
std::optional<std::string> text_variable(const Environment& environment, std::string_view name) {
    auto value = environment.variable(name);
    if (value && !base::text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

bool variable_is_one(const Environment& environment, std::string_view name) {
    const auto value = text_variable(environment, name);
    return value && base::text::trim(*value) == "1";
}

// Every failure becomes an empty text, which matches none of the names looked for below.
std::string text_file(const FileReader& files, std::string_view file) {
    auto content = files.read(std::filesystem::path(file));
    if (!content || !base::text::is_valid_utf8(*content)) return {};
    return std::move(*content);
}

bool names_steamos(std::string_view os_release) {
    while (!os_release.empty()) {
        const auto end = os_release.find('\n');
        const std::string_view line = os_release.substr(0, end);
        // The last line may lack a newline. Without the `npos` case, `end + 1` would wrap to 0 and
        // the loop would read the same line forever.
        os_release =
            end == std::string_view::npos ? std::string_view{} : os_release.substr(end + 1);
        std::string unquoted;
        for (const char c : base::text::trim(line)) {
            if (c != '"') unquoted.push_back(c);
        }
        // The whole line must match once quotes are dropped: `ID="steamos"` counts,
        // `ID_LIKE=steamos` does not.
        if (unquoted == "ID=steamos") return true;
    }
    return false;
}

// Only `text` is folded, so `lower` must already be in lower case; bytes outside A to Z are
// compared as they are.
bool equals_ascii_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char folded = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (folded != lower[i]) return false;
    }
    return true;
}

}  // namespace

const FileReader& system_files() {
    static const SystemFiles files;
    return files;
}

core::Sessione detect_session(const Environment& environment, const FileReader& files) {
    const std::string os_release = text_file(files, kOsReleaseFile);
    const std::string product_name = text_file(files, kProductNameFile);

    const bool steamos = variable_is_one(environment, "SteamOS") || names_steamos(os_release);

    // This view points into `product_name`, which must outlive it.
    const std::string_view product = base::text::trim(product_name);
    const bool steam_deck =
        product == "Jupiter" || product == "Galileo" || variable_is_one(environment, "SteamDeck");

    bool game_mode = false;
    const auto desktop = text_variable(environment, "XDG_CURRENT_DESKTOP");
    const auto gamescope_display = text_variable(environment, "GAMESCOPE_WAYLAND_DISPLAY");
    if (desktop && equals_ascii_ignoring_case(*desktop, "gamescope")) {
        game_mode = true;
    } else if (gamescope_display && !gamescope_display->empty()) {
        game_mode = true;
    } else if (variable_is_one(environment, "SteamGamepadUI")) {
        // Weaker evidence than the two gamescope signs, which suffice on any machine: this
        // variable counts only on SteamOS or a Steam Deck.
        game_mode = steamos || steam_deck;
    }
    return core::Sessione{.steam_deck = steam_deck, .game_mode = game_mode};
}

core::Sessione detect_deck() {
    // A function-local static gives the once-only, wait-for-the-first-caller initialisation
    // the session kind needs, and a plain read afterwards.
    static const core::Sessione sessione = [] {
        const core::Sessione found = detect_session(system_environment(), system_files());
        base::log::info(kLogTarget, "sessione",
                        {base::log::field("steam_deck", found.steam_deck),
                         base::log::field("game_mode", found.game_mode)});
        return found;
    }();
    return sessione;
}

}  // namespace vestrilo::app
