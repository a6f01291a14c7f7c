/*
 * Tests the path of a desktop notification from the decision to show it to the icon file left in
 * the cache folder. The Gate tests build a DesktopNotifications whose delivery, task start and
 * picture source are lambdas, so notify() runs to its end before it returns and leaves its traces
 * in shown_ and asked_. Cases in a loop share one fixture, so the loop resets what the previous
 * case left. The remaining tests call the helpers directly: picture conversion, file URIs, markup
 * escaping, the choice of cache folder, and delivery with a bus address that leads nowhere.
 */
#include "vestrilo/app/notifiche.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/base/runtime_blocking_pool.hpp>
#include <vestrilo/base/text.hpp>

#include "app_fixture.hpp"
#include "support/sandbox.hpp"
#include "vestrilo/app/icona.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
namespace log = base::log;
using namespace std::chrono_literals;

// A file that can't be read becomes a recognisable text, so a comparison fails with that text in
// its message instead of the test ending on an empty optional.
std::string read(const fs::path& path) {
    return base::files::read_file(path, 1U << 20U).value_or(std::string("(unreadable)"));
}

std::string fixture(const char* name) {
    return read(fs::path(VESTRILO_TEST_DATA) / name);
}

// The PNG header's colour type: 2 is RGB, 6 is RGBA.
int colour_type(const std::string& png) {
    // The byte sits at offset 25: 8 of signature, 4 of chunk length, 4 of chunk type, 4 of width,
    // 4 of height and 1 of bit depth come before it. A shorter string gives -1, which equals no
    // colour type.
    return png.size() > 25 ? static_cast<unsigned char>(png[25]) : -1;
}

// One call of the recording delivery, with its arguments kept as they arrived.
struct Shown {
    std::string lang;
    Notification notification;
    std::optional<fs::path> image;
};

// The gate over a recording delivery: pictures fetched inline from `pictures` by media URI.
class Gate : public test::SandboxTest {
  protected:
    Gate() {
        test_ = test::make_test_app(sandbox(), test::empty_state());
        // The ages in ProductPictureCases are counted from the real time and written to real
        // files, so the app's fake clock has to start at the real time too. With another start the
        // 6 and 8 day cases would lose their meaning.
        test_->clock->set_wall(std::chrono::system_clock::now());
        notices_ = std::make_unique<DesktopNotifications>(DesktopNotifications::Parts{
            .show =
                [this](std::string lang, Notification notification, std::optional<fs::path> image) {
                    shown_.push_back({std::move(lang), std::move(notification), std::move(image)});
                },
            .spawn = [](std::function<void()> task) { task(); },
            .media = [this](App&, const std::string& uri) -> std::optional<std::string> {
                // The request is noted before the lookup, so asked_ also holds the addresses that
                // had no picture.
                asked_.push_back(uri);
                const auto found = pictures_.find(uri);
                // An address missing from pictures_ plays the part of a failed fetch.
                if (found == pictures_.end()) return std::nullopt;
                return found->second;
            },
            .cache_dir = sandbox().path("cache/Vestrilo/notifiche"),
        });
    }

    App& app() { return *test_->app; }
    test::FakeDesktop& desktop() { return *test_->desktop; }
    // Without a slug the notification belongs to no product, and no picture is looked for.
    void notify(const Notification& n, std::string_view slug = {}) {
        notices_->notify(app(), desktop(), n, slug);
    }
    std::string cdn(std::string_view rest) {
        return app().config.cdn_base.text() + std::string(rest);
    }
    // Appends an entry and replaces none: a test that adds the same slug again has to clear the
    // library first. A cover or capsule given as nullopt stays unset in the product.
    void add_to_library(std::string slug, std::optional<std::string> cover,
                        std::optional<std::string> capsule) {
        core::ProductInfo info;
        info.slug = slug;
        info.title = "Lanterna";
        if (cover) info.cover = core::Media{*cover, std::nullopt, std::nullopt, std::nullopt};
        if (capsule) info.capsule = core::Media{*capsule, std::nullopt, std::nullopt, std::nullopt};
        app().state.with([&](core::State& state) {
            state.library.push_back(
                core::LibraryEntry{slug, "Lanterna", base::Shared<core::ProductInfo>(info)});
        });
    }
    // An empty name gives the cache folder itself, which ProductPictureCases uses to remove it
    // whole.
    fs::path cached(std::string_view name) {
        return sandbox().path("cache/Vestrilo/notifiche") / std::string(name);
    }

