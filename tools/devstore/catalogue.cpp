#include "catalogue.hpp"

#include <vestrilo/base/files.hpp>

#include "artwork.hpp"
#include "data_folder.hpp"

namespace vestrilo::devstore {

namespace {

constexpr std::size_t kMaxCatalogueBytes = 4 * 1024 * 1024;

nlohmann::json value_or_null(const nlohmann::json& source, const char* key) {
    const auto found = source.find(key);
    return found != source.end() ? *found : nlohmann::json(nullptr);
}

}  // namespace

const nlohmann::json& texts_in(const nlohmann::json& entry, std::string_view lang) {
    const auto& texts = entry.at("texts");
    const auto found = texts.find(std::string(lang));
    return found != texts.end() ? *found : texts.at("en");
}

Catalogue::Catalogue(const std::filesystem::path& file, std::string cdn_root)
    : cdn_root_(std::move(cdn_root)) {
    auto text = base::files::read_file(file, kMaxCatalogueBytes, base::files::Links::follow);
    if (!text) throw DataError(file.string() + ": " + text.error().message());
    try {
        const auto document = nlohmann::json::parse(*text);
        for (const auto& entry : document.at("products")) {
            Product product{entry.at("slug"), entry.at("kind"),
                            entry.value("categories", std::vector<std::string>{}), entry};
            (void)product.source.at("texts").at("en").at("title");
            products_.push_back(std::move(product));
        }
        categories_ = document.value("categories", nlohmann::json::array());
        news_ = document.value("news", nlohmann::json::array());
        // What the API reads of them without asking: at() refuses a missing key here, at start.
        for (const auto& entry : categories_) {
            (void)entry.at("slug");
            (void)entry.at("names").at("en");
        }
        for (const auto& entry : news_) {
            (void)entry.at("slug");
            (void)entry.at("published_at");
            (void)texts_in(entry, "en").at("title");
        }
    } catch (const nlohmann::json::exception& failure) {
        throw DataError(file.string() + ": " + failure.what());
    }
}

const Product* Catalogue::find(std::string_view slug) const {
    for (const auto& product : products_) {
        if (product.slug == slug) return &product;
    }
    return nullptr;
}

std::string Catalogue::title(const Product& product, std::string_view lang) {
    return texts_in(product.source, lang).at("title");
}

nlohmann::json Catalogue::card(const Product& product, std::string_view lang) const {
    const auto& texts = texts_in(product.source, lang);
    const auto& source = product.source;
    const auto picture = [&](std::string_view key) {
        for (const auto& art : kArtwork) {
            if (art.key != key) continue;
            return nlohmann::json{{"url", cdn_root_ + product.slug + "/" + std::string(art.file)},
                                  {"width", art.width},
                                  {"height", art.height},
                                  {"alt", texts.at("title")}};
        }
        return nlohmann::json(nullptr);
    };
    nlohmann::json screenshots = nlohmann::json::array();
    for (const auto& shot : kScreenshots) {
        screenshots.push_back({{"url", cdn_root_ + product.slug + "/" + std::string(shot.file)},
                               {"width", shot.width},
                               {"height", shot.height},
                               {"alt", texts.at("title")}});
    }
    return {{"slug", product.slug},
            {"title", texts.at("title")},
            {"tagline", texts.value("tagline", "")},
            {"accent_color", value_or_null(source, "accent_color")},
            {"cover", picture("cover")},
            {"capsule", picture("capsule")},
            {"hero", picture("hero")},
            {"logo", picture("logo")},
            {"developer", value_or_null(source, "developer")},
            {"controller_support", value_or_null(source, "controller_support")},
            {"is_free", source.contains("is_free") ? source.at("is_free") : nlohmann::json(false)},
            {"status", value_or_null(source, "status")},
            {"description_md", texts.value("description_md", "")},
            {"screenshots", screenshots},
            {"release_date", value_or_null(source, "release_date")},
            {"available", nullptr}};
}

}  // namespace vestrilo::devstore
