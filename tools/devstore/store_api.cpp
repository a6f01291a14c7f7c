#include "store_api.hpp"

#include <array>
#include <utility>

#include "store_pages.hpp"

namespace vestrilo::devstore {

namespace {

constexpr std::string_view kLibrariesFile = "libraries.json";

void json_reply(httplib::Response& response, const nlohmann::json& value) {
    response.set_content(value.dump(), "application/json");
}

}  // namespace

StoreApi::StoreApi(const DataFolder& folder, const std::vector<std::string>& subjects,
                   const Catalogue& catalogue, const OpenIdProvider& provider,
                   const base::time::Clock& clock)
    : catalogue_(catalogue), provider_(provider) {
    if (const auto stored = folder.load(kLibrariesFile)) {
        try {
            for (const auto& [sub, grants] : stored->at("libraries").items()) {
                auto& library = libraries_[sub];
                for (const auto& grant : grants)
                    library.push_back(
                        {grant.at("slug"), grant.at("source"), grant.at("granted_at")});
            }
        } catch (const nlohmann::json::exception& failure) {
            throw DataError((folder.root() / kLibrariesFile).string() + ": " + failure.what());
        }
        return;
    }
    const std::string now = base::time::now_rfc3339(clock);
    nlohmann::json libraries = nlohmann::json::object();
    for (const auto& sub : subjects) {
        auto& library = libraries_[sub];
        nlohmann::json list = nlohmann::json::array();
        for (const auto& product : catalogue_.products()) {
            library.push_back({product.slug, "demo", now});
            list.push_back({{"slug", product.slug}, {"source", "demo"}, {"granted_at", now}});
        }
        libraries[sub] = std::move(list);
    }
    folder.save(kLibrariesFile, {{"libraries", std::move(libraries)}});
}

void StoreApi::mount(httplib::Server& server) const {
    server.Get(
        "/v1/me/library", [this](const httplib::Request& request, httplib::Response& response) {
            const auto account = provider_.bearer_account(request);
            if (!account) {
                response.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
                return api_error(response, 401, "sign in again");
            }
            nlohmann::json items = nlohmann::json::array();
            if (const auto found = libraries_.find(account->sub); found != libraries_.end()) {
                for (const auto& grant : found->second) {
                    const Product* product = catalogue_.find(grant.slug);
                    if (product == nullptr) continue;  // withdrawn from the catalogue
                    items.push_back({{"slug", grant.slug},
                                     {"kind", product->kind},
                                     {"title", Catalogue::title(*product, "en")},
                                     {"source", grant.source},
                                     {"granted_at", grant.granted_at}});
                }
            }
            json_reply(response, {{"items", std::move(items)}});
        });
    server.Get(R"(/v1/products/([a-z0-9-]+))",
               [this](const httplib::Request& request, httplib::Response& response) {
                   const Product* product = catalogue_.find(request.matches[1].str());
                   if (product == nullptr) return api_error(response, 404, "no such product");
                   json_reply(response, Catalogue::card(*product, request_language(request)));
               });
    mount_store_pages(server, catalogue_);
}

}  // namespace vestrilo::devstore