    // Declared before notices_, so the app is still there while the notifications are destroyed.
    std::unique_ptr<test::TestApp> test_;
    std::unique_ptr<DesktopNotifications> notices_;
    std::vector<Shown> shown_;
    // Media addresses in the order they were asked for, found or not.
    std::vector<std::string> asked_;
    // What the media source can serve, by full media address. Tests fill it before calling
    // notify().
    std::map<std::string, std::string> pictures_;
};

// Checks the order of the decision as well as its result. The account's preferences come first,
// then the launcher's switch, then the window, and the recorded window questions show where the
// decision stopped.
TEST_F(Gate, TheSwitchThePreferencesAndTheWindowDecide) {
    struct Case {
        const char* name;
        // The defaults describe a notification that is shown: switched on, no kind turned off,
        // window visible but without the focus. A case names only what differs.
        bool switched_on = true;
        std::vector<std::string> prefs_off = {};
        bool window = true;
        bool visible = true;
        bool minimized = false;
        bool focused = false;
        // Makes the window question itself fail, which is different from answering no.
        bool visible_fails = false, minimized_fails = false, focused_fails = false;
        Notification notification = Achievements{"Lanterna", 1};
        bool shown = true;
        const char* line = nullptr;  // the DEBUG line of a dropped notification
        // The value expected in the log line's field: the kind for a preference, or the state of
        // the switch for the other line.
        std::optional<std::string> field = {};
        std::vector<std::string> queries = {};  // the window questions, in order
    };
    const char* kOff = "notifica spenta nelle preferenze dell'account";
    const char* kNotSent = "notifica non mandata (spente o launcher in primo piano)";
    // The full sequence, reached only when the window is visible and not known to be minimized. An
    // earlier answer that settles the matter cuts it short.
    const std::vector<std::string> all = {"visible?", "minimized?", "focused?"};
    // A failed question counts as no. With the focus set, unknown visibility reads as not visible,
    // so the notification is shown after one question. An unknown minimized state reads as not
    // minimized, so the focus is asked as well and the notification is dropped. An unknown focus
    // reads as not focused, so it is shown.
    const Case cases[] = {
        {.name = "in the background", .queries = all},
        {.name = "in front",
         .focused = true,
         .shown = false,
         .line = kNotSent,
         .field = "true",
         .queries = all},
        {.name = "hidden", .visible = false, .focused = true, .queries = {"visible?"}},
        {.name = "minimized",
         .minimized = true,
         .focused = true,
         .queries = {"visible?", "minimized?"}},
        {.name = "no window", .window = false, .focused = true, .queries = {}},
        {.name = "visibility unknown",
         .focused = true,
         .visible_fails = true,
         .queries = {"visible?"}},
        {.name = "minimized unknown",
         .focused = true,
         .minimized_fails = true,
         .shown = false,
         .line = kNotSent,
         .field = "true",
         .queries = all},
        {.name = "focus unknown", .focused = true, .focused_fails = true, .queries = all},
        {.name = "switched off",
         .switched_on = false,
         .shown = false,
         .line = kNotSent,
         .field = "false",
         .queries = {}},
        {.name = "kind off for the account",
         .prefs_off = {"news", "achievement"},
         .shown = false,
         .line = kOff,
         .field = "achievement",
         .queries = {}},
        {.name = "kind off and switched off: the preference is said",
         .switched_on = false,
         .prefs_off = {"achievement"},
         .shown = false,
         .line = kOff,
         .field = "achievement",
         .queries = {}},
        {.name = "the comparison is exact",
         .prefs_off = {"Achievement", "achievements"},
         .queries = all},
        {.name = "installs ignore the preferences",
         .prefs_off = {"achievement", "news"},
         .notification = Installed{"Lanterna", "1.0.0", false},
         .queries = all},
        {.name = "updates ignore the preferences",
         .prefs_off = {"achievement", "news"},
         .notification = UpdateAvailable{"Lanterna", "1.0.0"},
         .queries = all},
        {.name = "launcher updates ignore the preferences",
         .prefs_off = {"achievement", "news"},
         .notification = LauncherUpdate{"0.9.0", false},
         .queries = all},
        {.name = "a social kind off",
         .prefs_off = {"friend_request"},
         .notification = Social{{SocialKind::friend_request, "Mara", ""}},
         .shown = false,
         .line = kOff,
         .field = "friend_request",
         .queries = {}},
        {.name = "a digest is news",
         .prefs_off = {"news"},
         .notification = NewsDigest{2, "Saldi"},
         .shown = false,
         .line = kOff,
         .field = "news",
         .queries = {}},
    };
    // Settings, preferences and window state are written anew for every case, because they all
    // live in the one app of the fixture.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown_.clear();
        app().state.with([&](core::State& s) { s.settings.notifications = c.switched_on; });
        app().notification_prefs.with([&](std::vector<std::string>& p) { p = c.prefs_off; });
        auto& d = desktop();
        // An empty list means there is no window, and then none of the three questions may be
        // asked, even though focused is still set.
        d.windows = c.window ? std::vector<std::string>{"main"} : std::vector<std::string>{};
        d.visible = c.visible;
        d.minimized = c.minimized;
        d.focused = c.focused;
        d.visible_failure = c.visible_fails ? std::optional<std::string>("no") : std::nullopt;
        d.minimized_failure = c.minimized_fails ? std::optional<std::string>("no") : std::nullopt;
        d.focused_failure = c.focused_fails ? std::optional<std::string>("no") : std::nullopt;
        // The desktop's list of requests grows through the whole loop. Its length before the call
        // marks where this case's questions begin.
        const auto before = d.requests().size();

        // Begins after the state is set up, so the first captured record must already come from
        // notify().
        const log::Capture capture;
        notify(c.notification);

        ASSERT_EQ(shown_.size(), c.shown ? 1U : 0U);
        if (c.shown) {
            EXPECT_EQ(shown_[0].notification, c.notification);
            EXPECT_EQ(shown_[0].lang, "en");
            // notify() was given no slug, so there is no product to take a picture from.
            EXPECT_FALSE(shown_[0].image);
        } else {
            // A case with shown = false must name its line, since a null pointer can't be searched
            // for.
            ASSERT_TRUE(capture.contains(log::Level::debug, c.line));
            const auto records = capture.records();
            EXPECT_EQ(records.front().target, "vestrilo_launcher_lib");
            // The two lines carry different fields. "accese" tells the two reasons of kNotSent
            // apart: "true" means the launcher was in front, "false" that notifications were off.
            // The conversion to std::string makes this a comparison of text and not of pointers.
            EXPECT_EQ(capture.field_of(c.line, c.line == std::string(kOff) ? "tipo" : "accese"),
                      c.field);
        }
        std::vector<std::string> queries;
        const auto requests = d.requests();
        for (auto i = before; i < requests.size(); ++i)
            queries.push_back(requests[i].what);
        // Comparing whole lists catches a question too many as well as a wrong order.
        EXPECT_EQ(queries, c.queries);
    }
}

