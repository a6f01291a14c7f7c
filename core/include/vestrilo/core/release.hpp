// Which build of a product the launcher may install, and why it believes it: the API's current
// build (`fetch_build`), the signed release pointer on the content network when the API cannot
// give one (`resolve_release`), and the anti-rollback floor every accepted manifest must clear
// (`check_rollback`, moved forward by `next_known`). docs/releases.md walks through the outcomes.
//
// Nothing is accepted unless its manifest verifies under a trusted studio key whose scope
// covers the product that was asked for (trusted_keys.hpp), names that product and this
// launcher's platform, and is not older than the product's `Known`: a lower version, the same
// version with other content, or a signing time before the remembered one is a `Rollback`,
// whichever way the manifest arrived. The floor only ever rises: `next_known` returns its input
// unchanged unless the manifest's version is strictly newer.
//
// Resolution, first row that applies (the content network is asked only where it says so):
//   slug fails the slug rule         `Verification` "nome di prodotto non valido: {}", nothing
//                                    sent anywhere
//   no token                         the content network alone, nothing logged
//   API gives a verified build       that build, source "api"; the content network not asked
//   API answers 403 or 404           that error; the content network not asked
//   API build refused                ERROR "risposta dell'API rifiutata" {slug, error}; the
//     (`Verification`, `Rollback`)   content network's release when it holds, else this refusal
//   any other API failure            INFO "API non disponibile: provo la CDN" {slug, error};
//                                    the content network's release or its error
// Both log lines go to "vestrilo_launcher_core::install" and never carry the token.
//
// Bounded bodies. A build reply and a release pointer are small documents; each is read up to
// `kReleaseBodyLimit` and refused as soon as more arrives, the rest never read (dropping the
// reply closes its connection). An oversized build reply is the API's invalid-reply `Server`
// error; an oversized pointer is `Verification` "puntatore illeggibile: ...", like any other
// pointer that does not read: the content network answered, with something that is not a
// pointer, and the user is better told it was refused than that the network was away.
//
// Everything here blocks the calling worker thread while the network works and takes no lock;
// `check_rollback`, `make_known` and `next_known` are pure. A request can be cancelled through
// the CancelToken, which fails it with `Cancelled`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/manifest/model.hpp>

#include "vestrilo/core/api.hpp"
#include "vestrilo/core/config.hpp"
#include "vestrilo/core/error.hpp"
#include "vestrilo/core/http.hpp"
#include "vestrilo/core/jobs.hpp"
#include "vestrilo/core/state.hpp"

namespace vestrilo::core {

// The most a build reply or a release pointer may hold; a real one is a few KiB.
inline constexpr std::size_t kReleaseBodyLimit = std::size_t{4} << 20;

// The API's reply to the build request. `version` is what the API announces and must be the
// signed manifest's own; `total_size` is read and not used.
struct BuildInfo {
    std::string build_id;
    std::string version;
    std::uint64_t total_size = 0;
    manifest::SignedManifest signed_manifest;

    friend bool operator==(const BuildInfo&, const BuildInfo&) = default;
};

// GET "/v1/me/builds/{product}/{platform}" with the bearer token, one request, no retry; then,
// the first failure ending it:
//   the slug rule                      `Verification` "nome di prodotto non valido: {}" (sent
//                                      nowhere)
//   the request and its status         as `api_request` maps them
//   the body: over `kReleaseBodyLimit`, `Server` 200 "risposta non valida: {}"
//     unreadable, not a BuildInfo
//   verify_signed_manifest             its `Verification`
//   the announced version              `Verification` "versione dell'API diversa dal manifest"
//   check_rollback                     its `Rollback`
// Logs nothing.
[[nodiscard]] Result<VerifiedBuild> fetch_build(const ApiClient& api, const LauncherConfig& config,
                                                std::string_view token, std::string_view product,
                                                const std::optional<Known>& known,
                                                const base::runtime::CancelToken& cancel = {});

// No floor: accepted. Otherwise, the first rule that refuses, as `Rollback`:
//   the floor's version is newer          "{product} {version} dopo la {floor version}"
//   same version, another digest          "{product} {version}: manifest diverso da quello
//                                         gia' visto"
//   signed before the floor (both         "{product} {version}: firmato prima della {floor
//   created_at read as RFC 3339 and are   version} ({created_at} < {floor created_at})", the
//   compared as instants)                 times as written
// A created_at that does not read skips the last rule. Versions compare by the manifest
// library's order (build metadata the last tie-break); texts compare byte for byte.
[[nodiscard]] Result<void> check_rollback(const std::optional<Known>& known,
                                          const manifest::Manifest& manifest,
                                          std::string_view digest);

// The manifest's version and created_at, with the digest.
[[nodiscard]] Known make_known(const manifest::Manifest& manifest, std::string_view digest);

// The floor after accepting the manifest: `make_known` when there is no floor or the manifest's
// version is strictly newer, otherwise the floor unchanged (an equal version never replaces the
// remembered signing time or digest).
[[nodiscard]] Known next_known(const std::optional<Known>& known,
                               const manifest::Manifest& manifest, std::string_view digest);

// The latest genuine release of the product for this launcher's platform, by the table above.
// The pointer is "releases/{product}/{platform}/stable.json" resolved against the content
// network's root, fetched with no token and no header of its own, then, the first failure
// ending it:
//   the address does not resolve          `Config` with the parser's reason
//   the request, the status               `Offline` as the client says; `check_response`
//   the body: unreadable                  `Offline`
//     over `kReleaseBodyLimit`, not a     `Verification` "puntatore illeggibile: {}"
//     pointer (nine keys, each once)
//   product or platform not the ones      `Verification` "puntatore di un altro prodotto o
//     asked for                           piattaforma"
//   verify_release_pointer with the keys  `Verification` with the manifest error's text
//     for the product
//   check_rollback with its digest        its `Rollback`
// A release from the content network carries no `build`. Changes no shared state.
[[nodiscard]] Result<ResolvedRelease> resolve_release(
    const ApiClient& api, const http::HttpClient& http, const LauncherConfig& config,
    std::optional<std::string_view> token, std::string_view product,
    const std::optional<Known>& known, const base::runtime::CancelToken& cancel = {});

}  // namespace vestrilo::core

template <>
struct vestrilo::base::json::Record<vestrilo::core::BuildInfo> {
    using T = vestrilo::core::BuildInfo;
    static constexpr std::string_view name = "BuildInfo";
    static constexpr auto fields = std::make_tuple(
        json::required("build_id", &T::build_id), json::required("version", &T::version),
        json::required("total_size", &T::total_size),
        json::required("signed_manifest", &T::signed_manifest));
};
