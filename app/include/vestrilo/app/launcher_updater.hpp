// The updater facility: finds a newer launcher on the update feed, downloads its package,
// verifies it against the update key and installs it over the running AppImage. The launcher's
// own update logic (aggiornamento.hpp) decides when to use it and what to show; the restart
// into the new file is the shell's (Desktop::restart_into).
//
// Set-up takes the facility's settings (app_context.hpp `UpdaterSettings`: the feed addresses,
// the Base64 of the minisign public-key file, whether a signature must name its version), the
// HTTP client to use, the file to replace (the `APPIMAGE` path) and the running version.
//
// The check reads each feed address in turn until one answers: the feed's `version` (a leading
// "v" allowed), `notes`, `pub_date`, and the package's `url` and `signature`, taken from the
// platform entry "linux-x86_64" under `platforms` when there is one, else from the top level.
// A feed whose version is not higher (Semantic Versioning order) than the running one is no
// update.
//
// Download and install, and what a caller may rely on after each failure:
// - The package is downloaded whole through the given client, its progress logged at INFO
//   "launcher: scaricamento" {scaricati, totale} at every tenth (totale 0 when the server gave
//   no length). A failed download writes nothing.
// - It is verified before anything is written: the minisign signature of the record against
//   the configured key (the prehashed form or the legacy one), and, when the settings require
//   it, the signed version (core::check_signed_version). A package that fails writes nothing.
// - It replaces the target as base::files::replace_file does, with the target's permission
//   bits: a temporary sibling "{name}.tmp" made exclusively, flushed, renamed over the target,
//   the folder flushed. A kill at any moment leaves the old file or the new one, whole; a
//   failed write removes its temporary file.
// Log target `vestrilo_launcher_lib::aggiornamento`. Any thread; one install at a time is the
// caller's rule (aggiornamento.hpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include <vestrilo/base/minisign.hpp>
#include <vestrilo/core/http.hpp>

#include "vestrilo/app/app_context.hpp"

namespace vestrilo::app {

// One update the feed offers.
struct UpdateRecord {
    std::string version;  // without a leading "v"
    std::string url;
    std::string signature;  // the Base64 of the minisign signature file
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;

    friend bool operator==(const UpdateRecord&, const UpdateRecord&) = default;
};

class UpdaterFacility {
  public:
    // Fails with "chiave di aggiornamento non valida" when the key is not the Base64 of a
    // minisign public-key file, "nessun indirizzo di aggiornamento" without a feed address.
    [[nodiscard]] static tl::expected<UpdaterFacility, std::string> set_up(
        const UpdaterSettings& settings, core::http::HttpClient http, std::filesystem::path target,
        std::string current_version);

    // No update, an update, or the failure of the last feed address tried: the client's text,
    // "{file}: {status} {reason}" for a status outside 200 to 299 ({file} the address's last
    // segment), or "{file}: feed non valido" for a body that is not a feed with a version, an
    // address and a signature.
    [[nodiscard]] tl::expected<std::optional<UpdateRecord>, std::string> check() const;

    // Downloads, verifies and installs `record` over the target (see the top of this header).
    // Failures: the client's text or "download: {status} {reason}"; "firma del pacchetto non
    // valida: {why}"; the signed-version refusal; "installazione: {step}: {error}".
    [[nodiscard]] tl::expected<void, std::string> download_and_install(
        const UpdateRecord& record) const;

    [[nodiscard]] const std::filesystem::path& target() const noexcept { return target_; }
    // The configured update key.
    [[nodiscard]] const base::minisign::PublicKey& key() const noexcept { return key_; }

  private:
    UpdaterFacility(UpdaterSettings settings, base::minisign::PublicKey key,
                    core::http::HttpClient http, std::filesystem::path target,
                    std::string current_version);

    UpdaterSettings settings_;
    base::minisign::PublicKey key_;
    core::http::HttpClient http_;
    std::filesystem::path target_;
    std::string current_version_;
};

// The body of the feed at `url` (at most 1 MiB), without authentication. Failures: the client's
// text, "{file}: {status} {reason}" for a status outside 200 to 299 ({file} the address's last
// segment, "<unknown status code>" for a status without a phrase), "{file}: feed non valido"
// for a body larger than a feed.
[[nodiscard]] tl::expected<std::string, std::string> fetch_feed(const core::http::HttpClient& http,
                                                                const std::string& url);

// The package bytes replace `target` whole, with its permission bits (the steps above).
[[nodiscard]] tl::expected<void, std::string> install_over(const std::filesystem::path& target,
                                                           std::string_view package);

}  // namespace vestrilo::app
