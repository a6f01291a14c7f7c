/*
 * Polls the news for a signed-in user and keeps the stored list, the read and notified markers and
 * the desktop in step. After a first wait, a loop runs one cycle per period: fetch, parse, mark,
 * store the list, persist, then perhaps notify. A standard exception from one cycle is logged and
 * the loop goes on.
 */
#include "vestrilo/app/news_task.hpp"

#include <exception>
#include <string>
#include <utility>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/time.hpp>
#include <vestrilo/core/store.hpp>

#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace log = base::log;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_lib";

bool signed_in(App& app) {
    return app.sign_in.with([](const core::SignIn& sign_in) {
        return sign_in.state == core::SignInState::online ||
               sign_in.state == core::SignInState::offline;
    });
}

struct Marked {
    std::vector<core::NewsItem> unread;
    bool announce = false;
};

// Moves both markers and reads both preferences within one state access. While no read marker
// exists, the front item's date becomes it; an empty list leaves it unset.
Marked mark(App& app, const std::vector<core::NewsItem>& items) {
    return app.state.with([&](core::State& state) {
        auto& settings = state.settings;
        if (!settings.news_read_at && !items.empty()) {
            settings.news_read_at =
                base::time::format_rfc3339_with_offset(items.front().published_at);
        }
        auto unread = core::unread_news(items, settings.news_notified_at, *app.links.clock);
        // The notified marker is replaced even when the preferences below turn the announcement
        // off.
        settings.news_notified_at = std::move(unread.marker);
        return Marked{std::move(unread.items),
                      settings.notifications && settings.news_notifications};
    });
}

}  // namespace

// Three unread items give a digest with count 3 and the front item's title; a single one gets a
// News of its own.
std::optional<Notification> news_notification(const std::vector<core::NewsItem>& unread) {
    if (unread.empty()) return std::nullopt;
    if (unread.size() == 1) {
        const auto& item = unread.front();
        return News{item.title, item.product_title, item.kind == "event"};
    }
    return NewsDigest{unread.size(), unread.front().title};
}

void news_cycle(App& app, Desktop& desktop) {
    if (!signed_in(app)) return;
    auto reply = core::fetch_news(app.api, ui_language(app), std::nullopt);
    // Leaving here on a failed fetch keeps the previous list and markers as they were.
    if (!reply) {
        log::debug(kTarget, "novita': elenco non letto",
                   {log::field("error", core::error_text(reply.error()))});
        return;
    }
    auto items = core::parse_news(*reply);
    // Has to run before the items are moved into app.news on the next line.
    const auto marked = mark(app, items);
    app.news.with([&](std::vector<core::NewsItem>& news) { news = std::move(items); });
    persist_state(app);
    if (marked.announce) {
        if (auto notification = news_notification(marked.unread)) {
            log::info(kTarget, "novita': notifica", {log::field("quante", marked.unread.size())});
            app.links.notices->notify(app, desktop, *notification, {});
        }
    }
    emit_overview(app, desktop);
}

void run_news_task(App& app, Desktop& desktop, Waiter& waiter,
                   const base::runtime::CancelToken& stop) {
    base::runtime::Notify never;  // nothing cuts a wait short
    (void)waiter.wait(kNewsFirstWait, never, stop);
    // Checked after each wait, so a stop requested while waiting starts no further cycle.
    while (!stop.is_cancelled()) {
        try {
            news_cycle(app, desktop);
        } catch (const std::exception& failure) {
            log::warn(kTarget, "novita': giro non riuscito", {log::field("error", failure.what())});
        }
        (void)waiter.wait(kNewsPeriod, never, stop);
    }
}

void news_task(std::shared_ptr<App> app, std::shared_ptr<Desktop> desktop,
               base::runtime::Runtime& /*runtime*/) {
    run_news_task(*app, *desktop, system_waiter(), {});
}

}  // namespace vestrilo::app
