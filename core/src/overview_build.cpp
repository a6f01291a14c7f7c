#include "vestrilo/core/overview_build.hpp"

#include <unordered_set>
#include <utility>

#include <vestrilo/base/slug.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/base/time.hpp>

#include "vestrilo/core/game_folder.hpp"
#include "vestrilo/core/game_folder_status.hpp"
#include "vestrilo/core/state_ops.hpp"

namespace vestrilo::core {

namespace fs = std::filesystem;

namespace {

// First positions by slug, so that each game costs one lookup instead of a walk of the list.
template <class Entry>
SlugMap<std::size_t> first_positions(const std::vector<Entry>& entries) {
    SlugMap<std::size_t> positions;
    positions.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        positions.try_emplace(entries[i].slug, i);
    return positions;
}

// `base` joined with one plain name as std::filesystem::path's `/` would join them, as text:
// building paths for every game of a large library would cost more than the rest of its view.
std::string join_name(std::string_view base, std::string_view name) {
    std::string joined;
    joined.reserve(base.size() + 1 + name.size());
    joined = base;
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

GameView game_view(const GameSources& sources, std::size_t index, const std::string& slug,
                   const SlugMap<std::size_t>& library_at, const SlugMap<std::size_t>& queue_at,
                   PendingReads& pending) {
    const State& state = sources.state;
    GameView view;
    view.slug = slug;

    const auto entry_at = library_at.find(slug);
    const LibraryEntry* entry =
        entry_at == library_at.end() ? nullptr : &state.library[entry_at->second];
    view.owned = entry != nullptr;
    view.title = entry != nullptr ? entry->title : slug;
    if (entry != nullptr) view.info = entry->info;

    const auto record_at = state.games.find(slug);
    const GameRecord* record = record_at == state.games.end() ? nullptr : &record_at->second;

    std::string folder;  // empty: none
    if (record != nullptr) {
        folder = record->dir.native();
    } else if (base::is_valid_slug(slug)) {
        folder = join_name(library_folder(state.settings, sources.default_dir).native(), slug);
    }

    const ResolvedRelease* release = find_slug(sources.releases, slug);
    PendingReads::Read later{index, {}, false, std::nullopt, std::nullopt};
    if (!folder.empty()) {
        if (auto kept = install_status_cache().kept_status(folder, release)) {
            if (*kept) view.status = std::move(**kept);
        } else {
            later.status = true;
            if (release != nullptr) later.release = *release;
        }
    }

    if (record != nullptr) {
        view.installed_version = record->version;
        view.size = record->size;
        view.dir = base::text::to_valid_utf8(join_name(record->dir.native(), "app"));
    }

    const JobHandle* job = find_slug(sources.jobs, slug);
    if (const auto queue = queue_at.find(slug); queue != queue_at.end()) {
        view.queued = queue->second;
        const QueueEntry& waiting = state.queue[queue->second];
        if (waiting.paused && job == nullptr) {
            if (folder.empty()) {
                view.paused = PausedView{0, waiting.total};
            } else {
                later.paused_total = waiting.total;
            }
        }
    }
    if (later.status || later.paused_total) {
        later.folder = std::move(folder);
        pending.reads.push_back(std::move(later));
    }

    view.running = sources.is_running(slug);
    if (job != nullptr) view.job = job->progress;
    if (const CommandError* error = find_slug(sources.job_errors, slug)) view.error = *error;
    if (release != nullptr) view.source = release->source;
    if (const auto played = state.playtime.find(slug); played != state.playtime.end()) {
        view.playtime = played->second;
    }
    view.saves_alert = sources.save_alert(slug);
    return view;
}

}  // namespace

const fs::path& library_folder(const Settings& settings, const fs::path& default_dir) {
    return settings.library_dir ? *settings.library_dir : default_dir;
}

std::optional<bool> shown_telemetry(const Settings& settings) {
    if (settings.telemetry != true) return settings.telemetry;
    if (settings.telemetry_version == kPrivacyNoticeVersion) return true;
    return std::nullopt;
}

std::uint64_t unread_news_count(const std::vector<NewsItem>& news,
                                const std::optional<std::string>& read_at) {
    if (!read_at) return 0;
    const auto marker = base::time::parse_rfc3339(*read_at);
    if (!marker) return 0;
    std::uint64_t unread = 0;
    for (const auto& item : news) {
        if (item.published_at > *marker) ++unread;
    }
    return unread;
}

std::string display_path(const fs::path& path) {
    return base::text::to_valid_utf8(path.native());
}

std::vector<GameView> overview_games(const GameSources& sources, PendingReads& pending) {
    const State& state = sources.state;
    const auto library_at = first_positions(state.library);
    const auto queue_at = first_positions(state.queue);

    std::vector<const std::string*> products;
    products.reserve(state.library.size() + state.games.size());
    for (const auto& entry : state.library)
        products.push_back(&entry.slug);
    for (const auto& [slug, record] : state.games) {
        if (!library_at.contains(slug)) products.push_back(&slug);
    }

    // One look at what the kernel reported for the whole library, rather than one per game.
    install_status_cache().take_notices();
    std::vector<GameView> games;
    games.reserve(products.size());
    for (const std::string* slug : products)
        games.push_back(game_view(sources, games.size(), *slug, library_at, queue_at, pending));
    return games;
}

void read_pending(std::vector<GameView>& games, const PendingReads& pending) {
    for (const auto& read : pending.reads) {
        GameView& view = games[read.game];
        if (read.status) {
            auto status = install_status_cache().status_as_noticed(
                read.folder, read.release ? &*read.release : nullptr);
            if (status) view.status = std::move(*status);
        }
        if (read.paused_total) {
            const std::uint64_t on_disk = partial_download_bytes(read.folder);
            const std::uint64_t total = *read.paused_total;
            view.paused = PausedView{total != 0 && on_disk > total ? total : on_disk, total};
        }
    }
}

Overview complete_overview(const State& state, const fs::path& default_dir,
                           std::vector<GameView> games, const OverviewFrame& frame) {
    Overview overview;
    overview.platform = frame.platform;
    overview.online = frame.online;
    overview.sign_in = frame.sign_in;
    overview.settings = state.settings;
    overview.settings.telemetry = shown_telemetry(state.settings);
    overview.library_dir = display_path(library_folder(state.settings, default_dir));
    overview.games = std::move(games);
    overview.launcher_update = frame.launcher_update;
    overview.launcher_obsoleto = frame.launcher_obsoleto;
    overview.keychain_ok = frame.keychain_ok;
    overview.library_prefs = library_prefs_for_owner(state);
    overview.news_unread =
        frame.news != nullptr ? unread_news_count(*frame.news, state.settings.news_read_at) : 0;
    overview.sessione = frame.sessione;
    overview.version = std::string(kLauncherVersion);
    return overview;
}

}  // namespace vestrilo::core
