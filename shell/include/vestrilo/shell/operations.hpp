// The shell's own operations that a page may call besides the application's commands. The
// shell answers exactly these names (and only those the configuration grants, see
// `AppConfig::permissions`); the application picks its grant from here, so the two sides can
// never spell a name differently.
#pragma once

#include <array>
#include <string_view>

namespace vestrilo::shell {

namespace operation {
inline constexpr std::string_view kAppName = "plugin:app|name";
inline constexpr std::string_view kAppVersion = "plugin:app|version";
inline constexpr std::string_view kAppIdentifier = "plugin:app|identifier";
// Answers kShellVersionPrefix followed by the running WebKitGTK version ("vestrilo-shell
// 2.50.6"): the shell has no release number apart from the launcher's, and the engine is what
// tells two shells apart.
inline constexpr std::string_view kAppShellVersion = "plugin:app|shell_version";
inline constexpr std::string_view kAppPackageType = "plugin:app|package_type";
inline constexpr std::string_view kAppRegisterListener = "plugin:app|register_listener";
inline constexpr std::string_view kAppRemoveListener = "plugin:app|remove_listener";
inline constexpr std::string_view kAppSupportsMultipleWindows =
    "plugin:app|supports_multiple_windows";
inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kEventEmit = "plugin:event|emit";
inline constexpr std::string_view kEventEmitTo = "plugin:event|emit_to";
inline constexpr std::string_view kWindowSetFocus = "plugin:window|set_focus";
}  // namespace operation

// How the answer of `operation::kAppShellVersion` begins.
inline constexpr std::string_view kShellVersionPrefix = "vestrilo-shell ";

// Every operation the shell implements.
// clang-format off
inline constexpr std::array<std::string_view, 13> kShellOperations = {
    operation::kAppName,
    operation::kAppVersion,
    operation::kAppIdentifier,
    operation::kAppShellVersion,
    operation::kAppPackageType,
    operation::kAppRegisterListener,
    operation::kAppRemoveListener,
    operation::kAppSupportsMultipleWindows,
    operation::kEventListen,
    operation::kEventUnlisten,
    operation::kEventEmit,
    operation::kEventEmitTo,
    operation::kWindowSetFocus,
};
// clang-format on

}  // namespace vestrilo::shell
