// The gate, the delivery's files and the product pictures of desktop notifications
// (notifiche.hpp); the bus exchange itself is in notifiche_linux.cpp.
#include "vestrilo/app/notifiche.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/base/runtime_task.hpp>
#include <vestrilo/base/slug.hpp>
#include <vestrilo/core/http.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/helpers.hpp"
#include "vestrilo/app/icona.hpp"
#include "vestrilo/app/media.hpp"
#include "vestrilo/app/notification_texts.hpp"

namespace vestrilo::app {

namespace fs = std::filesystem;
namespace log = base::log;

namespace {

constexpr std::string_view kGateTarget = "vestrilo_launcher_lib";
constexpr std::string_view kNotSent = "notifica non mandata (spente o launcher in primo piano)";

// The cache files are replaced whole: a server reading one while it is rewritten finds the old
// picture or the new, never a mix. Folders as the process's umask makes them.
constexpr base::files::AtomicPolicy kCachePolicy{
    .temporary = base::files::TemporaryName::extension_replaced,
    .creation = base::files::AtomicPolicy::Creation::exclusive,
    .mode = 0666,
    .exact_mode = false,
    .folder_mode = 0777,
    .private_folder = false,
    .sync_folder = false,
};

// Every write of the folder goes through here, one at a time: two notifications for the same
// product may fetch its picture together, and their temporary files share one name.
bool write_cache_file(const fs::path& path, std::string_view bytes) {
    static std::mutex writing;
    const std::lock_guard hold(writing);
    return base::files::replace_file(path, bytes, kCachePolicy).has_value();
}

// Whether the window "main" is in front: visible, not minimized and focused.
bool main_window_in_front(Desktop& desktop) {
    if (!desktop.has_window(kMainWindow)) return false;
    const auto visible = desktop.is_visible(kMainWindow);
    if (!visible || !*visible) return false;
    const auto minimized = desktop.is_minimized(kMainWindow);
    if (minimized && *minimized) return false;
    const auto focused = desktop.is_focused(kMainWindow);
    return focused && *focused;
}

std::vector<std::string> image_candidates(App& app, std::string_view slug) {
    return app.state.with([&](const core::State& state) {
        std::vector<std::string> candidates;
        const auto entry = std::find_if(state.library.begin(), state.library.end(),
                                        [&](const auto& e) { return e.slug == slug; });
        if (entry == state.library.end() || !entry->info) return candidates;
        if (entry->info->cover) candidates.push_back(entry->info->cover->url);
        if (entry->info->capsule) candidates.push_back(entry->info->capsule->url);
        return candidates;
    });
}

bool is_fresh(const fs::path& path, const base::time::Clock& clock) {
    std::error_code error;
    const auto written = fs::last_write_time(path, error);
    if (error) return false;
    const auto age = clock.wall_now() - std::chrono::file_clock::to_sys(written);
    return age >= std::chrono::seconds(0) && age < kProductImageFresh;
}

bool has_entry(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error)) && !error;
}

}  // namespace

fs::path notifications_cache_dir(const PathRoots& roots) {
    const fs::path cache = roots.cache ? *roots.cache : roots.base;
    return cache / "Vestrilo" / "notifiche";
}

std::string file_uri(const fs::path& path) {
    const std::string text = path.string();
    if (!path.is_absolute()) return text;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool escaped = c <= 0x20 || c >= 0x7F || c == '"' || c == '#' || c == '%' ||
                             c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
        if (!escaped) {
            uri += ch;
            continue;
        }
        uri += '%';
        uri += kHex[c >> 4U];
        uri += kHex[c & 0xFU];
    }
    return uri;
}

void show_notification(const DeliveryParts& parts, std::string_view lang,
                       const Notification& notification, const std::optional<fs::path>& image) {
    auto texts = notification_texts(lang, notification);
    const fs::path icon = parts.cache_dir / kAppIconFile;
    const std::string& builtin = application_icon_png();
    std::error_code error;
    const auto length = fs::file_size(icon, error);
    bool usable = !error && length == builtin.size();
    if (!usable) usable = write_cache_file(icon, builtin);
    DeliveryJob job{
        .app_icon = usable ? file_uri(icon) : std::string(kAppIconName),
        .summary = std::move(texts.title),
        .body = std::move(texts.body),
        .image = image ? std::optional<std::string>(file_uri(*image)) : std::nullopt,
    };
    // Nobody waits for the exchange; the future is dropped.
    (void)parts.pool->submit(
        [bus = parts.bus, job = std::move(job)] { send_notification_blocking(*bus, job); });
}

