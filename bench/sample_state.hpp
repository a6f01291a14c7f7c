// Library data of a heavy but plausible account, shared by the benchmarks
// that measure the state file and the overview on the same shapes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <vestrilo/core/models.hpp>

namespace vestrilo::bench {

inline core::Media sample_media(const std::string& slug, std::string_view kind) {
    return core::Media{
        "https://cdn.vestrilo.invalid/media/" + slug + "/" + std::string(kind) + ".webp", 1920,
        1080, "Immagine di " + slug};
}

// The store card of the i-th sample product, whose slug is "gioco-{i}".
inline core::ProductInfo sample_card(std::size_t i) {
    const std::string slug = "gioco-" + std::to_string(i);
    core::ProductInfo card;
    card.slug = slug;
    card.title = "Gioco numero " + std::to_string(i);
    card.tagline = "Un'avventura più grande del previsto";
    card.accent_color = "#ff3366";
    card.cover = sample_media(slug, "cover");
    card.capsule = sample_media(slug, "capsule");
    card.hero = sample_media(slug, "hero");
    card.developer = "Studio Nord";
    card.status = "released";
    card.description_md = "# " + card.title + "\n\n" + std::string(400, 'x');
    card.screenshots = {sample_media(slug, "1"), sample_media(slug, "2"), sample_media(slug, "3")};
    card.release_date = "2026-03-01";
    return card;
}

}  // namespace vestrilo::bench
