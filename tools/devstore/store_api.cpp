/*
 * Serves the library, product, build and download-link routes of the store API. The constructor
 * fills an in-memory map from account to grants, read from the data folder or seeded with the
 * whole catalogue, and the handlers only read it. A request under "/v1/me/" is first resolved to
 * an account, and the build and download routes then check its grants before handing out a build
 * or links. Product and latest-build routes ask for no account. The handlers capture `this`, so
 * the object must outlive the server's use of them.
 */
#include "store_api.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "store_pages.hpp"

namespace vestrilo::devstore {

namespace {

constexpr std::string_view kLibrariesFile = "libraries.json";
constexpr std::string_view kTrailerFile = "trailer.webm";

}  // namespace

// `folder` and `clock` are used only during construction. `cdn_root` must end in "/", since the
// trailer URL appends the slug to it directly.
StoreApi::StoreApi(const DataFolder& folder, const std::vector<std::string>& subjects,
                   const Catalogue& catalogue, const OpenIdProvider& provider,
                   const Content& content, std::string cdn_root, const base::time::Clock& clock)
    : catalogue_(catalogue),
      provider_(provider),
      content_(content),
      cdn_root_(std::move(cdn_root)) {
    // A stored file wins outright: `subjects` and the current catalogue are not consulted. A
    // subject or product added after the file was written gets no grant until the file is edited
    // or removed.
    if (const auto stored = folder.load(kLibrariesFile)) {
        try {
            for (const auto& [sub, grants] : stored->at("libraries").items()) {
                auto& library = libraries_[sub];
                for (const auto& grant : grants)
                    library.push_back(
                        {grant.at("slug"), grant.at("source"), grant.at("granted_at")});
            }
        } catch (const nlohmann::json::exception& failure) {
            // A missing field or wrong type stops construction, naming the file. Carrying on to
            // the seeding below would save over the stored grants.
            throw DataError((folder.root() / kLibrariesFile).string() + ": " + failure.what());
        }
        return;
    }
    // Read once, so all seeded grants carry the same time.
    const std::string now = base::time::now_rfc3339(clock);
    nlohmann::json libraries = nlohmann::json::object();
    for (const auto& sub : subjects) {
        auto& library = libraries_[sub];
        nlohmann::json list = nlohmann::json::array();
        // Each grant goes both into the map and into the JSON to be saved, so this run and the
        // next, which loads the file, see the same libraries. Two subjects and three products give
        // six grants, all with source "demo".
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
            const auto account = account_of(request, response);
            if (!account) return;
            nlohmann::json items = nlohmann::json::array();
            // An account without a library gets an empty list, not an error. The title is always
            // the English one here, whereas the product page follows the request's language.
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
    // The slug pattern admits no "/", so this route does not take "/v1/products/x/latest", which
    // is registered in `builds`.
    server.Get(R"(/v1/products/([a-z0-9-]+))", [this](const httplib::Request& request,
                                                      httplib::Response& response) {
        const Product* product = catalogue_.find(request.matches[1].str());
        if (product == nullptr) return api_error(response, 404, "no such product");
        auto card = catalogue_.card(*product, request_language(request));
        // What the product page adds to the card: the releases, one per platform.
        card["releases"] = nlohmann::json::array();
        // Without a released build for `kPlatform`, `releases` stays an empty array rather than
        // being absent.
        if (const Build* build = content_.released(product->slug, kPlatform)) {
            card["releases"].push_back({{"platform", kPlatform},
                                        {"version", build->version},
                                        {"build_id", build->build_id},
                                        {"total_size", build->parsed.at("total_size")}});
        }
        // The trailer, where this machine's GStreamer could record one; its poster
        // is the hero picture.
        if (content_.has_media(product->slug, kTrailerFile)) {
            const std::string trailer = cdn_root_ + product->slug + "/" + std::string(kTrailerFile);
            card["trailers"] = nlohmann::json::array(
                {{{"sources", {{{"mime", "video/webm"}, {"url", trailer}}}},
                  {"poster_url",
                   card["hero"].is_object() ? card["hero"]["url"] : nlohmann::json(nullptr)}}});
        }
        json_reply(response, card);
    });
    builds(server);
    mount_store_pages(server, catalogue_);
}

// On failure the handlers return without touching the response, so the refusal has to be written
// in here.
std::optional<Account> StoreApi::account_of(const httplib::Request& request,
                                            httplib::Response& response) const {
    return account_or_401(provider_, request, response);
}

// Uses `find` because `operator[]` would insert an empty library for an unknown account, which a
// const method cannot do. No library means nothing is owned.
bool StoreApi::owns(const Account& account, std::string_view slug) const {
    const auto library = libraries_.find(account.sub);
    return library != libraries_.end() &&
           std::any_of(library->second.begin(), library->second.end(),
                       [slug](const Grant& grant) { return grant.slug == slug; });
}

void StoreApi::builds(httplib::Server& server) const {
    server.Get(R"(/v1/products/([a-z0-9-]+)/latest)", [this](const httplib::Request& request,
                                                             httplib::Response& response) {
        const Build* build =
            content_.released(request.matches[1].str(), request.get_param_value("platform"));
        if (build == nullptr) return api_error(response, 404, "no build for this platform");
        json_reply(response, {{"build_id", build->build_id}, {"version", build->version}});
    });
    server.Get(R"(/v1/me/builds/([a-z0-9-]+)/([a-z0-9-]+))",
               [this](const httplib::Request& request, httplib::Response& response) {
                   const auto account = account_of(request, response);
                   if (!account) return;
                   const std::string slug = request.matches[1].str();
                   // Ownership is checked before the build is looked up, so a slug outside the
                   // library gives 403 whether or not it has a build.
                   if (!owns(*account, slug))
                       return api_error(response, 403, "not in your library");
                   const Build* build = content_.released(slug, request.matches[2].str());
                   if (build == nullptr)
                       return api_error(response, 404, "no build for this platform");
                   // `reply` is already serialized JSON and goes out as it stands.
                   response.set_content(build->reply, "application/json");
               });
    server.Post("/v1/me/downloads/objects", [this](const httplib::Request& request,
                                                   httplib::Response& response) {
        const auto account = account_of(request, response);
        if (!account) return;
        // With exceptions turned off, malformed JSON yields a discarded value, which is not an
        // object and so falls into the 400 below.
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("build_id") || !body["build_id"].is_string() ||
            !body.contains("sha256") || !body["sha256"].is_array()) {
            return api_error(response, 400, "build_id and sha256 are required");
        }
        // The request names only a build, so the build must be found first to learn which product
        // to check for ownership. An unknown id is therefore 404, and a known build of a product
        // not owned is 403.
        const Build* build = content_.find_build(body["build_id"].get<std::string>());
        if (build == nullptr) return api_error(response, 404, "no such build");
        if (!owns(*account, build->product)) return api_error(response, 403, "not in your library");
        nlohmann::json urls = nlohmann::json::object();
        // Links are given only for objects of this build; non-strings and other digests are left
        // out without an error. Asking for digests A, A and B, where only A belongs to the build,
        // returns one entry, since `urls` is keyed by digest. A caller must compare the keys with
        // what it asked for.
        for (const auto& digest : body["sha256"]) {
            if (digest.is_string() && build->objects.contains(digest.get<std::string>())) {
                urls[digest.get<std::string>()] =
                    content_.object_link(cdn_root_, digest.get<std::string>());
            }
        }
        json_reply(response, {{"urls", std::move(urls)}});
    });
}

}  // namespace vestrilo::devstore
