// An `App` over a sandbox, with recording stand-ins for the parts built elsewhere.
//
// What a test may rely on:
//  * The paths are those of a home folder inside the sandbox ("home"), so nothing reaches the
//    developer's files; the state file is sandbox/home/.local/share/Vestrilo/Launcher/state.json.
//  * The clock is a FakeClock the test owns; the machine is the real one unless the test
//    passes another.
//  * `FakeSession` answers keychain_ok, the access token, the stored token and the restore as
//    the test sets them, runs sign-ins as the test says (else cancelled) and counts them and
//    the sign-outs; its session subject is the test's `subject`;
//    `RecordingJobs` records every stop_job call (slug, cancel) and answers success, records
//    every enqueue_job (answering `enqueue_refusal` when set) and set_queue_auto in one list,
//    and counts queue resumes and update schedules;
//    `RecordingTelemetry`, `RecordingLibrary`, `RecordingProgress` and
//    `RecordingNotifications` record their calls;
//    `RecordingSink` and `FakeDesktop` keep every event.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vestrilo/app/app.hpp>
#include <vestrilo/app/links.hpp>
#include <vestrilo/app/paths.hpp>
#include <vestrilo/base/runtime.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/http.hpp>
#include <vestrilo/core/state.hpp>

#include "support/fake_clock.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::test {

class FakeSession final : public app::SessionLink {
  public:
    bool keychain_ok() const override {
        if (on_ask) on_ask();
        return ok;
    }
    core::Result<std::optional<std::string>> stored_refresh_token() override {
        const std::lock_guard lock(mutex_);
        return stored;
    }
    app::RestoreOutcome restore_session() override {
        std::function<app::RestoreOutcome()> body;
        {
            const std::lock_guard lock(mutex_);
            ++restores;
            body = on_restore;
        }
        if (body) return body();
        return app::NoSession{};
    }
    core::Result<std::string> valid_access_token() override {
        const std::lock_guard lock(mutex_);
        ++token_requests;
        if (token_error) return tl::unexpected(*token_error);
        if (token) return *token;
        return tl::unexpected(core::Error::unauthorized());
    }
    core::Result<core::AccountClaims> sign_in(std::string_view language,
                                              const core::SignInPageTexts& texts,
                                              core::BrowserOpener& opener) override {
        std::function<core::Result<core::AccountClaims>(
            std::string_view, const core::SignInPageTexts&, core::BrowserOpener&)>
            body;
        {
            const std::lock_guard lock(mutex_);
            ++sign_ins;
            body = on_sign_in;
        }
        if (body) return body(language, texts, opener);
        return tl::unexpected(core::Error::cancelled());
    }
    void cancel_pending_sign_in() override {
        const std::lock_guard lock(mutex_);
        ++sign_in_cancels;
    }
    void sign_out_session() override {
        std::function<void()> body;
        {
            const std::lock_guard lock(mutex_);
            ++sign_outs;
            body = on_sign_out;
        }
        if (body) body();
    }
    std::optional<std::string> session_subject() override {
        const std::lock_guard lock(mutex_);
        return subject;
    }

    bool ok = true;
    std::function<void()> on_ask;  // runs whenever the flag is read
    // The access token handed out; none answers `Unauthorized`.
    std::optional<std::string> token = std::string("test-access-token");
    std::optional<core::Error> token_error;  // answered instead of any token when set
    int token_requests = 0;
    int sign_ins = 0;
    // The sign-in's body; without one each sign-in ends cancelled.
    std::function<core::Result<core::AccountClaims>(std::string_view, const core::SignInPageTexts&,
                                                    core::BrowserOpener&)>
        on_sign_in;
    int sign_in_cancels = 0;
    int sign_outs = 0;
    std::function<void()> on_sign_out;  // runs inside each sign-out
    // The credential store's answer, and how a restore ends (default: no session).
    core::Result<std::optional<std::string>> stored = std::optional<std::string>{};
    std::function<app::RestoreOutcome()> on_restore;
    int restores = 0;
    // The subject of the session's claims; none: no session or no claims.
    std::optional<std::string> subject;

  private:
    std::mutex mutex_;
};

class RecordingJobs final : public app::JobControl {
  public:
    struct Call {
        std::string slug;
        bool cancel = false;
        bool state_held = false;  // whether the caller held the state lock
        friend bool operator==(const Call&, const Call&) = default;
    };

