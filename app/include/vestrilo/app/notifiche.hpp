// Desktop notifications (notifiche): the one road by which the launcher tells the user
// something on the desktop, from the gate that decides whether a notification may be shown at
// all to the `Notify` call on the session bus.
//
// The gate (`DesktopNotifications::notify`), in this order:
//   1. `Settings.notifications` is read under the state lock.
//   2. A kind the account's preferences switch off (`App.notification_prefs`, an exact
//      comparison with `preference_kind`, notification_texts.hpp) is dropped: DEBUG "notifica
//      spenta nelle preferenze dell'account" {tipo}. This comes before the user's switch, so
//      with both off this is the line logged.
//   3. The user's switch off: DEBUG "notifica non mandata (spente o launcher in primo piano)"
//      {accese=false}.
//   4. Window "main" in front (visible, then not minimized, then focused, each asked only when
//      the one before allows it): the same line with {accese=true}. A failed query counts as
//      not visible, not minimized and not focused; no window at all counts as background.
//   5. Without a product the notification goes to the delivery at once, in the page's
//      language. With one, the image candidates are read from the product's card in the cached
//      library (the cover's address, then the capsule's) and a task of its own fetches the
//      picture first (`product_icon`) and then delivers; it is started even without
//      candidates, since a cached picture may be there.
// These lines are written under the target "vestrilo_launcher_lib". `notify` never fails
// towards its caller and holds no lock when it returns; it takes `state` and
// `notification_prefs` one after the other, never together.
//
// Delivery (`show_notification`): the title and body (notification_texts.hpp), the
// application icon kept in the notifications cache folder ("vestrilo.png", rewritten when its
// length is not the built-in icon's; the icon-theme name "vestrilo-launcher" when it cannot be
// written), and the product picture when there is one, handed as "file://" URIs; then the
// `Notify` exchange is queued on the blocking pool, whose outcome is logged under
// "vestrilo_launcher_lib::notifiche": INFO "notifica mostrata" {id} or WARN "notifica non
// mostrata" {error}.
//
// The bus (`NotificationBus`): one cached connection of its own to the session bus (never
// GIO's shared one, so that a fresh connection really is fresh), behind a mutex held for a
// whole exchange, retry included, so deliveries follow one another. On a new connection the
// server's capabilities are asked once. A failed call empties the slot (DEBUG "bus delle
// notifiche: riprovo" {error}, target "vestrilo_launcher_lib::notifiche::linux") and is tried
// once more on a new connection; after the second the error is "server delle notifiche non
// raggiungibile". No bus at all fails at once with the connection's error.
//
// Markup. Notification servers read the body as a small markup language, so names and titles
// that hold "&", "<" or ">" would be taken for markup, or make a strict server refuse the
// notification. The body's three characters are escaped as "&amp;", "&lt;" and "&gt;" when the
// server announces "body-markup"; a server that does not reads it as plain text and gets it
// unescaped, so that it never shows entities. The title is plain text for every server and is
// never escaped.
//
// Product pictures (`product_icon`): "{slug}.png" in the notifications cache folder, for a valid
// product slug only. A copy younger than seven days is used as it is; otherwise each candidate
// on the content network is asked of the media responder ("media://localhost/{path}") in
// turn, and the first that answers with a picture is made into the notification image
// (icona.hpp) and written atomically (temporary sibling, rename), so that a reader never sees
// half a file. Without any, a stale copy is still used. Nothing here logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include <vestrilo/base/runtime_blocking_pool.hpp>
#include <vestrilo/base/time.hpp>

#include "vestrilo/app/links.hpp"
#include "vestrilo/app/paths.hpp"

