// What the store API does around a game session: the DLC an account owns, session tickets,
// the progress games report, and the achievements the game page lists.
//   GET  /v1/me/products/{slug}/dlc       {"dlc": [slugs]}: the DLC of the product (catalogue
//                                         entries whose "base" is it) in the account's library
//   POST /v1/me/products/{slug}/ticket    201 {"ticket": UUID}: a session ticket, valid 24 h,
//                                         for a product of the library (403 otherwise)
//   POST /v1/me/progress                  the launcher's delivery {achievements, product,
//                                         progress: {key: [value]}, scores: {board: [values]},
//                                         ticket (optional), version}: 204 when taken
//   GET  /v1/products/{slug}/achievements?lang=   {"items": [...], "points"} (no token)
//   GET  /v1/me/products/{slug}/progress?lang=    {"achievements": [unlocks], "progress":
//                                         [{id, value, max}], "points"}
// The achievements of a product are declared in the catalogue (catalogue.hpp): an id, points,
// whether it is hidden, and optionally the progress counter whose value unlocks it at `max`.
//
// A delivery is refused as a real store would refuse it, so that the launcher's removal of
// refused entries is exercised: 400 for a body of the wrong form, 404 for an unknown product,
// 403 for a product outside the library or a ticket that is unknown, foreign or expired.
// Unknown achievement ids are ignored (a game may unlock what the store has not published yet);
// counters keep their highest value, scores their last 20. New unlocks become an "achievement"
// notification of the account (social.hpp).
//
// State, in the data folder: "progress.json" (per account and product: unlocks with their
// times, counters, scores) and "tickets.json" (issued tickets, pruned after 24 h), each written
// whole after each change under this API's one mutex.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include <vestrilo/base/time.hpp>

#include "catalogue.hpp"
#include "data_folder.hpp"
#include "openid.hpp"
#include "store_api.hpp"

namespace vestrilo::devstore {

class PlayApi {
  public:
    // Told, outside the API's lock, when a delivery unlocked `count` achievements of a product.
    using Unlocked =
        std::function<void(const std::string& sub, const Product& product, std::size_t count)>;

    // The references must outlive the API. `cdn_root` names the achievement icons.
    PlayApi(const DataFolder& folder, const Catalogue& catalogue, const StoreApi& library,
            const OpenIdProvider& provider, std::string cdn_root,
            std::shared_ptr<const base::time::Clock> clock, Unlocked unlocked);

    void mount(httplib::Server& server);

  private:
    void ticket(const Account& account, const std::string& slug, httplib::Response& response);
    void deliver(const Account& account, const nlohmann::json& body, httplib::Response& response);
    [[nodiscard]] nlohmann::json achievements(const Product& product, std::string_view lang) const;
    [[nodiscard]] nlohmann::json mine(const Account& account, const Product& product,
                                      std::string_view lang) const;
    [[nodiscard]] std::int64_t now_unix() const;

    const DataFolder& folder_;
    const Catalogue& catalogue_;
    const StoreApi& library_;
    const OpenIdProvider& provider_;
    std::string cdn_root_;
    std::shared_ptr<const base::time::Clock> clock_;
    Unlocked unlocked_;

    mutable std::mutex mutex_;
    nlohmann::json progress_;  // {sub: {slug: {"unlocked": {id: time}, "counters", "scores"}}}
    nlohmann::json tickets_;   // {ticket: {"sub", "product", "issued"}}
};

}  // namespace vestrilo::devstore
