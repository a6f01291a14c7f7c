/*
 * Answers the public pages by reading the catalogue anew for each request; nothing is remembered
 * between requests. A handler filters products or news entries, orders them where the page asks
 * for it, and turns what remains into JSON through cards, news_entry or a small inline object.
 * Products travel as pointers into the catalogue, so sorting and cutting a page rearrange only the
 * request's own list and leave the catalogue's order as it was. Parameters that must be numbers go
 * through number_param, and the handler has to answer 400 itself when that yields none.
 */
#include "store_pages.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/base/time.hpp>

namespace vestrilo::devstore {

namespace {

// Caps the limit of both the catalogue page and the suggestions. A larger value is lowered without
// an error: limit=100 gives at most 48 items.
constexpr std::uint32_t kMaxPage = 48;

std::string lowered(std::string_view text) {
    std::string out(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of UTF-8 text can be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A whole decimal number parameter, `fallback` when it is absent; none when it is not a number.
std::optional<std::uint32_t> number_param(const httplib::Request& request, const char* name,
                                          std::uint32_t fallback) {
    if (!request.has_param(name)) return fallback;
    const std::string text = request.get_param_value(name);
    std::uint32_t value = 0;
    // from_chars stops at the first character that is no digit, so the end has to be compared as
    // well: "12x" reads 12 but leaves the x and is refused. An empty value, a minus sign and a
    // number above 4294967295 set the error instead.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool title_holds(const Product& product, std::string_view lang, std::string_view q) {
    // An empty q would be found in every title, so callers handle it first: the catalogue search
    // then skips this filter, while the suggestions offer nothing.
    return lowered(Catalogue::title(product, lang)).find(lowered(q)) != std::string::npos;
}

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start < text.size();) {
        // Without a further comma find gives npos, which min turns into the end of the text. Empty
        // parts are dropped: "rpg,,indie" gives "rpg" from 0 to 3, nothing at 4, then "indie" from
        // 5 to 10, and start becomes 11, which ends the loop.
        const auto end = std::min(text.find(',', start), text.size());
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Newest first by the product's release date (ISO dates order as texts).
void sort_newest_first(std::vector<const Product*>& products) {
    std::stable_sort(products.begin(), products.end(), [](const Product* a, const Product* b) {
        // A product without a release date counts as the empty text, which is less than any date,
        // and so goes last. The stable sort keeps products of the same date in the order they came
        // in.
        return a->source.value("release_date", "") > b->source.value("release_date", "");
    });
}

nlohmann::json cards(const Catalogue& catalogue, const std::vector<const Product*>& products,
                     std::string_view lang) {
    // Starts as an explicit array so that no products give [] in the reply; a default json value
    // would be null.
    nlohmann::json list = nlohmann::json::array();
    for (const Product* product : products)
        list.push_back(catalogue.card(*product, lang));
    return list;
}

void catalog(const Catalogue& catalogue, const httplib::Request& request,
             httplib::Response& response) {
    const auto lang = request_language(request);
    const auto limit = number_param(request, "limit", 24);
    const auto offset = number_param(request, "offset", 0);
    // Absent parameters have already become 24 and 0 here, so only a value that is present and
    // malformed is refused.
    if (!limit || !offset) return api_error(response, 400, "limit and offset are numbers");
    const std::string q = request.get_param_value("q");
    const auto wanted = split_commas(request.get_param_value("categories"));
    const std::string kind = request.get_param_value("kind");
    // Only the exact text "true" turns the filter on; "1" or "TRUE" leaves paid products in.
    const bool free_only = request.get_param_value("free") == "true";
    std::vector<const Product*> found;
    for (const auto& product : catalogue.products()) {
        if (!q.empty() && !title_holds(product, lang, q)) continue;
        if (!kind.empty() && product.kind != kind) continue;
        if (free_only && !product.source.value("is_free", false)) continue;
        // One shared category is enough to keep a product: with "rpg,indie" wanted, a product
        // filed only under indie stays. Unknown slugs match no product, but they still count as a
        // filter, so a list of nothing else gives an empty page.
        if (!wanted.empty() && std::none_of(wanted.begin(), wanted.end(), [&](const auto& slug) {
                return std::find(product.categories.begin(), product.categories.end(), slug) !=
                       product.categories.end();
            })) {
            continue;
        }
        found.push_back(&product);
    }
    const std::string sort = request.get_param_value("sort");
    // Any other sort value, "featured" and none included, keeps the catalogue's order in which the
    // products were found.
    if (sort == "name") {
        std::stable_sort(found.begin(), found.end(), [lang](const Product* a, const Product* b) {
            return lowered(Catalogue::title(*a, lang)) < lowered(Catalogue::title(*b, lang));
        });
    } else if (sort == "new") {
        sort_newest_first(found);
    }
    // Counted after filtering and before the page is cut, so a client can tell how many pages
    // there are.
    const std::size_t total = found.size();
    // Clamping first to total keeps the subtraction below from wrapping and the iterators within
    // the list. With 50 found, offset 40 and limit 24, first is 40 and count is 10; with offset
    // 60, first is 50 and count is 0, an empty page and no error.
    const std::size_t first = std::min<std::size_t>(*offset, total);
    const std::size_t count = std::min<std::size_t>(std::min(*limit, kMaxPage), total - first);
    const std::vector<const Product*> page(
        found.begin() + static_cast<std::ptrdiff_t>(first),
        found.begin() + static_cast<std::ptrdiff_t>(first + count));
    // The offset goes back as asked, even beyond the total, while the limit goes back as applied,
    // after the cap.
    json_reply(response, {{"items", cards(catalogue, page, lang)},
                          {"total", total},
                          {"offset", *offset},
                          {"limit", std::min(*limit, kMaxPage)}});
}

nlohmann::json news_entry(const Catalogue& catalogue, const nlohmann::json& entry,
                          std::string_view lang, bool with_body) {
    const auto& texts = texts_in(entry, lang);
    nlohmann::json item = {{"slug", entry.at("slug")},
                           {"title", texts.at("title")},
                           {"kind", entry.value("kind", "announcement")},
                           {"published_at", entry.at("published_at")},
                           {"summary", texts.value("summary", "")},
                           {"product", nullptr}};
    // The product stays null when the entry names none and also when its slug is not in the
    // catalogue, so a reader never gets a reference without a title.
    if (const auto product = entry.find("product"); product != entry.end()) {
        if (const Product* known = catalogue.find(product->get<std::string>())) {
            item["product"] = {{"slug", known->slug}, {"title", Catalogue::title(*known, lang)}};
        }
    }
    // The list leaves the body out and the page of a single entry asks for it.
    if (with_body) item["body_md"] = texts.value("body_md", "");
    return item;
}

}  // namespace

void mount_store_pages(httplib::Server& server, const Catalogue& catalogue) {
    server.Get("/v1/home",
               [&catalogue](const httplib::Request& request, httplib::Response& response) {
                   const auto lang = request_language(request);
                   std::vector<const Product*> featured;
                   for (const auto& product : catalogue.products()) {
                       if (product.kind != "dlc") featured.push_back(&product);
                   }
                   // Copied before sorting because "featured" must keep the catalogue's order.
                   // Both lists hold the same products, without DLC and without a page limit.
                   std::vector<const Product*> newest = featured;
                   sort_newest_first(newest);
                   json_reply(response, {{"featured", cards(catalogue, featured, lang)},
                                         {"new", cards(catalogue, newest, lang)}});
               });
    server.Get("/v1/categories", [&catalogue](const httplib::Request& request,
                                              httplib::Response& response) {
        const auto lang = request_language(request);
        nlohmann::json items = nlohmann::json::array();
        for (const auto& category : catalogue.categories()) {
            const std::string slug = category.at("slug");
            const auto& names = category.at("names");
            // Counts products of every kind, DLC included, so the number agrees with a catalogue
            // search filtered by this category alone.
            const auto count = std::count_if(
                catalogue.products().begin(), catalogue.products().end(), [&](const Product& p) {
                    return std::find(p.categories.begin(), p.categories.end(), slug) !=
                           p.categories.end();
                });
            items.push_back(
                {{"slug", slug},
                 {"name", names.value(std::string(lang), names.at("en").get<std::string>())},
                 {"count", count}});
        }
        json_reply(response, {{"items", std::move(items)}});
    });
    server.Get("/v1/catalog",
               [&catalogue](const httplib::Request& request, httplib::Response& response) {
                   catalog(catalogue, request, response);
               });
    server.Get("/v1/suggest",
               [&catalogue](const httplib::Request& request, httplib::Response& response) {
                   const auto lang = request_language(request);
                   const auto limit = number_param(request, "limit", 6);
                   if (!limit) return api_error(response, 400, "limit is a number");
                   const std::string q = request.get_param_value("q");
                   nlohmann::json items = nlohmann::json::array();
                   for (const auto& product : catalogue.products()) {
                       // Checked before each product, so the search ends once enough titles are
                       // found, and limit=0 gives an empty list. The first matches in catalogue
                       // order win; there is no ranking.
                       if (items.size() >= std::min(*limit, kMaxPage)) break;
                       if (q.empty() || !title_holds(product, lang, q)) continue;
                       items.push_back({{"slug", product.slug},
                                        {"title", Catalogue::title(product, lang)},
                                        {"kind", product.kind}});
                   }
                   json_reply(response, {{"items", std::move(items)}});
               });
    server.Get(
        "/v1/news", [&catalogue](const httplib::Request& request, httplib::Response& response) {
            const auto lang = request_language(request);
            const std::string product = request.get_param_value("product");
            std::vector<nlohmann::json> entries;
            for (const auto& entry : catalogue.news()) {
                // Entries about no product count as "" here and drop out as soon as a product is
                // asked for.
                if (!product.empty() && entry.value("product", "") != product) continue;
                entries.push_back(news_entry(catalogue, entry, lang, false));
            }
            // Newest first, as instants: the times carry offsets, so the texts do not order.
            std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                // For example 10:00+02:00 is 08:00 UTC and so older than 09:00Z, although its text
                // is the greater one.
                return base::time::parse_rfc3339(a.at("published_at").template get<std::string>()) >
                       base::time::parse_rfc3339(b.at("published_at").template get<std::string>());
            });
            json_reply(response, {{"items", entries}});
        });
    server.Get(R"(/v1/news/([A-Za-z0-9._-]+))",
               [&catalogue](const httplib::Request& request, httplib::Response& response) {
                   const std::string slug = request.matches[1].str();
                   for (const auto& entry : catalogue.news()) {
                       // The first entry with the slug answers and leaves the handler, so the 404
                       // below is reached only when none matched.
                       if (entry.at("slug") == slug) {
                           return json_reply(response, news_entry(catalogue, entry,
                                                                  request_language(request), true));
                       }
                   }
                   api_error(response, 404, "no such news");
               });
}

}  // namespace vestrilo::devstore
