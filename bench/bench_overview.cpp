// What does one overview cost, against serialising the same `State` alone in the same run?
// The overview is built and sent after every visible change (a job's queueing, a sign-in, a
// settings change, every library sync), so for a large library it must stay within a small
// multiple of what writing the state already costs.
//
// The library holds 1,000 games with full product cards. In the "installed" case every one is
// installed, with its signed manifest on disk; half have a newer release known, which costs an
// update plan each. The statuses are kept between overviews (game_folder_status.hpp), so an
// overview reads nothing from the disk while nothing changed but the paused downloads, and the
// games' texts are kept too (core::OverviewTexts), so a game that looks as it did is copied:
// that is the timed case, with the goal of at most 1.5 times the compact write of the state.
// Reported beside: the same overview with one game's job progress changed (the commonest
// event), the text written afresh for every game, and the first overview after the status
// cache is emptied, which reads and checks all 1,000 manifests. Some games are queued, paused
// with a partial download on disk, running a job, failed or alerted. In the "catalogue" case
// none is installed, so the per-game work stays in memory apart from one failed look for
// "manifest.json". The overview is timed as the application builds it: the per-game assembly
// and the rest under the state's lock, then the disk reads left for after it, then the
// compact text. The reference is write_state of the same state, compact (the overview's
// layout) and pretty (the layout of "state.json").
//
// Usage: bench_overview [--runs N]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/time.hpp>
#include <vestrilo/core/game_folder_status.hpp>
#include <vestrilo/core/overview.hpp>
#include <vestrilo/core/overview_build.hpp>
#include <vestrilo/core/running_games.hpp>
#include <vestrilo/core/state.hpp>
#include <vestrilo/manifest/model.hpp>

#include "harness.hpp"
#include "sample_state.hpp"

namespace core = vestrilo::core;
namespace manifest = vestrilo::manifest;
namespace vb = vestrilo::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kDefaultRuns = 15;
constexpr std::size_t kGames = 1000;
constexpr double kGoalRatio = 1.5;

struct Fixture {
    core::State state;
    core::JobsMap jobs;
    core::LatestReleases releases;
    core::JobErrors errors;
    core::SlugMap<core::SaveAlert> alerts;
    std::vector<core::NewsItem> news;
};

Fixture make_fixture(const fs::path& root, bool installed) {
    Fixture fx;
    core::State& state = fx.state;
    state.install_id = *core::Uuid::parse("9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5d");
    state.settings.library_dir = root / "Giochi";
    state.settings.lang = "it";
    state.settings.telemetry = true;
    state.settings.telemetry_version = "privacy-2026-11-06";
    state.settings.news_read_at = "2026-11-10T10:00:00Z";
    state.account = core::Account{"Anna", "anna@example.com", "sub-anna"};
    state.library_owner = "sub-anna";
    state.prefs_owner = "sub-anna";
    for (std::size_t i = 0; i < kGames; ++i) {
        const std::string slug = "gioco-" + std::to_string(i);
        const core::ProductInfo card = vb::sample_card(i);
        state.library.push_back(core::LibraryEntry{slug, card.title, card});
        state.playtime[slug] = core::Playtime{3600 * i, 12, "2026-11-20T09:05:03Z"};

        const fs::path folder = root / "Giochi" / slug;
        const auto live = vb::sample_manifest(slug, "1.4.2", 'b');
        if (installed) {
            if (!vb::install_sample_game(folder, live)) std::abort();
            state.games[slug] =
                core::GameRecord{folder, "1.4.2", 40'000'780, "2026-11-02T18:45:10Z"};
        }
        const bool newer = i % 2 == 0;
        fx.releases[slug] = core::ResolvedRelease{
            newer ? vb::sample_manifest(slug, "1.5.0", 'c') : live, vb::sample_hex(i, 'd'),
            std::nullopt, i % 3 == 0 ? core::DownloadSource::cdn : core::DownloadSource::api};
        if (i % 10 == 0) {
            state.queue.push_back(core::QueueEntry{slug, i % 20 == 0, 500'000'000, false});
            if (i % 20 == 0) {
                fs::create_directories(folder / ".cache");
                if (!vb::write_random_file(folder / ".cache" / (vb::sample_hex(i, 'e') + ".part"),
                                           4096, i)) {
                    std::abort();
                }
            } else {
                fx.jobs[slug].progress = {1'000'000, 40'000'780, core::JobPhase::downloading};
            }
        }
        if (i % 50 == 0) fx.errors[slug] = core::CommandError{"offline", "nessuna connessione"};
        if (i % 70 == 0) fx.alerts[slug] = core::SaveAlert::pending;
    }
    for (int n = 0; n < 20; ++n) {
        const std::string when =
            "2026-11-" + std::to_string(10 + n / 2) + "T0" + std::to_string(n % 10) + ":00:00Z";
        fx.news.push_back(core::NewsItem{"notizia-" + std::to_string(n), "Notizia", "patch",
                                         "Gioco", *vestrilo::base::time::parse_rfc3339(when)});
    }
    return fx;
}

