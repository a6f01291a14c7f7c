// The game journals: the launcher's side of the protocol by which a game reports to it.
//
// A game appends JSON lines to two files whose paths it finds in VESTRILO_EVENTS and
// VESTRILO_PROGRESS, both in the folder "giochi" of the launcher folder and named after the
// product slug: "{slug}.jsonl" (events, with telemetry consent only) and
// "{slug}.progressi.jsonl" (progress). After the session the watcher reads each once, and the
// reader deletes it whatever it held.
//
// A journal is written by a program we do not control, in a folder the user owns, so reading
// is narrow: the path is only ever built from a slug that passes base::is_valid_slug; the file
// is opened without following a symbolic link and must be a regular file (a FIFO would never
// answer, a link could point at anything); at most kJournalReadLimit bytes are read and the
// rest is never looked at; the bytes read must be valid UTF-8 as a whole, so a limit that cuts
// a character makes the whole journal yield nothing.
//
// Lines are split at line feeds and trimmed of Unicode white space; each must then be one JSON
// value read by the rules of json.hpp (a declared key given twice, a wrong type, nesting deeper
// than 127 levels, trailing text: the line is invalid). A record may be an object or the array
// of its values in field order. Lines that fail are dropped silently: neither reader fails or
// logs, and a journal that cannot be read yields nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/time.hpp>

#include "vestrilo/core/in_attesa.hpp"
#include "vestrilo/core/telemetry.hpp"

namespace vestrilo::core {

inline constexpr std::size_t kJournalReadLimit = 262144;
inline constexpr std::size_t kMaxJournalEvents = 200;
inline constexpr std::size_t kMaxProgressRecords = 1000;
inline constexpr std::size_t kMaxAchievements = 500;
inline constexpr std::size_t kMaxProgressKeys = 200;
inline constexpr std::size_t kMaxScoreBoards = 20;
inline constexpr std::int64_t kMaxProgressValue = 1'000'000'000'000'000;  // 10^15
inline constexpr std::chrono::seconds kEventTimeSlack{60};

// The two journals of one product.
struct JournalPaths {
    std::filesystem::path events;    // "{slug}.jsonl"
    std::filesystem::path progress;  // "{slug}.progressi.jsonl"
};

// The journal paths in `folder` ("giochi"); none for a slug that does not pass is_valid_slug.
[[nodiscard]] std::optional<JournalPaths> journal_paths(const std::filesystem::path& folder,
                                                        std::string_view slug);

// The identifier rules: 2-64 of a-z 0-9 _ . starting a-z, with one of the prefixes "game.",
// "progress.", "settings.", "perf.", "load.", "crash." and something after it.
[[nodiscard]] bool is_valid_event_name(std::string_view name) noexcept;
// 2-64 of A-Z 0-9 _ starting A-Z: achievement ids and progress keys alike.
[[nodiscard]] bool is_valid_achievement_id(std::string_view id) noexcept;
// 2-32 of a-z 0-9 _ starting a-z.
[[nodiscard]] bool is_valid_score_board(std::string_view board) noexcept;

// The accepted events of an events journal's text, at most kMaxJournalEvents. `session_start`
// minus kEventTimeSlack to `read_at` is the window a line's own time "t" must fall in (both
// ends included) to be kept, with its own offset; otherwise the event keeps the clock's time.
[[nodiscard]] std::vector<Event> parse_journal_lines(
    std::string_view text, std::string_view product, std::string_view version,
    std::chrono::system_clock::time_point session_start,
    std::chrono::system_clock::time_point read_at, const base::time::Clock& clock);

// The progress of a progress journal's text, folded with merge_progress and the limits above.
[[nodiscard]] Progressi fold_progress_lines(std::string_view text);

// Read once, delete, parse. The reading time is the clock's, taken after the read.
[[nodiscard]] std::vector<Event> read_events_journal(
    const std::filesystem::path& path, std::string_view product, std::string_view version,
    std::chrono::system_clock::time_point session_start, const base::time::Clock& clock);
[[nodiscard]] Progressi read_progress_journal(const std::filesystem::path& path);

// The journals read by the same rules but left in place, for a caller that deletes them
// (`delete_journal`) only once what they held is kept elsewhere, so that a launcher killed in
// between finds them again.
[[nodiscard]] std::vector<Event> peek_events_journal(
    const std::filesystem::path& path, std::string_view product, std::string_view version,
    std::chrono::system_clock::time_point session_start, const base::time::Clock& clock);
[[nodiscard]] Progressi peek_progress_journal(const std::filesystem::path& path);
// Deletes a journal; a missing file, or a folder at the path, is left as it is.
void delete_journal(const std::filesystem::path& path) noexcept;

}  // namespace vestrilo::core