// The language is read from the settings when notify() runs: it is changed here after the
// notifications object was built, and the new value must still arrive.
TEST_F(Gate, TheLanguageIsThePages) {
    desktop().focused = false;
    app().state.with([](core::State& s) { s.settings.lang = "de"; });
    notify(NewsDigest{2, "Saldi"});
    ASSERT_EQ(shown_.size(), 1U);
    EXPECT_EQ(shown_[0].lang, "de");
}

// The cover has an address but no picture behind it, so the capsule has to be tried next. A cover
// that fails must not end the search.
TEST_F(Gate, AProductsPictureComesFromItsCoverElseItsCapsule) {
    desktop().focused = false;
    pictures_["media://localhost/lanterna/capsule.webp"] = fixture("picture-300x200.webp");
    add_to_library("lanterna", cdn("lanterna/cover.png"), cdn("lanterna/capsule.webp"));

    notify(Achievements{"Lanterna", 2}, "lanterna");

    EXPECT_EQ(asked_, (std::vector<std::string>{"media://localhost/lanterna/cover.png",
                                                "media://localhost/lanterna/capsule.webp"}));
    ASSERT_EQ(shown_.size(), 1U);
    ASSERT_EQ(shown_[0].image, cached("lanterna.png"));
    const std::string png = read(cached("lanterna.png"));
    // The file is written without an alpha channel. The decoded picture below still has four bytes
    // per pixel, hence the step of 4.
    EXPECT_EQ(colour_type(png), 2);
    const auto picture = decode_picture(png);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 128);
    EXPECT_EQ(picture->height, 128);
    // The centre square of the fixture is all green; its red and blue sides are cut away.
    for (std::size_t i = 0; i < picture->rgba.size(); i += 4) {
        // The crop takes a 200 x 200 square out of 300 x 200, leaving out (300 - 200) / 2 = 50
        // columns on each side. Inside it the colour is uniform, so scaling to 128 must keep it
        // exactly and no tolerance is needed.
        ASSERT_EQ(picture->rgba[i], 0) << i;
        ASSERT_EQ(picture->rgba[i + 1], 200) << i;
        ASSERT_EQ(picture->rgba[i + 2], 0) << i;
    }
}