double milliseconds(vb::Clock::time_point start) {
    return vb::seconds_between(start, vb::Clock::now()) * 1e3;
}

struct Timings {
    double build = std::numeric_limits<double>::infinity();
    double serialise = std::numeric_limits<double>::infinity();
    double whole = std::numeric_limits<double>::infinity();
    double one_changed = std::numeric_limits<double>::infinity();
    double fresh_serialise = std::numeric_limits<double>::infinity();
    double uncached = std::numeric_limits<double>::infinity();
    double state_compact = std::numeric_limits<double>::infinity();
    double state_pretty = std::numeric_limits<double>::infinity();
    std::size_t overview_bytes = 0;
    std::size_t state_bytes = 0;
};

bool measure(Fixture& fx, const fs::path& default_dir, int runs, Timings& t) {
    const auto clock = std::make_shared<vestrilo::base::time::SystemClock>();
    core::RunningGames running(clock);
    std::mutex alerts_lock;
    const std::function<bool(std::string_view)> is_running = [&](std::string_view slug) {
        return running.is_running(slug);
    };
    const std::function<std::optional<core::SaveAlert>(std::string_view)> save_alert =
        [&](std::string_view slug) -> std::optional<core::SaveAlert> {
        const std::lock_guard lock(alerts_lock);
        if (const auto* alert = core::find_slug(fx.alerts, slug)) return *alert;
        return std::nullopt;
    };
    core::OverviewFrame frame;
    frame.platform = "linux-x64";
    frame.online = true;
    frame.sign_in = {core::SignInState::online, "anna@example.com", "Anna", false};
    frame.news = &fx.news;

    // As build_overview builds it: the games and the rest read in place under the locks, then
    // what the status cache could not answer read from the disk with no lock held.
    std::mutex state_lock;
    const auto build = [&] {
        core::PendingReads pending;
        core::Overview overview = [&] {
            const std::lock_guard hold(state_lock);
            auto games = core::overview_games(
                {fx.state, default_dir, fx.jobs, fx.releases, fx.errors, is_running, save_alert},
                pending);
            return core::complete_overview(fx.state, default_dir, std::move(games), frame);
        }();
        core::read_pending(overview.games, pending);
        return overview;
    };

    core::OverviewTexts texts;
    const std::string changing = fx.jobs.begin()->first;
    if (!texts.serialize(build())) return false;

    // Alternating the sides keeps slow drift in machine load from favouring either.
    for (int run = 0; run < runs; ++run) {
        for (const auto& entry : fx.state.library) {
            core::forget_install_status(core::library_folder(fx.state.settings, default_dir) /
                                        entry.slug);
        }
        auto start = vb::Clock::now();
        if (!core::serialize_overview(build())) return false;
        t.uncached = std::min(t.uncached, milliseconds(start));

        // The kept texts as the uncached overview left them: this one copies every game.
        start = vb::Clock::now();
        const core::Overview overview = build();
        t.build = std::min(t.build, milliseconds(start));
        auto split = vb::Clock::now();
        const auto text = texts.serialize(overview);
        t.serialise = std::min(t.serialise, milliseconds(split));
        t.whole = std::min(t.whole, milliseconds(start));
        if (!text || overview.games.size() != kGames) return false;
        t.overview_bytes = text->size();

        split = vb::Clock::now();
        const auto fresh = core::serialize_overview(overview);
        t.fresh_serialise = std::min(t.fresh_serialise, milliseconds(split));
        if (fresh != text) return false;

        fx.jobs[changing].progress.done += 1;
        start = vb::Clock::now();
        if (!texts.serialize(build())) return false;
        t.one_changed = std::min(t.one_changed, milliseconds(start));

        start = vb::Clock::now();
        const auto compact = core::write_state(fx.state, vestrilo::base::json::Style::compact);
        t.state_compact = std::min(t.state_compact, milliseconds(start));
        start = vb::Clock::now();
        const auto pretty = core::write_state(fx.state, vestrilo::base::json::Style::pretty);
        t.state_pretty = std::min(t.state_pretty, milliseconds(start));
        if (!compact || !pretty) return false;
        t.state_bytes = compact->size();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = vb::take_int_option(argc, argv, "--runs", kDefaultRuns);
    auto dir = vb::TempDir::create("vestrilo-bench-overview");
    if (!dir) {
        std::fprintf(stderr, "bench_overview: %s\n", dir.error().c_str());
        return 1;
    }
    double installed_ms = 0;
    for (const bool installed : {true, false}) {
        const fs::path root = dir->path() / (installed ? "installed" : "catalogue");
        Fixture fx = make_fixture(root, installed);
        Timings t;
        if (!measure(fx, root / "Games", runs, t)) {
            std::fprintf(stderr, "bench_overview: the overview could not be built\n");
            return 1;
        }
        const char* name = installed ? "overview_installed_1000" : "overview_catalogue_1000";
        std::printf(
            "%s: build %.2f ms + serialise %.2f ms = %.2f ms per overview (%zu bytes), "
            "%.2f ms with one game changed, serialise %.2f ms with every game written afresh, "
            "%.2f ms with the status cache emptied; write_state %.2f ms compact, %.2f ms "
            "pretty (%zu bytes)\n",
            name, t.build, t.serialise, t.whole, t.overview_bytes, t.one_changed, t.fresh_serialise,
            t.uncached, t.state_compact, t.state_pretty, t.state_bytes);
        const double ratio = t.whole / t.state_compact;
        vb::ResultLine line(name);
        line.add("overview_ms", t.whole, 2)
            .add("build_ms", t.build, 2)
            .add("serialise_ms", t.serialise, 2)
            .add("one_changed_ms", t.one_changed, 2)
            .add("fresh_serialise_ms", t.fresh_serialise, 2)
            .add("state_compact_ms", t.state_compact, 2)
            .add("state_pretty_ms", t.state_pretty, 2)
            .add("uncached_ms", t.uncached, 2)
            .add("ratio_vs_compact", ratio, 2)
            .add("ratio_vs_pretty", t.whole / t.state_pretty, 2)
            .add("one_changed_ratio_vs_compact", t.one_changed / t.state_compact, 2)
            .add("uncached_ratio_vs_compact", t.uncached / t.state_compact, 2);
        // The goal is the installed library's: the one whose statuses rest on the disk.
        if (installed) {
            line.add("goal", kGoalRatio, 2)
                .add("status", ratio <= kGoalRatio ? "ok" : "above-goal");
        }
        line.print();
        if (installed) {
            installed_ms = t.whole;
        } else {
            // The same library with nothing installed: what the overview costs without any
            // installed status to show, the disk apart from one failed look per game.
            vb::ResultLine("overview_installed_vs_catalogue")
                .add("installed_ms", installed_ms, 2)
                .add("catalogue_ms", t.whole, 2)
                .add("ratio", installed_ms / t.whole, 2)
                .print();
        }
    }
    return 0;
}
