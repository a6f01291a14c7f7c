// The release pointer: a small JSON file on the content network, one per product, platform
// and channel, that names the current release and carries its signed manifest.
//
// The pointer itself is not signed, and need not be: everything it says that the launcher
// acts on is bound to the signed manifest it carries. verify_release_pointer accepts a pointer
// only when the manifest verifies under a key trusted for the product and the pointer's
// product, platform and version are the manifest's own, byte for byte, and its
// manifest_sha256 is the digest of that manifest's payload. A network that rewrites the
// pointer can therefore make it name an older signed release (anti-rollback, elsewhere, deals
// with that), or break it, but never make it describe a build the studio did not sign. The
// digest is compared as the exact lowercase text, so a pointer writer that upper-cases it is
// caught here rather than recorded.
//
// The schema is checked before anything else, signature included: a pointer of a format this
// launcher does not know is refused for what it is, and no work is spent on it. channel,
// total_size and released_at are read (a pointer missing one is unreadable) but decide
// nothing here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <vestrilo/base/json.hpp>
#include <vestrilo/manifest/model.hpp>
#include <vestrilo/manifest/signature.hpp>

namespace vestrilo::manifest {

struct ReleasePointer {
    std::uint32_t schema = 0;
    std::string product;
    std::string platform;
    std::string channel;
    std::string version;
    std::string manifest_sha256;
    std::uint64_t total_size = 0;
    std::string released_at;
    SignedManifest signed_manifest;

    bool operator==(const ReleasePointer&) const = default;
};

// A whole JSON document holding a pointer, under the record codec's rules (base/json.hpp);
// all nine keys are required.
[[nodiscard]] base::json::Result<ReleasePointer> read_release_pointer(std::string_view document);

// The verified manifest the pointer names, or, the first failure ending it:
//   `Invalid` "puntatore con schema {} non supportato"  schema is not 1;
//   open_signed_manifest's error, unchanged;
//   `Invalid` "il puntatore non corrisponde al manifest firmato"  product, platform, version
//   or manifest_sha256 differ from the signed manifest's.
// The caller has already refused a pointer for another product or platform than it asked for,
// and passes the keys trusted for the product it asked for.
[[nodiscard]] ManifestResult<Manifest> verify_release_pointer(const ReleasePointer& pointer,
                                                              std::span<const PublicKey> keys);

}  // namespace vestrilo::manifest

template <>
struct vestrilo::base::json::Record<vestrilo::manifest::ReleasePointer> {
    using T = vestrilo::manifest::ReleasePointer;
    static constexpr std::string_view name = "ReleasePointer";
    static constexpr auto fields = std::make_tuple(
        json::required("schema", &T::schema), json::required("product", &T::product),
        json::required("platform", &T::platform), json::required("channel", &T::channel),
        json::required("version", &T::version),
        json::required("manifest_sha256", &T::manifest_sha256),
        json::required("total_size", &T::total_size),
        json::required("released_at", &T::released_at),
        json::required("signed_manifest", &T::signed_manifest));
};
