// Sign-in end to end: the command through the dispatcher, the real account session over the
// real `Keychain` on the private gnome-keyring of support/desktop_session.hpp, and the
// loopback server playing the account service (discovery, authorization page, token endpoint).
// The desktop's opener is a browser stand-in: it follows the authorization address with a real
// HTTP client, is redirected by the account service to the launcher's own loopback listener,
// or does whatever else a case needs. The consent, library and update links, whose own code is
// not in this version, write into one log with the desktop, so the order of what follows a
// sign-in can be read from it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <vestrilo/app/keychain.hpp>
#include <vestrilo/app/session_link.hpp>
#include <vestrilo/base/encoding.hpp>
#include <vestrilo/core/sign_in_page.hpp>

#include "core/core_fixture.hpp"
#include "core/sign_in_service.hpp"
#include "dispatch_harness.hpp"
#include "support/desktop_session.hpp"

namespace vestrilo::app {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;
using test::desktop_session::DesktopSession;

constexpr std::string_view kMachine = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kTextsPayload =
    R"({"texts":{"title_ok":"Fatto","body_ok":"Torna al launcher.",)"
    R"("title_error":"Non riuscito","body_error":"Riprova."}})";

// The launcher ignores SIGPIPE; so must the process that stands in for it.
[[maybe_unused]] const bool kPipeIgnored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

DesktopSession* const desktop_session = test::desktop_session::register_desktop_session();

// What the desktop and the links were asked, in order.
class CallLog {
  public:
    void add(std::string what) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(what));
    }
    std::vector<std::string> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// What a browser got back.
struct Page {
    std::uint16_t status = 0;
    std::string body;
};

// The desktop whose opener is the browser: each address it is given runs the next script on a
// thread of its own, as a real browser runs beside the launcher.
class BrowserDesktop final : public test::QuietDesktop {
  public:
    using Script = std::function<void(BrowserDesktop&, const std::string& address)>;

    explicit BrowserDesktop(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    ~BrowserDesktop() override { join(); }
    BrowserDesktop(const BrowserDesktop&) = delete;
    BrowserDesktop& operator=(const BrowserDesktop&) = delete;

    void emit(std::string_view event, std::string_view) override {
        log_->add("emit " + std::string(event));
    }
    tl::expected<void, std::string> set_focus(std::string_view label) override {
        log_->add("focus " + std::string(label));
        return {};
    }
    tl::expected<void, std::string> open_with_desktop(std::string_view target,
                                                      bool folder) override {
        log_->add(folder ? "open folder" : "open");
        const std::lock_guard lock(mutex_);
        if (scripts_.empty()) return tl::unexpected(std::string("no browser"));
        Script script = std::move(scripts_.front());
        scripts_.pop_front();
        threads_.emplace_back([this, script = std::move(script), address = std::string(target)] {
            script(*this, address);
        });
        return {};
    }

    void then(Script script) {
        const std::lock_guard lock(mutex_);
        scripts_.push_back(std::move(script));
    }
    // Until every browser is done, those that a browser's own script started included.
    void join() {
        for (;;) {
            std::vector<std::thread> threads;
            {
                const std::lock_guard lock(mutex_);
                threads.swap(threads_);
            }
            if (threads.empty()) return;
            for (auto& thread : threads)
                thread.join();
        }
    }

    // A GET through the real HTTP client, which follows the account service's redirect.
    Page get(const std::string& url) {
        core::http::Request request;
        request.url = url;
        auto reply = client_.send(std::move(request));
        if (!reply) return {};
        auto body = reply->read_to_end();
        return Page{reply->status(), body ? *body : ""};
    }
    void keep(Page page) {
        const std::lock_guard lock(mutex_);
        pages_.push_back(std::move(page));
    }
    std::vector<Page> pages() const {
        const std::lock_guard lock(mutex_);
        return pages_;
    }

  private:
    std::shared_ptr<CallLog> log_;
    core::http::HttpClient client_ = *core::http::make_http_client({core::http::Timeouts{2s, 2s}});
    mutable std::mutex mutex_;
    std::deque<Script> scripts_;
    std::vector<std::thread> threads_;
    std::vector<Page> pages_;
};

// The consent sync notes what the state says at that moment: the consent must be due again,
// and the account already the new one.
class LoggedTelemetry final : public TelemetryLink {
  public:
    explicit LoggedTelemetry(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void record_event(App&, std::string_view, std::optional<std::string>,
                      std::optional<std::string>, std::string) override {}
    core::Result<void> sync_consent(App& app) override {
        const auto [synced, subject] = app.state.with([](const core::State& state) {
            return std::pair{state.settings.telemetry_synced,
                             state.account ? state.account->subject : std::optional<std::string>{}};
        });
        log_->add("sync_consent synced=" + std::string(synced ? "true" : "false") +
                  " subject=" + subject.value_or("-"));
        return {};
    }
    void send_hardware_report(App&) override { log_->add("send_hardware_report"); }
    void flush_telemetry(App&) override { log_->add("flush_telemetry"); }
    void save_telemetry(App&) override { log_->add("save_telemetry"); }

  private:
    std::shared_ptr<CallLog> log_;
};

class LoggedLibrary final : public LibraryLink {
  public:
    explicit LoggedLibrary(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void sync_library(App&, Desktop&) override { log_->add("sync_library"); }

  private:
    std::shared_ptr<CallLog> log_;
};

class LoggedJobs final : public JobControl {
  public:
    explicit LoggedJobs(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    tl::expected<void, core::CommandError> stop_job(App&, EventSink&, std::string_view slug,
                                                    bool) override {
        log_->add("stop_job " + std::string(slug));
        return {};
    }
    tl::expected<void, core::CommandError> enqueue_job(App&, Desktop&,
                                                       std::string_view slug) override {
        log_->add("enqueue_job " + std::string(slug));
        return {};
    }
    void set_queue_auto(App&, std::string_view slug, bool) override {
        log_->add("set_queue_auto " + std::string(slug));
    }
    void resume_queue(App&, Desktop&) override { log_->add("resume_queue"); }
    void schedule_auto_updates(App&, Desktop&) override { log_->add("schedule_auto_updates"); }

  private:
    std::shared_ptr<CallLog> log_;
};

std::string code_of(const test::Answer& answer) {
    const auto start = answer.json.find(R"("code":")");
    if (answer.resolved || start == std::string::npos) return "<no code>";
    const auto from = start + 8;
    return answer.json.substr(from, answer.json.find('"', from) - from);
}

// Public throughout, so that the cases of a table can arrange the service and the browser.
class SignInOnTheKeyring : public test::CommandTest {
  public:
    using test::CommandTest::only_answer;

