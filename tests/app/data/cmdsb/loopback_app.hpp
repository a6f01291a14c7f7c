#pragma once

// The test app of app_fixture.hpp with its API root on a loopback server, for the commands
// that talk to the store: the same recording stand-ins, the real HTTP client, and the page's
// call context. Signed in ("online") with the language "it" unless the test says otherwise.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <vestrilo/app/commands.hpp>
#include <vestrilo/base/runtime.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/http.hpp>

#include "app/app_fixture.hpp"
#include "support/http_server.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::test {

// The reply text, or "{code}: {message}" for a failure.
inline std::string outcome(const app::CommandResult& result) {
    if (result) return result->text;
    return result.error().code + ": " + result.error().message;
}

class LoopbackAppTest : public SandboxTest {
  protected:
    void SetUp() override {
        test_ = std::make_unique<TestApp>();
        auto parts = test_app_parts(*test_, sandbox(), empty_state());
        parts.config.api_base = *core::Url::parse(server_.url("/"));
        auto made = app::make_app(std::move(parts));
        ASSERT_TRUE(made.has_value());
        test_->app = std::move(*made);
        context_ = {test_->app, test_->desktop, &runtime_, "main"};
        set_sign_in(core::SignInState::online);
        set_lang("it");
    }

    void set_sign_in(core::SignInState state) {
        test_->app->sign_in.with([state](core::SignIn& sign_in) { sign_in.state = state; });
    }
    void set_lang(std::optional<std::string> lang) {
        test_->app->state.with([&lang](core::State& state) { state.settings.lang = lang; });
    }
    std::string last_target() const {
        const auto seen = server_.last_request();
        return seen ? seen->target : "";
    }

    HttpServer server_;
    base::runtime::Runtime runtime_;  // runs the catalogue's platform checks
    std::unique_ptr<TestApp> test_;
    app::CommandContext context_;
};

}  // namespace vestrilo::test
