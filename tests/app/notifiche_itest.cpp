// A product's notification picture fetched from a loopback content network through the
// launcher's media cache, as start-up hands the fetch to the notifications.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/app/icona.hpp>
#include <vestrilo/app/media.hpp>
#include <vestrilo/app/notifiche.hpp>
#include <vestrilo/base/files.hpp>

#include "app_fixture.hpp"
#include "support/http_server.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;

// Starts an app whose content network is the loopback server. server_ is declared before test_, so
// it is up when SetUp asks it for an address and is destroyed only after the app that uses it.
class PictureFetch : public test::SandboxTest {
  protected:
    void SetUp() override {
        test_ = test::make_test_app_with(sandbox(), test::empty_state(), [this](AppParts& parts) {
            parts.config.cdn_base = *core::Url::parse(server_.url("/cdn/"));
        });
        // A visible window with the focus would make notify() drop the notification, and shown
        // would stay empty.
        test_->desktop->focused = false;
    }

    test::HttpServer server_;
    std::unique_ptr<test::TestApp> test_;
};

TEST_F(PictureFetch, TheMediaAddressIsAskedOfTheContentNetwork) {
    const auto picture =
        base::files::read_file(fs::path(VESTRILO_TEST_DATA) / "picture-300x200.webp", 1U << 20U);
    ASSERT_TRUE(picture);
    server_.route("GET", "/cdn/lanterna/capsule.webp", HttpResponse::bytes(*picture, "image/webp"));
    App& app = *test_->app;
    const auto fetch = media_cache_fetch(std::make_shared<const MediaCache>(
        sandbox().path("media"), app.http, app.config.cdn_base.text()));

    // Asks for one address that is served, one without a route and one on another host. Both
    // failures come back as nullopt, so a caller need not tell them apart.
    EXPECT_EQ(fetch(app, "media://localhost/lanterna/capsule.webp"), *picture);
    EXPECT_EQ(fetch(app, "media://localhost/lanterna/missing.webp"), std::nullopt);
    EXPECT_EQ(fetch(app, "https://elsewhere.invalid/lanterna/capsule.webp"), std::nullopt);
    // The page's cache holds it now: the content network is not asked again.
    server_.route("GET", "/cdn/lanterna/capsule.webp", HttpResponse::status_only(500));
    EXPECT_EQ(fetch(app, "media://localhost/lanterna/capsule.webp"), *picture);

    // The whole road of a notification about the product, the bus aside.
    std::vector<std::optional<fs::path>> shown;
    // The task runs inside spawn, so shown is already filled when notify() returns and nothing has
    // to be awaited.
    DesktopNotifications notices({
        .show = [&](std::string, Notification,
                    std::optional<fs::path> image) { shown.push_back(std::move(image)); },
        .spawn = [](std::function<void()> task) { task(); },
        .media = fetch,
        .cache_dir = sandbox().path("notifiche"),
    });
    core::ProductInfo info;
    info.slug = "lanterna";
    // The capsule is given by its full address on the content network, as a product carries it.
    // The route answers 500 by now, so the picture can only come from the media cache.
    info.capsule = core::Media{server_.url("/cdn/lanterna/capsule.webp"), std::nullopt,
                               std::nullopt, std::nullopt};
    app.state.with([&](core::State& state) {
        state.library.push_back(
            core::LibraryEntry{"lanterna", "Lanterna", base::Shared<core::ProductInfo>(info)});
    });
    notices.notify(app, *test_->desktop, Installed{"Lanterna", "1.0.0", false}, "lanterna");
    ASSERT_EQ(shown.size(), 1U);
    ASSERT_EQ(shown[0], sandbox().path("notifiche/lanterna.png"));
    const auto png = base::files::read_file(*shown[0], 1U << 20U);
    ASSERT_TRUE(png);
    const auto decoded = decode_picture(*png);
    ASSERT_TRUE(decoded);
    // The source is 300 x 200, so a width of 128 shows that the cached file is the converted
    // picture and not a copy of the WebP.
    EXPECT_EQ(decoded->width, 128);
}

}  // namespace
}  // namespace vestrilo::app