    void SetUp() override {
        desktop_session->start_keyring();
        // Signed in before as another account, whose consent had been sent.
        auto state = test::empty_state();
        state.account = core::Account{"Zoe", "zoe@example.com", "u-0"};
        state.settings.lang = "de";
        state.settings.telemetry_synced = true;
        session_ = std::make_shared<AccountSession>(
            test::config_with_issuer(server_.url("/")),
            *core::http::make_http_client({core::http::Timeouts{2s, 2s}}),
            std::make_unique<Keychain>(sandbox().path("Launcher/accesso.bin"),
                                       std::string(kMachine)),
            service_.clock);
        // The keyring lives as long as the suite: each case starts with nothing stored.
        ASSERT_TRUE(session_->auth().token_store().remove());
        make(state, [&](AppParts& parts) {
            parts.session = session_;
            parts.links.telemetry = std::make_shared<LoggedTelemetry>(log_);
            parts.links.library = std::make_shared<LoggedLibrary>(log_);
            parts.links.jobs = std::make_shared<LoggedJobs>(log_);
        });
        sign_in(core::SignInState::signed_out);
        use_desktop(browser_);
    }

    // The browser loads the authorization address and keeps the page it ends on.
    static void follow(BrowserDesktop& browser, const std::string& address) {
        browser.keep(browser.get(address));
    }

