/*
 * Turns PNG or WebP bytes into a square PNG of fixed side. The signature picks the decoder, which
 * yields RGBA pixels; the largest centred square is then resampled with a Lanczos filter, first
 * across and then down, and encoded again. The application's own icon enters at the resampling
 * step and keeps its alpha channel, which the other path drops. Failures come back as an empty
 * optional, or as an empty string for the application icon.
 */
#include "vestrilo/app/icona.hpp"

#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include "vestrilo/app/app_context.hpp"

namespace vestrilo::app {

namespace {

constexpr std::uint64_t kMostPixels = 100'000'000;  // a bigger picture is refused, not decoded
constexpr double kLobes = 3.0;

bool is_png(std::string_view bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool is_webp(std::string_view bytes) {
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
           std::memcmp(bytes.data() + 8, "WEBP", 4) == 0;
}

std::optional<Picture> decode_png(std::string_view bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return {};
    // Widened before multiplying: 65536 x 65536 in 32 bits would wrap to 0 and pass for an empty
    // picture.
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    if (pixels == 0 || pixels > kMostPixels) {
        png_image_free(&image);
        return pixels == 0 ? std::optional<Picture>(Picture{}) : std::nullopt;
    }
    // Set between the two read steps, it makes libpng convert whatever the file holds to 8-bit
    // RGBA; PNG_IMAGE_SIZE depends on it as well.
    image.format = PNG_FORMAT_RGBA;
    Picture picture{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    return picture;
}

std::optional<Picture> decode_webp(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    int width = 0;
    int height = 0;
    // Reads only the header, so the size limit applies before any pixel memory is allocated.
    if (WebPGetInfo(data, bytes.size(), &width, &height) == 0) return {};
    if (std::uint64_t(width) * std::uint64_t(height) > kMostPixels) return {};
    // libwebp allocated the buffer, so WebPFree has to release it, on every way out.
    std::unique_ptr<std::uint8_t, decltype(&WebPFree)> pixels(
        WebPDecodeRGBA(data, bytes.size(), &width, &height), &WebPFree);
    if (!pixels) return {};
    Picture picture{width, height, {}};
    picture.rgba.assign(pixels.get(), pixels.get() + std::size_t(width) * height * 4);
    return picture;
}

// At 0 the formula is 0 / 0, so its limit 1 is returned. Between the whole numbers some values are
// negative: x = 1.5 gives about -0.135.
double lanczos(double x) {
    x = std::abs(x);
    if (x < 1e-9) return 1.0;
    if (x >= kLobes) return 0.0;
    const double px = std::numbers::pi * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// The weights of the source samples that make each of `out` samples from `in` samples.
struct Taps {
    int first = 0;
    std::vector<double> weights;
};
// From 512 to 128 samples the scale is 4 and the support 12, so output 10 has its centre at 42 and
// takes inputs 30 to 54.
std::vector<Taps> taps(int in, int out) {
    const double scale = double(in) / out;
    const double stretch = std::max(1.0, scale);  // a wider filter when shrinking
    const double support = kLobes * stretch;
    std::vector<Taps> all(out);
    for (int o = 0; o < out; ++o) {
        const double centre = (o + 0.5) * scale;
        const int first = std::max(0, int(std::floor(centre - support)));
        const int last = std::min(in - 1, int(std::ceil(centre + support)));
        Taps t{first, {}};
        double total = 0;
        for (int i = first; i <= last; ++i) {
            const double w = lanczos((i + 0.5 - centre) / stretch);
            t.weights.push_back(w);
            total += w;
        }
        // Makes the weights sum to 1, so a flat colour keeps its value even where the range is cut
        // off at an edge.
        if (total != 0) {
            for (double& w : t.weights)
                w /= total;
        }
        all[o] = std::move(t);
    }
    return all;
}

// The square of `side` at (x0, y0) of `picture`, scaled to `target` x `target`, RGBA.
std::vector<std::uint8_t> scale_square(const Picture& picture, int x0, int y0, int side,
                                       int target) {
    // One table serves both passes because the square has equal sides. The square must lie within
    // the picture, as rows and columns are not range-tested.
    const auto across = taps(side, target);
    // Horizontal pass into doubles: side rows of target pixels.
    std::vector<double> rows(std::size_t(side) * target * 4);
    for (int y = 0; y < side; ++y) {
        const std::uint8_t* line = picture.rgba.data() + (std::size_t(y0 + y) * picture.width) * 4;
        for (int x = 0; x < target; ++x) {
            const Taps& t = across[x];
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (std::size_t k = 0; k < t.weights.size(); ++k)
                    sum += t.weights[k] * line[(std::size_t(x0 + t.first) + k) * 4 + c];
                rows[(std::size_t(y) * target + x) * 4 + c] = sum;
            }
        }
    }
    std::vector<std::uint8_t> out(std::size_t(target) * target * 4);
    for (int y = 0; y < target; ++y) {
        const Taps& t = across[y];
        for (int x = 0; x < target; ++x) {
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (std::size_t k = 0; k < t.weights.size(); ++k)
                    sum += t.weights[k] * rows[((t.first + k) * target + x) * 4 + c];
                // The negative weights can push a sum below 0 or above 255 next to sharp edges,
                // and the cast would wrap it.
                out[(std::size_t(y) * target + x) * 4 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
            }
        }
    }
    return out;
}

std::optional<std::string> encode_png(const std::uint8_t* pixels, int side, bool alpha) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(side);
    image.height = static_cast<png_uint_32>(side);
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first call, without a buffer, only works out the size; the second one writes.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr) == 0) return {};
    std::string out(size, '\0');
    if (png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr) == 0) return {};
    out.resize(size);
    return out;
}

}  // namespace

std::optional<Picture> decode_picture(std::string_view bytes) {
    if (is_png(bytes)) return decode_png(bytes);
    if (is_webp(bytes)) return decode_webp(bytes);
    return std::nullopt;
}

std::optional<std::string> icon_png(std::string_view bytes) {
    const auto picture = decode_picture(bytes);
    if (!picture) return std::nullopt;
    const int side = std::min(picture->width, picture->height);
    if (side <= 0) return std::nullopt;
    // A 640 x 480 picture gives side 480 from x = 80, y = 0.
    const auto rgba = scale_square(*picture, (picture->width - side) / 2,
                                   (picture->height - side) / 2, side, kNotificationImageSide);
    // Alpha is dropped, not blended: each group of four bytes keeps its first three.
    std::vector<std::uint8_t> rgb;
    rgb.reserve(rgba.size() / 4 * 3);
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), rgba.begin() + std::ptrdiff_t(i),
                   rgba.begin() + std::ptrdiff_t(i + 3));
    return encode_png(rgb.data(), kNotificationImageSide, false);
}

const std::string& application_icon_png() {
    // Built once, at the first call, and kept for the rest of the run, including the empty string
    // of a failed encoding.
    static const std::string icon = [] {
        const auto small = window_icon_rgba();
        const Picture picture{kWindowIconSide, kWindowIconSide, {small.begin(), small.end()}};
        const auto rgba = scale_square(picture, 0, 0, kWindowIconSide, kNotificationImageSide);
        return encode_png(rgba.data(), kNotificationImageSide, true).value_or(std::string());
    }();
    return icon;
}

}  // namespace vestrilo::app
