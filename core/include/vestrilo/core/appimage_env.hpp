// The environment a program started by the launcher gets when the launcher runs from an
// AppImage.
//
// An AppImage mounts itself under a private folder (APPDIR) and points the search paths of its
// own process at it: PATH, LD_LIBRARY_PATH, XDG_DATA_DIRS, GTK and GStreamer variables. A
// browser or file manager started with that environment would load the AppImage's libraries
// and themes instead of the system's, and break in odd ways once the AppImage is unmounted. So
// before "xdg-open" is started the launcher's environment is cleaned:
//
//   - the AppImage's own variables go: OWD, ARGV0, APPDIR, APPIMAGE, GTK_THEME,
//     GST_REGISTRY_REUSE_PLUGIN_SCANNER and every APPIMAGE_* name;
//   - a variable whose value mentions APPDIR is a search list when its value holds ":" or its
//     name ends with "PATH" or "_DIRS": its empty items and the items that are APPDIR or lie
//     below it are dropped, and it goes when nothing is left. Any other variable that mentions
//     APPDIR goes;
//   - everything else passes unchanged.
//
// "Below APPDIR" means APPDIR followed by "/": a sibling folder whose name merely starts with
// the same characters ("/tmp/.mount_abc2" beside "/tmp/.mount_abc") belongs to someone else and
// stays in a list; a single value that merely contains the APPDIR text still goes whole. An APPDIR
// that is empty once its trailing "/" are removed ("/" itself) would match every path, so with such
// a value nothing is cleaned.
//
// Pure functions over name/value lists; reading the process environment is the one place that
// touches the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vestrilo::core {

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

// The value of APPDIR with every trailing "/" removed.
[[nodiscard]] std::string appdir_root(std::string_view value);

// What the cleaning does with one variable: keep it as it is, drop it, or set it to a shorter
// search list.
struct KeepVariable {};
struct DropVariable {};
using VariableFate = std::variant<KeepVariable, DropVariable, std::string>;

// The fate of one variable, as above, for a non-empty `appdir`.
[[nodiscard]] VariableFate appimage_variable_fate(std::string_view name, std::string_view value,
                                                  std::string_view appdir);

// The environment for a child of the launcher, as above, in the order of `variables`. With an
// empty `appdir` the list comes back as it is.
[[nodiscard]] EnvironmentList clean_appimage_environment(EnvironmentList variables,
                                                         std::string_view appdir);

// The process environment (`environ`) as name/value text pairs, in its order: each entry split
// at its first "=" (an entry without one is skipped), bytes that are not UTF-8 replaced with
// U+FFFD.
[[nodiscard]] EnvironmentList process_environment();

// The same pairs with their bytes exactly as the process holds them, for a child that is to
// get the variables the launcher leaves alone unchanged.
[[nodiscard]] EnvironmentList process_environment_bytes();

}  // namespace vestrilo::core
