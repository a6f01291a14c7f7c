// The store API under "/v1/", as far as the development store serves it so far:
//   GET /v1/me/library            the signed-in account's library (bearer token)
//   GET /v1/products/{slug}?lang= the product card, in the language, with "releases": one
//                                 {platform, version, build_id, total_size} per released
//                                 build (no token)
//   GET /v1/products/{slug}/latest?platform=   200 {build_id, version} for a released build
//                                 of the platform, else 404 (no token)
//   GET /v1/me/builds/{slug}/{platform}        the released build's reply, as published
//                                 (content.hpp); 403 for a product not in the library
//   POST /v1/me/downloads/objects {build_id, sha256: [...]} gives {"urls": {sha256: link}},
//                                 signed links for the digests of that build's files (others
//                                 are left out); 403 for a build of a product not owned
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
#include "content.hpp"
#include "data_folder.hpp"
#include "openid.hpp"

namespace vestrilo::devstore {

class StoreApi {
  public:
    // The references must outlive the API.
    // `cdn_root` is the content network's root, "http://127.0.0.1:{port}/cdn/".
    StoreApi(const DataFolder& folder, const std::vector<std::string>& subjects,
             const Catalogue& catalogue, const OpenIdProvider& provider, const Content& content,
             std::string cdn_root, const base::time::Clock& clock);

    void mount(httplib::Server& server) const;

    // Whether the product is in the account's library.
    [[nodiscard]] bool owns(const Account& account, std::string_view slug) const;

  private:
    struct Grant {
        std::string slug;
        std::string source;
        std::string granted_at;
    };

    // The account of a request's bearer token; none after answering 401.
    [[nodiscard]] std::optional<Account> account_of(const httplib::Request& request,
                                                    httplib::Response& response) const;
    void builds(httplib::Server& server) const;

    const Catalogue& catalogue_;
    const OpenIdProvider& provider_;
    const Content& content_;
    std::string cdn_root_;
    std::map<std::string, std::vector<Grant>> libraries_;  // by account subject
};

}  // namespace vestrilo::devstore