// Covers when a cached picture is used, replaced or kept, and which slugs get a picture at all.
// The addresses asked for tell a copy that was simply used from one kept after a failed fetch.
TEST_F(Gate, ProductPictureCases) {
    desktop().focused = false;
    const auto now = std::chrono::system_clock::now();
    // Sets the file's modification time to the given age. A negative age puts it in the future: -1
    // hour gives now plus one hour. The conversion is needed because the file system keeps time on
    // its own clock.
    const auto stamp = [&](const fs::path& path, std::chrono::system_clock::duration age) {
        fs::last_write_time(path, std::chrono::file_clock::from_sys(now - age));
    };
    struct Case {
        const char* name;
        std::string slug = "lanterna";
        // A path relative to the content network, or a full https address when the case is about
        // another host.
        std::optional<std::string> cover = {};
        std::optional<std::string> capsule = {};
        std::optional<std::chrono::hours> cached_age = {};  // a cached picture this old
        bool picture_served = true;                         // the media answer the candidates
        std::vector<std::string> asked = {};
        // Whether the notification carries a picture. It may do so without a refresh, when the
        // copy on disk serves.
        bool image = true;
        bool refreshed = false;  // the cached file was replaced
    };
    const std::string cover = "media://localhost/lanterna/cover.png";
    const std::string capsule = "media://localhost/lanterna/capsule.png";
    // A copy 6 days old is still fresh and one 8 days old is not, so the limit lies between them.
    // A stale copy is better than none: it stays in use when the fetch fails or the product has no
    // picture address. A time in the future counts as stale, or such a copy would stay fresh until
    // that time had passed. Slugs with an upper-case letter or of a single character ask for
    // nothing and show no picture.
    const Case cases[] = {
        {.name = "no cover: the capsule",
         .capsule = "lanterna/capsule.png",
         .asked = {capsule},
         .refreshed = true},
        {.name = "a fresh copy is used as it is",
         .cover = "lanterna/cover.png",
         .cached_age = std::chrono::hours(24 * 6),
         .asked = {}},
        {.name = "an old copy is fetched again",
         .cover = "lanterna/cover.png",
         .cached_age = std::chrono::hours(24 * 8),
         .asked = {cover},
         .refreshed = true},
        {.name = "an old copy is kept when the fetch fails",
         .cover = "lanterna/cover.png",
         .cached_age = std::chrono::hours(24 * 8),
         .picture_served = false,
         .asked = {cover}},
        {.name = "a copy from the future is fetched again",
         .cover = "lanterna/cover.png",
         .cached_age = std::chrono::hours(-1),
         .asked = {cover},
         .refreshed = true},
        {.name = "another host is skipped",
         .cover = "https://elsewhere.invalid/x.png",
         .asked = {},
         .image = false},
        {.name = "no candidates, no copy", .asked = {}, .image = false},
        {.name = "no candidates, a stale copy",
         .cached_age = std::chrono::hours(24 * 30),
         .asked = {}},
        {.name = "an upper-case slug",
         .slug = "Lanterna",
         .cover = "lanterna/cover.png",
         .asked = {},
         .image = false},
        {.name = "a one-character slug",
         .slug = "l",
         .cover = "lanterna/cover.png",
         .asked = {},
         .image = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown_.clear();
        asked_.clear();
        // The entries of earlier cases have the same slug and would be found in place of the new
        // one.
        app().state.with([](core::State& s) { s.library.clear(); });
        // The whole folder goes, so a case without a cached copy also shows that the folder is
        // created when needed.
        fs::remove_all(cached(""));
        pictures_.clear();
        if (c.picture_served) {
            pictures_[cover] = fixture("picture-300x200.png");
            pictures_[capsule] = fixture("picture-1x1.png");
        }
        // Full https addresses pass unchanged and other paths get the content network's base. A
        // missing address stays missing.
        const auto address = [&](const std::optional<std::string>& rest) {
            if (!rest) return rest;
            return rest->starts_with("https://") ? rest : std::optional<std::string>(cdn(*rest));
        };
        add_to_library(c.slug, address(c.cover), address(c.capsule));
        const fs::path file = cached(c.slug + ".png");
        if (c.cached_age) {
            // The text is no picture, so it serves as a mark: reading "old" afterwards proves that
            // the file was not rewritten. The time is set after the writing, which would otherwise
            // reset it to now.
            sandbox().write("cache/Vestrilo/notifiche/" + c.slug + ".png", "old");
            stamp(file, *c.cached_age);
        }

        notify(Achievements{"Lanterna", 1}, c.slug);

        // An empty list is a check too: a fresh copy, a foreign host or a refused slug must not
        // reach the media source.
        EXPECT_EQ(asked_, c.asked);
        ASSERT_EQ(shown_.size(), 1U);
        EXPECT_EQ(shown_[0].image.has_value(), c.image);
        if (c.image) {
            EXPECT_EQ(*shown_[0].image, file);
        }
        // A replaced file must decode as a 128 wide picture, while a kept one must still hold the
        // mark.
        if (c.refreshed) {
            const auto picture = decode_picture(read(file));
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->width, 128);
        } else if (c.cached_age) {
            EXPECT_EQ(read(file), "old");
        }
    }
}

