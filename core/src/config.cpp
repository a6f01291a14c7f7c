#include "vestrilo/core/config.hpp"

#include <curl/curl.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "vestrilo/core/build_config.hpp"

namespace vestrilo::core {
namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};

struct CurlTextDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};

// One part of a parsed address; nothing when the address has no such part.
std::optional<std::string> part_of(CURLU* handle, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(handle, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    const std::unique_ptr<char, CurlTextDeleter> owned(raw);
    return std::string(raw);
}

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

tl::expected<Url, std::string> Url::parse(std::string_view text) {
    const std::unique_ptr<CURLU, UrlHandleDeleter> handle(curl_url());
    if (!handle) return tl::unexpected(std::string("out of memory"));
    const std::string terminated(text);
    if (const auto set = curl_url_set(handle.get(), CURLUPART_URL, terminated.c_str(), 0);
        set != CURLUE_OK) {
        return tl::unexpected(std::string(curl_url_strerror(set)));
    }
    Url url;
    url.scheme_ = part_of(handle.get(), CURLUPART_SCHEME).value_or("");
    if (url.scheme_ != "https" && url.scheme_ != "http") {
        return tl::unexpected("unsupported scheme " + url.scheme_);
    }
    auto normalised = part_of(handle.get(), CURLUPART_URL);
    auto host = part_of(handle.get(), CURLUPART_HOST);
    if (!normalised || !host) return tl::unexpected(std::string("No host part in the URL"));
    url.text_ = std::move(*normalised);
    url.host_ = std::move(*host);
    url.path_ = part_of(handle.get(), CURLUPART_PATH).value_or("/");
    // The parser has already refused ports outside 0..65535.
    if (const auto port = part_of(handle.get(), CURLUPART_PORT)) {
        std::uint16_t number = 0;
        std::from_chars(port->data(), port->data() + port->size(), number);
        url.port_ = number;
    }
    return url;
}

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
