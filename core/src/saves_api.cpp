/*
 * Turns the cloud save operations of one game into HTTP requests and their replies into typed
 * results. Paths come from saves_path, which checks the slug first, so a malformed slug fails
 * before a request is sent. A download goes through get_save_file under a size cap, then a digest
 * comparison, and then the restore on the blocking pool. Fetching and deleting treat a save the
 * server does not have as an ordinary outcome, not as an error.
 */
#include "vestrilo/core/saves_api.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>
#include <vector>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/runtime_blocking_pool.hpp>

#include "vestrilo/core/saves_restore.hpp"

namespace vestrilo::core {

namespace {

// Accepts 1 to 64 characters from a-z, 0-9 and '-'. None of these has a meaning in a URL, which
// lets saves_path insert the slug without escaping it.
bool is_save_slug(std::string_view slug) {
    if (slug.empty() || slug.size() > 64) return false;
    for (const char c : slug) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

Error cloud_save_too_big() {
    return Error::salvataggi("il salvataggio nel cloud e' troppo grande");
}

// The announced length, when the reply gives one that reads as a number.
std::optional<std::uint64_t> content_length(const http::Response& reply) {
    const auto header = reply.headers().get("Content-Length");
    if (!header || header->empty()) return std::nullopt;
    std::uint64_t length = 0;
    for (const char c : *header) {
        if (c < '0' || c > '9') return std::nullopt;
        // Saturates instead of wrapping. The bound is the largest value for which length * 10 + 9
        // still fits in 64 bits; a wrapped length could look small and pass the size check in
        // get_save_file.
        if (length > (UINT64_MAX - 9) / 10) return UINT64_MAX;
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return length;
}

}  // namespace

// The suffix is appended as given, so callers must pass it ready for a URL: "my-game" with
// "/file?slot=2" gives "/v1/me/saves/my-game/file?slot=2".
Result<std::string> saves_path(std::string_view slug, std::string_view suffix) {
    if (!is_save_slug(slug)) return fail(Error::not_found(std::string(slug)));
    return fmt::format("/v1/me/saves/{}{}", slug, suffix);
}

Result<std::optional<SaveMeta>> fetch_cloud_save(const ApiClient& api, std::string_view token,
                                                 std::string_view slug) {
    auto path = saves_path(slug);
    if (!path) return fail(std::move(path.error()));
    auto meta = api_get_json<SaveMeta>(api, http::Method::get, *path, token, std::nullopt);
    if (!meta) {
        // An empty optional means that the server has no save for this game. A malformed slug has
        // already returned above as an error, so the two cases stay apart.
        if (meta.error().is<errors::NotFound>()) return std::optional<SaveMeta>();
        return fail(std::move(meta.error()));
    }
    return std::optional<SaveMeta>(std::move(*meta));
}

Result<std::string> get_save_file(const ApiClient& api, std::string_view token,
                                  std::string_view slug, std::uint8_t slot) {
    auto path = saves_path(slug, fmt::format("/file?slot={}", slot));
    if (!path) return fail(std::move(path.error()));
    auto reply = api_request(api, http::Method::get, *path, token, std::nullopt);
    if (!reply) return fail(std::move(reply.error()));
    // Refuses on the announced length before reading the body. The header may be absent or not a
    // number, so the read below carries the same limit itself.
    if (const auto length = content_length(*reply); length && *length > kMaxCloudSaveBytes) {
        return fail(cloud_save_too_big());
    }
    auto body = reply->read_to_end(kMaxCloudSaveBytes);
    if (!body) return fail(std::move(body.error()));
    if (!*body) return fail(cloud_save_too_big());
    return std::move(**body);
}

Result<LocalSaves> download_save_slot(const SaveContext& context, std::string_view token,
                                      std::string_view expected_sha256, std::uint8_t slot) {
    auto archive = get_save_file(context.api, token, context.slug, slot);
    if (!archive) return fail(std::move(archive.error()));
    const auto digest = base::crypto::sha256(base::crypto::bytes_of(*archive));
    // The digest is compared before the archive is opened, so a damaged or different download
    // leaves the local saves as they are. The comparison is on text: expected_sha256 must be
    // spelled as digest_hex writes it.
    if (!digest || base::crypto::digest_hex(*digest) != expected_sha256) {
        return fail(Error::verification("il salvataggio scaricato non e' quello atteso"));
    }
    try {
        // The lambda borrows context and archive from this frame, so run has to finish the work
        // before it returns.
        return context.blocking.run([&context, &archive] {
            return restore_save_archive(context.location.dir, context.location.saves, *archive,
                                        context.location.backup);
        });
    } catch (const std::exception& failure) {
        return fail(Error::salvataggi(std::string("salvataggi: ") + failure.what()));
    }
}

Result<http::Response> put_save(const ApiClient& api, std::string_view token, std::string_view slug,
                                const SaveUpload& upload, std::string archive) {
    auto path = saves_path(slug);
    if (!path) return fail(std::move(path.error()));
    std::vector<std::pair<std::string, std::string>> query = {
        {"parent", upload.parent},
        {"platform", upload.platform},
        {"files", std::to_string(upload.files)},
    };
    if (upload.version) query.emplace_back("version", *upload.version);
    // The pairs are form-encoded because parent, platform and version are free text that could
    // hold '&' or '='. The version parameter is left out altogether when the upload has none.
    return api_send(api, http::Method::put, *path + "?" + base::encoding::form_encode_pairs(query),
                    token, http::Body::bytes("application/zip", std::move(archive)));
}

Result<void> delete_cloud_save(const ApiClient& api, std::string_view token,
                               std::string_view slug) {
    auto path = saves_path(slug);
    if (!path) return fail(std::move(path.error()));
    auto reply = api_request(api, http::Method::del, *path, token, std::nullopt);
    // Deleting a save that is already gone counts as success, so the call can be repeated.
    if (!reply && !reply.error().is<errors::NotFound>()) return fail(std::move(reply.error()));
    return {};
}

Result<SaveMeta> save_from_reply(std::uint16_t status, const base::json::Value& reply) {
    // When the reply is no object or has no "save" member, this default value goes through the
    // same conversion, and a failed conversion is reported as a server error with the given
    // status.
    base::json::Value save;
    if (reply.is_object()) {
        if (const auto found = reply.find("save"); found != reply.end()) save = *found;
    }
    auto meta = base::json::from_value<SaveMeta>(save);
    if (!meta) return fail(Error::server(status, "risposta non valida: " + meta.error().text()));
    return std::move(*meta);
}

}  // namespace vestrilo::core
