// The demo products' artwork: which pictures each product has and their sizes, shared by the
// program that draws them at build time (demo/artwork.cpp) and the product cards that name
// them (catalogue.cpp). They live on the content network as "{slug}/{name}", the media paths
// the launcher's media scheme fetches. Besides the card's four pictures each product has two
// screenshots and an icon, "{slug}/icona.webp", which the friends views show for a game; the
// avatars a player may choose have the same icon, "{avatar}/icona.webp" (social.hpp).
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

inline constexpr std::array<Artwork, 2> kScreenshots = {{
    {"screenshot", "screenshot-1.png", 1280, 720},
    {"screenshot", "screenshot-2.png", 1280, 720},
}};

inline constexpr Artwork kIcon = {"icon", "icona.webp", 128, 128};

inline constexpr std::array<std::string_view, 6> kAvatars = {"avatar-1", "avatar-2", "avatar-3",
                                                             "avatar-4", "avatar-5", "avatar-6"};

}  // namespace vestrilo::devstore