    tl::expected<void, core::CommandError> stop_job(app::App& app, app::EventSink&,
                                                    std::string_view slug, bool cancel) override {
        const std::lock_guard lock(mutex_);
        calls_.push_back({std::string(slug), cancel, app.state.held_by_this_thread()});
        return {};
    }

    tl::expected<void, core::CommandError> enqueue_job(app::App&, app::Desktop&,
                                                       std::string_view slug) override {
        const std::lock_guard lock(mutex_);
        queue_calls_.push_back("enqueue_job " + std::string(slug));
        if (enqueue_refusal) return tl::unexpected(*enqueue_refusal);
        return {};
    }
    void set_queue_auto(app::App&, std::string_view slug, bool automatic) override {
        const std::lock_guard lock(mutex_);
        queue_calls_.push_back("set_queue_auto " + std::string(slug) +
                               (automatic ? " true" : " false"));
    }
    void resume_queue(app::App&, app::Desktop&) override {
        const std::lock_guard lock(mutex_);
        ++resumes;
    }
    void schedule_auto_updates(app::App&, app::Desktop&) override {
        const std::lock_guard lock(mutex_);
        ++schedules;
    }

    std::vector<Call> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    // "enqueue_job {slug}" and "set_queue_auto {slug} {true|false}", in call order.
    std::vector<std::string> queue_calls() const {
        const std::lock_guard lock(mutex_);
        return queue_calls_;
    }
    int resumes = 0;
    int schedules = 0;
    std::optional<core::CommandError> enqueue_refusal;

  private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::vector<std::string> queue_calls_;
};

// The telemetry queue and consent, recorded: every call in order, by name. `on_flush` runs
// inside each flush, before it is recorded; `wait_flushes` waits for a number of them.
class RecordingTelemetry final : public app::TelemetryLink {
  public:
    struct Event {
        std::string name;
        std::optional<std::string> product;
        std::optional<std::string> build_version;
        std::string properties;
        friend bool operator==(const Event&, const Event&) = default;
    };
    void record_event(app::App&, std::string_view name, std::optional<std::string> product,
                      std::optional<std::string> build_version, std::string properties) override {
        const std::lock_guard lock(mutex_);
        calls_.emplace_back("record_event");
        events_.push_back({std::string(name), std::move(product), std::move(build_version),
                           std::move(properties)});
    }
    core::Result<void> sync_consent(app::App&) override {
        const std::lock_guard lock(mutex_);
        calls_.emplace_back("sync_consent");
        return consent_result;
    }
    void send_hardware_report(app::App&) override { note("send_hardware_report"); }
    void flush_telemetry(app::App&) override {
        std::function<void()> hook;
        {
            const std::lock_guard lock(mutex_);
            hook = on_flush;
        }
        if (hook) hook();
        note("flush_telemetry");
    }
    void save_telemetry(app::App&) override { note("save_telemetry"); }

    // Until `count` flushes have been recorded; false after a minute.
    bool wait_flushes(std::size_t count) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
            return static_cast<std::size_t>(
                       std::count(calls_.begin(), calls_.end(), "flush_telemetry")) >= count;
        });
    }

    std::vector<std::string> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<Event> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    core::Result<void> consent_result{};
    std::function<void()> on_flush;

  private:
    void note(const char* what) {
        const std::lock_guard lock(mutex_);
        calls_.emplace_back(what);
        changed_.notify_all();
    }
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::vector<Event> events_;
};

// The pending progress's delivery, recorded: `on_upload` runs inside each one. Tickets are
// kept in the order they were handed over.
class RecordingProgress final : public app::ProgressLink {
  public:
    struct Ticket {
        std::string account;
        std::string product;
        core::Uuid ticket;
        std::int64_t taken_at = 0;
        friend bool operator==(const Ticket&, const Ticket&) = default;
    };

    void upload_progress(app::App& app) override {
        std::function<void(app::App&)> body;
        {
            const std::lock_guard lock(mutex_);
            ++uploads_;
            body = on_upload;
        }
        if (body) body(app);
    }
    void store_ticket(app::App&, std::string account, std::string product, core::Uuid ticket,
                      std::int64_t taken_at) override {
        const std::lock_guard lock(mutex_);
        tickets_.push_back({std::move(account), std::move(product), ticket, taken_at});
    }
    int uploads() const {
        const std::lock_guard lock(mutex_);
        return uploads_;
    }
    std::vector<Ticket> tickets() const {
        const std::lock_guard lock(mutex_);
        return tickets_;
    }
    std::function<void(app::App&)> on_upload;

