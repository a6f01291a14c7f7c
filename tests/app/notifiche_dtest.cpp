// Desktop notifications against a real notification server: dunst on the test's own X server,
// on a private session bus that the test starts without any service folder, so that nothing
// can be started on demand and "no server" really means none. What the server showed is read
// back with `dunstctl history` after `dunstctl close-all`.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vestrilo/app/icona.hpp>
#include <vestrilo/app/notifiche.hpp>
#include <vestrilo/base/files.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/base/runtime_blocking_pool.hpp>

#include "app_fixture.hpp"
#include "support/desktop_session.hpp"
#include "support/peer_tool.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
namespace log = base::log;
namespace ds = test::desktop_session;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kGuard = 60s;  // how long a wait may take before the test gives up

// The condition is tried before the clock is looked at, so it runs at least once, and then about
// every 20 ms. It has to be cheap to repeat. A steady clock keeps the limit unaffected by changes
// of the system time.
template <class Condition>
bool eventually(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + kGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A private bus, and dunst on it when asked: with markup in bodies, or reading them as plain
// text.
class NotificationDesktop : public test::SandboxTest {
  protected:
    // The bus comes first and its address goes into the environment before anything connects.
    // dunst is left to each test, which picks its markup mode or does without a server.
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/support/with-desktop";
        null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        logs_ = sandbox().path("daemons.log");
        // Opened for appending, because the bus and dunst write to the same file and would
        // otherwise overwrite each other.
        log_fd_ = ::open(logs_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const std::string line = ds::start_private_bus(sandbox(), bus_, null_fd_, log_fd_);
        ASSERT_FALSE(line.empty()) << "dbus-daemon printed no address; see " << logs_;
        bus_env_ = std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", line);

        state_ = test::empty_state();
        core::ProductInfo info;
        info.slug = "lanterna";
        info.title = "Lanterna";
        info.cover = core::Media{"", std::nullopt, std::nullopt, std::nullopt};
        test_ = test::make_test_app(sandbox(), state_);
        // The cover's address must lie under the app's own CDN base, which is known only once the
        // app exists. That is why the library entry is added afterwards and not through `state_`.
        info.cover->url = test_->app->config.cdn_base.text() + "lanterna/cover.png";
        test_->app->state.with([&](core::State& state) {
            state.library.push_back(
                core::LibraryEntry{"lanterna", "Lanterna", base::Shared<core::ProductInfo>(info)});
        });
        test_->desktop->focused = false;
        picture_ =
            base::files::read_file(fs::path(VESTRILO_TEST_DATA) / "picture-300x200.png", 1U << 20U)
                .value();
        // Takes the place of the real picture loading. It answers only to the media address made
        // from the cover's CDN address, so a wrong translation would yield no product picture.
        notices_ = DesktopNotifications::for_desktop(
            cache_dir(), pool_, [this](App&, const std::string& uri) -> std::optional<std::string> {
                if (uri == "media://localhost/lanterna/cover.png") return picture_;
                return std::nullopt;
            });
    }

    // Also runs when an assertion stopped `SetUp` halfway, hence the checks on the descriptors and
    // on dunst running. The servers are stopped before their log is closed.
    void TearDown() override {
        stop_dunst();
        bus_.stop();
        bus_env_.reset();
        if (log_fd_ >= 0) ::close(log_fd_);
        if (null_fd_ >= 0) ::close(null_fd_);
    }

    void start_dunst(bool markup) {
        sandbox().write("dunstrc",
                        markup ? "[global]\n    markup = full\n" : "[global]\n    markup = no\n");
        dunst_.start({"dunst", "-config", sandbox().path("dunstrc").string()}, null_fd_, log_fd_,
                     log_fd_);
        // A started process is not yet a server on the bus. Without this wait a notification could
        // be sent too early and fail for want of one.
        ASSERT_TRUE(eventually([] {
            return dunstctl({"count", "displayed"}).exit_code == 0;
        })) << "dunst never came up; see "
            << logs_;
    }

    void stop_dunst() {
        if (!dunst_.running()) return;
        dunst_.stop();
        // Waits until nobody answers any more; otherwise a `start_dunst` right after could take
        // the old server's answer for the new one's.
        ASSERT_TRUE(eventually([] { return dunstctl({"count", "displayed"}).exit_code != 0; }));
    }

    static test::PeerRun dunstctl(std::vector<std::string> args) {
        args.insert(args.begin(), "dunstctl");
        return test::run_peer(args);
    }

    // What dunst has shown, oldest first, once every notification is closed into its history.
    static std::vector<json> shown(std::size_t expected) {
        std::vector<json> items;
        // Closing is repeated on every try, because only closed notifications are in the history
        // and one may appear between two tries.
        EXPECT_TRUE(eventually([&] {
            (void)dunstctl({"close-all"});
            const auto history = dunstctl({"history"});
            if (history.exit_code != 0) return false;
            // Parsed without exceptions, so that incomplete output means another try and not a
            // failed test.
            const auto parsed = json::parse(history.output, nullptr, false);
            if (parsed.is_discarded()) return false;
            // Emptied on each try, or entries read earlier would be counted twice.
            items.clear();
            // dunst lists the newest first; inserting at the front turns the order round.
            for (const auto& item : parsed["data"][0])
                items.insert(items.begin(), item);
            // More than expected is accepted here, so callers check the exact size themselves.
            return items.size() >= expected;
        }));
        return items;
    }

    // dunst wraps each value in an object and keeps the value under "data". A missing field reads
    // as empty text.
    static std::string field(const json& item, const char* name) {
        return item.contains(name) ? item[name]["data"].get<std::string>() : std::string();
    }

    // The delivery may still be under way when this returns, so tests wait with `outcomes` before
    // they look at the result.
    void notify(const Notification& notification, std::string_view slug = {}) {
        notices_->notify(*test_->app, *test_->desktop, notification, slug);
    }

    // Waits for the `count`-th outcome line of the deliveries.
    static std::vector<log::Record> outcomes(const log::Capture& capture, std::size_t count) {
        std::vector<log::Record> found;
        EXPECT_TRUE(eventually([&] {
            found.clear();
            for (const auto& record : capture.records()) {
                // Failures count as outcomes too, so a failed delivery ends the wait at once and
                // the caller sees which of the two it was. The count covers the whole capture: a
                // second notification needs 2.
                if (record.message == "notifica mostrata" ||
                    record.message == "notifica non mostrata")
                    found.push_back(record);
            }
            return found.size() >= count;
        }));
        return found;
    }

    // Does not wait, so it must be called after `outcomes`, when the delivery has logged all its
    // retries.
    static std::size_t retries(const log::Capture& capture) {
        std::size_t n = 0;
        for (const auto& record : capture.records()) {
            if (record.message == "bus delle notifiche: riprovo") {
                EXPECT_EQ(record.level, log::Level::debug);
                EXPECT_EQ(record.target, "vestrilo_launcher_lib::notifiche::linux");
                ++n;
            }
        }
        return n;
    }

    fs::path cache_dir() { return sandbox().path("cache/Vestrilo/notifiche"); }

    // Declared before `notices_`, which is handed it, and so destroyed after it.
    base::runtime::BlockingPool pool_;
    core::State state_;
    std::unique_ptr<test::TestApp> test_;
    std::shared_ptr<DesktopNotifications> notices_;
    std::string picture_;

  private:
    // -1 means not opened, which `TearDown` relies on.
    int null_fd_ = -1;
    int log_fd_ = -1;
    fs::path logs_;
    ds::Child bus_;
    ds::Child dunst_;
    std::unique_ptr<test::ScopedEnv> bus_env_;
};

TEST_F(NotificationDesktop, AnAchievementWithItsProductPictureAndItsTitleEscaped) {
    start_dunst(true);
    const log::Capture capture;
    // The slug selects the cover, while the title carries characters that a server with markup
    // would take for tags.
    notify(Achievements{"Tom <b>&</b> Jerry", 2}, "lanterna");

    const auto done = outcomes(capture, 1);
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].message, "notifica mostrata");
    EXPECT_EQ(done[0].level, log::Level::info);
    EXPECT_EQ(done[0].target, "vestrilo_launcher_lib::notifiche");

    const auto items = shown(1);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(field(items[0], "appname"), "Vestrilo Launcher");
    EXPECT_EQ(field(items[0], "summary"), "2 achievements unlocked");
    // The history gives the body as it was received, so the escapes are visible here.
    EXPECT_EQ(field(items[0], "body"), "New achievements in Tom &lt;b&gt;&amp;&lt;/b&gt; Jerry.");
    EXPECT_EQ(field(items[0], "icon_path"), (cache_dir() / "lanterna.png").string());
    const auto png = base::files::read_file(cache_dir() / "lanterna.png", 1U << 20U);
    ASSERT_TRUE(png);
    const auto picture = decode_picture(*png);
    ASSERT_TRUE(picture);
    // The cover is stored as a 128 by 128 square, whatever the shape it was loaded in.
    EXPECT_EQ(picture->width, 128);
    EXPECT_EQ(picture->height, 128);
    // The application's icon is written to the folder even though this notification uses the
    // product's picture.
    EXPECT_EQ(base::files::read_file(cache_dir() / "vestrilo.png", 1U << 20U).value(),
              application_icon_png());
}

