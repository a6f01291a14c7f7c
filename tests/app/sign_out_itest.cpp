// Sign-out end to end: the command through the dispatcher, the real account session over the
// real `Keychain` on the private gnome-keyring of support/desktop_session.hpp, and the
// loopback server playing the account service (discovery, token and revocation endpoints).
// The pending progress and the telemetry, whose own code is not in this version, are played by
// links that post to the same server with the session's access token, so that the server's
// request log shows what was sent, in which order and with which token.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <vestrilo/app/keychain.hpp>
#include <vestrilo/app/session_link.hpp>

#include "core/core_fixture.hpp"
#include "dispatch_harness.hpp"
#include "support/desktop_session.hpp"

namespace vestrilo::app {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;
using test::desktop_session::DesktopSession;

constexpr std::string_view kMachine = "0123456789abcdef0123456789abcdef";

DesktopSession* const desktop = test::desktop_session::register_desktop_session();

// Posts to `path` on the account service with the session's current access token.
void post_with_token(App& app, const std::string& url) {
    auto token = app.session->valid_access_token();
    core::http::Request request;
    request.method = core::http::Method::post;
    request.url = url;
    if (token) request.bearer = *token;
    (void)app.http.send(std::move(request));
}

class PostingProgress final : public ProgressLink {
  public:
    explicit PostingProgress(std::string url) : url_(std::move(url)) {}
    void upload_progress(App& app) override { post_with_token(app, url_); }
    void store_ticket(App&, std::string, std::string, core::Uuid, std::int64_t) override {}

  private:
    std::string url_;
};

class PostingTelemetry final : public TelemetryLink {
  public:
    explicit PostingTelemetry(std::string url) : url_(std::move(url)) {}
    void record_event(App&, std::string_view, std::optional<std::string>,
                      std::optional<std::string>, std::string) override {}
    core::Result<void> sync_consent(App&) override { return {}; }
    void send_hardware_report(App&) override {}
    void flush_telemetry(App& app) override { post_with_token(app, url_); }
    void save_telemetry(App&) override {}

  private:
    std::string url_;
};

class SignOutOnTheKeyring : public test::CommandTest {
  protected:
    void SetUp() override {
        desktop->start_keyring();
        test::serve_discovery(server_, server_.url("/token"), server_.url("/revoke"));
        server_.route("POST", "/revoke", HttpResponse::status_only(200));
        server_.route("POST", "/progress", HttpResponse::status_only(204));
        server_.route("POST", "/telemetry", HttpResponse::status_only(204));
        server_.route("POST", "/token", HttpResponse::json(R"({"error":"invalid_grant"})", 400));
    }

    // A run of the launcher's account session: a new client over a new `Keychain`, as start-up
    // makes them.
    std::shared_ptr<AccountSession> start_session() {
        return std::make_shared<AccountSession>(
            test::config_with_issuer(server_.url("/")),
            *core::http::make_http_client({core::http::Timeouts{2s, 2s}}),
            std::make_unique<Keychain>(sandbox().path("Launcher/accesso.bin"),
                                       std::string(kMachine)),
            clock_);
    }

    std::vector<std::string> paths_sent() const {
        std::vector<std::string> paths;
        for (const auto& request : server_.requests())
            paths.push_back(request.method + " " + request.path);
        return paths;
    }

    test::HttpServer server_;
    std::shared_ptr<test::FakeClock> clock_ = std::make_shared<test::FakeClock>();
};

TEST_F(SignOutOnTheKeyring, DeliversWithTheTokenThenRevokesAndTheNextStartFindsNoSession) {
    auto session = start_session();
    core::Session signed_in;
    signed_in.access_token = "a-utente";
    signed_in.refresh_token = "r-utente";
    signed_in.expires_at = clock_->monotonic_now() + 10min;
    session->auth().set_session(std::move(signed_in));
    ASSERT_EQ(session->stored_refresh_token().value_or(std::nullopt), "r-utente");

    auto state = test::empty_state();
    state.account = core::Account{"Ada", "ada@example.com", "sub-1"};
    make(state, [&](AppParts& parts) {
        parts.session = session;
        parts.links.progress = std::make_shared<PostingProgress>(server_.url("/progress"));
        parts.links.telemetry = std::make_shared<PostingTelemetry>(server_.url("/telemetry"));
    });
    sign_in();

    const auto answer = only_answer("sign_out");
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_NE(answer.json.find(R"("state":"signed_out")"), std::string::npos) << answer.json;

    // In the command's order; what is owed goes with the user's token, before the revocation.
    EXPECT_EQ(paths_sent(), (std::vector<std::string>{
                                "POST /progress",
                                "POST /telemetry",
                                "GET /.well-known/openid-configuration",
                                "POST /revoke",
                            }));
    const auto requests = server_.requests();
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer a-utente");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer a-utente");
    EXPECT_EQ(requests[3].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[3].body, "token=r-utente&token_type_hint=refresh_token&client_id=" +
                                    std::string(test::kClientId));

    // The keyring holds nothing, and this run hands out no token.
    EXPECT_EQ(session->stored_refresh_token().value_or("<error>"), std::nullopt);
    EXPECT_TRUE(session->valid_access_token().error().is<core::errors::Unauthorized>());

    // The next start: a new session over a new Keychain finds nothing and asks nothing.
    server_.clear_requests();
    auto next = start_session();
    EXPECT_TRUE(std::holds_alternative<NoSession>(next->restore_session()));
    EXPECT_EQ(server_.request_count(), 0U);
}

}  // namespace
}  // namespace vestrilo::app
