// The weekly hardware report: one "launcher.hardware" event with what the launcher finds of
// the machine (operating system, processor, memory) and what the page reports of the display,
// the renderer, the gamepads and the locale (`FromUi`, kept in `App.hardware`).
//
// `send_hardware_report` records it, through `record_event` (telemetry.hpp), only when the page
// has reported, the user consents to usage data and the marker "hardware.sent" beside
// "state.json" is missing, unreadable, dated in the future or at least 7 days old. After
// recording, the marker is written with the time and its modification time set to the
// application clock's now; a marker that cannot be written is ignored, so the next trigger
// reports again. Nothing is logged and the caller learns nothing.
//
// The props are built in ascending key order, as every event's: `arch` "x86_64", `cpu`,
// `cpu_cores` (null when unknown), `cpu_threads`, `cpu_vendor`, `gamepads` (at most 8), `gpu`,
// `locale`, `os` "linux", `os_version`, `ram_gb` (memory in GiB, rounded half away from zero),
// `refresh_hz`, `scale` (rounded to two decimals in 32-bit floating point, null when that is
// not finite) and `screen` "{w}x{h}". Texts go through `printable_prefix`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/json.hpp>

#include "vestrilo/app/app.hpp"

namespace vestrilo::app {

inline constexpr std::chrono::seconds kHardwareReportInterval{604800};
inline constexpr std::string_view kHardwareMarker = "hardware.sent";

// What the launcher itself finds of the machine.
struct SystemFacts {
    std::uint64_t memory_bytes = 0;  // MemTotal, in bytes; 0 when unknown
    std::size_t cpu_threads = 0;     // logical CPUs listed
    std::string cpu_brand;           // of the first logical CPU; "" when none is listed
    std::string cpu_vendor;
    std::optional<std::size_t> cpu_cores;    // physical cores; none when it cannot be told
    std::string os_name;                     // "Linux (Ubuntu 24.04)"; "" when unknown
    std::optional<std::string> gl_renderer;  // the driver's own name of the renderer
};

// The facts as the files under `root` tell them: "proc/meminfo", "proc/cpuinfo", and
// "etc/os-release", else "etc/lsb-release". Production passes "/".
[[nodiscard]] SystemFacts probe_system(const std::filesystem::path& root = "/");

// "Linux", then " ({name} {version})", " ({name})" or " (unknown {version})" from NAME and
// VERSION_ID of an os-release text, else DISTRIB_ID and DISTRIB_RELEASE of an lsb-release
// text (either may be none).
[[nodiscard]] std::string long_os_name(std::optional<std::string_view> os_release,
                                       std::optional<std::string_view> lsb_release);

// The text without its control characters (U+0000-U+001F, U+007F-U+009F), cut to at most `n`
// code points, then trimmed of Unicode white space. Ill-formed bytes count as U+FFFD.
[[nodiscard]] std::string printable_prefix(std::string_view text, std::size_t n);

// GL_RENDERER of a surfaceless EGL context; none when the driver offers none.
[[nodiscard]] std::optional<std::string> native_gl_renderer();

// The page's renderer name, `FromUi.gpu`, is what WebGL tells it, which WebKit masks as
// kMaskedRenderer; `gpu` is the driver's own name when there is one, else the page's unless it
// is that placeholder, else "".
inline constexpr std::string_view kMaskedRenderer = "Apple GPU";

[[nodiscard]] base::json::Value hardware_props(const SystemFacts& facts, const FromUi& info);

// The marker beside "state.json".
[[nodiscard]] std::filesystem::path hardware_marker_path(const App& app);

// With the machine's facts from probe_system() and native_gl_renderer().
void send_hardware_report(App& app);
// With the facts `probe` gives, asked only when a report is to be made.
void send_hardware_report(App& app, const std::function<SystemFacts()>& probe);

}  // namespace vestrilo::app
