// vestrilo-devstore-artwork CATALOGUE OUT_FOLDER: draws the artwork of every product of the
// catalogue (artwork.hpp) into OUT_FOLDER/{slug}/{file}, as PNG: a gradient from the product's
// accent colour into the night, with a moon; the logo is the moon alone on a transparent
// ground; the screenshots have the moon elsewhere. Plain pictures, but real files of the sizes
// the cards announce. The icons of the products and of the avatars are WebP.
#include "artwork.hpp"

#include <png.h>
#include <webp/encode.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Each channel runs from 0 to 1 and becomes a byte only when `draw` stores the pixel.
struct Rgb {
    double r, g, b;
};

// Takes "#rrggbb": "#ff8000" gives 1.0, 128/255 (about 0.502) and 0. Text of another shape,
// including the empty string `main` passes for a product without a colour, gives a grey blue. A
// pair with no hex digit, such as "zz", makes `stoi` throw, which ends the program through the
// catch in `main`.
Rgb parse_colour(const std::string& text) {
    if (text.size() != 7 || text[0] != '#') return {0.55, 0.6, 0.7};
    const auto channel = [&](int at) {
        return std::stoi(text.substr(at, 2), nullptr, 16) / 255.0;
    };
    return {channel(1), channel(3), channel(5)};
}

// `rgba` must hold width * height * 4 bytes, row after row from the top, as `draw` returns them.
void write_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
               const std::vector<std::uint8_t>& rgba) {
    std::filesystem::create_directories(path.parent_path());
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wbe"), &std::fclose);
    if (!file) throw std::runtime_error(path.string() + ": cannot be written");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports a later error by jumping back to this `setjmp`, which then returns non-zero
    // and enters the branch. The null tests come first because `png_jmpbuf` needs a valid `png`.
    // Make no object with a destructor between here and the end of the writing: the jump would
    // skip it. `file` already exists, so the throw closes it.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error(path.string() + ": libpng failed");
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < height; ++y)
        png_write_row(png, rgba.data() + static_cast<std::size_t>(y) * width * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

void write_webp(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                const std::vector<std::uint8_t>& rgba) {
    std::filesystem::create_directories(path.parent_path());
    std::uint8_t* encoded = nullptr;
    // The stride is in bytes, four to a pixel. A size of 0 is how the encoder reports failure.
    const std::size_t size =
        WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                               static_cast<int>(width * 4), &encoded);
    // The encoder allocates the buffer, so it must go back through `WebPFree`, also when a throw
    // below leaves the function.
    const std::unique_ptr<std::uint8_t, void (*)(void*)> owned(encoded, &WebPFree);
    if (size == 0) throw std::runtime_error(path.string() + ": libwebp failed");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(encoded), static_cast<std::streamsize>(size));
    // A stream that did not open fails here as well, so one check covers the opening and the
    // write.
    if (!out) throw std::runtime_error(path.string() + ": cannot be written");
}

// `variant` moves the moon: 0 for the card's pictures, others for the screenshots.
std::vector<std::uint8_t> draw(const Rgb& accent, std::uint32_t width, std::uint32_t height,
                               bool transparent, int variant = 0) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    // Size and place are fractions of the picture: at 1000 x 500, variant 0 has radius 110 around
    // (680, 200), variant 1 radius 85 around (380, 275). From variant 3 the centre lies left of
    // the picture (0.68 - 0.9 = -0.22 of the width) by more than the radius, so no moon shows.
    const double radius = std::min(width, height) * (0.22 - 0.05 * variant);
    const double cx = width * (0.68 - 0.3 * variant);
    const double cy = height * (0.4 + 0.15 * variant);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // `t` is 0 on the top row and just under 1 on the bottom one. A red of 1.0 is 0.5 +
            // 0.02 = 0.52 halfway down, stored as 132, since the cast below drops the fraction.
            // Both ends of the mix must stay within 0 to 1 for the bytes to fit.
            const double t = static_cast<double>(y) / height;
            Rgb pixel{accent.r * (1 - t) + 0.04 * t, accent.g * (1 - t) + 0.08 * t,
                      accent.b * (1 - t) + 0.16 * t};
            // On a transparent ground the gradient's colours are still stored, under an alpha of
            // 0; only the moon's pixels are opaque.
            double alpha = transparent ? 0.0 : 1.0;
            const double distance = std::hypot(x - cx, y - cy);
            if (distance < radius) {
                pixel = {0.96, 0.95, 0.88};
                alpha = 1.0;
            }
            auto* out = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            out[0] = static_cast<std::uint8_t>(pixel.r * 255);
            out[1] = static_cast<std::uint8_t>(pixel.g * 255);
            out[2] = static_cast<std::uint8_t>(pixel.b * 255);
            out[3] = static_cast<std::uint8_t>(alpha * 255);
        }
    }
    return rgba;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vestrilo-devstore-artwork CATALOGUE OUT_FOLDER\n");
        return 2;
    }
    // A failure anywhere below ends the run with status 1 and leaves the pictures already written
    // in place.
    try {
        const auto catalogue = nlohmann::json::parse(std::ifstream(argv[1]));
        for (const auto& product : catalogue.at("products")) {
            const std::string slug = product.at("slug");
            const Rgb accent = parse_colour(product.value("accent_color", ""));
            const std::filesystem::path folder = std::filesystem::path(argv[2]) / slug;
            for (const auto& art : vestrilo::devstore::kArtwork) {
                write_png(folder / art.file, art.width, art.height,
                          draw(accent, art.width, art.height, art.key == "logo"));
            }
            // Raised before each use, so the first screenshot gets 1 and 0 stays with the card's
            // pictures.
            int variant = 0;
            for (const auto& shot : vestrilo::devstore::kScreenshots) {
                write_png(folder / shot.file, shot.width, shot.height,
                          draw(accent, shot.width, shot.height, false, ++variant));
            }
            constexpr auto icon = vestrilo::devstore::kIcon;
            write_webp(folder / icon.file, icon.width, icon.height,
                       draw(accent, icon.width, icon.height, false));
        }
        // The avatars: the same moon on six colours of the night.
        double hue = 0.0;
        // `hue` is an angle in radians, one more for each avatar, so a colour depends on the place
        // in `kAvatars` and reordering the list changes it. The offsets 2.1 and 4.2 set the
        // channels about a third of a turn apart, each between 0.1 and 0.9: the first avatar gets
        // about (0.84, 0.52, 0.15).
        for (const auto avatar : vestrilo::devstore::kAvatars) {
            constexpr auto icon = vestrilo::devstore::kIcon;
            hue += 1.0;
            const Rgb colour{0.5 + 0.4 * std::sin(hue), 0.5 + 0.4 * std::sin(hue + 2.1),
                             0.5 + 0.4 * std::sin(hue + 4.2)};
            // Avatar folders sit beside the products' own, under the same icon file name, so an
            // avatar named like a slug would replace that product's icon.
            write_webp(std::filesystem::path(argv[2]) / std::string(avatar) / icon.file, icon.width,
                       icon.height, draw(colour, icon.width, icon.height, false));
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vestrilo-devstore-artwork: %s\n", failure.what());
        return 1;
    }
    return 0;
}
