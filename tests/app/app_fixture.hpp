#pragma once

// An `App` over a sandbox, with recording stand-ins for the parts built elsewhere.
//
// What a test may rely on:
//  * The paths are those of a home folder inside the sandbox ("home"), so nothing reaches the
//    developer's files; the state file is sandbox/home/.local/share/Vestrilo/Launcher/state.json.
//  * The clock is a FakeClock the test owns; the machine is the real one unless the test
//    passes another.
//  * `FakeSession` answers keychain_ok as the test sets it; `RecordingJobs` records every
//    stop_job call (slug, cancel) and answers success; `RecordingSink` keeps every event.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vestrilo/app/app.hpp>
#include <vestrilo/app/links.hpp>
#include <vestrilo/app/paths.hpp>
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
    bool ok = true;
    std::function<void()> on_ask;  // runs whenever the flag is read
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

    std::vector<Call> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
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

struct TestApp {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    std::shared_ptr<RecordingJobs> jobs = std::make_shared<RecordingJobs>();
    RecordingSink sink;
    std::shared_ptr<app::App> app;
};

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
                                              core::Sessione sessione = {}) {
    auto test = std::make_unique<TestApp>();
    auto config = core::build_launcher_config();
    auto http = core::http::make_http_client();
    if (!config || !http) throw std::runtime_error("test app: no configuration or client");
    app::AppParts parts{
        .config = std::move(*config),
        .http = std::move(*http),
        .session = test->session,
        .paths = sandbox_paths(sandbox),
        .state = std::move(state),
        .telemetry = nullptr,
        .pending = nullptr,
        .links = {.clock = test->clock,
                  .machine = machine != nullptr ? machine : &core::system_machine(),
                  .jobs = test->jobs,
                  .sessione = sessione},
    };
    auto made = app::make_app(std::move(parts));
    if (!made) throw std::runtime_error("test app: " + core::error_text(made.error()));
    test->app = std::move(*made);
    return test;
}

}  // namespace vestrilo::test
