// Starting an installed game: what it is told about its session, the environment that carries
// it, and the start of its process, registered in the running-games registry
// (running_games.hpp), from which the session watcher later books the session.
//
// What a game is told. `LaunchContext` (built by the launch preparation of the `play` command)
// becomes the game's own variables, in this order: VESTRILO_LAUNCHER and VESTRILO_PROTOCOL
// (both "1"), VESTRILO_PRODUCT, VESTRILO_VERSION, VESTRILO_LANG (one of "it", "en", "de",
// "fr", "es", exactly; anything else is "en"), VESTRILO_EVENTS (only when the events journal
// is offered, that is with telemetry consent), VESTRILO_PROGRESS, and VESTRILO_DLC (the DLC
// slugs of 1 to 64 bytes of "-", "0"-"9" and "a"-"z", joined with ","; other entries are left
// out without notice, and with none the variable is the empty text). Paths are written as
// UTF-8 text, bytes that are not UTF-8 replaced with U+FFFD.
//
// The environment. The game starts from the launcher's environment with every inherited
// "VESTRILO_" variable removed, so a stale value (a VESTRILO_EVENTS that the game would write
// to without consent, a VESTRILO_DEBUG from the user's shell) never reaches it. When the
// launcher runs from an AppImage (APPDIR set, and not empty or "/" once its trailing "/" are
// removed) the AppImage's own variables and its folder leave the environment as for every
// child of the launcher (appimage_env.hpp). Variables left alone keep their bytes exactly.
// The game's own variables come last, so each has exactly its value. The list is handed to
// the exec as it is: the launcher's own environment is never changed.
//
// The process. `spawn_game` starts the executable named by the manifest's `launch.exe`, found
// below the game's "app" folder, with `launch.args` each passed as one argument (no shell, no
// expansion), working in "app", with the launcher's standard streams. It starts clean
// (child_start.hpp): no descriptor above 2, every signal at its default and none blocked, and
// a process group of its own. The registry is the only one that reaps it.
//
// `spawn_game` blocks its caller for the file checks and the process start; the registry's
// lock is taken for the running check and again for the registration, never across the start.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/manifest/model.hpp>

#include "vestrilo/core/appimage_env.hpp"
#include "vestrilo/core/error.hpp"
#include "vestrilo/core/running_games.hpp"

namespace vestrilo::core {

// What a launched game is told about its session.
struct LaunchContext {
    std::string product;
    std::string version;                                  // the installed manifest's
    std::string lang;                                     // the launcher's language as stored
    std::vector<std::string> dlc;                         // as the API listed them
    std::optional<std::filesystem::path> events_journal;  // only with telemetry consent
    std::optional<std::filesystem::path> progress_journal;

    friend bool operator==(const LaunchContext&, const LaunchContext&) = default;
};

// The journal file names in the journal folder ("giochi"), after the product slug.
[[nodiscard]] std::string events_journal_name(std::string_view slug);    // "{}.jsonl"
[[nodiscard]] std::string progress_journal_name(std::string_view slug);  // "{}.progressi.jsonl"

// A DLC slug a game may be told: 1 to 64 bytes of "-", "0"-"9", "a"-"z".
[[nodiscard]] bool is_accepted_dlc(std::string_view slug);

// The game's own variables, in the order above. Pure.
[[nodiscard]] EnvironmentList game_environment(const LaunchContext& context);

// The whole environment of a game: `inherited` (the launcher's, as `process_environment_bytes`
// reads it) cleaned as above, then the game's own variables. Pure.
[[nodiscard]] EnvironmentList game_process_environment(const EnvironmentList& inherited,
                                                       const LaunchContext& context);

// Starts the game of `slug` installed in `folder` and registers it. `inherited` is the
// environment to start from; the launcher passes its own. In order, the first failure ending
// the call:
//   `Running` "il gioco e' in esecuzione"   the product already runs; nothing is touched
//   `Verification` of checked_game_path     `launch.exe` may not be joined onto "app"
//   `NotFound` "non trovato: {launch.exe}"  no regular file there (links are followed)
//   `Io` "avvio di {launch.exe}: {error}"   the process could not be started (not executable,
//                                           no such interpreter, no resources)
// Before the start the events journal left from an earlier session is deleted and both
// journals' folders are created (failures of these ignored): an old events journal must never
// be read as part of the new session, while an unbooked progress journal is kept to be
// delivered with this one's.
[[nodiscard]] Result<void> spawn_game(RunningGames& registry, std::string_view slug,
                                      const std::filesystem::path& folder,
                                      const manifest::Manifest& manifest,
                                      const LaunchContext& context,
                                      const EnvironmentList& inherited);

}  // namespace vestrilo::core