  private:
    mutable std::mutex mutex_;
    int uploads_ = 0;
    std::vector<Ticket> tickets_;
};

// The cloud-save check, answering `answer` (go on unless a test says otherwise) and counting
// the checks.
class RecordingSaves final : public app::SavesLink {
  public:
    app::SavesCheck check_saves_before_launch(app::App&, std::string_view slug) override {
        const std::lock_guard lock(mutex_);
        checked_.emplace_back(slug);
        return answer;
    }
    void upload_saves_after_session(app::App&, std::string_view slug,
                                    std::optional<std::string> installed_version) override {
        const std::lock_guard lock(mutex_);
        uploaded_.push_back({std::string(slug), std::move(installed_version)});
    }
    std::vector<std::string> checked() const {
        const std::lock_guard lock(mutex_);
        return checked_;
    }
    struct Upload {
        std::string slug;
        std::optional<std::string> installed_version;
        friend bool operator==(const Upload&, const Upload&) = default;
    };
    std::vector<Upload> uploaded() const {
        const std::lock_guard lock(mutex_);
        return uploaded_;
    }
    app::SavesCheck answer = app::SavesGoOn{};

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> checked_;
    std::vector<Upload> uploaded_;
};

class RecordingLibrary final : public app::LibraryLink {
  public:
    void sync_library(app::App& app, app::Desktop&) override {
        std::function<void(app::App&)> body;
        {
            const std::lock_guard lock(mutex_);
            ++syncs_;
            body = on_sync;
        }
        if (body) body(app);
    }
    int syncs() const {
        const std::lock_guard lock(mutex_);
        return syncs_;
    }
    std::function<void(app::App&)> on_sync;

  private:
    mutable std::mutex mutex_;
    int syncs_ = 0;
};

// The desktop notifications, recorded with the product they concern and whether the caller
// held the state lock; `on_notify` runs inside each one.
class RecordingNotifications final : public app::NotificationLink {
  public:
    struct Sent {
        app::Notification notification;
        std::string slug;
        bool state_held = false;
        friend bool operator==(const Sent&, const Sent&) = default;
    };
    void notify(app::App& app, app::Desktop&, const app::Notification& notification,
                std::string_view slug) override {
        std::function<void(app::App&)> body;
        {
            const std::lock_guard lock(mutex_);
            sent_.push_back({notification, std::string(slug), app.state.held_by_this_thread()});
            body = on_notify;
        }
        if (body) body(app);
    }
    std::vector<Sent> sent() const {
        const std::lock_guard lock(mutex_);
        return sent_;
    }
    std::function<void(app::App&)> on_notify;

  private:
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
};

class RecordingSink final : public app::EventSink {
  public:
    struct Event {
        std::string name;
        std::string payload;
    };

    void emit(std::string_view event, std::string_view payload) override {
        const std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::string(payload)});
    }

    std::vector<Event> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// An application handle whose window "main" exists and does whatever it is asked, and whose
// opener and picker answer success and none. Tests that only watch the events derive from it.
class QuietDesktop : public app::Desktop {
  public:
    bool has_window(std::string_view) override { return true; }
    tl::expected<void, std::string> unminimize(std::string_view) override { return {}; }
    tl::expected<void, std::string> show(std::string_view) override { return {}; }
    tl::expected<void, std::string> set_focus(std::string_view) override { return {}; }
    tl::expected<bool, std::string> is_fullscreen(std::string_view) override { return false; }
    tl::expected<void, std::string> set_fullscreen(std::string_view, bool) override { return {}; }
    // Shown, not minimized, without the focus: a notification may be shown.
    tl::expected<bool, std::string> is_visible(std::string_view) override { return true; }
    tl::expected<bool, std::string> is_minimized(std::string_view) override { return false; }
    tl::expected<bool, std::string> is_focused(std::string_view) override { return false; }
    tl::expected<void, std::string> open_with_desktop(std::string_view, bool) override {
        return {};
    }
    std::optional<std::string> pick_folder() override { return std::nullopt; }
    void restart_into(const std::filesystem::path&) override {}
};

// The application handle: events recorded like `RecordingSink`, windows that exist as the
// test says (window "main" by default), and every opener and window request recorded. The
// answers can be scripted: `open_failure` makes the opener fail with that text, `picked` is
// what the folder picker answers.
class FakeDesktop final : public app::Desktop {
  public:
    struct Request {
        std::string what;    // "unminimize", "show", "focus", "fullscreen", "open", "pick",
                             // "restart", or a query: "visible?", "minimized?", "focused?"
        std::string target;  // the label, or the opened target
        bool flag = false;   // the fullscreen asked, or whether the target is a folder
        friend bool operator==(const Request&, const Request&) = default;
    };

