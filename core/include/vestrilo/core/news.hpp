// The store's news: the entries of the API's news list, and the two time markers that say
// which of them the user has already been told about (`Settings.news_notified_at`) and has
// read (`Settings.news_read_at`).
//
// A marker is one instant: every entry published at or before it counts as seen. Storing an
// instant rather than a set of read entries keeps the state small and makes "mark read" also
// cover everything older. Times are compared as instants, so "10:00+02:00" and "08:00Z" are
// the same moment, both when ordering entries and against a marker. A marker is written as
// RFC 3339 in the offset of the time it came from ("Z" for UTC), with a fraction only when
// there is one; a marker that is kept is kept byte for byte, so a state file does not change
// merely because it was read. An entry published in a leap second (":60") gets the marker of
// the last nanosecond before the following second, as base/time.hpp reads it.
//
// Pure functions over their arguments; only `unread_news` asks the clock, in one case. The
// callers hold the locks of what they pass in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/time.hpp>

namespace vestrilo::core {

struct NewsItem {
    std::string slug;  // the entry's own key; not a product slug, so not held to that rule
    std::string title;
    std::string kind;  // "announcement" when the reply gives none
    std::optional<std::string> product_title;
    base::time::DateTime published_at;

    friend bool operator==(const NewsItem& a, const NewsItem& b) {
        return a.slug == b.slug && a.title == b.title && a.kind == b.kind &&
               a.product_title == b.product_title && a.published_at == b.published_at &&
               a.published_at.offset() == b.published_at.offset();
    }
};

// The most entries kept from one reply.
inline constexpr std::size_t kMaxNews = 20;

// The entries of {"items": [...]}: newest first (equal instants by slug in byte order, then in
// reply order), at most kMaxNews. An element that is not an object, lacks "slug", "title" or
// "published_at" as strings, or whose time is not RFC 3339, is skipped; any other reply gives
// an empty list. Never fails.
[[nodiscard]] std::vector<NewsItem> parse_news(const base::json::Value& reply);

struct UnreadNews {
    std::vector<NewsItem> items;  // in list order
    std::string marker;           // the marker to store next
};

// The entries published strictly after `marker`, and the marker to store: the newest entry's
// time when there are unread ones, else `marker` unchanged. Without a marker, or with one that
// is not RFC 3339, nothing is unread and the marker becomes the newest entry's time, or the
// clock's UTC time for an empty list; so a first fetch announces nothing.
[[nodiscard]] UnreadNews unread_news(const std::vector<NewsItem>& items,
                                     const std::optional<std::string>& marker,
                                     const base::time::Clock& clock);

// The read marker after the user read the first entry with that slug: its time, when it is
// later than `read_marker` or there is no usable marker; nothing when the slug is not listed or
// the marker already covers it, so a marker never moves back.
[[nodiscard]] std::optional<std::string> news_read_marker(
    const std::vector<NewsItem>& items, std::string_view slug,
    const std::optional<std::string>& read_marker);

}  // namespace vestrilo::core
