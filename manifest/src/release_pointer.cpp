#include <fmt/format.h>

#include <utility>

#include <vestrilo/manifest/release_pointer.hpp>

namespace vestrilo::manifest {

base::json::Result<ReleasePointer> read_release_pointer(std::string_view document) {
    return base::json::read<ReleasePointer>(document);
}

ManifestResult<Manifest> verify_release_pointer(const ReleasePointer& pointer,
                                                std::span<const PublicKey> keys) {
    if (pointer.schema != 1) {
        return tl::unexpected(ManifestError::invalid(
            fmt::format("puntatore con schema {} non supportato", pointer.schema)));
    }
    auto manifest = open_signed_manifest(pointer.signed_manifest, keys);
    if (!manifest) return manifest;
    // An empty digest means the hash backend failed; it must not match an empty field.
    const std::string digest = signed_manifest_sha256(pointer.signed_manifest);
    if (pointer.product != manifest->product || pointer.platform != manifest->platform ||
        pointer.version != manifest->version || digest.empty() ||
        pointer.manifest_sha256 != digest) {
        return tl::unexpected(
            ManifestError::invalid("il puntatore non corrisponde al manifest firmato"));
    }
    return manifest;
}

}  // namespace vestrilo::manifest
