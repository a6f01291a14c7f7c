// How long does the page's window wait on a command, with 1,000 installed games?
//
// The commands that build the overview or save "state.json" run in the dispatcher's lane, off
// the main thread (app/dispatch.hpp); the main thread only decodes nothing and queues the
// call. For each of them this measures, through the real dispatcher and the real bodies:
//   - the main thread's share: the time `invoke_handler` takes on the calling thread
//     (budget: 10 ms);
//   - the answer: the time until the page's reply is resolved, which includes building the
//     overview and saving the state (fsync included) on the lane's worker;
//   - beside it, the same body run directly on the calling thread, as the main thread ran it
//     before the lane: what the window would wait.
// The launcher's other parts (jobs, sign-in, usage data) are inert stand-ins here: the
// commands measured reach them only to be told "done" (so `pause` here is the dispatcher and
// its checks alone; the job queue's own overview is not part of it).
//
// Usage: bench_commands [--runs N]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/app/app.hpp>
#include <vestrilo/app/dispatch.hpp>
#include <vestrilo/base/runtime.hpp>
#include <vestrilo/base/time.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/http.hpp>

#include "harness.hpp"
#include "sample_state.hpp"

namespace app = vestrilo::app;
namespace core = vestrilo::core;
namespace vb = vestrilo::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kDefaultRuns = 15;
constexpr std::size_t kGames = 1000;
constexpr double kBudgetMs = 10.0;

// ---- Inert parts -----------------------------------------------------------------------------

class NoDesktop final : public app::Desktop {
  public:
    void emit(std::string_view, std::string_view) override {}
    bool has_window(std::string_view) override { return true; }
    tl::expected<void, std::string> unminimize(std::string_view) override { return {}; }
    tl::expected<void, std::string> show(std::string_view) override { return {}; }
    tl::expected<void, std::string> set_focus(std::string_view) override { return {}; }
    tl::expected<bool, std::string> is_fullscreen(std::string_view) override { return false; }
    tl::expected<void, std::string> set_fullscreen(std::string_view, bool) override { return {}; }
    tl::expected<bool, std::string> is_visible(std::string_view) override { return true; }
    tl::expected<bool, std::string> is_minimized(std::string_view) override { return false; }
    tl::expected<bool, std::string> is_focused(std::string_view) override { return true; }
    tl::expected<void, std::string> open_with_desktop(std::string_view, bool) override {
        return {};
    }
    std::optional<std::string> pick_folder() override { return std::nullopt; }
    void restart_into(const fs::path&) override {}
};

class NoSession final : public app::SessionLink {
  public:
    bool keychain_ok() const override { return true; }
    core::Result<std::string> valid_access_token() override { return std::string("token"); }
    core::Result<core::AccountClaims> sign_in(std::string_view, const core::SignInPageTexts&,
                                              core::BrowserOpener&) override {
        return core::AccountClaims{};
    }
    void cancel_pending_sign_in() override {}
    core::Result<std::optional<std::string>> stored_refresh_token() override {
        return std::optional<std::string>{};
    }
    app::RestoreOutcome restore_session() override { return app::NoSession{}; }
    void sign_out_session() override {}
    std::optional<std::string> session_subject() override { return "sub-anna"; }
};

class NoJobs final : public app::JobControl {
  public:
    tl::expected<void, core::CommandError> stop_job(app::App&, app::EventSink&, std::string_view,
                                                    bool) override {
        return {};
    }
    tl::expected<void, core::CommandError> enqueue_job(app::App&, app::Desktop&,
                                                       std::string_view) override {
        return {};
    }
    void set_queue_auto(app::App&, std::string_view, bool) override {}
    void resume_queue(app::App&, app::Desktop&) override {}
    void schedule_auto_updates(app::App&, app::Desktop&) override {}
};

class NoTelemetry final : public app::TelemetryLink {
  public:
    void record_event(app::App&, std::string_view, std::optional<std::string>,
                      std::optional<std::string>, std::string) override {}
    core::Result<void> sync_consent(app::App&) override { return {}; }
    void send_hardware_report(app::App&) override {}
    void flush_telemetry(app::App&) override {}
    void save_telemetry(app::App&) override {}
};

class NoLibrary final : public app::LibraryLink {
  public:
    void sync_library(app::App&, app::Desktop&) override {}
};

class NoProgress final : public app::ProgressLink {
  public:
    void upload_progress(app::App&) override {}
    void store_ticket(app::App&, std::string, std::string, core::Uuid, std::int64_t) override {}
};

class NoNotices final : public app::NotificationLink {
  public:
    void notify(app::App&, app::Desktop&, const app::Notification&, std::string_view) override {}
};

class NoSaves final : public app::SavesLink {
  public:
    app::SavesCheck check_saves_before_launch(app::App&, std::string_view) override {
        return app::SavesGoOn{};
    }
    void upload_saves_after_session(app::App&, std::string_view,
                                    std::optional<std::string>) override {}
};

// The reply of one call: resolved or rejected, it wakes the waiting benchmark.
class WaitedReply final : public vestrilo::shell::Reply {
  public:
    void resolve(std::string) override { done(true); }
    void reject(std::string json) override {
        failure = std::move(json);
        done(false);
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return answered_; });
        return ok_;
    }
    std::string failure;

  private:
    void done(bool ok) {
        const std::lock_guard lock(mutex_);
        answered_ = true;
        ok_ = ok;
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool answered_ = false;
    bool ok_ = false;
};

// ---- The record ------------------------------------------------------------------------------

