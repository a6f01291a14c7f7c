#include "vestrilo/core/config.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "vestrilo/core/build_config.hpp"

namespace vestrilo::core {
namespace {

Url parsed_or_stop(std::string_view text) {
    auto url = Url::parse(text);
    if (!url) {
        std::fprintf(stderr, "url: %s\n", url.error().c_str());
        std::exit(101);
    }
    return std::move(*url);
}

std::mutex required_version_mutex;
std::optional<std::string> required_version;

}  // namespace

const BuildSettings& build_settings() {
    static constexpr BuildSettings kBuilt{
        build::kApiBase, build::kCdnBase,  build::kIssuer,      build::kClientId,
        build::kWebRoot, build::kPlayRoot, build::kTrustedKeys, build::kLauncherUpdateKey,
    };
    return kBuilt;
}

Result<LauncherConfig> build_launcher_config(const BuildSettings& settings) {
    Url api_base = parsed_or_stop(settings.api_base);
    Url cdn_base = parsed_or_stop(settings.cdn_base);
    Url issuer = parsed_or_stop(settings.issuer);
    auto keys = load_trusted_keys(settings.trusted_keys);
    if (!keys) return fail(std::move(keys.error()));
    return LauncherConfig{std::move(api_base),    std::move(cdn_base),
                          std::move(issuer),      std::string(settings.client_id),
                          std::string(kPlatform), std::move(*keys)};
}

Result<LauncherConfig> build_launcher_config() {
    return build_launcher_config(build_settings());
}

std::optional<std::string> min_launcher_version() {
    const std::lock_guard lock(required_version_mutex);
    return required_version;
}

void record_required_launcher_version(std::string version) {
    const std::lock_guard lock(required_version_mutex);
    required_version = std::move(version);
}

}  // namespace vestrilo::core
