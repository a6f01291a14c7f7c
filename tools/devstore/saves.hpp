// The cloud saves of the store API: for each account and product one current save archive and,
// behind it, the archive it replaced (slot 0 and slot 1), all with the bearer token:
//   GET    /v1/me/saves/{slug}               the current save's metadata, 404 when there is none
//   GET    /v1/me/saves/{slug}/file?slot=N   the archive of slot 0 or 1 (application/zip)
//   PUT    /v1/me/saves/{slug}?parent=&platform=&files=[&version=]   a new current save, the
//                                            zip archive as the body (Content-Type
//                                            application/zip): 201 {"save": metadata}
//   DELETE /v1/me/saves/{slug}               both slots; 204, 404 when there is none
// The metadata is the launcher's save record: {sha256, size, files, platform, version,
// saved_at (Unix seconds), previous (the same record for slot 1, or null)}.
//
// An upload names in `parent` the cloud save its files descend from ("" for none). When the
// cloud holds a save and the parent is not it, another machine uploaded in between: 409 with
// {"save": the cloud's metadata}, and nothing changes. Sending the archive the cloud already
// holds is answered 200 with its metadata, so a retried upload is harmless.
//
// Limits, as a real store has them: an archive over 5 MiB (5,242,880 bytes, the launcher's own
// bound) is 413 {"message"}; an account whose archives (both slots of every product) would
// exceed its quota is 507 {"message"}, the answer the launcher takes for a full cloud. The
// quota is the store's option (Options::saves_quota, `--saves-quota BYTES`). A body that is not
// a zip archive, or a query without platform or a decimal files count, is 400; another content
// type 415; a product outside the library 403.
//
// State: "saves.json" (the metadata, per account and product) and the archives in
// "saves/{account}/{sha256}.zip", written before the metadata names them, under this API's one
// mutex.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include <vestrilo/base/time.hpp>

#include "catalogue.hpp"
#include "data_folder.hpp"
#include "openid.hpp"
#include "store_api.hpp"

namespace vestrilo::devstore {

inline constexpr std::size_t kMaxSaveArchive = 5 * 1024 * 1024;
inline constexpr std::uint64_t kDefaultSavesQuota = 16 * 1024 * 1024;

class SavesApi {
  public:
    // The references must outlive the API.
    SavesApi(const DataFolder& folder, const Catalogue& catalogue, const StoreApi& library,
             const OpenIdProvider& provider, std::uint64_t quota,
             std::shared_ptr<const base::time::Clock> clock);

    void mount(httplib::Server& server);

  private:
    void upload(const Account& account, const std::string& slug, const httplib::Request& request,
                httplib::Response& response);
    void file(const Account& account, const std::string& slug, const httplib::Request& request,
              httplib::Response& response) const;
    void erase(const Account& account, const std::string& slug, httplib::Response& response);
    // The current save of the account's product, or null.
    [[nodiscard]] nlohmann::json current_locked(const Account& account,
                                                const std::string& slug) const;
    [[nodiscard]] std::uint64_t used_locked(const Account& account) const;

    const DataFolder& folder_;
    const Catalogue& catalogue_;
    const StoreApi& library_;
    const OpenIdProvider& provider_;
    std::uint64_t quota_;
    std::shared_ptr<const base::time::Clock> clock_;

    mutable std::mutex mutex_;
    nlohmann::json saves_;  // {sub: {slug: metadata}}
};

}  // namespace vestrilo::devstore
