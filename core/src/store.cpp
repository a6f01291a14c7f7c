#include "vestrilo/core/store.hpp"

#include <array>
#include <utility>

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/slug.hpp>
#include <vestrilo/base/text.hpp>

namespace vestrilo::core {
namespace {

using base::json::Value;
using Pairs = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t kMaxSearchLength = 80;
constexpr std::size_t kMaxCategories = 8;
constexpr std::uint32_t kMaxOffset = 10000;

// U+0000 to U+001F, U+007F, and U+0080 to U+009F, which UTF-8 writes as C2 80 to C2 9F.
bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// The trimmed search text, or the refusal "ricerca"; "" when nothing is left.
Result<std::string_view> search_text(std::string_view text) {
    const auto trimmed = base::text::trim(text);
    if (trimmed.empty()) return trimmed;
    const auto length = base::text::code_point_count(trimmed);
    if (!length || *length > kMaxSearchLength || has_control(trimmed))
        return fail(store_refusal("ricerca"));
    return trimmed;
}

Result<void> check_slug(std::string_view slug) {
    if (!base::is_valid_slug(slug)) return fail(store_refusal("nome"));
    return {};
}

std::string with_query(std::string_view path, const Pairs& pairs) {
    return std::string(path) + "?" + base::encoding::form_encode_pairs(pairs);
}

}  // namespace

Error store_refusal(std::string_view word) {
    return Error::config("richiesta allo store non valida: " + std::string(word));
}

Result<std::string_view> check_lang(std::string_view lang) {
    for (const auto known : kStoreLanguages)
        if (lang == known) return known;
    return fail(store_refusal("lingua"));
}

Result<std::string> catalog_query(const CatalogQuery& query, std::string_view lang) {
    const auto language = check_lang(lang);
    if (!language) return fail(language.error());
    Pairs pairs{{"lang", std::string(*language)}};

    if (query.q) {
        const auto text = search_text(*query.q);
        if (!text) return fail(text.error());
        if (!text->empty()) pairs.emplace_back("q", std::string(*text));
    }

    if (query.categories.size() > kMaxCategories) return fail(store_refusal("troppe categorie"));
    std::string categories;
    for (const auto& slug : query.categories) {
        if (auto valid = check_slug(slug); !valid) return fail(valid.error());
        if (!categories.empty()) categories += ",";
        categories += slug;
    }
    if (!query.categories.empty()) pairs.emplace_back("categories", std::move(categories));

    if (query.kind) {
        if (*query.kind != "app" && *query.kind != "dlc" && *query.kind != "game")
            return fail(store_refusal("tipo"));
        pairs.emplace_back("kind", *query.kind);
    }

    if (query.free) pairs.emplace_back("free", "true");

    const std::string sort = query.sort.value_or("featured");
    if (sort != "featured" && sort != "name" && sort != "new") return fail(store_refusal("ordine"));
    pairs.emplace_back("sort", sort);

    if (query.offset > kMaxOffset) return fail(store_refusal("pagina"));
    pairs.emplace_back("limit", "24");
    pairs.emplace_back("offset", std::to_string(query.offset));

    return with_query("/v1/catalog", pairs);
}

Result<std::string> suggest_query(std::string_view lang, std::string_view text) {
    const auto trimmed = search_text(text);
    if (!trimmed) return fail(trimmed.error());
    if (trimmed->empty()) return fail(store_refusal("ricerca"));
    const auto language = check_lang(lang);
    if (!language) return fail(language.error());
    return with_query(
        "/v1/suggest",
        {{"lang", std::string(*language)}, {"q", std::string(*trimmed)}, {"limit", "6"}});
}

namespace {

// The product card's request, read as T; the slug and then the language checked first.
template <class T>
Result<T> get_product(const ApiClient& api, std::string_view slug, std::string_view lang,
                      const base::runtime::CancelToken& cancel) {
    if (auto valid = check_slug(slug); !valid) return fail(valid.error());
    const auto language = check_lang(lang);
    if (!language) return fail(language.error());
    const auto path = "/v1/products/" + std::string(slug) + "?" +
                      base::encoding::form_encode_pairs({{"lang", *language}});
    return api_get_json<T>(api, http::Method::get, path, std::nullopt, std::nullopt, cancel);
}

}  // namespace

Result<Value> fetch_product(const ApiClient& api, std::string_view slug, std::string_view lang,
                            const base::runtime::CancelToken& cancel) {
    return get_product<Value>(api, slug, lang, cancel);
}

Result<ProductInfo> fetch_product_info(const ApiClient& api, std::string_view slug,
                                       std::string_view lang,
                                       const base::runtime::CancelToken& cancel) {
    return get_product<ProductInfo>(api, slug, lang, cancel);
}

Result<Value> fetch_news(const ApiClient& api, std::string_view lang,
                         std::optional<std::string_view> product,
                         const base::runtime::CancelToken& cancel) {
    const auto language = check_lang(lang);
    if (!language) return fail(language.error());
    Pairs pairs{{"lang", std::string(*language)}};
    if (product) {
        if (auto valid = check_slug(*product); !valid) return fail(valid.error());
        pairs.emplace_back("product", std::string(*product));
    }
    return api_get_json<Value>(api, http::Method::get, with_query("/v1/news", pairs), std::nullopt,
                               std::nullopt, cancel);
}

Result<bool> has_platform_build(const ApiClient& api, std::string_view slug,
                                std::string_view platform,
                                const base::runtime::CancelToken& cancel) {
    if (auto valid = check_slug(slug); !valid) return fail(valid.error());
    const auto path = with_query("/v1/products/" + std::string(slug) + "/latest",
                                 {{"platform", std::string(platform)}});
    auto reply = api_request(api, http::Method::get, path, std::nullopt, std::nullopt, cancel);
    if (reply) return true;
    if (reply.error().is<errors::NotFound>()) return false;
    return fail(std::move(reply.error()));
}

Result<Value> fetch_achievements(const ApiClient& api, std::string_view slug, std::string_view lang,
                                 std::optional<std::string_view> token,
                                 const base::runtime::CancelToken& cancel) {
    if (auto valid = check_slug(slug); !valid) return fail(valid.error());
    const auto language = check_lang(lang);
    if (!language) return fail(language.error());
    const auto query = base::encoding::form_encode_pairs({{"lang", *language}});
    auto all = api_get_json<Value>(api, http::Method::get,
                                   "/v1/products/" + std::string(slug) + "/achievements?" + query,
                                   std::nullopt, std::nullopt, cancel);
    if (!all) return fail(std::move(all.error()));
    Value mine;
    if (token) {
        auto progress = api_get_json<Value>(
            api, http::Method::get, "/v1/me/products/" + std::string(slug) + "/progress?" + query,
            token, std::nullopt, cancel);
        // A cancelled command is not a missing progress.
        if (!progress && progress.error().is<errors::Cancelled>())
            return fail(std::move(progress.error()));
        if (progress) mine = std::move(*progress);
    }
    Value reply = Value::object();
    reply["all"] = std::move(*all);
    reply["mine"] = std::move(mine);
    return reply;
}

}  // namespace vestrilo::core
