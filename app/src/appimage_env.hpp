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

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vestrilo::app {

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

// The value of APPDIR with every trailing "/" removed.
[[nodiscard]] std::string appdir_root(std::string_view value);

// The environment for a child of the launcher, as above, in the order of `variables`. With an
// empty `appdir` the list comes back as it is.
[[nodiscard]] EnvironmentList clean_appimage_environment(EnvironmentList variables,
                                                         std::string_view appdir);

// The process environment (`environ`) as name/value text pairs, in its order: each entry split
// at its first "=" (an entry without one is skipped), bytes that are not UTF-8 replaced with
// U+FFFD.
[[nodiscard]] EnvironmentList process_environment();

}  // namespace vestrilo::app
