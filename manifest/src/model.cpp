#include "vestrilo/manifest/model.hpp"

#include <fmt/format.h>

#include <vestrilo/base/overloaded.hpp>

namespace vestrilo::manifest {

std::string_view save_root_name(SaveRoot root) {
    switch (root) {
        case SaveRoot::appdata:
            return "Appdata";
        case SaveRoot::localappdata:
            return "Localappdata";
        case SaveRoot::data:
            return "Data";
        case SaveRoot::config:
            return "Config";
        case SaveRoot::home:
            return "Home";
        case SaveRoot::documents:
            return "Documents";
    }
    return "Home";
}

std::string manifest_error_text(const ManifestError& error) {
    return std::visit(
        base::Overloaded{
            [](const manifest_errors::Invalid& e) {
                return fmt::format("manifest non valido: {}", e.text);
            },
            [](const manifest_errors::BadSignature&) { return std::string("firma non valida"); },
            [](const manifest_errors::UnknownKey& e) {
                return fmt::format("chiave di firma sconosciuta: {}", e.key_id);
            },
            [](const manifest_errors::BadKey& e) {
                return fmt::format("chiave non valida: {}", e.text);
            },
            [](const manifest_errors::Json& e) {
                return fmt::format("JSON non valido: {}", e.error.text());
            },
        },
        error.value);
}

base::json::Result<SignedManifest> read_signed_manifest(std::string_view document) {
    return base::json::read<SignedManifest>(document);
}

base::json::Result<Manifest> read_manifest(std::string_view payload) {
    return base::json::read<Manifest>(payload);
}

std::string write_signed_manifest(const SignedManifest& envelope) {
    // Built by hand rather than through the record writer so that the byte
    // layout is visible here: the files in the game folder depend on it.
    std::string out;
    out.reserve(envelope.payload.size() + envelope.key_id.size() + envelope.signature.size() + 48);
    out += "{\"payload\":";
    base::json::write_string(out, envelope.payload);
    out += ",\"key_id\":";
    base::json::write_string(out, envelope.key_id);
    out += ",\"signature\":";
    base::json::write_string(out, envelope.signature);
    out += '}';
    return out;
}

}  // namespace vestrilo::manifest
