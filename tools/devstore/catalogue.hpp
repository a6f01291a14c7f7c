// The store's products, read at start from a JSON file of the source tree (catalogue.json):
// the demo games and what the store shows of them, with their texts per language.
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
    std::string kind;       // "game", "app" or "dlc"
    nlohmann::json source;  // the file's entry
};

class Catalogue {
  public:
    // `DataError` when the file cannot be read or a product lacks its slug, kind or English
    // title.
    explicit Catalogue(const std::filesystem::path& file);

    [[nodiscard]] const std::vector<Product>& products() const noexcept { return products_; }
    [[nodiscard]] const Product* find(std::string_view slug) const;

    // The product card in `lang`.
    [[nodiscard]] static nlohmann::json card(const Product& product, std::string_view lang);
    // The product's title in `lang`.
    [[nodiscard]] static std::string title(const Product& product, std::string_view lang);

  private:
    std::vector<Product> products_;
};

}  // namespace vestrilo::devstore
