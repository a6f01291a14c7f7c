// Makes the window icon from the brand mark at build time, so that the icon the desktop shows
// can never drift from the artwork the page shows.
//
//   vestrilo_window_icon <brand SVG> <output .cpp>
//
// The brand SVGs wrap one WebP picture in a data address. The picture is decoded, scaled to fit
// a 32 by 32 square (aspect kept, centred, the rest transparent) by averaging the area every
// icon pixel covers, in premultiplied alpha so that transparent pixels lend no colour to the
// edge, and written as `window_icon_rgba()` (vestrilo/app/app_context.hpp): 4,096 bytes, rows
// top to bottom. The output depends on the picture alone and is rewritten only when it changes.
#include <webp/decode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "file_io.hpp"
#include "vestrilo/base/encoding.hpp"

namespace {

namespace fs = std::filesystem;
using vestrilo::tools::read_whole;
using vestrilo::tools::write_if_changed;

template <typename T>
using Checked = tl::expected<T, std::string>;

constexpr int kSide = 32;
constexpr std::string_view kDataPrefix = "data:image/webp;base64,";

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

struct WebpDeleter {
    void operator()(std::uint8_t* pixels) const noexcept { WebPFree(pixels); }
};

Checked<Picture> embedded_picture(std::string_view svg) {
    const std::size_t start = svg.find(kDataPrefix);
    if (start == std::string_view::npos)
        return tl::unexpected(std::string("no WebP data address in the SVG"));
    const std::size_t data = start + kDataPrefix.size();
    const std::size_t end = svg.find_first_of("\"'", data);
    if (end == std::string_view::npos)
        return tl::unexpected(std::string("the WebP data address never ends"));
    std::string text;
    for (const char c : svg.substr(data, end - data)) {
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') text += c;
    }
    const auto webp = vestrilo::base::encoding::base64_decode(text);
    if (!webp) return tl::unexpected(std::string("the WebP data address is not valid Base64"));

    Picture picture;
    const std::unique_ptr<std::uint8_t, WebpDeleter> pixels(
        WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(webp->data()), webp->size(),
                       &picture.width, &picture.height));
    if (!pixels || picture.width <= 0 || picture.height <= 0) {
        return tl::unexpected(std::string("the embedded WebP picture does not decode"));
    }
    const auto count = static_cast<std::size_t>(picture.width) * picture.height * 4;
    picture.rgba.assign(pixels.get(), pixels.get() + count);
    return picture;
}

// How much of the source pixel i lies inside [from, to).
double overlap(double from, double to, int i) {
    return std::max(0.0, std::min(to, i + 1.0) - std::max(from, static_cast<double>(i)));
}

std::array<std::uint8_t, kSide * kSide * 4> fitted_icon(const Picture& picture) {
    const double scale = static_cast<double>(kSide) / std::max(picture.width, picture.height);
    const int width = std::clamp(static_cast<int>(std::lround(picture.width * scale)), 1, kSide);
    const int height = std::clamp(static_cast<int>(std::lround(picture.height * scale)), 1, kSide);
    const int left = (kSide - width) / 2, top = (kSide - height) / 2;
    const double step_x = static_cast<double>(picture.width) / width;
    const double step_y = static_cast<double>(picture.height) / height;

    std::array<std::uint8_t, kSide * kSide * 4> icon{};
    for (int y = 0; y < height; ++y) {
        const double y0 = y * step_y, y1 = (y + 1) * step_y;
        for (int x = 0; x < width; ++x) {
            const double x0 = x * step_x, x1 = (x + 1) * step_x;
            double sum[4] = {0, 0, 0, 0};
            double area = 0;
            for (int sy = static_cast<int>(y0); sy < std::min<double>(y1, picture.height); ++sy) {
                const double wy = overlap(y0, y1, sy);
                for (int sx = static_cast<int>(x0); sx < std::min<double>(x1, picture.width);
                     ++sx) {
                    const double weight = wy * overlap(x0, x1, sx);
                    const std::uint8_t* p =
                        &picture.rgba[(static_cast<std::size_t>(sy) * picture.width + sx) * 4];
                    const double alpha = p[3] / 255.0;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += weight * p[c] * alpha;
                    sum[3] += weight * alpha;
                    area += weight;
                }
            }
            std::uint8_t* out = &icon[(static_cast<std::size_t>(top + y) * kSide + left + x) * 4];
            const double alpha = area > 0 ? sum[3] / area : 0;
            for (int c = 0; c < 3; ++c) {
                const double value = sum[3] > 0 ? sum[c] / sum[3] : 0;
                out[c] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
            }
            out[3] = static_cast<std::uint8_t>(std::clamp(std::lround(alpha * 255), 0L, 255L));
        }
    }
    return icon;
}

std::string generated_source(const std::array<std::uint8_t, kSide * kSide * 4>& icon) {
    std::ostringstream out;
    out << "// Generated by tools/embed_assets/window_icon.cpp from the brand mark; do not edit.\n"
        << "#include <cstdint>\n#include <span>\n\n"
        << "#include \"vestrilo/app/app_context.hpp\"\n\n"
        << "namespace vestrilo::app {\n\nnamespace {\n\n"
        << "constexpr std::uint8_t kIcon[kWindowIconBytes] = {";
    for (std::size_t at = 0; at < icon.size(); ++at) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x,", icon[at]);
        out << (at % 16 == 0 ? "\n    " : " ") << hex;
    }
    out << "\n};\n\n}  // namespace\n\n"
        << "std::span<const std::uint8_t, kWindowIconBytes> window_icon_rgba() noexcept {\n"
        << "    return kIcon;\n}\n\n}  // namespace vestrilo::app\n";
    return out.str();
}

Checked<void> make_icon(const fs::path& svg_path, const fs::path& output) {
    const auto svg = read_whole(svg_path);
    if (!svg) return tl::unexpected(svg.error());
    const auto picture = embedded_picture(*svg);
    if (!picture) return tl::unexpected(svg_path.string() + ": " + picture.error());
    return write_if_changed(output, generated_source(fitted_icon(*picture)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <brand SVG> <output .cpp>\n", argv[0]);
        return 2;
    }
    const auto done = make_icon(argv[1], argv[2]);
    if (!done) {
        std::fprintf(stderr, "window_icon: %s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
