// The store API under "/v1/", as far as the development store serves it so far:
//   GET /v1/me/library            the signed-in account's library (bearer token)
//   GET /v1/products/{slug}?lang= the product card, in the language (no token)
//   the public pages of store_pages.hpp (home, categories, catalogue, suggestions, news)
//
// Every account owns every game, application and DLC of the catalogue: the grants are written
// to "libraries.json" when the data folder is new (source "demo", granted at that moment) and
// read from there afterwards, so a library is the same across restarts and can be edited by
// hand.
//
// Refusals carry the API's error body {"message": ...}: 401 for a missing, foreign or
// expired token (with "WWW-Authenticate: Bearer", RFC 6750), 404 for an unknown product.
//
// Immutable after construction; the handlers may run on any thread.
#pragma once

#include <httplib.h>

#include <map>
#include <string>
#include <vector>

#include <vestrilo/base/time.hpp>

#include "accounts.hpp"
#include "catalogue.hpp"
#include "data_folder.hpp"
#include "openid.hpp"

namespace vestrilo::devstore {

class StoreApi {
  public:
    // The references must outlive the API.
    StoreApi(const DataFolder& folder, const std::vector<std::string>& subjects,
             const Catalogue& catalogue, const OpenIdProvider& provider,
             const base::time::Clock& clock);

    void mount(httplib::Server& server) const;

  private:
    struct Grant {
        std::string slug;
        std::string source;
        std::string granted_at;
    };

    const Catalogue& catalogue_;
    const OpenIdProvider& provider_;
    std::map<std::string, std::vector<Grant>> libraries_;  // by account subject
};

}  // namespace vestrilo::devstore
