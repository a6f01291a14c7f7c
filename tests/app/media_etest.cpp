// Pictures and videos in the real window: the page asks the launcher for a content-network
// picture through the media scheme and it is drawn, pixel for pixel; a <video> plays the demo
// trailer from the launcher's loopback video server, which the page's security policy allows.
// The content network is a loopback server of this test.
#include <gtest/gtest.h>

#if defined(VESTRILO_LAUNCHER_BINARY)

#include <png.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <vestrilo/app/startup.hpp>
#include <vestrilo/core/config.hpp>

#include "app/launcher_harness.hpp"
#include "support/http_server.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
namespace testing = shell::testing;
using test::launcher::eventually;
using test::launcher::run_in_process;

// The three channels differ widely, so a swap of red and blue fails the test: 230 against 140 is
// far beyond the 3 that near() tolerates.
constexpr std::array<std::uint8_t, 3> kColour = {230, 20, 140};
// This is both the PNG's side and the CSS side of the img element, so at a page scale of 1 each
// picture pixel covers one screen pixel.
constexpr int kSide = 160;

// A PNG of kSide by kSide pixels of kColour.
std::string solid_png() {
    std::vector<std::uint8_t> pixels;
    // Rows follow each other without padding, 160 * 160 * 3 = 76800 bytes, which is what the row
    // stride of 0 given to libpng means.
    for (int i = 0; i < kSide * kSide; ++i)
        pixels.insert(pixels.end(), kColour.begin(), kColour.end());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kSide;
    image.height = kSide;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer libpng writes nothing and only stores the number of bytes needed in size;
    // the second call then fills a string of that length.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
    std::string bytes(size, '\0');
    EXPECT_TRUE(
        png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr));
    // The second call sets size to the bytes really written, so the string is cut to match and
    // carries no trailing zeros.
    bytes.resize(size);
    return bytes;
}

// A decoded screenshot as tightly packed RGB rows. Width and height stay 0 when decoding failed,
// and at() checks no bounds, so a caller must test the size before it samples a pixel.
struct Screen {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    [[nodiscard]] std::array<std::uint8_t, 3> at(unsigned x, unsigned y) const {
        // One operand is widened before the multiplication so that the product is computed in
        // size_t. In a screen 800 wide, pixel (10, 10) starts at byte (10 * 800 + 10) * 3 = 24030.
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Failure is reported as an empty Screen, not as a test failure here; the width assertion in the
// test turns it into one before at() is called.
Screen decode(const std::vector<std::uint8_t>& png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Screen screen;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return screen;
    // The format must be set between the two read calls: it makes libpng convert any input to
    // three bytes a pixel, and PNG_IMAGE_SIZE on the next line depends on it.
    image.format = PNG_FORMAT_RGB;
    screen.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, screen.rgb.data(), 0, nullptr)) return {};
    screen.width = image.width;
    screen.height = image.height;
    return screen;
}

// Each channel may be off by up to 3, which leaves room for rounding in drawing: 230 matches 227
// to 233.
bool near(std::array<std::uint8_t, 3> a, std::array<std::uint8_t, 3> b) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::abs(int(a[i]) - int(b[i])) > 3) return false;
    }
    return true;
}

// Binary mode keeps the bytes unchanged. A file that cannot be opened gives an empty string, not
// an error, so the test asks fs::exists first.
std::string read_bytes(const fs::path& path) {
    std::ostringstream bytes;
    bytes << std::ifstream(path, std::ios::binary).rdbuf();
    return bytes.str();
}

