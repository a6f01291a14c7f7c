// The store's products, read at start from a JSON file of the source tree (catalogue.json):
// the demo games and what the store shows of them, the categories and the news, with their
// texts per language.
//
// A product's card is the launcher's product card (all sixteen of its keys), in the language
// asked for; a language the file has no texts for falls back to English, as a
// store does for a language it is not translated into yet.
//
// Immutable after construction; every member may be called from any thread.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vestrilo::devstore {

struct Product {
    std::string slug;
    std::string kind;  // "game", "app" or "dlc"
    std::vector<std::string> categories;
    nlohmann::json source;  // the file's entry
};

// An entry's texts ("texts": {lang: {...}}) in `lang`, else in English.
[[nodiscard]] const nlohmann::json& texts_in(const nlohmann::json& entry, std::string_view lang);

class Catalogue {
  public:
    // `DataError` when the file cannot be read or a product lacks its slug, kind or English
    // title. `cdn_root` is the content network's root, under which the artwork lies.
    Catalogue(const std::filesystem::path& file, std::string cdn_root);

    [[nodiscard]] const std::vector<Product>& products() const noexcept { return products_; }
    [[nodiscard]] const Product* find(std::string_view slug) const;
    // The file's "categories" and "news" lists, as they stand there.
    [[nodiscard]] const nlohmann::json& categories() const noexcept { return categories_; }
    [[nodiscard]] const nlohmann::json& news() const noexcept { return news_; }

    // The product card in `lang`, its pictures those of artwork.hpp on the content network.
    [[nodiscard]] nlohmann::json card(const Product& product, std::string_view lang) const;
    // The product's title in `lang`.
    [[nodiscard]] static std::string title(const Product& product, std::string_view lang);

  private:
    std::string cdn_root_;
    std::vector<Product> products_;
    nlohmann::json categories_;
    nlohmann::json news_;
};

}  // namespace vestrilo::devstore