TEST_F(NotificationDesktop, AServerWithoutMarkupGetsThePlainText) {
    start_dunst(false);
    const log::Capture capture;
    notify(News{"Saldi <i>&</i> sconti", std::string("Tom & Jerry"), false});
    ASSERT_EQ(outcomes(capture, 1).at(0).message, "notifica mostrata");
    const auto items = shown(1);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(field(items[0], "summary"), "News for Tom & Jerry");
    // The same characters now arrive unescaped: a server that reads plain text would show the
    // escapes literally.
    EXPECT_EQ(field(items[0], "body"), "Saldi <i>&</i> sconti");
    // Without a slug the application's icon is used, although the news names a product.
    EXPECT_EQ(field(items[0], "icon_path"), (cache_dir() / "vestrilo.png").string());
}

TEST_F(NotificationDesktop, AServerRestartedBetweenTwoNotificationsIsReachedAgain) {
    start_dunst(true);
    const log::Capture capture;
    notify(NewsDigest{2, "Primo"});
    ASSERT_EQ(outcomes(capture, 1).at(0).message, "notifica mostrata");
    ASSERT_EQ(shown(1).size(), 1U);

    // `notices_` is kept across the restart, so whatever it holds from the first delivery must not
    // stop the second from reaching the new server.
    stop_dunst();
    start_dunst(true);
    notify(NewsDigest{3, "Secondo"});
    const auto done = outcomes(capture, 2);
    ASSERT_EQ(done.size(), 2U);
    EXPECT_EQ(done[1].message, "notifica mostrata");
    const auto items = shown(1);
    ASSERT_EQ(items.size(), 1U);
    // The new server's history holds the second notification alone.
    EXPECT_EQ(field(items[0], "body"), "Secondo and 2 more.");
}

