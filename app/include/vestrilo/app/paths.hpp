// The fixed files and folders of a run, derived once at start-up from the XDG base
// directories, and the environment they are derived from.
//
// The folders:
//   home folder     HOME when set and not empty, else the home of the user's entry in the
//                   user database
//   base folder     XDG_DATA_HOME when it is an absolute path (begins with "/"), else the home
//                   folder joined with ".local/share"; with no home folder at all, the
//                   temporary folder (TMPDIR when it is an absolute path, else "/tmp")
//   cache folder    XDG_CACHE_HOME when absolute, else the home folder joined with ".cache";
//                   none without a home folder
//   root folder     base folder / "Vestrilo"
//   launcher folder root folder / "Launcher"
// A relative XDG value is ignored, never resolved against the working folder, which is
// whatever the desktop started us in.
//
// Paths are joined as they are, without normalising or checking, and nothing is created:
// every writer creates its parent folder when it first writes (`write_atomic`). The one
// exception is the temporary fallback. A shared "/tmp" lets any user create "/tmp/Vestrilo"
// before we do and then read or replace what we write there (the state, the access file). So
// `prepare_app_paths` creates the root and launcher folders there itself, with mode 0700, and
// refuses to start when either already exists as something other than a folder of ours (a
// link, a file, another user's folder); a folder of ours with looser bits is tightened to 0700.
//
// `AppPaths` is a plain read-only record: `App` holds it and never changes it, and every
// thread reads it without a lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/core/error.hpp>

namespace vestrilo::app {

// What the paths read of the process: its environment and the user database.
class Environment {
  public:
    virtual ~Environment() = default;

    // The variable's value; none when it is not set.
    [[nodiscard]] virtual std::optional<std::string> variable(std::string_view name) const = 0;
    // The home folder of the user's entry in the user database; none when there is none.
    [[nodiscard]] virtual std::optional<std::string> user_database_home() const = 0;

  protected:
    Environment() = default;
    Environment(const Environment&) = default;
    Environment& operator=(const Environment&) = default;
};

// The process environment (getenv) and the user database (getpwuid_r of the real user id).
[[nodiscard]] const Environment& system_environment();

struct AppPaths {
    std::filesystem::path state_file;        // launcher/"state.json"; "hardware.sent" lies beside
    std::filesystem::path telemetry_file;    // launcher/"telemetry.json"
    std::filesystem::path games_dir;         // root/"Games": the default library folder
    std::filesystem::path journals_dir;      // launcher/"giochi" (games)
    std::filesystem::path pending_file;      // launcher/"progressi.json" (progress)
    std::filesystem::path saves_backup_dir;  // launcher/"salvataggi-scorta" (saves, spare)
    std::filesystem::path media_cache_dir;   // cache/"Vestrilo"/"media-cache", or launcher/...

    friend bool operator==(const AppPaths&, const AppPaths&) = default;
};

// The folders the paths are joined from.
struct PathRoots {
    std::filesystem::path base;
    std::optional<std::filesystem::path> cache;
    bool temporary = false;  // the base folder is the shared temporary folder
};

[[nodiscard]] PathRoots path_roots(const Environment& environment);

// The paths joined from the roots; creates nothing.
[[nodiscard]] AppPaths app_paths(const PathRoots& roots);

// The root folder and the launcher folder of the paths.
[[nodiscard]] std::filesystem::path root_folder(const PathRoots& roots);
[[nodiscard]] std::filesystem::path launcher_folder(const PathRoots& roots);

// The launcher folder's encrypted refresh-token file, "accesso.bin".
[[nodiscard]] std::filesystem::path access_file(const AppPaths& paths);

// Where notification icons are cached: beside the media cache, "notifiche".
[[nodiscard]] std::filesystem::path notification_icons_dir(const AppPaths& paths);

// The paths of the run. In the temporary fallback it first claims the root and launcher
// folders (see above); a refusal is `Io` with the context "cartella {folder}".
[[nodiscard]] core::Result<AppPaths> prepare_app_paths(const Environment& environment);

}  // namespace vestrilo::app
