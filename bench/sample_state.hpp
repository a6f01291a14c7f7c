// Library data of a heavy but plausible account, shared by the benchmarks
// that measure the state file, the overview and the commands on the same shapes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <vestrilo/base/json.hpp>
#include <vestrilo/core/models.hpp>
#include <vestrilo/manifest/model.hpp>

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

// A 64-digit hex text that starts with the digits of `i` and is filled with `fill`.
inline std::string sample_hex(std::size_t i, char fill) {
    std::string hex(64, fill);
    const std::string digits = std::to_string(i);
    std::copy(digits.begin(), digits.end(), hex.begin());
    return hex;
}

// A game of 40 files, as a studio would publish it.
inline manifest::Manifest sample_manifest(const std::string& slug, const std::string& version,
                                          char digest_fill) {
    manifest::Manifest m;
    m.schema = 1;
    m.product = slug;
    m.version = version;
    m.platform = "linux-x64";
    m.created_at = "2026-11-01T10:00:00Z";
    m.launch = manifest::Launch{"bin/gioco", {"--fullscreen"}};
    for (std::size_t f = 0; f < 40; ++f) {
        m.files.push_back(manifest::FileEntry{
            f == 0 ? "bin/gioco" : "data/pacchetto-" + std::to_string(f) + ".pak", 1'000'000 + f,
            sample_hex(f, f % 2 == 0 ? 'a' : digest_fill), f == 0});
    }
    return m;
}

// Installs `live` in `folder` as the launcher leaves a finished install: its "app" folder and
// its signed "manifest.json" (signed with a stand-in key: the status reads, never verifies).
inline bool install_sample_game(const std::filesystem::path& folder,
                                const manifest::Manifest& live) {
    std::error_code error;
    std::filesystem::create_directories(folder / "app", error);
    if (error) return false;
    const std::string payload = base::json::write_compact(live);
    const std::string envelope =
        manifest::write_signed_manifest({payload, "chiave", std::string(88, 'A')});
    FILE* out = std::fopen((folder / "manifest.json").c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(envelope.data(), 1, envelope.size(), out) == envelope.size();
    return std::fclose(out) == 0 && written;
}

}  // namespace vestrilo::bench
