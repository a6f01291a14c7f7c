#include "vestrilo/core/release.hpp"

#include <fmt/format.h>

#include <initializer_list>
#include <utility>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/slug.hpp>
#include <vestrilo/base/time.hpp>
#include <vestrilo/manifest/release_pointer.hpp>
#include <vestrilo/manifest/rules.hpp>
#include <vestrilo/manifest/signature.hpp>

#include "auth_http.hpp"
#include "vestrilo/core/trusted_keys.hpp"

namespace vestrilo::core {
namespace {

constexpr std::string_view kLogTarget = "vestrilo_launcher_core::install";
constexpr std::string_view kChannel = "stable";

// The slug goes into request paths: one that breaks the rule could name another resource.
Result<void> check_slug(std::string_view product) {
    if (base::is_valid_slug(product)) return {};
    return fail(Error::verification("nome di prodotto non valido: " + std::string(product)));
}

Error unreadable_pointer(std::string_view reason) {
    return Error::verification("puntatore illeggibile: " + std::string(reason));
}

// The release pointer of the product on the content network, verified and held to the floor.
Result<ResolvedRelease> pointer_release(const http::HttpClient& http, const LauncherConfig& config,
                                        std::string_view product, const std::optional<Known>& known,
                                        const base::runtime::CancelToken& cancel) {
    const std::string path =
        fmt::format("releases/{}/{}/{}.json", product, config.platform, kChannel);
    auto address = config.cdn_base.resolve(path);
    if (!address) return fail(Error::config(std::move(address.error())));

    http::Request request;
    request.url = address->text();
    request.cancel = cancel;
    auto sent = auth_http::send(http, std::move(request));
    if (!sent) return fail(std::move(sent.error()));
    auto reply = check_response(std::move(*sent));
    if (!reply) return fail(std::move(reply.error()));
    auto body = reply->read_to_end(kReleaseBodyLimit);
    if (!body) {
        if (const auto* offline = body.error().get_if<errors::Offline>())
            return fail(error_from_http(offline->text, address->text()));
        return fail(std::move(body.error()));
    }
    if (!*body) return fail(unreadable_pointer(fmt::format("oltre {} byte", kReleaseBodyLimit)));

    auto pointer = manifest::read_release_pointer(**body);
    if (!pointer) return fail(unreadable_pointer(pointer.error().text()));
    if (pointer->product != product || pointer->platform != config.platform)
        return fail(Error::verification("puntatore di un altro prodotto o piattaforma"));
    auto manifest =
        manifest::verify_release_pointer(*pointer, keys_for_product(config.trusted_keys, product));
    if (!manifest)
        return fail(Error::verification(manifest::manifest_error_text(manifest.error())));
    if (auto floor = check_rollback(known, *manifest, pointer->manifest_sha256); !floor)
        return fail(std::move(floor.error()));
    return ResolvedRelease{std::move(*manifest), std::move(pointer->manifest_sha256), std::nullopt,
                           DownloadSource::cdn};
}

}  // namespace

Result<VerifiedBuild> fetch_build(const ApiClient& api, const LauncherConfig& config,
                                  std::string_view token, std::string_view product,
                                  const std::optional<Known>& known,
                                  const base::runtime::CancelToken& cancel) {
    if (auto slug = check_slug(product); !slug) return fail(std::move(slug.error()));
    auto info = api_get_json<BuildInfo>(
        api, http::Method::get, fmt::format("/v1/me/builds/{}/{}", product, config.platform), token,
        std::nullopt, cancel, kReleaseBodyLimit);
    if (!info) return fail(std::move(info.error()));
    auto manifest = verify_signed_manifest(config.trusted_keys, config.platform,
                                           info->signed_manifest, product);
    if (!manifest) return fail(std::move(manifest.error()));
    if (info->version != manifest->version)
        return fail(Error::verification("versione dell'API diversa dal manifest"));
    std::string digest = manifest::signed_manifest_sha256(info->signed_manifest);
    if (auto floor = check_rollback(known, *manifest, digest); !floor)
        return fail(std::move(floor.error()));
    return VerifiedBuild{std::move(info->build_id), std::move(info->signed_manifest),
                         std::move(*manifest), std::move(digest)};
}

Result<void> check_rollback(const std::optional<Known>& known, const manifest::Manifest& manifest,
                            std::string_view digest) {
    if (!known) return {};
    if (manifest::version_is_newer(known->version, manifest.version)) {
        return fail(Error::rollback(
            fmt::format("{} {} dopo la {}", manifest.product, manifest.version, known->version)));
    }
    if (manifest.version == known->version && digest != known->manifest_sha256) {
        return fail(Error::rollback(fmt::format("{} {}: manifest diverso da quello gia' visto",
                                                manifest.product, manifest.version)));
    }
    const auto floor_time = base::time::parse_rfc3339(known->created_at);
    const auto signed_at = base::time::parse_rfc3339(manifest.created_at);
    if (floor_time && signed_at && *signed_at < *floor_time) {
        return fail(Error::rollback(fmt::format("{} {}: firmato prima della {} ({} < {})",
                                                manifest.product, manifest.version, known->version,
                                                manifest.created_at, known->created_at)));
    }
    return {};
}

Known make_known(const manifest::Manifest& manifest, std::string_view digest) {
    return Known{manifest.version, manifest.created_at, std::string(digest)};
}

Known next_known(const std::optional<Known>& known, const manifest::Manifest& manifest,
                 std::string_view digest) {
    if (known && !manifest::version_is_newer(manifest.version, known->version)) return *known;
    return make_known(manifest, digest);
}

Result<ResolvedRelease> resolve_release(const ApiClient& api, const http::HttpClient& http,
                                        const LauncherConfig& config,
                                        std::optional<std::string_view> token,
                                        std::string_view product, const std::optional<Known>& known,
                                        const base::runtime::CancelToken& cancel) {
    if (auto slug = check_slug(product); !slug) return fail(std::move(slug.error()));
    std::optional<Error> api_refusal;
    if (token) {
        auto build = fetch_build(api, config, *token, product, known, cancel);
        if (build) {
            ResolvedRelease release{build->manifest, build->manifest_sha256, std::nullopt,
                                    DownloadSource::api};
            release.build = std::move(*build);
            return release;
        }
        Error& error = build.error();
        // 403 and 404 are the API's answer about the product itself, which the content
        // network cannot overrule; a cancelled call is not to be carried on elsewhere.
        if (error.is<errors::Forbidden>() || error.is<errors::NotFound>() ||
            error.is<errors::Cancelled>())
            return fail(std::move(error));
        const std::initializer_list<base::log::Field> fields = {{"slug", std::string(product)},
                                                                {"error", error_text(error)}};
        if (error.is<errors::Verification>() || error.is<errors::Rollback>()) {
            base::log::error(kLogTarget, "risposta dell'API rifiutata", fields);
            api_refusal = std::move(error);
        } else {
            base::log::info(kLogTarget, "API non disponibile: provo la CDN", fields);
        }
    }
    auto release = pointer_release(http, config, product, known, cancel);
    if (release) return release;
    if (api_refusal) return fail(std::move(*api_refusal));
    return release;
}

}  // namespace vestrilo::core
