// The consent commands over the production telemetry link and the loopback API: a withdrawal
// empties the queue in memory and on disk before anything is sent, a grant syncs and uploads.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <vestrilo/app/commands.hpp>
#include <vestrilo/app/telemetry.hpp>

#include "core/core_fixture.hpp"
#include "dispatch_harness.hpp"

namespace vestrilo::app {
namespace {

using test::HttpResponse;

class ConsentCommands : public test::CommandTest {
  protected:
    void start(bool consent) {
        core::State state = test::empty_state();
        state.account = core::Account{std::nullopt, std::nullopt, std::string("anna-1")};
        if (consent) {
            state.settings.telemetry = true;
            state.settings.telemetry_version = std::string(core::kPrivacyNoticeVersion);
        }
        make(std::move(state), [this](AppParts& parts) {
            parts.config.api_base = test::url(api_.server.url("/"));
            parts.http = api_.api.http();
            parts.links.telemetry = std::make_shared<TelemetryService>();
        });
    }
    App& app() { return *test().app; }
    std::size_t queued() {
        return app().telemetry.with([](const std::shared_ptr<core::TelemetryQueue>& queue) {
            return queue ? queue->events.size() : 0;
        });
    }
    std::string file() {
        return sandbox().read(
            std::filesystem::relative(app().paths.telemetry_file, sandbox().path()).string());
    }

    test::LoopbackApi api_;
};

TEST_F(ConsentCommands, WithdrawingEmptiesTheQueueAndItsFileBeforeTheAnswerIsSent) {
    start(true);
    // The upload is down, so what is queued stays queued until the withdrawal.
    api_.server.route("POST", "/v1/telemetry", HttpResponse::status_only(503));
    api_.server.route("POST", "/v1/me/consents", [this](const test::HttpRequest&) {
        EXPECT_EQ(queued(), 0U);
        EXPECT_EQ(file(), "[]");
        return HttpResponse::status_only(204);
    });
    app().links.telemetry->record_event(app(), "launcher.play", "p1", "1.0", "{}");
    app().links.telemetry->flush_telemetry(app());
    ASSERT_EQ(queued(), 1U);

    ASSERT_TRUE(set_telemetry(context(), false));
    EXPECT_EQ(queued(), 0U);
    EXPECT_EQ(file(), "[]");
    const auto consents = api_.server.requests_to("/v1/me/consents");
    ASSERT_EQ(consents.size(), 1U);
    EXPECT_NE(consents[0].body.find(R"("granted":false)"), std::string::npos);
    EXPECT_EQ(api_.server.count("/v1/telemetry"), 1U);  // only the failed one before
    EXPECT_TRUE(app().state.with([](const core::State& s) { return s.settings.telemetry_synced; }));
}

TEST_F(ConsentCommands, GrantingSyncsThenUploadsWhatComesAfter) {
    start(false);
    api_.server.route("POST", "/v1/telemetry", HttpResponse::status_only(204));
    api_.server.route("POST", "/v1/me/consents", HttpResponse::status_only(204));
    app().links.telemetry->record_event(app(), "before", std::nullopt, "0.8.0", "{}");
    EXPECT_EQ(queued(), 0U);

    ASSERT_TRUE(set_telemetry(context(), true));
    ASSERT_EQ(api_.server.count("/v1/me/consents"), 1U);
    // No page report yet, so no hardware report, and nothing else was queued.
    EXPECT_EQ(api_.server.count("/v1/telemetry"), 0U);
    app().links.telemetry->record_event(app(), "after", std::nullopt, "0.8.0", "{}");
    app().links.telemetry->flush_telemetry(app());
    ASSERT_EQ(api_.server.count("/v1/telemetry"), 1U);
    EXPECT_NE(api_.server.requests_to("/v1/telemetry")[0].body.find(R"("name":"after")"),
              std::string::npos);
}

}  // namespace
}  // namespace vestrilo::app