    void emit(std::string_view event, std::string_view payload) override {
        const std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::string(payload)});
    }
    bool has_window(std::string_view label) override {
        const std::lock_guard lock(mutex_);
        return window_exists(label);
    }
    tl::expected<void, std::string> unminimize(std::string_view label) override {
        return window_request("unminimize", label);
    }
    tl::expected<void, std::string> show(std::string_view label) override {
        return window_request("show", label);
    }
    tl::expected<void, std::string> set_focus(std::string_view label) override {
        return window_request("focus", label);
    }
    tl::expected<bool, std::string> is_fullscreen(std::string_view label) override {
        const std::lock_guard lock(mutex_);
        if (!window_exists(label)) return tl::unexpected(std::string("window not found"));
        if (fullscreen_query_failure) return tl::unexpected(*fullscreen_query_failure);
        return fullscreen;
    }
    tl::expected<void, std::string> set_fullscreen(std::string_view label, bool on) override {
        const std::lock_guard lock(mutex_);
        requests_.push_back({"fullscreen", std::string(label), on});
        if (!window_exists(label)) return tl::unexpected(std::string("window not found"));
        if (fullscreen_failure) return tl::unexpected(*fullscreen_failure);
        fullscreen = on;
        return {};
    }
    // The window's place as `visible`, `minimized` and `focused` say (each query failing with
    // its `*_failure` when set), every query recorded as "visible?", "minimized?", "focused?".
    tl::expected<bool, std::string> is_visible(std::string_view label) override {
        return window_query("visible?", label, visible, visible_failure);
    }
    tl::expected<bool, std::string> is_minimized(std::string_view label) override {
        return window_query("minimized?", label, minimized, minimized_failure);
    }
    tl::expected<bool, std::string> is_focused(std::string_view label) override {
        return window_query("focused?", label, focused, focused_failure);
    }
    tl::expected<void, std::string> open_with_desktop(std::string_view target,
                                                      bool folder) override {
        const std::lock_guard lock(mutex_);
        requests_.push_back({"open", std::string(target), folder});
        if (open_failure) return tl::unexpected(*open_failure);
        return {};
    }
    std::optional<std::string> pick_folder() override {
        const std::lock_guard lock(mutex_);
        requests_.push_back({"pick", {}, false});
        return picked;
    }
    void restart_into(const std::filesystem::path& program) override {
        const std::lock_guard lock(mutex_);
        requests_.push_back({"restart", program.string(), false});
    }

    std::vector<RecordingSink::Event> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Request> requests() const {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

    // Scripted answers; set them before the code under test runs.
    std::vector<std::string> windows{"main"};
    bool fullscreen = false;
    std::optional<std::string> fullscreen_failure;
    std::optional<std::string> fullscreen_query_failure;
    std::optional<std::string> open_failure;
    std::optional<std::string> picked;
    bool visible = true;
    bool minimized = false;
    bool focused = true;
    std::optional<std::string> visible_failure;
    std::optional<std::string> minimized_failure;
    std::optional<std::string> focused_failure;

  private:
    bool window_exists(std::string_view label) const {
        for (const auto& w : windows) {
            if (w == label) return true;
        }
        return false;
    }
    tl::expected<bool, std::string> window_query(const char* what, std::string_view label,
                                                 bool answer,
                                                 const std::optional<std::string>& failure) {
        const std::lock_guard lock(mutex_);
        requests_.push_back({what, std::string(label), false});
        if (!window_exists(label)) return tl::unexpected(std::string("window not found"));
        if (failure) return tl::unexpected(*failure);
        return answer;
    }
    tl::expected<void, std::string> window_request(const char* what, std::string_view label) {
        const std::lock_guard lock(mutex_);
        requests_.push_back({what, std::string(label), false});
        if (!window_exists(label)) return tl::unexpected(std::string("window not found"));
        return {};
    }

    mutable std::mutex mutex_;
    std::vector<RecordingSink::Event> events_;
    std::vector<Request> requests_;
};

class MapEnvironment final : public app::Environment {
  public:
    std::optional<std::string> variable(std::string_view name) const override {
        for (const auto& [key, value] : variables) {
            if (key == name) return value;
        }
        return std::nullopt;
    }
    std::optional<std::string> user_database_home() const override { return database_home; }