TEST_F(NotificationDesktop, NoServerIsLoggedAndTheNextNotificationFindsOneThatCame) {
    const log::Capture capture;
    // The bus is up but has no notification server, a case worth waiting for: two retries are
    // logged before it gives up with a warning.
    notify(NewsDigest{2, "Nessuno"});
    const auto done = outcomes(capture, 1);
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].message, "notifica non mostrata");
    EXPECT_EQ(done[0].level, log::Level::warn);
    EXPECT_EQ(capture.field_of("notifica non mostrata", "error"),
              "server delle notifiche non raggiungibile");
    EXPECT_EQ(retries(capture), 2U);

    // Nothing else failed: the launcher goes on, and a server that comes later is found.
    start_dunst(true);
    notify(NewsDigest{2, "Dopo"});
    const auto later = outcomes(capture, 2);
    ASSERT_EQ(later.size(), 2U);
    EXPECT_EQ(later[1].message, "notifica mostrata");
    // Only the later notification appears; the one that failed is not kept and sent again.
    EXPECT_EQ(shown(1).size(), 1U);
}

TEST_F(NotificationDesktop, NoBusAtAllFailsOnceWithoutRetrying) {
    // Replaces the fixture's address until the test ends. `notices_` was made while the good
    // address was set, so the failure shows that the address is read at delivery.
    const test::ScopedEnv gone("DBUS_SESSION_BUS_ADDRESS",
                               "unix:path=" + sandbox().path("no-such-bus").string());
    const log::Capture capture;
    notify(Installed{"Lanterna", "1.0.0", false}, "lanterna");
    const auto done = outcomes(capture, 1);
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0].message, "notifica non mostrata");
    // The error must differ from that of a missing server, because an unreachable bus is not
    // retried.
    EXPECT_NE(capture.field_of("notifica non mostrata", "error"),
              "server delle notifiche non raggiungibile");
    EXPECT_EQ(retries(capture), 0U);
}

}  // namespace
}  // namespace vestrilo::app