std::optional<fs::path> product_icon(App& app, const MediaFetch& media, const fs::path& cache_dir,
                                     std::string_view slug,
                                     const std::vector<std::string>& candidates,
                                     std::string_view cdn_root, const base::time::Clock& clock) {
    if (!base::is_valid_slug(slug)) return std::nullopt;
    const fs::path path = cache_dir / (std::string(slug) + ".png");
    if (is_fresh(path, clock)) return path;
    for (const auto& candidate : candidates) {
        if (!candidate.starts_with(cdn_root)) continue;
        const auto body =
            media(app, std::string(kMediaAddressPrefix) + candidate.substr(cdn_root.size()));
        if (!body) continue;
        const auto png = icon_png(*body);
        if (!png) continue;
        // A write that fails leaves no picture for this notification: an older copy may be
        // the one that could not be replaced.
        if (!write_cache_file(path, *png)) return std::nullopt;
        return path;
    }
    if (has_entry(path)) return path;
    return std::nullopt;
}

DesktopNotifications::DesktopNotifications(Parts parts) : parts_(std::move(parts)) {}

std::shared_ptr<DesktopNotifications> DesktopNotifications::for_desktop(
    fs::path cache_dir, base::runtime::BlockingPool& pool, MediaFetch media) {
    DeliveryParts delivery{std::make_shared<NotificationBus>(), &pool, cache_dir};
    Parts parts{
        .show =
            [delivery](std::string lang, Notification notification, std::optional<fs::path> image) {
                show_notification(delivery, lang, notification, image);
            },
        .spawn =
            [](std::function<void()> task) {
                (void)base::runtime::spawn_task("vl-notify-icon", std::move(task));
            },
        .media = std::move(media),
        .cache_dir = std::move(cache_dir),
    };
    return std::make_shared<DesktopNotifications>(std::move(parts));
}

void DesktopNotifications::notify(App& app, Desktop& desktop, const Notification& notification,
                                  std::string_view slug) {
    const bool switched_on =
        app.state.with([](const core::State& state) { return state.settings.notifications; });
    if (const auto kind = preference_kind(notification)) {
        const bool off = app.notification_prefs.with([&](const std::vector<std::string>& prefs) {
            return std::find(prefs.begin(), prefs.end(), *kind) != prefs.end();
        });
        if (off) {
            log::debug(kGateTarget, "notifica spenta nelle preferenze dell'account",
                       {log::field("tipo", *kind)});
            return;
        }
    }
    if (!switched_on) {
        log::debug(kGateTarget, kNotSent, {log::field("accese", false)});
        return;
    }
    if (main_window_in_front(desktop)) {
        log::debug(kGateTarget, kNotSent, {log::field("accese", true)});
        return;
    }
    std::string lang = ui_language(app);
    if (slug.empty()) {
        parts_.show(std::move(lang), notification, std::nullopt);
        return;
    }
    auto candidates = image_candidates(app, slug);
    // The task keeps `App` alive for as long as it runs: it may outlive the producer.
    parts_.spawn([this, app = app.shared_from_this(), slug = std::string(slug),
                  candidates = std::move(candidates), lang = std::move(lang),
                  notification]() mutable {
        auto image = product_icon(*app, parts_.media, parts_.cache_dir, slug, candidates,
                                  app->config.cdn_base.text(), *app->links.clock);
        parts_.show(std::move(lang), std::move(notification), std::move(image));
    });
}

MediaFetch media_cache_fetch(std::shared_ptr<const MediaCache> media) {
    return [media = std::move(media)](App& /*app*/,
                                      const std::string& uri) -> std::optional<std::string> {
        if (!uri.starts_with(kMediaAddressPrefix)) return std::nullopt;
        MediaReply reply = serve_media(*media, uri, std::nullopt);
        if (reply.status < 200 || reply.status > 299) return std::nullopt;
        return std::move(reply.body);
    };
}

}  // namespace vestrilo::app
