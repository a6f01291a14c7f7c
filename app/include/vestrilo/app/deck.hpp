// Whether the launcher runs on Steam Deck hardware and whether it runs inside a Steam
// gaming-mode (gamescope) session.
//
// The answer decides how links and the on-screen keyboard are opened, and a gaming-mode session
// has no desktop to fall back on, so it is computed once per process and never changes during
// the run: the page must not see the session kind flip because a variable or a file changed.
//
// Nothing here can fail. An unreadable file, or one that is not valid UTF-8, counts as empty;
// a variable that is unset or not valid UTF-8 counts as unset. `SteamGamepadUI` alone is not
// trusted: the Steam client's gamepad interface can run on an ordinary desktop too, so it
// counts only on SteamOS or Deck hardware.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/app/paths.hpp>
#include <vestrilo/core/overview.hpp>

namespace vestrilo::app {

inline constexpr std::string_view kOsReleaseFile = "/etc/os-release";
inline constexpr std::string_view kProductNameFile = "/sys/devices/virtual/dmi/id/product_name";

// How the detection reads a file, so tests can give their own contents.
class FileReader {
  public:
    virtual ~FileReader() = default;

    // The whole content of the file; none when it cannot be read.
    [[nodiscard]] virtual std::optional<std::string> read(
        const std::filesystem::path& file) const = 0;

  protected:
    FileReader() = default;
    FileReader(const FileReader&) = default;
    FileReader& operator=(const FileReader&) = default;
};

// The real file system.
[[nodiscard]] const FileReader& system_files();

// The session kind seen through `environment` and `files`; reads every time, logs nothing.
[[nodiscard]] core::Sessione detect_session(const Environment& environment,
                                            const FileReader& files);

// The session kind of this process: the first call detects it from the process environment
// and the real files and logs it; every later call, from any thread, returns the same pair
// without reading anything.
[[nodiscard]] core::Sessione detect_deck();

}  // namespace vestrilo::app
