// Where a game keeps its saves on this computer, and the name rules every piece of the save
// code applies (part of the core module `salvataggi`, saves).
//
// A game that takes part in cloud saves declares a base folder kind and a relative path in its
// signed manifest (manifest::Saves). resolve_save_dir turns that declaration into a folder,
// asking a lookup for the environment instead of reading it, so that tests and the launcher's
// own lookup (which answers "DOCUMENTS" from the desktop's "user-dirs.dirs") can differ. The
// base folder of each kind:
//
//   Appdata       APPDATA                            no fallback
//   Localappdata  LOCALAPPDATA                       no fallback
//   Data          XDG_DATA_HOME                      HOME/.local/share
//   Config        XDG_CONFIG_HOME                    HOME/.config
//   Home          HOME                               no fallback
//   Documents     DOCUMENTS (the user-dirs entry)    HOME/Documents
//
// A value counts only when it is not blank and begins with "/"; it is then used exactly as
// read. A relative value is never resolved against the working folder, which is whatever the
// desktop started us in. Every "/"-separated piece of the declared path must pass
// is_valid_save_component, so an empty piece ("a//b", a leading or trailing "/"), "..", or a
// backslash leaves the location unresolved: a save folder can never be outside its base.
//
// The name rules are the same for the scan (saves_scan.hpp), the archive restore
// (saves_restore.hpp) and here: a name that a Windows or exFAT drive cannot hold, or that a
// case-insensitive drive would read as a device, is no save; an executable or script extension
// is never carried in or out of a save archive, so a cloud save cannot deliver a program.
//
// Everything here is pure and never fails: "none" means the game has no usable save folder.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/manifest/model.hpp>

namespace vestrilo::core {

// The ending of the temporary file a restore writes beside each save file before renaming it
// into place. The scan and the restore skip names that end with it (byte comparison); it is not
// a blocked extension.
inline constexpr std::string_view kSaveTempSuffix = ".vestrilo-tmp";

// Extensions never taken into or written out of a save archive, compared ignoring ASCII case.
inline constexpr std::array<std::string_view, 30> kBlockedSaveExtensions = {
    "exe", "dll", "com", "scr",  "msi", "msix",  "bat",      "cmd",     "ps1", "psm1",
    "vbs", "vbe", "js",  "jse",  "wsf", "wsh",   "hta",      "cpl",     "lnk", "pif",
    "reg", "jar", "sh",  "bash", "so",  "dylib", "appimage", "desktop", "run", "pck",
};

// Device names a Windows drive reserves (with any extension), compared ignoring ASCII case.
inline constexpr std::array<std::string_view, 22> kReservedDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
};

// The environment as resolve_save_dir asks it: a variable's value, none when it has none.
using SaveLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Where one installed game keeps its saves.
struct SaveLocation {
    manifest::Saves saves;         // the installed manifest's block, copied
    std::filesystem::path dir;     // the resolved save folder; it need not exist
    std::filesystem::path backup;  // "salvataggi-scorta"/{slug}: backups of this game's saves
};

// The save folder the block declares, or none when its base folder is unresolved or a piece of
// its path is refused by is_valid_save_component. Creates nothing.
[[nodiscard]] std::optional<std::filesystem::path> resolve_save_dir(const manifest::Saves& saves,
                                                                    const SaveLookup& lookup);

// True when `name` may be one component of a save path: not empty, ".", ".."; not ending in a
// space or "."; its stem (up to the first ".", trailing white space dropped) not a reserved
// device name; no control character (below U+0020, U+007F to U+009F) and none of " * / : < > ?
// \ |. Letters of any script, inner spaces, "-", "_", "#" are allowed.
[[nodiscard]] bool is_valid_save_component(std::string_view name);

// True when the file name of `path` (after its last "/") has a blocked extension: the text
// after its last ".", ignoring ASCII case. Only the last extension counts ("notes.exe.txt"
// passes, "save.txt.exe" does not); a name without "." has none.
[[nodiscard]] bool is_forbidden_extension(std::string_view path);

// The folder that the freedesktop user-directories file ("user-dirs.dirs", the text of which is
// `file_text`) names for `entry` ("DOCUMENTS" for XDG_DOCUMENTS_DIR), as text; none when the
// file names none. A value beginning with the literal "$HOME" followed by "/" or its end is
// taken relative to `home` (none without one); any other "$" form is read as a plain path and
// never expanded, as the file's own convention allows only these two forms. Backslash escapes
// are undone; the last line naming the entry wins.
[[nodiscard]] std::optional<std::string> user_dirs_entry(std::string_view file_text,
                                                         std::string_view entry,
                                                         const std::optional<std::string>& home);

}  // namespace vestrilo::core