TEST(MediaEndToEnd, APictureIsDrawnAndATrailerPlays) {
    test::HttpServer network;
    network.route("GET", "/cdn/prova/quadro.png",
                  test::HttpResponse::bytes(solid_png(), "image/png"));
    const fs::path trailer = fs::path(VESTRILO_DEVSTORE_CONTENT) / "media/orbita/trailer.webm";
    const bool has_trailer = fs::exists(trailer);
    if (has_trailer) {
        network.route_file("/cdn/prova/trailer.webm", {read_bytes(trailer), "video/webm", "", ""});
    }

    // Static storage keeps both strings alive after the test body ends. They are assigned
    // separately because a static initialiser would run once only, while each run has a server
    // with its own address.
    static std::string api;
    static std::string cdn;
    api = network.url("/");
    cdn = network.url("/cdn/");
    StartInputs inputs;
    core::BuildSettings settings = core::build_settings();
    settings.api_base = api;
    settings.cdn_base = cdn;
    inputs.settings = settings;

    // An ASSERT or a return in this lambda leaves only the lambda, so the exit status is still
    // checked after run_in_process.
    const auto exercise = [&](shell::Handle& handle, const test::launcher::Answers&) {
        ASSERT_TRUE(testing::wait_for_first_load(handle));
        // Above everything else of the page, at the window's top left corner.
        ASSERT_TRUE(
            testing::evaluate(handle,
                              "(() => { const i = document.createElement('img');"
                              " i.id = 'quadro'; i.src = 'media://localhost/prova%2Fquadro.png';"
                              " i.style.cssText = 'position:fixed;left:0;top:0;width:" +
                                  std::to_string(kSide) + "px;height:" + std::to_string(kSide) +
                                  "px;z-index:2147483647';"
                                  " document.body.appendChild(i); return true; })()")
                .has_value());
        // decode() settles once the picture is ready to draw, and the two nested animation frames
        // give the page time to paint it before the snapshot. A rejected decode becomes false
        // instead of an exception.
        ASSERT_TRUE(eventually(handle,
                               "document.getElementById('quadro').decode().then(() => new Promise("
                               "(done) => requestAnimationFrame(() => requestAnimationFrame(() => "
                               "done(true)))), () => false)"))
            << "the picture did not load";
        const auto png = testing::snapshot_png(handle);
        ASSERT_TRUE(png.has_value()) << png.error();
        const Screen screen = decode(*png);
        // This stops the test when decoding failed (width 0), and it keeps the far corner sampled
        // below clear of the picture: beyond 320 pixels of width, x = width - 10 is at least 311,
        // while the picture ends at 160 at scale 1.
        ASSERT_GT(screen.width, unsigned(kSide * 2));
        // The device may scale the page; the picture's middle is inside it at any usual scale.
        EXPECT_TRUE(near(screen.at(kSide / 2, kSide / 2), kColour));
        EXPECT_TRUE(near(screen.at(10, 10), kColour));
        // The opposite corner must differ, otherwise a window filled with the colour would pass
        // too.
        EXPECT_FALSE(near(screen.at(screen.width - 10, screen.height - 10), kColour));
        // The %2F of the media address reaches the content network as a plain slash, and drawing
        // the picture costs a single fetch.
        EXPECT_EQ(network.count("/cdn/prova/quadro.png"), 1U);

        if (!has_trailer) return;  // this machine's GStreamer could not record the trailer
        const auto base = testing::evaluate(handle, "window.__VESTRILO__.videoBase");
        ASSERT_TRUE(base.has_value()) << base.error();
        // The result of evaluate is JSON text, so a string starts with its own quote.
        EXPECT_TRUE(base->starts_with("\"http://127.0.0.1:")) << *base;
        // The video is muted because browsers commonly refuse to start audible playback without a
        // user gesture. A rejected play() is swallowed; the playback position checked next
        // decides.
        ASSERT_TRUE(testing::evaluate(
                        handle,
                        "(() => { const v = document.createElement('video'); v.id = 'trailer';"
                        " v.muted = true; v.src = window.__VESTRILO__.videoBase +"
                        " 'prova%2Ftrailer.webm'; document.body.appendChild(v);"
                        " v.play().catch(() => null); return true; })()")
                        .has_value());
        // A position past half a second shows that frames were played; loading the metadata alone
        // would leave it at 0.
        EXPECT_TRUE(eventually(handle, "document.getElementById('trailer').currentTime > 0.5"))
            << "the trailer did not play: "
            << testing::evaluate(handle,
                                 "String(document.getElementById('trailer').error?.message)")
                   .value_or("?");
        const auto asked = network.requests_to("/cdn/prova/trailer.webm");
        // Without this check the loop below would pass when no request had arrived at all.
        ASSERT_FALSE(asked.empty());
        for (const auto& request : asked) {
            EXPECT_TRUE(request.header("Range").starts_with("bytes=")) << request.header("Range");
        }
    };
    // The start value is not 0, so a run that never sets the status fails the check.
    int status = -1;
    run_in_process(inputs, {"vestrilo-launcher"}, exercise, status);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vestrilo::app

#else

// A build without the launcher reports the suite as skipped instead of leaving it out unnoticed.
TEST(MediaEndToEnd, NeedsTheProgram) {
    GTEST_SKIP() << "this build has no launcher program (no front end or no desktop shell)";
}

#endif
