// The signed game manifest: the records and their JSON forms.
//
// A build is described by its `Manifest`, published only inside a
// `SignedManifest` envelope that carries the manifest's JSON text exactly as
// the studio signed it. The payload text is kept and passed on byte for byte,
// never re-serialised: the signature and the manifest digest cover its bytes,
// so the same envelope written to ".staging.json", "ready.json" and
// "manifest.json" still verifies when read back.
//
// Reading checks the JSON form only, under the record codec's rules
// (base/json.hpp). The rules on the values live in rules.hpp; signatures in
// signature.hpp. Everything here is a pure function of its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include <vestrilo/base/json.hpp>

namespace vestrilo::manifest {

// The kind of base folder of a game's saves.
enum class SaveRoot : std::uint8_t { appdata, localappdata, data, config, home, documents };

// The variant name as texts show it: "Appdata", "Data", ...
std::string_view save_root_name(SaveRoot root);

struct FileEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    bool executable = false;

    bool operator==(const FileEntry&) const = default;
};

struct Launch {
    std::string exe;
    std::vector<std::string> args;

    bool operator==(const Launch&) const = default;
};

struct Saves {
    SaveRoot root = SaveRoot::home;
    std::string path;
    std::vector<std::string> include;
    std::vector<std::string> exclude;

    bool operator==(const Saves&) const = default;
};

struct Manifest {
    std::uint32_t schema = 0;
    std::string product;
    std::string version;
    std::string platform;
    std::string created_at;
    Launch launch;
    std::vector<FileEntry> files;
    std::optional<Saves> saves;

    bool operator==(const Manifest&) const = default;
};

struct SignedManifest {
    std::string payload;
    std::string key_id;
    std::string signature;

    bool operator==(const SignedManifest&) const = default;
};

// The one error type of the manifest library.
namespace manifest_errors {
struct Invalid {
    std::string text;
};
struct BadSignature {};
struct UnknownKey {
    std::string key_id;
};
struct BadKey {
    std::string text;
};
struct Json {
    base::json::Error error;
};
}  // namespace manifest_errors

struct ManifestError {
    std::variant<manifest_errors::Invalid, manifest_errors::BadSignature,
                 manifest_errors::UnknownKey, manifest_errors::BadKey, manifest_errors::Json>
        value;

    static ManifestError invalid(std::string text) {
        return {manifest_errors::Invalid{std::move(text)}};
    }
    static ManifestError bad_signature() { return {manifest_errors::BadSignature{}}; }
    static ManifestError unknown_key(std::string key_id) {
        return {manifest_errors::UnknownKey{std::move(key_id)}};
    }
    static ManifestError bad_key(std::string text) {
        return {manifest_errors::BadKey{std::move(text)}};
    }
    static ManifestError json(base::json::Error error) {
        return {manifest_errors::Json{std::move(error)}};
    }

    template <class Alternative>
    const Alternative* get_if() const {
        return std::get_if<Alternative>(&value);
    }
};

// "manifest non valido: {}", "firma non valida", "chiave di firma sconosciuta: {}",
// "chiave non valida: {}", "JSON non valido: {}" (the reader's message with its position).
std::string manifest_error_text(const ManifestError& error);

template <class T>
using ManifestResult = tl::expected<T, ManifestError>;

// A whole JSON document holding an envelope.
base::json::Result<SignedManifest> read_signed_manifest(std::string_view document);
// A payload text, as a whole JSON document; no rule is checked.
base::json::Result<Manifest> read_manifest(std::string_view payload);
// The envelope as compact bytes: payload, key_id, signature, in that order, no white space.
std::string write_signed_manifest(const SignedManifest& envelope);

}  // namespace vestrilo::manifest

// The JSON forms, so that other records (build replies, release pointers)
// can hold these as members.
template <>
struct vestrilo::base::json::Enum<vestrilo::manifest::SaveRoot> {
    static constexpr std::string_view name = "SaveRoot";
    static constexpr std::array variants{
        json::variant(vestrilo::manifest::SaveRoot::appdata, "appdata"),
        json::variant(vestrilo::manifest::SaveRoot::localappdata, "localappdata"),
        json::variant(vestrilo::manifest::SaveRoot::data, "data"),
        json::variant(vestrilo::manifest::SaveRoot::config, "config"),
        json::variant(vestrilo::manifest::SaveRoot::home, "home"),
        json::variant(vestrilo::manifest::SaveRoot::documents, "documents"),
    };
};

template <>
struct vestrilo::base::json::Record<vestrilo::manifest::FileEntry> {
    using T = vestrilo::manifest::FileEntry;
    static constexpr std::string_view name = "FileEntry";
    static constexpr auto fields = std::make_tuple(
        json::required("path", &T::path), json::required("size", &T::size),
        json::required("sha256", &T::sha256), json::field("executable", &T::executable));
};

template <>
struct vestrilo::base::json::Record<vestrilo::manifest::Launch> {
    using T = vestrilo::manifest::Launch;
    static constexpr std::string_view name = "Launch";
    static constexpr auto fields =
        std::make_tuple(json::required("exe", &T::exe), json::field("args", &T::args));
};

template <>
struct vestrilo::base::json::Record<vestrilo::manifest::Saves> {
    using T = vestrilo::manifest::Saves;
    static constexpr std::string_view name = "Saves";
    static constexpr auto fields =
        std::make_tuple(json::required("root", &T::root), json::required("path", &T::path),
                        json::field("include", &T::include), json::field("exclude", &T::exclude));
};

template <>
struct vestrilo::base::json::Record<vestrilo::manifest::Manifest> {
    using T = vestrilo::manifest::Manifest;
    static constexpr std::string_view name = "Manifest";
    static constexpr auto fields = std::make_tuple(
        json::required("schema", &T::schema), json::required("product", &T::product),
        json::required("version", &T::version), json::required("platform", &T::platform),
        json::required("created_at", &T::created_at), json::required("launch", &T::launch),
        json::required("files", &T::files), json::field("saves", &T::saves));
};

template <>
struct vestrilo::base::json::Record<vestrilo::manifest::SignedManifest> {
    using T = vestrilo::manifest::SignedManifest;
    static constexpr std::string_view name = "SignedManifest";
    static constexpr auto fields = std::make_tuple(json::required("payload", &T::payload),
                                                   json::required("key_id", &T::key_id),
                                                   json::required("signature", &T::signature));
};
