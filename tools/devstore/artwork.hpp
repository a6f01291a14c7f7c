// The demo products' artwork: which pictures each product has and their sizes, shared by the
// program that draws them at build time (demo/artwork.cpp) and the product cards that name
// them (catalogue.cpp). They live on the content network as "{slug}/{name}", the media paths
// the launcher's media scheme fetches.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vestrilo::devstore {

struct Artwork {
    std::string_view key;   // the card's key
    std::string_view file;  // under the product's folder
    std::uint32_t width;
    std::uint32_t height;
};

inline constexpr std::array<Artwork, 4> kArtwork = {{
    {"cover", "cover.png", 600, 900},
    {"capsule", "capsule.png", 460, 215},
    {"hero", "hero.png", 1920, 620},
    {"logo", "logo.png", 640, 240},
}};

}  // namespace vestrilo::devstore
