// The store pages: home, categories, catalogue search, suggestions, a product, the news, a
// product's outside links and its achievements.
//
// These commands are thin on purpose. Each one runs only for a signed-in account (the
// dispatcher's check; the store's own requests carry no token: the check is the launcher's
// rule, not the API's), takes the page's language, builds one path with every argument checked
// (core/store.hpp), and hands the API's JSON back untouched, as a generic value whose objects
// come out with sorted keys. Nothing is cached: the page may simply ask again. No lock is held
// across a request: the only locks are the short ones of that check and of `ui_language`.
//
// Two members do a little more. `store_product` tells the page which platform this launcher is
// and which of the product's releases is for it, so the page need not know the platform name.
// `open_product_link` opens an address taken from the product reply; since that address comes
// from outside, only an https address with a host is handed to the desktop, and only as a web
// link, never as a folder or a program.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/json.hpp>
#include <vestrilo/base/slug.hpp>
#include <vestrilo/core/api.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/core/store.hpp>
#include <vestrilo/core/url.hpp>

#include "vestrilo/app/commands.hpp"
#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace {

using base::json::Value;
using Fetched = tl::expected<Value, core::CommandError>;

// The page's language, then `request` with the API and that language.
template <class Request>
Fetched store_request(App& app, Request&& request) {
    const std::string lang = ui_language(app);
    core::Result<Value> reply = std::forward<Request>(request)(app.api, std::string_view(lang));
    if (!reply) return tl::unexpected(core::command_error_from(std::move(reply.error())));
    return std::move(*reply);
}

core::Result<Value> get_value(const core::ApiClient& api, const std::string& path) {
    return core::api_get_json<Value>(api, core::http::Method::get, path, std::nullopt,
                                     std::nullopt);
}

// "{path}?lang={lang}" for a checked language.
core::Result<Value> get_in_language(const core::ApiClient& api, std::string_view path,
                                    std::string_view lang) {
    const auto language = core::check_lang(lang);
    if (!language) return core::fail(language.error());
    return get_value(
        api, std::string(path) + "?" + base::encoding::form_encode_pairs({{"lang", *language}}));
}

CommandResult answer(Fetched fetched) {
    if (!fetched) return tl::unexpected(std::move(fetched.error()));
    return json_value(*fetched);
}

// The product with "platform" (this launcher's) and "release_here" (the first release for it,
// or null) set over whatever the API sent under those keys. A reply that is no object is left
// as it is.
Value with_release_here(Value product, const std::string& platform) {
    if (!product.is_object()) return product;
    Value release_here = nullptr;
    if (const auto releases = product.find("releases");
        releases != product.end() && releases->is_array()) {
        for (const auto& release : *releases) {
            if (!release.is_object()) continue;
            const auto named = release.find("platform");
            if (named != release.end() && named->is_string() &&
                named->get_ref<const std::string&>() == platform) {
                release_here = release;
                break;
            }
        }
    }
    product["platform"] = platform;
    product["release_here"] = std::move(release_here);
    return product;
}

// The key of the product reply that holds the link `which` names; none for any other text.
std::optional<std::string_view> link_key(std::string_view which) {
    if (which == "website") return "website_url";
    if (which == "discord") return "discord_url";
    return std::nullopt;
}

// The address under `key` as the URL Standard parses and writes it ("HTTPS://Example.com:443/a b"
// opens as "https://example.com/a%20b"), when it is an https address with a host.
std::optional<std::string> web_link(const Value& product, std::string_view key) {
    if (!product.is_object()) return std::nullopt;
    const auto value = product.find(key);
    if (value == product.end() || !value->is_string()) return std::nullopt;
    auto url = core::Url::parse(value->get_ref<const std::string&>());
    if (!url || url->scheme() != "https" || url->host().empty()) return std::nullopt;
    return url->text();
}

}  // namespace

CommandResult store_home(CommandContext& context) {
    return answer(
        store_request(*context.app, [](const core::ApiClient& api, std::string_view lang) {
            return get_in_language(api, "/v1/home", lang);
        }));
}

CommandResult store_categories(CommandContext& context) {
    return answer(
        store_request(*context.app, [](const core::ApiClient& api, std::string_view lang) {
            return get_in_language(api, "/v1/categories", lang);
        }));
}

CommandResult store_catalog(CommandContext& context, const core::CatalogQuery& query) {
    return answer(
        store_request(*context.app, [&query](const core::ApiClient& api, std::string_view lang) {
            auto path = core::catalog_query(query, lang);
            if (!path) return core::Result<Value>(core::fail(std::move(path.error())));
            return get_value(api, *path);
        }));
}

CommandResult store_suggest(CommandContext& context, const std::string& q) {
    return answer(
        store_request(*context.app, [&q](const core::ApiClient& api, std::string_view lang) {
            auto path = core::suggest_query(lang, q);
            if (!path) return core::Result<Value>(core::fail(std::move(path.error())));
            return get_value(api, *path);
        }));
}

CommandResult store_product(CommandContext& context, const std::string& slug) {
    App& app = *context.app;
    auto product = store_request(app, [&slug](const core::ApiClient& api, std::string_view lang) {
        return core::fetch_product(api, slug, lang);
    });
    if (!product) return tl::unexpected(std::move(product.error()));
    return json_value(with_release_here(std::move(*product), app.config.platform));
}

CommandResult store_news_list(CommandContext& context, const std::optional<std::string>& product) {
    return answer(
        store_request(*context.app, [&product](const core::ApiClient& api, std::string_view lang) {
            std::optional<std::string_view> of;
            if (product) of = *product;
            return core::fetch_news(api, lang, of);
        }));
}

CommandResult store_news(CommandContext& context, const std::string& slug) {
    return answer(
        store_request(*context.app, [&slug](const core::ApiClient& api, std::string_view lang) {
            if (!base::is_valid_slug(slug))
                return core::Result<Value>(core::fail(core::store_refusal("nome")));
            return get_in_language(api, "/v1/news/" + slug, lang);
        }));
}

CommandResult open_product_link(CommandContext& context, const std::string& slug,
                                const std::string& which) {
    App& app = *context.app;
    auto product = store_request(app, [&slug](const core::ApiClient& api, std::string_view lang) {
        return core::fetch_product(api, slug, lang);
    });
    if (!product) return tl::unexpected(std::move(product.error()));

    const auto key = link_key(which);
    if (!key) {
        return tl::unexpected(
            core::command_error_from(core::Error::config("collegamento sconosciuto")));
    }
    const auto link = web_link(*product, *key);
    if (!link) {
        return tl::unexpected(core::command_error_from(core::Error::not_found(std::string(*key))));
    }
    if (auto opened = open_external(app, *context.desktop, *link, false); !opened) {
        return tl::unexpected(core::CommandError{"config", std::move(opened.error())});
    }
    return json_null();
}

CommandResult game_achievements(CommandContext& context, const std::string& slug) {
    App& app = *context.app;
    // Without a token (no session, a refresh that failed) the achievements still show; only the
    // user's own progress is missing.
    const auto token = app.session->valid_access_token();
    std::optional<std::string_view> bearer;
    if (token) bearer = *token;
    const std::string lang = ui_language(app);
    auto reply = core::fetch_achievements(app.api, slug, lang, bearer);
    if (!reply) return tl::unexpected(core::command_error_from(std::move(reply.error())));
    return json_value(*reply);
}

}  // namespace vestrilo::app
