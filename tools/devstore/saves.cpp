/*
 * Keeps a small cloud of zip archives for each account and product over HTTP. mount registers the
 * routes, and a shared check settles account, product and ownership before a request reaches file,
 * upload or erase. Those work on saves_, the metadata in memory, which is written back whole after
 * a change, while the archives lie beside it on disk, named by their hash. Whoever calls a method
 * ending in _locked must already hold mutex_, which also covers the disk work of a request.
 */
#include "saves.hpp"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <utility>

#include <vestrilo/base/crypto.hpp>

#include "api_reply.hpp"

namespace vestrilo::devstore {

namespace {

constexpr std::string_view kSavesFile = "saves.json";

// The name comes from the content, so the same bytes sent again by one account land on the same
// path. upload has to allow for this when an archive returns from slot 1: the path it has just
// written must not be removed.
std::filesystem::path archive_path(const Account& account, const std::string& sha256) {
    return std::filesystem::path("saves") / account.sub / (sha256 + ".zip");
}

// A zip archive begins with a local file header, or, when it holds no file, with the end of
// its central directory.
bool looks_like_zip(std::string_view bytes) {
    return bytes.starts_with(std::string_view("PK\x03\x04", 4)) ||
           bytes.starts_with(std::string_view("PK\x05\x06", 4));
}

// Strict parsing: from_chars takes no sign and no leading space, and end must reach the last
// character. "12" gives 12, while "12x", "-1" and "4294967296", one past the range of 32 bits,
// give nullopt.
std::optional<std::uint32_t> decimal(const std::string& text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

SavesApi::SavesApi(const DataFolder& folder, const Catalogue& catalogue, const StoreApi& library,
                   const OpenIdProvider& provider, std::uint64_t quota,
                   std::shared_ptr<const base::time::Clock> clock)
    : folder_(folder),
      catalogue_(catalogue),
      library_(library),
      provider_(provider),
      quota_(quota),
      clock_(std::move(clock)) {
    saves_ = folder_.load_or(kSavesFile, nlohmann::json::object());
}

void SavesApi::mount(httplib::Server& server) {
    // The product check every save route shares; false after answering.
    const auto checked =
        [this](const httplib::Request& request,
               httplib::Response& response) -> std::optional<std::pair<Account, std::string>> {
        // Each failing step has already answered, so a caller that gets nullopt must return and
        // leave the response alone. Ownership can only be asked for once the account is known,
        // hence 401, then 404, then 403.
        auto account = account_or_401(provider_, request, response);
        if (!account) return std::nullopt;
        std::string slug = request.matches[1].str();
        if (catalogue_.find(slug) == nullptr) {
            api_error(response, 404, "no such product");
            return std::nullopt;
        }
        if (!library_.owns(*account, slug)) {
            api_error(response, 403, "not in your library");
            return std::nullopt;
        }
        return std::pair{std::move(*account), std::move(slug)};
    };
    // Group 1 is the slug that checked reads from matches[1]. A slug cannot hold a slash and the
    // whole path must match, so the plain route does not also catch the one ending in /file.
    const std::string route = R"(/v1/me/saves/([a-z0-9-]{1,64}))";
    server.Get(route,
               [this, checked](const httplib::Request& request, httplib::Response& response) {
                   const auto who = checked(request, response);
                   if (!who) return;
                   // This handler reads saves_ itself and so takes the lock. file, upload and
                   // erase lock on their own, and mutex_ is not recursive, so the routes below
                   // must not hold it when they call them.
                   const std::lock_guard lock(mutex_);
                   auto current = current_locked(who->first, who->second);
                   if (current.is_null()) return api_error(response, 404, "no cloud save");
                   json_reply(response, current);
               });
    server.Get(route + "/file",
               [this, checked](const httplib::Request& request, httplib::Response& response) {
                   if (const auto who = checked(request, response))
                       file(who->first, who->second, request, response);
               });
    server.Put(route,
               [this, checked](const httplib::Request& request, httplib::Response& response) {
                   if (const auto who = checked(request, response))
                       upload(who->first, who->second, request, response);
               });
    server.Delete(route,
                  [this, checked](const httplib::Request& request, httplib::Response& response) {
                      if (const auto who = checked(request, response))
                          erase(who->first, who->second, response);
                  });
}

// Returns a copy, which callers may go on using after saves_ has changed; erase needs that to find
// the archives of a record it has already dropped.
nlohmann::json SavesApi::current_locked(const Account& account, const std::string& slug) const {
    const auto by_account = saves_.find(account.sub);
    if (by_account == saves_.end() || !by_account->contains(slug)) return nullptr;
    return (*by_account)[slug];
}

std::uint64_t SavesApi::used_locked(const Account& account) const {
    std::uint64_t used = 0;
    const auto by_account = saves_.find(account.sub);
    if (by_account == saves_.end()) return 0;
    for (const auto& [slug, meta] : by_account->items()) {
        used += meta.value("size", std::uint64_t{0});
        // The lookup is on a const object, where a missing key is not allowed, so every stored
        // record must carry "previous", as null when slot 1 is empty.
        if (meta["previous"].is_object()) used += meta["previous"].value("size", std::uint64_t{0});
    }
    return used;
}

void SavesApi::file(const Account& account, const std::string& slug,
                    const httplib::Request& request, httplib::Response& response) const {
    const auto slot = decimal(request.get_param_value("slot"));
    if (!slot || *slot > 1) return api_error(response, 400, "slot is 0 or 1");
    std::string sha256;
    {
        // The lock stays held while the bytes are read; otherwise an upload or erase could remove
        // the archive between the lookup of its hash and the read.
        const std::lock_guard lock(mutex_);
        const auto current = current_locked(account, slug);
        const auto& meta = current.is_null() || *slot == 0 ? current : current["previous"];
        if (meta.is_null()) return api_error(response, 404, "no save in this slot");
        sha256 = meta.at("sha256");
        auto bytes = folder_.read_bytes(archive_path(account, sha256), kMaxSaveArchive);
        if (!bytes) return api_error(response, 404, "the archive is gone");
        response.set_content(std::move(*bytes), "application/zip");
    }
}

void SavesApi::upload(const Account& account, const std::string& slug,
                      const httplib::Request& request, httplib::Response& response) {
    const std::string type = request.get_header_value("Content-Type");
    // Parameters after a semicolon are cut off before comparing. Without a semicolon find gives
    // npos and substr keeps the whole value.
    if (type.substr(0, type.find(';')) != "application/zip")
        return api_error(response, 415, "a save is sent as application/zip");
    const auto files = decimal(request.get_param_value("files"));
    const std::string platform = request.get_param_value("platform");
    if (!request.has_param("parent") || platform.empty() || !files)
        return api_error(response, 400, "parent, platform and files are required");
    if (request.body.size() > kMaxSaveArchive)
        return api_error(response, 413, "a save archive is at most 5 MiB");
    if (!looks_like_zip(request.body)) return api_error(response, 400, "not a zip archive");

    namespace crypto = base::crypto;
    const std::string sha256 =
        crypto::digest_hex(crypto::sha256(crypto::bytes_of(request.body)).value());
    const std::lock_guard lock(mutex_);
    auto current = current_locked(account, slug);
    if (!current.is_null()) {
        // Tested before the parent: a client that repeats an upload whose answer was lost still
        // names the old parent and would otherwise get 409 for its own save.
        if (current["sha256"] == sha256) return json_reply(response, {{"save", current}});
        if (current["sha256"] != request.get_param_value("parent")) {
            return json_reply(response,
                              {{"save", current},
                               {"message", "the cloud holds a newer save from another machine"}},
                              409);
        }
    }
    // Counts what will be stored afterwards: the current archive moves to slot 1 and still counts,
    // while the old slot 1 goes. With 5 MiB current, 4 MiB previous and 5 MiB sent, that is 9 + 5
    // - 4 = 10 MiB, and a quota of exactly 10 MiB still passes.
    std::uint64_t after = used_locked(account) + request.body.size();
    if (!current.is_null() && current["previous"].is_object())
        after -= current["previous"].value("size", std::uint64_t{0});
    if (after > quota_) return api_error(response, 507, "your cloud storage is full");

    folder_.save_bytes(archive_path(account, sha256), request.body);
    nlohmann::json previous = nullptr;
    if (!current.is_null()) {
        // The archive that leaves slot 1, unless it comes back as the new current one.
        if (current["previous"].is_object() && current["previous"]["sha256"] != sha256)
            folder_.remove(archive_path(account, current["previous"]["sha256"]));
        // The old record moves back one place and loses its own previous, so records nest one
        // level deep however many uploads follow. With A current and B behind it, sending C leaves
        // C and A; sending B leaves B and A, and B's file stays.
        previous = current;
        previous["previous"] = nullptr;
    }
    const auto now = std::chrono::floor<std::chrono::seconds>(clock_->wall_now());
    nlohmann::json meta = {{"sha256", sha256},
                           {"size", request.body.size()},
                           {"files", *files},
                           {"platform", platform},
                           {"version", request.has_param("version")
                                           ? nlohmann::json(request.get_param_value("version"))
                                           : nlohmann::json(nullptr)},
                           {"saved_at", now.time_since_epoch().count()},
                           {"previous", std::move(previous)}};
    // A copy goes into saves_, because meta itself is moved into the reply below.
    saves_[account.sub][slug] = meta;
    folder_.save(kSavesFile, saves_);
    json_reply(response, {{"save", std::move(meta)}}, 201);
}

void SavesApi::erase(const Account& account, const std::string& slug, httplib::Response& response) {
    const std::lock_guard lock(mutex_);
    const auto current = current_locked(account, slug);
    if (current.is_null()) return api_error(response, 404, "no cloud save");
    saves_[account.sub].erase(slug);
    // The metadata goes first: if the process stops before the removals, an archive nobody names
    // is left over, not a record that points to a missing file.
    folder_.save(kSavesFile, saves_);
    folder_.remove(archive_path(account, current["sha256"]));
    if (current["previous"].is_object())
        folder_.remove(archive_path(account, current["previous"]["sha256"]));
    response.status = 204;
}

}  // namespace vestrilo::devstore
