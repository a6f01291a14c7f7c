// A store for the tests of build resolution and of the library sync: one loopback server
// playing the API, another playing the content network, and two studio keys made for the test.
//
// What a test may rely on:
//  * `config` has the API server's "/" as its API root, the content server's "/" as its
//    content-network root, the platform "linux-x64", and two trusted keys: `studio`, trusted
//    for every product, then `other_studio`, trusted for `kOtherStudioProduct` alone. A release
//    signed by `other_studio` for any other product is therefore signed by a key the launcher
//    knows but does not trust for that product.
//  * `api` is a real HTTP client (the launcher's time-outs) on the API server; `cdn_http` is
//    the same client, the one shared handle that content-network requests go through.
//  * `signed_release` signs `manifest_payload(fields)` (support/signing.hpp) as a studio does;
//    `build_reply` and `pointer_of` write the documents an API and a content network serve
//    for it, the pointer bound to the envelope by its digest (computed by libsodium, not by the
//    launcher). Tests change a `ReleasePointer`'s fields before writing it to serve a broken
//    one.
//  * `serve_build` and `serve_pointer` route the product's build and pointer paths; routing a
//    path again replaces its answer. Nothing is routed until a test asks, so an unrouted path
//    answers 404.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <vestrilo/base/json.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/http.hpp>
#include <vestrilo/core/release.hpp>
#include <vestrilo/core/trusted_keys.hpp>
#include <vestrilo/manifest/model.hpp>
#include <vestrilo/manifest/release_pointer.hpp>

#include "core/core_fixture.hpp"
#include "support/http_server.hpp"
#include "support/signing.hpp"

namespace vestrilo::test {

// The product of manifest_payload() unless a test names another.
inline constexpr std::string_view kProduct = "gioco-uno";
inline constexpr std::string_view kOtherStudioProduct = "altro-gioco";

// The API's path of a product's build for this launcher.
inline std::string build_path(std::string_view product = kProduct) {
    return "/v1/me/builds/" + std::string(product) + "/linux-x64";
}

// The content network's path of a product's release pointer.
inline std::string pointer_path(std::string_view product = kProduct,
                                std::string_view platform = "linux-x64") {
    return "/releases/" + std::string(product) + "/" + std::string(platform) + "/stable.json";
}

struct ReleaseStore {
    ReleaseStore()
        : config{url(api.server.url("/")),
                 url(cdn.url("/")),
                 url("https://id.vestrilo.invalid"),
                 std::string(kClientId),
                 "linux-x64",
                 {core::TrustedKey{core::KeyScope{core::key_scopes::All{}}, studio.public_key()},
                  core::TrustedKey{
                      core::KeyScope{core::key_scopes::List{{std::string(kOtherStudioProduct)}}},
                      other_studio.public_key()}}} {}

    [[nodiscard]] const core::http::HttpClient& cdn_http() const { return api.api.http(); }

    [[nodiscard]] manifest::SignedManifest signed_release(const PayloadFields& fields = {}) const {
        return studio.sign(manifest_payload(fields));
    }

    // The API's reply for an envelope; `version` is what the API announces.
    [[nodiscard]] static std::string build_reply(const manifest::SignedManifest& envelope,
                                                 std::string_view version,
                                                 std::string_view build_id = "build-1") {
        return base::json::write_compact(
            core::BuildInfo{std::string(build_id), std::string(version), 4096, envelope});
    }

    // A pointer that verifies: its product, platform and version read from `fields`, its
    // digest the payload's.
    [[nodiscard]] static manifest::ReleasePointer pointer_of(
        const manifest::SignedManifest& envelope, const PayloadFields& fields = {}) {
        return manifest::ReleasePointer{
            1,        fields.product,         fields.platform,
            "stable", fields.version,         sha256_hex_of(envelope.payload),
            4096,     "2026-01-15T12:00:00Z", envelope};
    }

    [[nodiscard]] static std::string pointer_text(const manifest::ReleasePointer& pointer) {
        return base::json::write_compact(pointer);
    }

    void serve_build(HttpResponse reply, std::string_view product = kProduct) {
        api.server.route("GET", build_path(product), std::move(reply));
    }
    void serve_build(const PayloadFields& fields = {}) {
        serve_build(HttpResponse::json(build_reply(signed_release(fields), fields.version)),
                    fields.product);
    }

    void serve_pointer(HttpResponse reply, std::string_view product = kProduct) {
        cdn.route("GET", pointer_path(product), std::move(reply));
    }
    void serve_pointer(const PayloadFields& fields = {}) {
        serve_pointer(HttpResponse::json(pointer_text(pointer_of(signed_release(fields), fields))),
                      fields.product);
    }

    TestKey studio;
    TestKey other_studio;
    LoopbackApi api;
    HttpServer cdn;
    core::LauncherConfig config;
};

}  // namespace vestrilo::test
