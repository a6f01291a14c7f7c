#include "store_api.hpp"

#include <array>
#include <utility>

namespace vestrilo::devstore {

namespace {

constexpr std::string_view kLibrariesFile = "libraries.json";
constexpr std::array<std::string_view, 5> kLanguages = {"it", "en", "de", "fr", "es"};

void api_error(httplib::Response& response, int status, std::string_view message) {
    response.status = status;
    response.set_content(nlohmann::json{{"message", message}}.dump(), "application/json");
}

void json_reply(httplib::Response& response, const nlohmann::json& value) {
    response.set_content(value.dump(), "application/json");
}

// The language asked for, English for none or one the store does not offer.
std::string_view language(const httplib::Request& request) {
    const std::string lang = request.get_param_value("lang");
    for (const auto offered : kLanguages) {
        if (offered == lang) return offered;
    }
    return "en";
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
                   json_reply(response, Catalogue::card(*product, language(request)));
               });
}

}  // namespace vestrilo::devstore