namespace vestrilo::app {

class MediaCache;

inline constexpr std::string_view kNotificationsAppName = "Vestrilo Launcher";
inline constexpr std::string_view kAppIconName = "vestrilo-launcher";
inline constexpr std::string_view kAppIconFile = "vestrilo.png";
inline constexpr std::chrono::seconds kProductImageFresh{604'800};

// The cache folder's "Vestrilo"/"notifiche"; without a cache folder, the launcher's root
// folder under the temporary folder (which start-up keeps private, paths.hpp) holds it.
// Computed, not created.
[[nodiscard]] std::filesystem::path notifications_cache_dir(const PathRoots& roots);

// "file://" and the absolute path, each byte outside a path segment's safe set (controls,
// space, non-ASCII, the characters "#%<>?`{} and the double quote) as %XX in upper case; a
// relative path comes back as its plain text.
[[nodiscard]] std::string file_uri(const std::filesystem::path& path);

// One `Notify` exchange's content: the icons as URIs or names, the texts unescaped.
struct DeliveryJob {
    std::string app_icon;
    std::string summary;
    std::string body;
    std::optional<std::string> image;  // the product picture's URI
};

// The cached connection to the session bus and the `Notify` exchange over it. One per
// process in the launcher; tests make their own. Safe from any thread.
class NotificationBus {
  public:
    NotificationBus();
    ~NotificationBus();
    NotificationBus(const NotificationBus&) = delete;
    NotificationBus& operator=(const NotificationBus&) = delete;

    // The server's notification id, or the failure's text. Blocks for the exchange.
    [[nodiscard]] tl::expected<std::uint32_t, std::string> dbus_notify(const DeliveryJob& job);

  private:
    struct Slot;
    std::mutex lock_;
    std::unique_ptr<Slot> slot_;
};

// The `Notify` exchange and its log line; for the blocking pool.
void send_notification_blocking(NotificationBus& bus, const DeliveryJob& job);

// What the delivery needs besides the notification: the bus, the pool its exchanges run on,
// and the folder of the icons.
struct DeliveryParts {
    std::shared_ptr<NotificationBus> bus;
    base::runtime::BlockingPool* pool = nullptr;
    std::filesystem::path cache_dir;
};

// Makes the texts and the icon file and queues the exchange; returns at once, never fails.
void show_notification(const DeliveryParts& parts, std::string_view lang,
                       const Notification& notification,
                       const std::optional<std::filesystem::path>& image);

// Answers a media request ("media://localhost/{path}") with the body of a 2xx reply, or none
// for any other answer. The launcher's media responder (`serve_media`) is this, with its disk
// cache; start-up passes it in.
using MediaFetch = std::function<std::optional<std::string>(App& app, const std::string& uri)>;

// The product's notification picture in `cache_dir`, fetched when the cached one is missing
// or older than kProductImageFresh by `clock`'s wall time; none when there is none to be had.
// `cdn_root` is the content network's root address (ending in "/"): a candidate elsewhere is
// skipped.
[[nodiscard]] std::optional<std::filesystem::path> product_icon(
    App& app, const MediaFetch& media, const std::filesystem::path& cache_dir,
    std::string_view slug, const std::vector<std::string>& candidates, std::string_view cdn_root,
    const base::time::Clock& clock);

// The real `NotificationLink`.
class DesktopNotifications final : public NotificationLink {
  public:
    struct Parts {
        // Delivers one notification the gate let through, with its picture when it has one.
        std::function<void(std::string lang, Notification notification,
                           std::optional<std::filesystem::path> image)>
            show;
        // Runs the picture task; production gives it a thread of its own.
        std::function<void(std::function<void()> task)> spawn;
        MediaFetch media;
        std::filesystem::path cache_dir;
    };

    explicit DesktopNotifications(Parts parts);

    // The launcher's: deliveries over `bus` on `pool`, picture tasks on threads of their own.
    [[nodiscard]] static std::shared_ptr<DesktopNotifications> for_desktop(
        std::filesystem::path cache_dir, base::runtime::BlockingPool& pool, MediaFetch media);

    void notify(App& app, Desktop& desktop, const Notification& notification,
                std::string_view slug) override;

  private:
    Parts parts_;
};

// The launcher's media responder over `media`: the page's own cache of content-network
// pictures, so that a notification's picture is fetched at most once for both.
[[nodiscard]] MediaFetch media_cache_fetch(std::shared_ptr<const MediaCache> media);

}  // namespace vestrilo::app