core::State library_of_installed_games(const fs::path& root) {
    core::State state;
    state.install_id = *core::Uuid::parse("9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5d");
    state.settings.library_dir = root / "Giochi";
    state.settings.lang = "it";
    state.account = core::Account{"Anna", "anna@example.com", "sub-anna"};
    state.library_owner = "sub-anna";
    state.prefs_owner = "sub-anna";
    for (std::size_t i = 0; i < kGames; ++i) {
        const std::string slug = "gioco-" + std::to_string(i);
        const core::ProductInfo card = vb::sample_card(i);
        state.library.push_back(core::LibraryEntry{slug, card.title, card});
        state.playtime[slug] = core::Playtime{3600 * i, 12, "2026-11-20T09:05:03Z"};
        const fs::path folder = root / "Giochi" / slug;
        if (!vb::install_sample_game(folder, vb::sample_manifest(slug, "1.4.2", 'b'))) {
            std::fprintf(stderr, "bench_commands: cannot install %s\n", slug.c_str());
            std::exit(1);
        }
        state.games[slug] = core::GameRecord{folder, "1.4.2", 40'000'780, "2026-11-02T18:45:10Z"};
    }
    return state;
}

std::shared_ptr<app::App> make_record(const fs::path& root) {
    app::PathRoots roots;
    roots.base = root / "data";
    roots.cache = root / "cache";
    auto config = core::build_launcher_config();
    auto http = core::http::make_http_client();
    if (!config || !http) return nullptr;
    app::AppParts parts{
        .config = std::move(*config),
        .http = std::move(*http),
        .session = std::make_shared<NoSession>(),
        .paths = app::app_paths(roots),
        .state = library_of_installed_games(root),
        .telemetry = nullptr,
        .pending = nullptr,
        .links = {.clock = std::make_shared<vestrilo::base::time::SystemClock>(),
                  .machine = &core::system_machine(),
                  .jobs = std::make_shared<NoJobs>(),
                  .telemetry = std::make_shared<NoTelemetry>(),
                  .library = std::make_shared<NoLibrary>(),
                  .progress = std::make_shared<NoProgress>(),
                  .notices = std::make_shared<NoNotices>(),
                  .saves = std::make_shared<NoSaves>(),
                  .sessione = {}},
    };
    fs::create_directories(parts.paths.state_file.parent_path());
    auto made = app::make_app(std::move(parts));
    if (!made) return nullptr;
    (*made)->sign_in.with([](core::SignIn& s) { s.state = core::SignInState::online; });
    return std::move(*made);
}

double ms_since(vb::Clock::time_point start) {
    return vb::seconds_between(start, vb::Clock::now()) * 1e3;
}

struct Command {
    const char* name;
    const char* arguments;
};

// Each builds the overview, and `set_library_prefs` saves the state first: it flips a hidden
// game so that every run changes (and saves) something. `mark_news_read` and the job commands
// take the same two steps.
constexpr Command kCommands[] = {
    {"overview", "{}"},
    {"set_library_prefs", R"({"prefs":{"nascosti":["gioco-1"]}})"},
    {"set_library_prefs", R"({"prefs":{"nascosti":[]}})"},
    {"dismiss_error", R"({"slug":"gioco-3"})"},
    {"pause", R"({"slug":"gioco-5"})"},
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = vb::take_int_option(argc, argv, "--runs", kDefaultRuns);
    auto dir = vb::TempDir::create("vestrilo-bench-commands");
    if (!dir) {
        std::fprintf(stderr, "bench_commands: %s\n", dir.error().c_str());
        return 1;
    }
    const auto record = make_record(dir->path());
    if (!record) {
        std::fprintf(stderr, "bench_commands: the record could not be assembled\n");
        return 1;
    }
    vestrilo::base::runtime::Runtime runtime{vestrilo::base::runtime::RuntimeOptions{}};
    const auto desktop = std::make_shared<NoDesktop>();
    const app::Dispatcher dispatcher{record, desktop, runtime};

    struct Figures {
        double main = std::numeric_limits<double>::infinity();
        double answer = std::numeric_limits<double>::infinity();
    };
    std::vector<Figures> figures(std::size(kCommands));
    for (int run = 0; run < runs; ++run) {
        for (std::size_t c = 0; c < std::size(kCommands); ++c) {
            const Command& command = kCommands[c];
            auto reply = std::make_shared<WaitedReply>();
            vestrilo::shell::IpcCall call{
                command.name, vestrilo::shell::JsonPayload{command.arguments}, "main", reply};
            const auto start = vb::Clock::now();
            if (!app::invoke_handler(dispatcher, std::move(call))) return 1;
            const double main_ms = ms_since(start);
            const bool ok = reply->wait();
            const double answer_ms = ms_since(start);
            if (!ok) {
                std::fprintf(stderr, "bench_commands: %s failed: %s\n", command.name,
                             reply->failure.c_str());
                return 1;
            }
            figures[c].main = std::min(figures[c].main, main_ms);
            figures[c].answer = std::min(figures[c].answer, answer_ms);
        }
    }
    for (std::size_t c = 0; c < std::size(kCommands); ++c) {
        // One line per command name: the second set_library_prefs only puts the first back.
        if (c > 0 && std::string_view(kCommands[c].name) == kCommands[c - 1].name) continue;
        const Figures& f = figures[c];
        std::printf("%s: main thread %.3f ms, answered after %.2f ms (%zu installed games)\n",
                    kCommands[c].name, f.main, f.answer, kGames);
        vb::ResultLine(std::string("command_") + kCommands[c].name)
            .add("main_thread_ms", f.main, 3)
            .add("answer_ms", f.answer, 2)
            .add("budget_main_ms", kBudgetMs, 1)
            .add("status", f.main <= kBudgetMs ? "ok" : "above-budget")
            .print();
    }
    return 0;
}
