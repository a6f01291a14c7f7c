// The test app of app_fixture.hpp with its API root on a loopback server, for the commands
// that talk to the store: the same recording stand-ins, the real HTTP client, the page's call
// context and the dispatcher (dispatch_harness.hpp). Signed in ("online") with the language
// "it" unless the test says otherwise. The runtime has the program's worker pool, which grows
// as the catalogue's platform checks need.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <vestrilo/app/commands.hpp>
#include <vestrilo/base/runtime.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/http.hpp>

#include "app/dispatch_harness.hpp"
#include "support/http_server.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::test {

// The reply text, or "{code}: {message}" for a failure.
inline std::string outcome(const app::CommandResult& result) {
    if (result) return result->text;
    return result.error().code + ": " + result.error().message;
}

class LoopbackAppTest : public CommandTest {
  protected:
    LoopbackAppTest() : CommandTest(base::runtime::RuntimeOptions{}) {}

    void SetUp() override {
        test_ = &make(empty_state(), [this](app::AppParts& parts) {
            parts.config.api_base = *core::Url::parse(server_.url("/"));
        });
        sign_in(core::SignInState::online);
        set_lang("it");
    }

    void set_lang(std::optional<std::string> lang) {
        test_->app->state.with([&lang](core::State& state) { state.settings.lang = lang; });
    }
    std::string last_target() const {
        const auto seen = server_.last_request();
        return seen ? seen->target : "";
    }

    HttpServer server_;
    TestApp* test_ = nullptr;
};

}  // namespace vestrilo::test
