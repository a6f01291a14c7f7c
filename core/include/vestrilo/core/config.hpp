// The fixed configuration of one run, and the one process-wide record of the launcher version
// the API last demanded.
//
// Where the backend lives, who the account service is and which studio keys are trusted are
// settings of the build, not of the user: a deployment picks them as CMake cache variables
// (core/CMakeLists.txt), which checks their forms at configure time and compiles them in. The
// development defaults point at ".invalid" hosts and carry a studio key whose private half was
// thrown away when it was made, so a development build can neither talk to a real store nor
// accept any game. `build_settings()` hands the compiled-in values to the few places that need
// one directly (the web and play site roots for links, the update key for the self-update);
// everything else reads `LauncherConfig`.
//
// `LauncherConfig` is built once at start-up and never changes, so every thread reads it without
// a lock. Building it from other values (tests, a test server on 127.0.0.1) goes through the
// same function as the built-in ones.
//
// `min_launcher_version` is the minimum version named by the latest API reply with status 426.
// It starts empty, is overwritten by every later such reply and is never cleared, so the page
// keeps asking for a newer launcher even when later requests succeed. It lives behind its own
// mutex, held only for the copy; it is not persisted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vestrilo/core/error.hpp"
#include "vestrilo/core/trusted_keys.hpp"
#include "vestrilo/core/url.hpp"

namespace vestrilo::core {

// The one platform this launcher installs for: builds, release pointers and manifests name it.
inline constexpr std::string_view kPlatform = "linux-x64";

struct LauncherConfig {
    Url api_base;  // every API path is joined beneath it, so it ends with "/"
    Url cdn_base;  // release pointers, media, the update feed; ends with "/"
    Url issuer;    // OpenID Connect issuer: a host alone, path "/"
    std::string client_id;
    std::string platform;
    std::vector<TrustedKey> trusted_keys;  // in the order of the key text
};

// The values of a build, as given to CMake.
struct BuildSettings {
    std::string_view api_base;
    std::string_view cdn_base;
    std::string_view issuer;
    std::string_view client_id;
    // The public web site and the play site, https addresses ending with "/", for links.
    std::string_view web_root;
    std::string_view play_root;
    // Comment lines and "vlpk1:{key} {scope}" lines, each ended by a line feed.
    std::string_view trusted_keys;
    // The minisign public key (Base64, "RW...") that launcher updates must be signed with.
    std::string_view launcher_update_key;
};

// The compiled-in values.
[[nodiscard]] const BuildSettings& build_settings();

// Parses the three addresses, sets the client id and the platform, and loads the trusted keys.
// The key parser's first error is returned as it is (a `Config` error) and no configuration is
// made. An address that does not parse is a defect of the build, not a condition to handle:
// the process stops, writing "url: {reason}" to standard error, with exit status 101.
[[nodiscard]] Result<LauncherConfig> build_launcher_config(const BuildSettings& settings);

// build_launcher_config(build_settings()).
[[nodiscard]] Result<LauncherConfig> build_launcher_config();

// The minimum launcher version of the latest 426 reply of this run; nothing before the first.
[[nodiscard]] std::optional<std::string> min_launcher_version();

// Stores the version a 426 reply demanded (the empty text when the reply named none); called by
// the API's status mapping only. Safe from any thread; the later call wins.
void record_required_launcher_version(std::string version);

}  // namespace vestrilo::core
