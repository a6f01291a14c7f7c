#include "vestrilo/core/protocollo.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <span>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/slug.hpp>
#include <vestrilo/base/text.hpp>

namespace json = vestrilo::base::json;

namespace vestrilo::core {
namespace {

// One line of the events journal.
struct Riga {
    std::string name;
    std::optional<json::Value> props;
    std::optional<std::string> t;
};

// One line of the progress journal; every key optional.
struct RigaProgresso {
    std::optional<std::string> achievement;
    std::optional<std::string> score;
    std::optional<std::string> progress;
    std::optional<std::int64_t> value;
};

}  // namespace
}  // namespace vestrilo::core

template <>
struct vestrilo::base::json::Record<vestrilo::core::Riga> {
    using R = vestrilo::core::Riga;
    static constexpr std::string_view name = "Riga";
    static constexpr auto fields = std::make_tuple(
        json::required("name", &R::name), json::field("props", &R::props), json::field("t", &R::t));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::RigaProgresso> {
    using R = vestrilo::core::RigaProgresso;
    static constexpr std::string_view name = "RigaProgresso";
    static constexpr auto fields = std::make_tuple(
        json::field("achievement", &R::achievement), json::field("score", &R::score),
        json::field("progress", &R::progress), json::field("value", &R::value));
};

namespace vestrilo::core {
namespace {

constexpr bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
constexpr bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
constexpr bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

template <class First, class Rest>
bool identifier(std::string_view text, std::size_t max, First first, Rest rest) {
    if (text.size() < 2 || text.size() > max || !first(text.front())) return false;
    for (const char c : text) {
        if (!rest(c)) return false;
    }
    return true;
}

// The journal's text: at most kJournalReadLimit bytes of a regular file reached without a
// link, valid UTF-8 as a whole; none otherwise. The file is left in place.
std::optional<std::string> peek_journal(const std::filesystem::path& path) {
    std::optional<std::string> text;
    if (auto file = base::files::open_regular_file(path, base::files::Links::refuse)) {
        std::string bytes(kJournalReadLimit, '\0');
        std::size_t filled = 0;
        bool failed = false;
        while (filled < bytes.size()) {
            auto room = std::span(reinterpret_cast<std::uint8_t*>(bytes.data()) + filled,
                                  bytes.size() - filled);
            const auto got =
                base::files::read_some(file->fd.get(), room, base::files::Interrupted::retry);
            if (!got) {
                failed = true;
                break;
            }
            if (*got == 0) break;
            filled += *got;
        }
        bytes.resize(filled);
        if (!failed && base::text::is_valid_utf8(bytes)) text = std::move(bytes);
    }
    return text;
}

// The same, and the file deleted in every case.
std::optional<std::string> take_journal(const std::filesystem::path& path) {
    auto text = peek_journal(path);
    delete_journal(path);
    return text;
}

// Calls `line` with each trimmed line of `text` until it returns false.
template <class Visit>
void for_each_line(std::string_view text, Visit&& line) {
    while (true) {
        const auto end = text.find('\n');
        if (!line(base::text::trim(text.substr(0, end)))) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

bool in_range(std::int64_t value, std::int64_t low, std::int64_t high) {
    return value >= low && value <= high;
}

// One progress record into the session's progress, by the first kind it is.
void fold_record(Progressi& out, const RigaProgresso& record) {
    if (record.achievement && is_valid_achievement_id(*record.achievement)) {
        if (out.achievements.size() < kMaxAchievements)
            out.achievements.insert(*record.achievement);
        return;
    }
    if (record.progress && is_valid_achievement_id(*record.progress) && record.value) {
        if (!in_range(*record.value, 0, kMaxProgressValue)) return;
        const auto known = out.progress.find(*record.progress);
        if (known == out.progress.end() && out.progress.size() >= kMaxProgressKeys) return;
        Progressi one;
        one.progress.emplace(*record.progress, *record.value);
        merge_progress(out, one);
        return;
    }
    if (record.score && is_valid_score_board(*record.score) && record.value &&
        in_range(*record.value, -kMaxProgressValue, kMaxProgressValue)) {
        if (!out.scores.contains(*record.score) && out.scores.size() >= kMaxScoreBoards) return;
        Progressi one;
        one.scores.emplace(*record.score, std::vector<std::int64_t>{*record.value});
        merge_progress(out, one);
    }
}

}  // namespace

std::optional<JournalPaths> journal_paths(const std::filesystem::path& folder,
                                          std::string_view slug) {
    if (!base::is_valid_slug(slug)) return std::nullopt;
    const std::string name(slug);
    return JournalPaths{folder / (name + ".jsonl"), folder / (name + ".progressi.jsonl")};
}

bool is_valid_event_name(std::string_view name) noexcept {
    const bool shape = identifier(name, 64, is_lower, [](char c) {
        return is_lower(c) || is_digit(c) || c == '_' || c == '.';
    });
    if (!shape) return false;
    for (const std::string_view prefix :
         {"game.", "progress.", "settings.", "perf.", "load.", "crash."}) {
        if (name.starts_with(prefix) && name.size() > prefix.size()) return true;
    }
    return false;
}

bool is_valid_achievement_id(std::string_view id) noexcept {
    return identifier(id, 64, is_upper,
                      [](char c) { return is_upper(c) || is_digit(c) || c == '_'; });
}

bool is_valid_score_board(std::string_view board) noexcept {
    return identifier(board, 32, is_lower,
                      [](char c) { return is_lower(c) || is_digit(c) || c == '_'; });
}

std::vector<Event> parse_journal_lines(std::string_view text, std::string_view product,
                                       std::string_view version,
                                       std::chrono::system_clock::time_point session_start,
                                       std::chrono::system_clock::time_point read_at,
                                       const base::time::Clock& clock) {
    using std::chrono::nanoseconds;
    const auto earliest = base::time::DateTime::from_sys(
        std::chrono::time_point_cast<nanoseconds>(session_start - kEventTimeSlack));
    const auto latest =
        base::time::DateTime::from_sys(std::chrono::time_point_cast<nanoseconds>(read_at));
    std::vector<Event> events;
    for_each_line(text, [&](std::string_view line) {
        auto riga = json::read<Riga>(line);
        if (!riga) return true;
        if (riga->props && !riga->props->is_object() && !riga->props->is_null()) return true;
        if (!is_valid_event_name(riga->name)) return true;
        auto props = riga->props && riga->props->is_object() ? std::move(*riga->props)
                                                             : json::Value::object();
        auto event = new_event(clock, std::move(riga->name), std::string(product),
                               std::string(version), std::move(props));
        if (riga->t) {
            const auto when = base::time::parse_rfc3339(*riga->t);
            if (when && *when >= earliest && *when <= latest) {
                event.occurred_at = base::time::format_rfc3339_with_offset(*when);
            }
        }
        events.push_back(std::move(event));
        return events.size() < kMaxJournalEvents;
    });
    return events;
}

Progressi fold_progress_lines(std::string_view text) {
    Progressi out;
    std::size_t records = 0;
    for_each_line(text, [&](std::string_view line) {
        const auto record = json::read<RigaProgresso>(line);
        if (!record) return true;
        fold_record(out, *record);
        return ++records < kMaxProgressRecords;
    });
    return out;
}

void delete_journal(const std::filesystem::path& path) noexcept {
    // unlink, not remove: a folder at the path is not ours to delete.
    (void)::unlink(path.c_str());
}

std::vector<Event> read_events_journal(const std::filesystem::path& path, std::string_view product,
                                       std::string_view version,
                                       std::chrono::system_clock::time_point session_start,
                                       const base::time::Clock& clock) {
    auto events = peek_events_journal(path, product, version, session_start, clock);
    delete_journal(path);
    return events;
}

Progressi read_progress_journal(const std::filesystem::path& path) {
    const auto text = take_journal(path);
    if (!text) return {};
    return fold_progress_lines(*text);
}

std::vector<Event> peek_events_journal(const std::filesystem::path& path, std::string_view product,
                                       std::string_view version,
                                       std::chrono::system_clock::time_point session_start,
                                       const base::time::Clock& clock) {
    const auto text = peek_journal(path);
    if (!text) return {};
    return parse_journal_lines(*text, product, version, session_start, clock.wall_now(), clock);
}

Progressi peek_progress_journal(const std::filesystem::path& path) {
    const auto text = peek_journal(path);
    if (!text) return {};
    return fold_progress_lines(*text);
}

}  // namespace vestrilo::core