// Sources that can be decoded come out as 128 x 128 without alpha, whatever their size or format.
// Damaged, foreign or empty input gives no value.
TEST(NotificationImages, SquareRgbOfEveryUsableSource) {
    struct Case {
        const char* name;
        std::string bytes;
        bool made;
    };
    const Case cases[] = {
        {"PNG 300 x 200", fixture("picture-300x200.png"), true},
        {"WebP 300 x 200", fixture("picture-300x200.webp"), true},
        {"1 x 1 enlarged", fixture("picture-1x1.png"), true},
        {"a cut PNG", fixture("picture-cut.png"), false},
        {"not a picture", "GIF89a......", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto png = icon_png(c.bytes);
        ASSERT_EQ(png.has_value(), c.made);
        // A refused source has nothing further to check.
        if (!png) continue;
        EXPECT_EQ(colour_type(*png), 2);
        const auto picture = decode_picture(*png);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->width, 128);
        EXPECT_EQ(picture->height, 128);
    }
    // The 1 x 1 picture's one colour fills the whole square.
    const auto one = decode_picture(*icon_png(fixture("picture-1x1.png")));
    // The fixture's single pixel is 10, 20, 30, and enlarging must not alter it.
    EXPECT_EQ(one->rgba[0], 10);
    EXPECT_EQ(one->rgba[1], 20);
    EXPECT_EQ(one->rgba[2], 30);
}

// Unlike the product pictures, the built-in icon keeps its alpha channel.
TEST(NotificationImages, TheApplicationIconIs128SquareRgba) {
    const std::string& icon = application_icon_png();
    EXPECT_EQ(colour_type(icon), 6);
    const auto picture = decode_picture(icon);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 128);
    EXPECT_EQ(picture->height, 128);
    // The same object is returned on each call, so a reference to it can be kept, as the delivery
    // test does.
    EXPECT_EQ(&application_icon_png(), &icon);
}