    std::vector<std::pair<std::string, std::string>> variables;
    std::optional<std::string> database_home;
};

// A runtime whose one worker runs futures and tasks in order, so a test can drain it.
inline base::runtime::RuntimeOptions one_worker() {
    base::runtime::RuntimeOptions options;
    options.workers.name = "vl-test";
    options.workers.min_threads = 1;
    options.workers.max_threads = 1;
    return options;
}

struct TestApp {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    std::shared_ptr<RecordingJobs> jobs = std::make_shared<RecordingJobs>();
    std::shared_ptr<RecordingTelemetry> telemetry = std::make_shared<RecordingTelemetry>();
    std::shared_ptr<RecordingLibrary> library = std::make_shared<RecordingLibrary>();
    std::shared_ptr<RecordingProgress> progress = std::make_shared<RecordingProgress>();
    std::shared_ptr<RecordingNotifications> notifications =
        std::make_shared<RecordingNotifications>();
    std::shared_ptr<RecordingSaves> saves = std::make_shared<RecordingSaves>();
    RecordingSink sink;
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<app::App> app;
};

// The overview's own text in a text meant for the page, which puts its "order" first; the text
// unchanged when it has none.
inline std::string without_order(std::string_view page_text) {
    constexpr std::string_view kKey = "{\"order\":";
    if (!page_text.starts_with(kKey)) return std::string(page_text);
    const std::size_t comma = page_text.find(',', kKey.size());
    if (comma == std::string_view::npos) return std::string(page_text);
    return "{" + std::string(page_text.substr(comma + 1));
}

inline core::State empty_state() {
    core::State state;
    state.install_id =
        core::Uuid(core::Uuid::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    return state;
}

inline app::AppPaths sandbox_paths(const Sandbox& sandbox) {
    MapEnvironment environment;
    environment.variables = {{"HOME", sandbox.path("home").string()}};
    return app::app_paths(app::path_roots(environment));
}

// An App over `state`; `machine` defaults to the real machine, the session kind to a desktop.
inline std::unique_ptr<TestApp> make_test_app(const Sandbox& sandbox, core::State state,
                                              const core::MachineProbe* machine = nullptr,
                                              core::Sessione sessione = {});

// The parts `make_test_app` assembles, over `test`'s stand-ins: for tests that change the
// configuration or a link before they call `make_app` themselves.
inline app::AppParts test_app_parts(const TestApp& test, const Sandbox& sandbox, core::State state,
                                    const core::MachineProbe* machine = nullptr,
                                    core::Sessione sessione = {}) {
    auto config = core::build_launcher_config();
    auto http = core::http::make_http_client();
    if (!config || !http) throw std::runtime_error("test app: no configuration or client");
    return app::AppParts{
        .config = std::move(*config),
        .http = std::move(*http),
        .session = test.session,
        .paths = sandbox_paths(sandbox),
        .state = std::move(state),
        .telemetry = nullptr,
        .pending = nullptr,
        .links = {.clock = test.clock,
                  .machine = machine != nullptr ? machine : &core::system_machine(),
                  .jobs = test.jobs,
                  .telemetry = test.telemetry,
                  .library = test.library,
                  .progress = test.progress,
                  .notices = test.notifications,
                  .saves = test.saves,
                  .sessione = sessione},
    };
}

// `make_test_app` over parts that `change` adjusts first (a link, the configuration).
inline std::unique_ptr<TestApp> make_test_app_with(
    const Sandbox& sandbox, core::State state, const std::function<void(app::AppParts&)>& change,
    const core::MachineProbe* machine = nullptr, core::Sessione sessione = {}) {
    auto test = std::make_unique<TestApp>();
    auto parts = test_app_parts(*test, sandbox, std::move(state), machine, sessione);
    if (change) change(parts);
    auto made = app::make_app(std::move(parts));
    if (!made) throw std::runtime_error("test app: " + core::error_text(made.error()));
    test->app = std::move(*made);
    // As if the page had asked for its first overview: before, no overview event is sent, and
    // the tests here follow the ones it is sent.
    test->app->overview_order.asked_at = 1;
    return test;
}

inline std::unique_ptr<TestApp> make_test_app(const Sandbox& sandbox, core::State state,
                                              const core::MachineProbe* machine,
                                              core::Sessione sessione) {
    return make_test_app_with(sandbox, std::move(state), {}, machine, sessione);
}

}  // namespace vestrilo::test