    test::SignInService service_;
    test::HttpServer& server_ = service_.server;
    std::shared_ptr<AccountSession> session_;
    std::shared_ptr<CallLog> log_ = std::make_shared<CallLog>();
    std::shared_ptr<BrowserDesktop> browser_ = std::make_shared<BrowserDesktop>(log_);
};

// Already signed in as Zoe, the user signs in as Ada: the account is replaced and the consent
// is due again for her.
TEST_F(SignInOnTheKeyring, SignsInThenBringsTheLauncherUpToDateInOrder) {
    sign_in(core::SignInState::online);
    browser_->then(follow);
    const auto answer = only_answer("sign_in", test::json_payload(kTextsPayload));
    browser_->join();

    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_NE(answer.json.find(R"("state":"online")"), std::string::npos) << answer.json;
    EXPECT_NE(answer.json.find("u@example.com"), std::string::npos) << answer.json;
    EXPECT_EQ(answer.json.find("zoe@example.com"), std::string::npos) << answer.json;

    // In the command's order, with no "overview" event of its own; the library sync's failure
    // does not undo the sign-in.
    EXPECT_EQ(log_->calls(), (std::vector<std::string>{
                                 "open",
                                 "focus main",
                                 "sync_consent synced=false subject=u-1",
                                 "sync_library",
                                 "schedule_auto_updates",
                             }));
    EXPECT_TRUE(test().app->online);
    const auto shown = test().app->sign_in.with([](const core::SignIn& s) { return s; });
    EXPECT_EQ(shown.state, core::SignInState::online);
    EXPECT_EQ(shown.email, std::optional<std::string>("u@example.com"));
    EXPECT_EQ(shown.name, std::optional<std::string>("Ada"));
    const auto account = test().app->state.with([](const core::State& s) { return s.account; });
    EXPECT_EQ(account, (core::Account{"Ada", "u@example.com", "u-1"}));

    // The page's language went to the account service, and the result page is in it.
    const auto authorizations = server_.requests_to("/auth");
    ASSERT_EQ(authorizations.size(), 1U);
    EXPECT_NE(authorizations[0].query.find("ui_locales=de"), std::string::npos);
    const auto pages = browser_->pages();
    ASSERT_EQ(pages.size(), 1U);
    EXPECT_EQ(pages[0].status, 200);
    EXPECT_EQ(
        pages[0].body,
        core::result_page({"de", "Fatto", "Torna al launcher.", "Non riuscito", "Riprova."}, true));

    // The session is this account's, and its refresh token is on the keyring.
    EXPECT_EQ(session_->valid_access_token().value_or(""), "a-1");
    EXPECT_EQ(session_->stored_refresh_token().value_or(std::nullopt), "r-1");
}

// Each way a sign-in can fail answers with its code and changes nothing: the sign-in state,
// the account, the consent flag, the session and the keyring stay as they were.
struct FailCase {
    const char* name;
    std::function<void(SignInOnTheKeyring&)> arrange;
    std::string code;
};

// The browser completes its round trip, and the token endpoint answers the code with `reply`.
std::function<void(SignInOnTheKeyring&)> token_reply(HttpResponse reply) {
    return [reply = std::move(reply)](SignInOnTheKeyring& c) {
        c.server_.route("POST", "/token", reply);
        c.browser_->then(SignInOnTheKeyring::follow);
    };
}

class AFailedSignIn : public SignInOnTheKeyring, public ::testing::WithParamInterface<FailCase> {};

TEST_P(AFailedSignIn, AnswersItsCodeAndChangesNothing) {
    GetParam().arrange(*this);
    const auto answer = only_answer("sign_in", test::json_payload(kTextsPayload));
    browser_->join();

    EXPECT_EQ(code_of(answer), GetParam().code) << answer.json;
    EXPECT_EQ(log_->calls(), std::vector<std::string>{"open"});
    EXPECT_FALSE(test().app->online);
    const auto shown = test().app->sign_in.with([](const core::SignIn& s) { return s; });
    EXPECT_EQ(shown.state, core::SignInState::signed_out);
    const auto [account, synced] = test().app->state.with([](const core::State& s) {
        return std::pair{s.account, s.settings.telemetry_synced};
    });
    EXPECT_EQ(account, (core::Account{"Zoe", "zoe@example.com", "u-0"}));
    EXPECT_TRUE(synced);
    EXPECT_TRUE(session_->valid_access_token().error().is<core::errors::Unauthorized>());
    EXPECT_EQ(session_->stored_refresh_token().value_or("<error>"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AFailedSignIn,
    ::testing::Values(
        FailCase{"UserRefusesAtTheAccountService",
                 [](SignInOnTheKeyring& c) {
                     c.service_.redirect_with([](std::map<std::string, std::string>& query) {
                         return "?error=access_denied&state=" +
                                base::encoding::form_encode(query["state"]);
                     });
                     c.browser_->then(SignInOnTheKeyring::follow);
                 },
                 "cancelled"},
        FailCase{"CancelSignInWhileWaitingForTheBrowser",
                 [](SignInOnTheKeyring& c) {
                     c.browser_->then([&c](BrowserDesktop&, const std::string&) {
                         EXPECT_EQ(c.only_answer("cancel_sign_in"), test::resolved("null"));
                     });
                 },
                 "cancelled"},
        FailCase{"TokenEndpointRefusesTheCode",
                 token_reply(HttpResponse::json(R"({"error":"invalid_grant"})", 400)),
                 "unauthorized"},
        FailCase{"TokenEndpointAnswersAnotherRefusal",
                 token_reply(HttpResponse::json(R"({"error":"invalid_request"})", 400)), "auth"},
        FailCase{"TokenEndpointIsDown", token_reply(HttpResponse::status_only(503)), "offline"}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

// A second sign-in, started while the first waits for its browser, cancels the first; only the
// second signs in and brings the launcher up to date.
TEST_F(SignInOnTheKeyring, ASecondSignInCancelsTheFirst) {
    std::optional<test::Answer> second;
    browser_->then([&](BrowserDesktop&, const std::string&) {
        second = only_answer("sign_in", test::json_payload(kTextsPayload));
    });
    browser_->then(follow);
    const auto first = only_answer("sign_in", test::json_payload(kTextsPayload));
    browser_->join();

    EXPECT_EQ(code_of(first), "cancelled") << first.json;
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(second->resolved) << second->json;
    EXPECT_NE(second->json.find(R"("state":"online")"), std::string::npos) << second->json;
    EXPECT_EQ(log_->calls(), (std::vector<std::string>{
                                 "open",
                                 "open",
                                 "focus main",
                                 "sync_consent synced=false subject=u-1",
                                 "sync_library",
                                 "schedule_auto_updates",
                             }));
    EXPECT_EQ(server_.requests_to("/auth").size(), 1U);
    EXPECT_EQ(session_->stored_refresh_token().value_or(std::nullopt), "r-1");
}

}  // namespace
}  // namespace vestrilo::app
