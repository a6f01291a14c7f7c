// The cloud side of a game's saves: the save record `SaveMeta` and the four save endpoints of
// the store API as the launcher uses them (part of the core module `salvataggi`, saves).
//
// For each account and product the cloud keeps one current archive (slot 0) and the archive it
// replaced (slot 1, the record's `previous`). A record is identified by `sha256`, the digest of
// its archive bytes: that is what the sync record keeps as `cloud`, what an upload names as its
// "parent", and what every download is checked against. Every request carries the account's
// bearer token and goes through the API client (api.hpp), so its paths, its origin check and
// its status mapping are the API's own:
//
//   GET    /v1/me/saves/{slug}               the current record; 404 or 410: no cloud save
//   GET    /v1/me/saves/{slug}/file?slot={}  the archive of slot 0 or 1, at most 5,242,880 bytes
//   PUT    /v1/me/saves/{slug}?parent=&platform=&files=[&version=]  a new archive
//                                            (application/zip); the reply is read by the upload
//   DELETE /v1/me/saves/{slug}               both slots; 404 or 410 counts as done
//
// A slug that could leave the path (anything but 1 to 64 bytes of a-z, 0-9 and "-") is the
// `NotFound` error with the slug, before anything is sent.
//
// A downloaded archive is bounded in the transfer itself: an announced Content-Length over the
// bound is refused before the body is read, and a body without one is read only until it
// passes the bound (http::Response::read_to_end with a limit), so a server that sends without
// end costs at most the bound and the client's buffer, never the whole body. Either is
// `Salvataggi` "il salvataggio nel cloud e' troppo grande". The bytes must then hash to the
// `sha256` the caller expects (no case folding: an upper-case digest never matches), else
// `Verification` "il salvataggio scaricato non e' quello atteso" and nothing on disk changes.
// Only then does the restore of saves_restore.hpp run, on the blocking pool, with its backup of
// the current files.
//
// Nothing here retries, logs or takes a lock; every failure is a core `Error` as the functions
// below say.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/shared_value.hpp>

#include "vestrilo/core/api.hpp"
#include "vestrilo/core/error.hpp"
#include "vestrilo/core/http.hpp"
#include "vestrilo/core/saves_location.hpp"
#include "vestrilo/core/saves_scan.hpp"

namespace vestrilo::base::runtime {
class BlockingPool;
}  // namespace vestrilo::base::runtime

namespace vestrilo::core {

inline constexpr std::size_t kMaxCloudSaveBytes = 5 * 1024 * 1024;

// One cloud save archive, as the API describes it; the key order is the JSON order.
struct SaveMeta {
    std::string sha256;                  // the archive's digest, 64 lower-case hex digits
    std::uint64_t size = 0;              // archive bytes; shown, never compared
    std::uint32_t files = 0;             // save files in the archive
    std::string platform;                // the uploader's platform ("linux-x64")
    std::optional<std::string> version;  // the game version the uploader knew, if any
    std::int64_t saved_at = 0;           // upload time, Unix seconds
    base::Shared<SaveMeta> previous;     // the save this one replaced (slot 1), nesting on

    friend bool operator==(const SaveMeta&, const SaveMeta&) = default;
};

// What the download and the upload of one game's saves work on, borrowed from the caller.
struct SaveContext {
    const ApiClient& api;
    std::string_view slug;
    const SaveLocation& location;
    std::string_view platform;              // LauncherConfig's platform, for the upload
    base::runtime::BlockingPool& blocking;  // scans, packing and restores run here
};

// "/v1/me/saves/{slug}{suffix}", or `NotFound` with the slug when it is not 1 to 64 bytes of
// a-z, 0-9 and "-".
[[nodiscard]] Result<std::string> saves_path(std::string_view slug, std::string_view suffix = {});

// The current record; none when the API answers 404 or 410. A body that cannot be read or is
// no record is `Server` {200, "risposta non valida: {}"}; other failures as api_request.
[[nodiscard]] Result<std::optional<SaveMeta>> fetch_cloud_save(const ApiClient& api,
                                                               std::string_view token,
                                                               std::string_view slug);

// The archive bytes of `slot`: api_request's errors (a missing slot is `NotFound`), the size
// error above, `Offline` when the body cannot be read.
[[nodiscard]] Result<std::string> get_save_file(const ApiClient& api, std::string_view token,
                                                std::string_view slug, std::uint8_t slot);

// The slot downloaded, checked against `expected_sha256` and restored into the context's save
// folder; the folder's saves afterwards, or the error of any of these steps.
[[nodiscard]] Result<LocalSaves> download_save_slot(const SaveContext& context,
                                                    std::string_view token,
                                                    std::string_view expected_sha256,
                                                    std::uint8_t slot);

// What an upload sends besides the archive.
struct SaveUpload {
    std::string parent;  // the cloud save the files descend from, "" for none
    std::string platform;
    std::uint32_t files = 0;
    std::optional<std::string> version;
};

// The PUT of a new archive; the reply whatever its status, its body unread. `NotFound` for a
// bad slug, `Config` when the address does not resolve, `Offline` when it cannot be sent.
[[nodiscard]] Result<http::Response> put_save(const ApiClient& api, std::string_view token,
                                              std::string_view slug, const SaveUpload& upload,
                                              std::string archive);

// The DELETE of both slots; success also when there was nothing (404, 410).
[[nodiscard]] Result<void> delete_cloud_save(const ApiClient& api, std::string_view token,
                                             std::string_view slug);

// The record in the "save" member of an upload reply (null when the reply is no object or has
// none); `Server` {status, "risposta non valida: {}"} when it does not decode.
[[nodiscard]] Result<SaveMeta> save_from_reply(std::uint16_t status,
                                               const base::json::Value& reply);

}  // namespace vestrilo::core

// Read from an object (unknown keys skipped, a repeated key refused) or from the array of its
// seven values; `version` and `previous` may be absent or null in the object form.
template <>
struct vestrilo::base::json::Record<vestrilo::core::SaveMeta> {
    using T = vestrilo::core::SaveMeta;
    static constexpr std::string_view name = "SaveMeta";
    static constexpr auto fields = std::make_tuple(
        json::required("sha256", &T::sha256), json::required("size", &T::size),
        json::required("files", &T::files), json::required("platform", &T::platform),
        json::optional("version", &T::version), json::required("saved_at", &T::saved_at),
        json::Field<T, vestrilo::base::Shared<T>>{"previous", &T::previous, false, true});
};
