// Pictures for desktop notifications (icona: icon): a product's image made into the square
// picture a notification server shows beside the text, and the launcher's own icon as a file.
//
// A product image arrives as whatever the content network holds (PNG or WebP, any size). The
// server is handed one format it surely reads: the centre square of the image, scaled to
// 128 x 128 with a Lanczos filter of three lobes (small images are enlarged), as 8-bit RGB PNG.
// An alpha channel is dropped as it is, without blending onto a background. The format is read
// from the data's own signature, never from a name or a header the network sent.
//
// The application icon is the window icon's artwork at 128 x 128 RGBA, encoded once per run;
// its byte length is what tells a cached copy on disk from a stale one.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrilo::app {

inline constexpr int kNotificationImageSide = 128;

// A decoded picture: RGBA, 8 bits a channel, rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// PNG or WebP bytes decoded; none for anything else or a damaged file.
[[nodiscard]] std::optional<Picture> decode_picture(std::string_view bytes);

// The notification image of fetched bytes: none when they do not decode, when the picture has
// no pixels, or when encoding fails.
[[nodiscard]] std::optional<std::string> icon_png(std::string_view bytes);

// The launcher's icon as PNG bytes (128 x 128 RGBA), the same bytes for the whole run.
[[nodiscard]] const std::string& application_icon_png();

}  // namespace vestrilo::app
