#include "vestrilo/core/news.hpp"

#include <algorithm>

namespace vestrilo::core {
namespace {

using base::json::Value;
using base::time::DateTime;

std::optional<std::string> string_member(const Value& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<NewsItem> read_item(const Value& element) {
    if (!element.is_object()) return std::nullopt;
    auto slug = string_member(element, "slug");
    auto title = string_member(element, "title");
    const auto published = string_member(element, "published_at");
    if (!slug || !title || !published) return std::nullopt;
    const auto when = base::time::parse_rfc3339(*published);
    if (!when) return std::nullopt;
    NewsItem item;
    item.slug = std::move(*slug);
    item.title = std::move(*title);
    item.kind = string_member(element, "kind").value_or("announcement");
    if (const auto product = element.find("product");
        product != element.end() && product->is_object())
        item.product_title = string_member(*product, "title");
    item.published_at = *when;
    return item;
}

std::string marker_of(const DateTime& time) {
    return base::time::format_rfc3339_with_offset(time);
}

}  // namespace

std::vector<NewsItem> parse_news(const Value& reply) {
    std::vector<NewsItem> items;
    if (!reply.is_object()) return items;
    const auto list = reply.find("items");
    if (list == reply.end() || !list->is_array()) return items;
    for (const auto& element : *list) {
        if (auto item = read_item(element)) items.push_back(std::move(*item));
    }
    std::stable_sort(items.begin(), items.end(), [](const NewsItem& a, const NewsItem& b) {
        if (a.published_at != b.published_at) return a.published_at > b.published_at;
        return a.slug < b.slug;  // std::string compares as unsigned bytes
    });
    if (items.size() > kMaxNews) items.resize(kMaxNews);
    return items;
}

UnreadNews unread_news(const std::vector<NewsItem>& items, const std::optional<std::string>& marker,
                       const base::time::Clock& clock) {
    std::optional<std::string> head;
    if (!items.empty()) head = marker_of(items.front().published_at);
    const auto seen = marker ? base::time::parse_rfc3339(*marker) : std::nullopt;
    if (!seen) {
        return UnreadNews{{}, head ? std::move(*head) : base::time::now_rfc3339(clock)};
    }
    UnreadNews out;
    for (const auto& item : items) {
        if (item.published_at > *seen) out.items.push_back(item);
    }
    out.marker = out.items.empty() ? *marker : std::move(*head);
    return out;
}

std::optional<std::string> news_read_marker(const std::vector<NewsItem>& items,
                                            std::string_view slug,
                                            const std::optional<std::string>& read_marker) {
    const auto found = std::find_if(items.begin(), items.end(),
                                    [&](const NewsItem& item) { return item.slug == slug; });
    if (found == items.end()) return std::nullopt;
    if (read_marker) {
        if (const auto current = base::time::parse_rfc3339(*read_marker);
            current && found->published_at <= *current)
            return std::nullopt;
    }
    return marker_of(found->published_at);
}

}  // namespace vestrilo::core
