// What the store's API says about products: the product card, its images, and the account
// library as the API lists it.
//
// `ProductInfo` has one JSON form wherever it travels: in API replies, inside "state.json" as
// the card of a cached library entry, and compactly to the page. Keeping a single declaration
// means a card read from the API, stored, read back and shown can never gain, lose or reorder a
// key on the way; only the layout of the text differs. Reading and writing keep the record
// codec's rules (base/json.hpp), so one bad card fails the whole document that holds it. Nothing
// beyond the JSON form is checked: slugs, addresses, colours, kinds and dates are the API's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/base/json.hpp>

namespace vestrilo::core {

// One image of a product.
struct Media {
    std::string url;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> alt;

    friend bool operator==(const Media&, const Media&) = default;
};

// The store's product card.
struct ProductInfo {
    std::string slug;
    std::string title;
    std::string tagline;
    std::optional<std::string> accent_color;
    std::optional<Media> cover;
    std::optional<Media> capsule;
    std::optional<Media> hero;
    std::optional<Media> logo;
    std::optional<std::string> developer;
    std::optional<std::string> controller_support;
    bool is_free = false;
    std::optional<std::string> status;
    std::string description_md;
    std::vector<Media> screenshots;
    std::optional<std::string> release_date;
    // Whether the store has a build for our platform. The catalogue command fills it for every
    // card it answers; anywhere else it is what the API sent.
    std::optional<bool> available;

    friend bool operator==(const ProductInfo&, const ProductInfo&) = default;
};

// One product of the signed-in account's library. Only read: the library sync keeps kinds
// "game" and "app" as `LibraryEntry` records of the state. `source` and `granted_at` are
// required by the API's contract, though nothing uses them.
struct LibraryItem {
    std::string slug;
    std::string kind;
    std::string title;
    std::string source;
    std::string granted_at;

    friend bool operator==(const LibraryItem&, const LibraryItem&) = default;
};

// The reply of GET "/v1/catalog": {"items": [ProductInfo...]} ("struct C" in errors).
struct CatalogReply {
    std::vector<ProductInfo> items;

    friend bool operator==(const CatalogReply&, const CatalogReply&) = default;
};

// The reply of GET "/v1/me/library": {"items": [LibraryItem...]} ("struct L" in errors).
struct LibraryReply {
    std::vector<LibraryItem> items;

    friend bool operator==(const LibraryReply&, const LibraryReply&) = default;
};

}  // namespace vestrilo::core

template <>
struct vestrilo::base::json::Record<vestrilo::core::Media> {
    using T = vestrilo::core::Media;
    static constexpr std::string_view name = "Media";
    static constexpr auto fields =
        std::make_tuple(json::required("url", &T::url), json::field("width", &T::width),
                        json::field("height", &T::height), json::field("alt", &T::alt));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::ProductInfo> {
    using T = vestrilo::core::ProductInfo;
    static constexpr std::string_view name = "ProductInfo";
    static constexpr auto fields = std::make_tuple(
        json::required("slug", &T::slug), json::required("title", &T::title),
        json::field("tagline", &T::tagline), json::field("accent_color", &T::accent_color),
        json::field("cover", &T::cover), json::field("capsule", &T::capsule),
        json::field("hero", &T::hero), json::field("logo", &T::logo),
        json::field("developer", &T::developer),
        json::field("controller_support", &T::controller_support),
        json::field("is_free", &T::is_free), json::field("status", &T::status),
        json::field("description_md", &T::description_md),
        json::field("screenshots", &T::screenshots), json::field("release_date", &T::release_date),
        json::field("available", &T::available));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::LibraryItem> {
    using T = vestrilo::core::LibraryItem;
    static constexpr std::string_view name = "LibraryItem";
    static constexpr auto fields =
        std::make_tuple(json::required("slug", &T::slug), json::required("kind", &T::kind),
                        json::required("title", &T::title), json::required("source", &T::source),
                        json::required("granted_at", &T::granted_at));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::CatalogReply> {
    using T = vestrilo::core::CatalogReply;
    static constexpr std::string_view name = "C";
    static constexpr auto fields = std::make_tuple(json::required("items", &T::items));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::LibraryReply> {
    using T = vestrilo::core::LibraryReply;
    static constexpr std::string_view name = "L";
    static constexpr auto fields = std::make_tuple(json::required("items", &T::items));
};
