// Where every value of the `Overview` comes from, as plain functions over what the caller has
// already copied or locked. The application's `build_overview` (app/build_overview.hpp) takes
// the locks in the documented order and hands their contents here; keeping the rules apart
// from the locking lets them be tested, and measured, on values alone.
//
// The assembly reads shared state only and changes nothing. It cannot fail: whatever goes
// wrong while looking at one game (an unreadable installed manifest, a folder that cannot be
// listed) leaves that game's value null and the rest of the overview as it is.
//
// The per-game part is built in two steps, so that no lock is held while the disk is read.
// `overview_games` runs under the locks of the state, the jobs, the latest releases and the job
// errors, and takes each game's install status from the status cache (game_folder_status.hpp),
// which while nothing changed reads no file. What it cannot answer from memory (a status the
// cache does not hold, and for a paused download the bytes already downloaded,
// `partial_download_bytes`) it lists, for `read_pending` to read after the locks are released.
// On a library of 1,000 games a copy of the state for every overview would cost more than the
// per-game part itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vestrilo/core/jobs.hpp"
#include "vestrilo/core/news.hpp"
#include "vestrilo/core/overview.hpp"
#include "vestrilo/core/state.hpp"

namespace vestrilo::core {

// What the per-game part reads. The two lookups stand for registries with locks of their own
// (the running games, the cloud-save alerts); each is asked once per game, inside the loop.
struct GameSources {
    const State& state;                        // held under its lock for `overview_games`
    const std::filesystem::path& default_dir;  // the default library folder of the paths
    const JobsMap& jobs;
    const LatestReleases& releases;
    const JobErrors& job_errors;
    const std::function<bool(std::string_view)>& is_running;
    const std::function<std::optional<SaveAlert>(std::string_view)>& save_alert;
};

// What `overview_games` left to read from the disk, with copies of what that needs, so that
// no lock is held while it is read.
struct PendingReads {
    struct Read {
        std::size_t game;  // index into the views
        std::filesystem::path folder;
        bool status = false;                        // the install status, against `release`
        std::optional<ResolvedRelease> release;     // the latest release, for the status
        std::optional<std::uint64_t> paused_total;  // the paused download's bytes
    };
    std::vector<Read> reads;
};

// One `GameView` per product: the library's products in library order, then every installed
// game not in the library, by slug. For each:
//   - `owned` when the library lists it; `title` and `info` from its first library entry, else
//     the slug and null;
//   - the game folder: the recorded folder of an installed game, else the library folder
//     joined with the slug when the slug follows the product slug rule, else none;
//   - `status` from `game_install_status` of the folder and the latest release's manifest,
//     through the process's status cache; null without a folder or when that fails;
//   - `installed_version`, `size` and `dir` (the recorded folder joined with "app", as display
//     text) only for an installed game;
//   - `queued`: the position of its first queue entry, paused entries counted;
//   - `paused` only when that entry is paused and no job handle exists: {bytes on disk, capped
//     at the entry's total when that is not 0; the entry's total};
//   - `running`, `job` (the handle's last progress), `error`, `source` (of the latest
//     release), `playtime`, `saves_alert`.
// The game views come out of it with the values it could not take from memory left for
// `read_pending` (the views' `status` and `paused` stay null until then).
[[nodiscard]] std::vector<GameView> overview_games(const GameSources& sources,
                                                   PendingReads& pending);

// Reads what `overview_games` left into `games`; takes no lock of the application's.
void read_pending(std::vector<GameView>& games, const PendingReads& pending);

// What the rest of the overview reads besides the state copy.
struct OverviewFrame {
    std::string platform;
    bool online = false;
    SignIn sign_in;
    std::optional<LauncherUpdateView> launcher_update;
    std::optional<std::string> launcher_obsoleto;  // obsolete launcher: the minimum version
    bool keychain_ok = true;
    const std::vector<NewsItem>* news = nullptr;  // null counts as an empty list
    Sessione sessione;                            // session
};

// The whole overview from the games already assembled and the frame.
[[nodiscard]] Overview complete_overview(const State& state,
                                         const std::filesystem::path& default_dir,
                                         std::vector<GameView> games, const OverviewFrame& frame);

// `Settings.library_dir` when set, else the default library folder.
[[nodiscard]] const std::filesystem::path& library_folder(const Settings& settings,
                                                          const std::filesystem::path& default_dir);

// The consent as the page is to show it: false and null as stored; true only for the current
// privacy notice, otherwise null, so that the page asks again.
[[nodiscard]] std::optional<bool> shown_telemetry(const Settings& settings);

// Items published strictly after `read_at` (instants compared, offsets taken into account);
// 0 when it is unset or not an RFC 3339 time.
[[nodiscard]] std::uint64_t unread_news_count(const std::vector<NewsItem>& news,
                                              const std::optional<std::string>& read_at);

// A path as text for the page: its bytes, with ill-formed UTF-8 replaced.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

}  // namespace vestrilo::core