TEST(NotificationFiles, FileUris) {
    struct Case {
        fs::path path;
        std::string uri;
    };
    // Escaping works on UTF-8 bytes: é is the two bytes C3 A9 and becomes %C3%A9. The percent sign
    // is escaped too, so d%e becomes d%25e and can't be read back as an escape.
    const Case cases[] = {
        {"/home/u/.cache/Vestrilo/notifiche/lanterna.png",
         "file:///home/u/.cache/Vestrilo/notifiche/lanterna.png"},
        {"/home/a b/c#d%e?f", "file:///home/a%20b/c%23d%25e%3Ff"},
        {"/x/\"<>`{}", "file:///x/%22%3C%3E%60%7B%7D"},
        {"/città/é", "file:///citt%C3%A0/%C3%A9"},
        {"/t\tn", "file:///t%09n"},
        {"relative/path.png", "relative/path.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(file_uri(c.path), c.uri);
    }
}

// An entity already in the text is escaped again, so &amp; becomes &amp;amp; and is displayed as
// it was typed. The ampersands that the escaping itself adds must not be touched a second time.
// The apostrophe stays as it is.
TEST(NotificationFiles, MarkupIsEscapedInOnePass) {
    EXPECT_EQ(base::text::escape_markup("<b>Tom & \"Jerry's\"</b> &amp;"),
              "&lt;b&gt;Tom &amp; &quot;Jerry's&quot;&lt;/b&gt; &amp;amp;");
}

// The cache folder is the base when there is one, otherwise the first path takes its place. The
// same two folder names follow in both cases.
TEST(NotificationFiles, TheCacheFolder) {
    EXPECT_EQ(notifications_cache_dir({"/h/.local/share", fs::path("/h/.cache"), false}),
              fs::path("/h/.cache/Vestrilo/notifiche"));
    EXPECT_EQ(notifications_cache_dir({"/tmp", std::nullopt, true}),
              fs::path("/tmp/Vestrilo/notifiche"));
}

// The application icon in the cache folder, before the exchange (on a bus that is not there).
TEST(NotificationDelivery, TheIconFileIsRewrittenUnlessItHasTheBuiltInLength) {
    const test::Sandbox sandbox;
    // Set before the delivery is built and held to the end of the test, so that no case can reach
    // the session bus of the machine running it.
    const test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS",
                                 "unix:path=" + sandbox.path("no-bus").string());
    // The delivery keeps only a pointer to the pool. Declared first, the pool outlives it.
    base::runtime::BlockingPool pool;
    const DeliveryParts parts{std::make_shared<NotificationBus>(), &pool, sandbox.path("n")};
    const std::string& builtin = application_icon_png();
    const fs::path icon = sandbox.path("n/vestrilo.png");
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string after;
    };
    // Only the length is compared with the built-in icon. One byte less or more brings a rewrite,
    // while other bytes of the same length stay, as the last case shows.
    const Case cases[] = {
        {"missing", std::nullopt, builtin},
        {"one byte short", std::string(builtin.size() - 1, 'x'), builtin},
        {"one byte long", std::string(builtin.size() + 1, 'x'), builtin},
        {"the same length, other bytes", std::string(builtin.size(), 'x'),
         std::string(builtin.size(), 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sandbox.path("n"));
        if (c.before) sandbox.write("n/vestrilo.png", *c.before);
        const log::Capture capture;
        show_notification(parts, "en", Achievements{"Lanterna", 1}, std::nullopt);
        // Read as soon as the call returns, so the icon has to be in place by then. Only the
        // failure of the exchange is waited for.
        EXPECT_EQ(read(icon), c.after);
        // The failure arrives through the log from work that may still be running. Waiting for it
        // also keeps the next case from removing the folder under this one.
        const auto failed = capture.wait_for(
            [](const log::Record& r) { return r.message == "notifica non mostrata"; }, 60s);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->target, "vestrilo_launcher_lib::notifiche");
    }
}

}  // namespace
}  // namespace vestrilo::app
