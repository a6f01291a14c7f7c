// The store's queries: the checks on what the page sends, the search paths built from it, and
// the product, news, latest-build and achievement requests.
//
// Everything a store request puts into a path comes from the page (a search the user typed,
// filters, a slug from a link) or from an earlier reply, so it is checked against fixed limits
// before anything is sent, and every refusal is the same `Config` error, "richiesta allo
// store non valida: {}", with one word naming the argument ("lingua", "ricerca", "troppe
// categorie", "nome", "tipo", "ordine", "pagina"). Checks run in a fixed order and the first
// refusal wins, so the same bad argument always gives the same answer; no partial path is
// ever produced. Query strings use the form encoding of the WHATWG URL Standard, pairs in a
// fixed order, so one query always gives the same path byte for byte.
//
// A slug that comes from an API reply (a catalogue card, a library item) passes the slug rule
// before it goes into a path: the server's data must not be able to steer a request to
// another path of the API. A slug that fails is treated as that product having no data.
//
// The builders are pure. The requests block the calling thread and keep nothing; their
// replies are passed on as generic JSON values, whose objects come out with sorted keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/runtime_cancel.hpp>

#include "vestrilo/core/api.hpp"
#include "vestrilo/core/error.hpp"
#include "vestrilo/core/models.hpp"

namespace vestrilo::core {

// The five languages of the store.
inline constexpr std::string_view kStoreLanguages[] = {"it", "en", "de", "fr", "es"};

// The argument `query` of the catalogue search. Every key may be absent; null is taken only
// for `q`, `kind` and `sort`; a wrong type fails the whole argument.
struct CatalogQuery {
    std::optional<std::string> q;
    std::vector<std::string> categories;
    std::optional<std::string> kind;  // "app", "dlc" or "game"
    bool free = false;
    std::optional<std::string> sort;  // "featured" (when absent), "name" or "new"
    std::uint32_t offset = 0;
};

// The refusal "richiesta allo store non valida: {word}".
[[nodiscard]] Error store_refusal(std::string_view word);

// The language as one of the constant texts above, or the refusal "lingua". Exact and
// case-sensitive: "EN" and "pt" are refused.
[[nodiscard]] Result<std::string_view> check_lang(std::string_view lang);

// "/v1/catalog?lang=..&q=..&categories=..&kind=..&free=true&sort=..&limit=24&offset=..", the
// optional pairs only when given. Checks, in order: language; search text (trimmed of Unicode
// white space; empty adds no pair; more than 80 characters or a control character refuses
// "ricerca"); more than 8 categories; each category's slug ("nome"); kind ("tipo"); sort
// ("ordine"); offset above 10000 ("pagina").
[[nodiscard]] Result<std::string> catalog_query(const CatalogQuery& query, std::string_view lang);

// "/v1/suggest?lang=..&q=..&limit=6". The search text is checked first (trimmed; empty, more
// than 80 characters or a control character refuses "ricerca"), then the language.
[[nodiscard]] Result<std::string> suggest_query(std::string_view lang, std::string_view text);

// GET "/v1/products/{slug}?lang={lang}" without a token. The slug is checked first ("nome"),
// then the language ("lingua").
[[nodiscard]] Result<base::json::Value> fetch_product(
    const ApiClient& api, std::string_view slug, std::string_view lang,
    const base::runtime::CancelToken& cancel = {});

// The same request read as the card the library sync keeps (models.hpp); a reply that is not
// a `ProductInfo` is the `Server` error of api_get_json.
[[nodiscard]] Result<ProductInfo> fetch_product_info(const ApiClient& api, std::string_view slug,
                                                     std::string_view lang,
                                                     const base::runtime::CancelToken& cancel = {});

// GET "/v1/news?lang={lang}", with "&product={slug}" for one product's news, without a token.
// The language is checked first, then the slug.
[[nodiscard]] Result<base::json::Value> fetch_news(const ApiClient& api, std::string_view lang,
                                                   std::optional<std::string_view> product,
                                                   const base::runtime::CancelToken& cancel = {});

// Whether GET "/v1/products/{slug}/latest?platform={platform}" answers 2xx (its body is not
// read); false for 404 and 410; any other failure as it is. A slug that breaks the slug rule
// (it comes from a catalogue reply) is not sent but refused ("nome"): nothing is known of that
// product, which is not the same as knowing it has no build.
[[nodiscard]] Result<bool> has_platform_build(const ApiClient& api, std::string_view slug,
                                              std::string_view platform,
                                              const base::runtime::CancelToken& cancel = {});

// {"all": GET "/v1/products/{slug}/achievements?lang={lang}", "mine": GET
// "/v1/me/products/{slug}/progress?lang={lang}" with the token, or null}. The progress is asked
// only with a token and only after the achievements arrived; its failure is dropped silently
// and leaves null. The slug and the language are checked first.
[[nodiscard]] Result<base::json::Value> fetch_achievements(
    const ApiClient& api, std::string_view slug, std::string_view lang,
    std::optional<std::string_view> token, const base::runtime::CancelToken& cancel = {});

}  // namespace vestrilo::core

template <>
struct vestrilo::base::json::Record<vestrilo::core::CatalogQuery> {
    using T = vestrilo::core::CatalogQuery;
    static constexpr std::string_view name = "CatalogQuery";
    static constexpr auto fields =
        std::make_tuple(json::field("q", &T::q), json::field("categories", &T::categories),
                        json::field("kind", &T::kind), json::field("free", &T::free),
                        json::field("sort", &T::sort), json::field("offset", &T::offset));
};
