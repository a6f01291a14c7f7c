// The sign-in end to end: the loopback server plays the account service (discovery,
// authorization page, token endpoint), and a browser stand-in, started by the flow as its
// opener, follows the authorization address with a real HTTP client, is redirected to the
// flow's own loopback listener, and makes whatever further requests a case needs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/files.hpp>
#include <vestrilo/core/auth.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/core/http.hpp>
#include <vestrilo/core/sign_in.hpp>

#include "core/core_fixture.hpp"
#include "core/sign_in_service.hpp"

namespace vestrilo::core {
namespace {

using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponse;
using test::HttpServer;
using test::kClientId;

// The launcher ignores SIGPIPE; so must the process that stands in for it, or a browser that
// hangs up before its page is written would end the test run.
[[maybe_unused]] const bool kPipeIgnored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    // The value is never read; it exists so that the initializer, and with it the signal call,
    // runs during static initialization, ahead of the tests.
    return true;
}();

const SignInPageTexts kTexts{"it", "Accesso riuscito", "Torna al launcher.", "Accesso non riuscito",
                             "Riprova."};

// A repeated key keeps its last value, and the map loses the order of the pairs, so checks of
// order read the recorded request instead. An address without a query gives an empty map, on which
// a later at() throws.
std::map<std::string, std::string> query_of(std::string_view address) {
    std::map<std::string, std::string> pairs;
    const auto parsed = test::url(address);
    for (auto& [key, value] : base::encoding::form_decode_pairs(parsed.query().value_or("")))
        pairs.insert_or_assign(std::move(key), std::move(value));
    return pairs;
}

// The account service of sign_in_service.hpp, and a client of it whose refresh token is kept
// in memory.
struct AccountService : test::SignInService {
    // The base class, with its server and clock, and the default initializer of store are complete
    // before this body runs, so all three can be used to build the client. Being declared last,
    // auth is also destroyed first, while the server it talks to still exists.
    AccountService() {
        auth =
            test::auth_client(server.url("/"), std::make_unique<test::MemoryStore>(store), clock);
    }

    // The store itself is moved into the client, so this shared state is how a test later reads
    // the stored token and the number of writes.
    std::shared_ptr<test::StoreState> store = std::make_shared<test::StoreState>();
    std::unique_ptr<AuthClient> auth;
};

// What a browser got back from the listener.
struct Reply {
    // Stays 0 when no reply came, which is also how a case says that it expects none.
    std::uint16_t status = 0;
    std::string body;
    std::string failure;  // the client's error when no reply came
};

// The browser stand-in. `script` runs on its own thread once the flow has opened the
// authorization address, as a real browser runs beside the launcher.
class Browser final : public BrowserOpener {
  public:
    using Script = std::function<void(Browser&)>;
    explicit Browser(Script script) : script_(std::move(script)) {}
    // The thread uses this object, and destroying a std::thread that is still joinable terminates
    // the process, so a test that leaves early through an ASSERT still has to wait here.
    ~Browser() override { join(); }
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Called by the flow on its own thread, and it returns without waiting for the script, since
    // the script needs the flow to go on and serve its listener. Every field is filled before the
    // thread starts, so the script can read them without a lock. One Browser serves one flow: a
    // second call would assign over a joinable thread and set the promise twice. An address
    // without state or redirect_uri makes at() throw.
    tl::expected<void, std::string> open_external(std::string_view url) override {
        address = std::string(url);
        const auto query = query_of(address);
        state = query.at("state");
        redirect_uri = query.at("redirect_uri");
        callback_base = redirect_uri;
        port = static_cast<std::uint16_t>(
            std::stoi(redirect_uri.substr(std::string_view("http://127.0.0.1:").size())));
        thread_ = std::thread([this] { script_(*this); });
        // Set last, so whoever waits on the future also sees the address, state and port written
        // above.
        opened.set_value();
        return {};
    }

    // Tests call this before they read replies or variables captured by the script, because the
    // flow can return while the script is still storing its last reply. The destructor's second
    // call then finds nothing to join.
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    // A GET through the real HTTP client, which follows the account service's redirect.
    Reply get(const std::string& url) {
        http::Request request;
        request.url = url;
        auto reply = client_.send(std::move(request));
        // A transport failure becomes status 0 with the client's diagnostic, so an expectation can
        // print the reason instead of the script stopping.
        if (!reply) return Reply{0, "", error_diagnostic(reply.error())};
        auto body = reply->read_to_end();
        return Reply{reply->status(), body ? *body : "", ""};
    }
    // The authorization address, as the user's browser would load it.
    Reply authorize() { return get(address); }
    // A request of the listener's callback path with the given query.
    Reply callback(std::string_view query) { return get(callback_base + std::string(query)); }
    // Takes the path from the root of the flow's listener, for requests that must miss the
    // callback path.
    Reply path(std::string_view path_and_query) {
        return get("http://127.0.0.1:" + std::to_string(port) + std::string(path_and_query));
    }

    // Bytes written straight onto a connection, and every byte that came back until the
    // listener closed it. Unless the client stays silent, its sending side is shut down after
    // the bytes, so that a listener still reading sees the peer close.
    enum class Then { close, stay_silent };
    // Used where the HTTP client cannot produce the request: another method, an unfinished head,
    // or nothing at all. With stay_silent the loop ends only when the listener closes the
    // connection or the read fails, so returning at all shows that the client was dropped.
    std::string raw(std::string_view bytes, Then then = Then::close) const {
        const base::files::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0)
            return "connect failed";
        if (!bytes.empty() && !base::files::write_all(socket.get(), bytes)) return "write failed";
        // Only the sending half is closed; the receiving half stays open for the reply read below.
        if (then == Then::close) ::shutdown(socket.get(), SHUT_WR);
        std::string received;
        std::array<std::uint8_t, 4096> buffer{};
        for (;;) {
            const auto got =
                base::files::read_some(socket.get(), buffer, base::files::Interrupted::retry);
            // The end of the stream and a read error both return what has arrived so far, so an
            // empty string means that no byte of a reply was received.
            if (!got || *got == 0) return received;
            received.append(reinterpret_cast<const char*>(buffer.data()), *got);
        }
    }

    // Still empty if the flow failed before it called the opener, which some tests check.
    std::string address;
    std::string state;
    std::string redirect_uri;
    std::string callback_base;
    std::uint16_t port = 0;
    std::promise<void> opened;
    std::vector<Reply> replies;  // what the script chose to keep, in order

  private:
    Script script_;
    http::HttpClient client_ = *http::make_http_client({http::Timeouts{2s, 2s}});
    std::thread thread_;
};

// Folds success and failure into one string, such as "ok u-1" or "Cancelled", so that a failed
// comparison prints the actual error.
std::string outcome(const Result<AccountClaims>& result) {
    return result ? "ok " + result->subject : error_diagnostic(result.error());
}

// Without a line end, find gives npos and the whole reply is returned.
std::string status_line(std::string_view reply) {
    return std::string(reply.substr(0, reply.find("\r\n")));
}

TEST(SignInFlow, SignsInThroughTheBrowserAndStoresTheCheckedSession) {
    AccountService service;
    Browser browser([](Browser& b) { b.replies.push_back(b.authorize()); });
    // Blocks until the sign-in has ended; the script answers from its own thread in the meantime.
    const auto result = sign_in_flow(*service.auth, "pt-BR", kTexts, browser);
    browser.join();

    ASSERT_EQ(outcome(result), "ok u-1");
    EXPECT_EQ(result->email, std::optional<std::string>("u@example.com"));
    EXPECT_EQ(result->name, std::optional<std::string>("Ada"));
    ASSERT_EQ(browser.replies.size(), 1U);
    EXPECT_EQ(browser.replies[0].status, 200);
    EXPECT_EQ(browser.replies[0].body, result_page(kTexts, true));

    // The authorization request, in the order the account service received it.
    const auto authorizations = service.server.requests_to("/auth");
    ASSERT_EQ(authorizations.size(), 1U);
    std::vector<std::string> keys;
    // Collected as a list rather than through query_of, so that order and repeated keys show up in
    // the comparison.
    for (const auto& [key, value] : authorizations[0].query_params())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "response_type", "scope",
                                              "state", "nonce", "code_challenge",
                                              "code_challenge_method", "ui_locales"}));
    const auto& query = service.authorizations[0];
    EXPECT_EQ(query.at("client_id"), kClientId);
    EXPECT_EQ(query.at("redirect_uri"), browser.redirect_uri);
    EXPECT_EQ(browser.redirect_uri.rfind("http://127.0.0.1:", 0), 0U);
    // 14 is the length of /auth/callback.
    EXPECT_EQ(browser.redirect_uri.substr(browser.redirect_uri.size() - 14), "/auth/callback");
    EXPECT_EQ(query.at("response_type"), "code");
    EXPECT_EQ(query.at("scope"), "openid profile email offline_access");
    EXPECT_EQ(query.at("state").size(), 32U);
    EXPECT_EQ(query.at("nonce").size(), 32U);
    EXPECT_NE(query.at("state"), query.at("nonce"));
    EXPECT_EQ(query.at("code_challenge_method"), "S256");
    EXPECT_EQ(query.at("ui_locales"), "pt-BR");
    // Checked on the undecoded query, because decoding would hide whether the spaces were sent as
    // plus signs or as %20.
    EXPECT_NE(authorizations[0].query.find("scope=openid+profile+email+offline_access"),
              std::string::npos);

    // The code exchange: the grant's pairs in order, and a verifier whose S256 is the challenge.
    const auto exchanges = service.server.requests_to("/token");
    ASSERT_EQ(exchanges.size(), 1U);
    // The client identifies itself only by the client_id in the body; the five pairs below hold no
    // secret either.
    EXPECT_EQ(exchanges[0].header("Authorization"), "");
    const auto grant = base::encoding::form_decode_pairs(exchanges[0].body);
    ASSERT_EQ(grant.size(), 5U);
    EXPECT_EQ(grant[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
    EXPECT_EQ(grant[1], (std::pair<std::string, std::string>{"code", "c-1"}));
    // OAuth requires the same redirect address here as in the authorization request, port
    // included.
    EXPECT_EQ(grant[2],
              (std::pair<std::string, std::string>{"redirect_uri", browser.redirect_uri}));
    EXPECT_EQ(grant[3], (std::pair<std::string, std::string>{"client_id", std::string(kClientId)}));
    EXPECT_EQ(grant[4].first, "code_verifier");
    // 43 characters is the shortest verifier that PKCE allows.
    EXPECT_EQ(grant[4].second.size(), 43U);
    EXPECT_EQ(pkce_challenge(grant[4].second), query.at("code_challenge"));

    // The session is in place and its refresh token stored.
    EXPECT_EQ(service.auth->valid_access_token().value_or(""), "a-1");
    // The access token stays with the client; what reaches the store is the refresh token.
    EXPECT_EQ(service.store->token, std::optional<std::string>("r-1"));
}

// Requests that do not end the wait, each answered (or not) as the listener should, and then
// the real callback, which still signs the user in.
TEST(SignInFlow, KeepsWaitingThroughRequestsThatAreNotTheCallback) {
    AccountService service;
    // The request line takes 27 bytes with its line end, the header name 11 and the padding 8960:
    // 8998 in all, with no blank line to end the head.
    const std::string long_head =
        "GET /favicon.ico HTTP/1.1\r\nX-Padding: " + std::string(9000 - 40, 'a');
    struct Step {
        const char* name;
        std::function<Reply(Browser&)> send;
        std::uint16_t status;
        bool failure_page;
    };
    // In "HTTP/1.1 404 ..." the status begins after 9 characters, so substr(9, 3) is "404"; an
    // empty reply counts as 0. The whole reply is kept as the body, so that the loop below can
    // look at its headers.
    const auto raw_status = [](Browser& b, std::string bytes) {
        const std::string reply = b.raw(bytes);
        return Reply{static_cast<std::uint16_t>(reply.empty() ? 0 : std::stoi(reply.substr(9, 3))),
                     reply, ""};
    };
    const std::vector<Step> steps = {
        {"the site icon", [](Browser& b) { return b.path("/favicon.ico"); }, 404, false},
        {"another path", [](Browser& b) { return b.path("/auth/callback/x?state=" + b.state); },
         404, false},
        {"a code without a state", [](Browser& b) { return b.callback("?code=c-1"); }, 400, true},
        {"a code with another state",
         [](Browser& b) { return b.callback("?code=c-1&state=" + b.state + "x"); }, 400, true},
        {"a refusal with another state",
         [](Browser& b) { return b.callback("?error=access_denied&state=nope"); }, 400, true},
        {"an empty code", [](Browser& b) { return b.callback("?code=&state=" + b.state); }, 400,
         true},
        {"neither code nor error", [](Browser& b) { return b.callback("?state=" + b.state); }, 400,
         true},
        {"a POST of the callback gets no reply",
         [&](Browser& b) {
             // The code and the state are both right, so the method alone is what keeps this from
             // being taken as the callback.
             return raw_status(b, "POST /auth/callback?code=c-1&state=" + b.state +
                                      " HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
         },
         0, false},
        {"a peer that closes at once gets no reply", [&](Browser& b) { return raw_status(b, ""); },
         0, false},
        {"a head of 9000 bytes without its end is answered by its first line",
         [&](Browser& b) { return raw_status(b, long_head); }, 404, false},
    };
    Browser browser([&](Browser& b) {
        // One request at a time and in order, so replies[i] belongs to steps[i].
        for (const auto& step : steps)
            b.replies.push_back(step.send(b));
        // The real sign-in comes last: it succeeds only if none of the requests before it ended
        // the wait.
        b.replies.push_back(b.authorize());
    });
    const auto result = sign_in_flow(*service.auth, "it", kTexts, browser);
    browser.join();

    ASSERT_EQ(outcome(result), "ok u-1");
    ASSERT_EQ(browser.replies.size(), steps.size() + 1);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(steps[i].name);
        const Reply& reply = browser.replies[i];
        EXPECT_EQ(reply.status, steps[i].status) << reply.failure << reply.body.substr(0, 80);
        // Replies read through raw still carry their status line, while those from the HTTP client
        // hold the body alone. A raw reply with no bytes takes the second path and compares equal
        // to the empty body.
        const bool raw = reply.body.rfind("HTTP/1.1", 0) == 0;
        // The 4 skips the blank line, \r\n\r\n, between headers and body.
        const std::string body =
            raw ? reply.body.substr(reply.body.find("\r\n\r\n") + 4) : reply.body;
        EXPECT_EQ(body, steps[i].failure_page ? result_page(kTexts, false) : "");
        if (raw) {
            EXPECT_NE(reply.body.find("Content-Length: 0\r\n"), std::string::npos);
            EXPECT_NE(reply.body.find("Content-Type: text/html; charset=utf-8\r\n"),
                      std::string::npos);
        }
    }
    EXPECT_EQ(browser.replies.back().status, 200);
    EXPECT_EQ(browser.replies.back().body, result_page(kTexts, true));
    // A single exchange, that of the real callback: the rejected requests carrying c-1 never led
    // to one.
    EXPECT_EQ(service.server.count("/token"), 1U);
}

TEST(SignInFlow, ARequestLineOverTheLimitIsJudgedByWhatWasRead) {
    AccountService service;
    std::string reply;
    Browser browser([&](Browser& b) {
        {
            // This script goes straight to the listener and never loads the authorization address,
            // so the service is handed the nonce here instead of receiving it in a request. This
            // must happen before the callback below, which sets off the exchange.
            const std::lock_guard lock(service.mutex);
            service.unseen_nonce = query_of(b.address).at("nonce");
        }
        // The line has neither a version nor a line end. The code and the state stand before the
        // 9000 bytes of padding, so they are within the part that was read when the line is cut.
        reply = b.raw("GET /auth/callback?code=c-1&state=" + b.state +
                      "&pad=" + std::string(9000, 'p'));
    });
    const auto result = sign_in_flow(*service.auth, "it", kTexts, browser);
    browser.join();
    EXPECT_EQ(outcome(result), "ok u-1");
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
}

TEST(SignInFlow, ACallbackCarryingARefusalEndsTheSignIn) {
    struct Case {
        const char* name;
        std::string error;
        std::string expected;
    };
    // The error is compared exactly: only access_denied in lower case counts as the user's
    // cancellation. An empty error is still an error, unlike a callback with neither code nor
    // error, which is answered with 400 and does not end the wait.
    const Case cases[] = {
        {"the user said no", "access_denied", "Cancelled"},
        {"another error", "server_error", R"(Auth("server_error"))"},
        {"an empty error", "", R"(Auth(""))"},
        {"access_denied in another letter case", "Access_Denied", R"(Auth("Access_Denied"))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountService service;
        // The state is the right one, so the listener accepts the refusal as its own. A usable
        // code is sent along to show that the error wins over it.
        service.callback = [&](std::map<std::string, std::string>& query) {
            return "?error=" + base::encoding::form_encode(c.error) +
                   "&code=c-1&state=" + base::encoding::form_encode(query["state"]);
        };
        Browser browser([](Browser& b) { b.replies.push_back(b.authorize()); });
        const auto result = sign_in_flow(*service.auth, "it", kTexts, browser);
        browser.join();
        EXPECT_EQ(outcome(result), c.expected);
        ASSERT_EQ(browser.replies.size(), 1U);
        // The callback was accepted, so its status is 200 even though the page reports failure; a
        // callback with a wrong state gets the same page with 400.
        EXPECT_EQ(browser.replies[0].status, 200);
        EXPECT_EQ(browser.replies[0].body, result_page(kTexts, false));
        EXPECT_EQ(service.server.count("/token"), 0U);
        EXPECT_EQ(service.store->sets, 0);
    }
}

TEST(SignInFlow, AFailedExchangeFailsAfterTheSuccessPageAndKeepsTheSessionThereWas) {
    AccountService service;
    Session earlier;
    earlier.access_token = "vecchio";
    // One hour ahead on the service's own clock, so the token still counts as valid at the end of
    // the test.
    earlier.expires_at = service.clock->monotonic_now() + 1h;
    service.auth->set_session(earlier);
    // From here on the token endpoint refuses the code, while discovery and the authorization page
    // work as before.
    service.server.route("POST", "/token", HttpResponse::json(R"({"error":"invalid_grant"})", 400));
    Browser browser([](Browser& b) { b.replies.push_back(b.authorize()); });
    const auto result = sign_in_flow(*service.auth, "it", kTexts, browser);
    browser.join();
    EXPECT_EQ(outcome(result), "Unauthorized");
    ASSERT_EQ(browser.replies.size(), 1U);
    // The page is sent once the callback is accepted, before the code is exchanged, so the browser
    // shows success even though the sign-in then fails.
    EXPECT_EQ(browser.replies[0].body, result_page(kTexts, true));
    EXPECT_EQ(service.auth->valid_access_token().value_or(""), "vecchio");
    EXPECT_EQ(service.store->sets, 0);
}

TEST(SignInFlow, ASilentClientIsDroppedAfterTheReadLimitWithoutAReply) {
    AccountService service;
    // Tells a script that never got its answer, which leaves "unset", from a connection closed
    // without a byte, which gives an empty string.
    std::string silent = "unset";
    Browser browser([&](Browser& b) {
        // Connects and sends nothing: the limit of 0 drops it as soon as it is accepted.
        silent = b.raw("", Browser::Then::stay_silent);
        // Dropping the silent client does not end the sign-in, so the script cancels it; otherwise
        // the flow would go on waiting for a callback that never comes.
        service.auth->cancel_pending_sign_in();
    });
    SignInLimits limits;
    limits.request_read = 0ms;
    const auto result = sign_in_flow(*service.auth, "it", kTexts, browser, limits);
    browser.join();
    EXPECT_EQ(silent, "");
    EXPECT_EQ(outcome(result), "Cancelled");
}

TEST(SignInFlow, EndsWithTempoScadutoWhenTheWaitRunsOut) {
    AccountService service;
    Browser browser([](Browser&) {});
    SignInLimits limits;
    // No time to wait at all, so the flow runs out without the test having to sleep.
    limits.callback_wait = 0ms;
    const auto result = sign_in_flow(*service.auth, "it", kTexts, browser, limits);
    browser.join();
    EXPECT_EQ(outcome(result), R"(Auth("tempo scaduto"))");
    // The wait begins only after the browser has been opened, so even a limit of 0 leaves an
    // address behind.
    EXPECT_FALSE(browser.address.empty());
    EXPECT_EQ(service.server.count("/token"), 0U);
}

TEST(SignInFlow, CancelWhileWaitingEndsItCancelled) {
    AccountService service;
    // The script's thread starts inside open_external, so the cancel may arrive before the flow
    // has begun to wait; the outcome has to be the same either way.
    Browser browser([&](Browser&) { service.auth->cancel_pending_sign_in(); });
    const auto result = sign_in_flow(*service.auth, "it", kTexts, browser);
    browser.join();
    EXPECT_EQ(outcome(result), "Cancelled");
    EXPECT_FALSE(service.auth->take_session());
    // Nothing pending any more: a second cancel does nothing.
    service.auth->cancel_pending_sign_in();
}

TEST(SignInFlow, CancelDuringTheCodeExchangeEndsItCancelledWithoutASession) {
    AccountService service;
    // Holds back the token endpoint's reply, keeping the exchange unfinished for as long as the
    // test needs.
    const auto held = std::make_shared<test::Gate>();
    service.server.route("POST", "/token",
                         HttpResponse::json(R"({"access_token":"a-1"})").hold_head(held));
    Browser browser([&](Browser& b) {
        b.replies.push_back(b.authorize());
        // Without this wait the cancel could arrive before the exchange had begun, and the test
        // would cover the wrong moment. A failed ASSERT leaves only the script, not the test.
        ASSERT_TRUE(held->wait_until_reached(1));
        service.auth->cancel_pending_sign_in();
    });
    const auto result = sign_in_flow(*service.auth, "it", kTexts, browser);
    browser.join();
    // Opened only after the flow has returned, so the reply cannot have been what ended it.
    held->open();
    EXPECT_EQ(outcome(result), "Cancelled");
    ASSERT_EQ(browser.replies.size(), 1U);
    EXPECT_EQ(browser.replies[0].body, result_page(kTexts, true));
    // No session was put in place, and the check below shows that nothing was written to the store
    // either.
    EXPECT_FALSE(service.auth->take_session());
    EXPECT_EQ(service.store->sets, 0);
}

TEST(SignInFlow, ASecondSignInCancelsTheFirstAndProceeds) {
    AccountService service;
    // Never answers, so only a cancellation or the time limit can end the first flow.
    Browser first([](Browser&) {});
    // The flow blocks its caller, so the first one needs a thread of its own while the test starts
    // the second.
    auto first_result = std::async(
        std::launch::async, [&] { return sign_in_flow(*service.auth, "it", kTexts, first); });
    // Makes sure that the first sign-in is already pending when the second starts; the other way
    // round, the second would be the one cancelled.
    first.opened.get_future().wait();

    Browser second([](Browser& b) { b.replies.push_back(b.authorize()); });
    const auto result = sign_in_flow(*service.auth, "it", kTexts, second);
    second.join();
    EXPECT_EQ(outcome(first_result.get()), "Cancelled");
    EXPECT_EQ(outcome(result), "ok u-1");
    EXPECT_NE(first.port, second.port);
    EXPECT_EQ(service.auth->valid_access_token().value_or(""), "a-1");
}

TEST(SignInFlow, TheFirstFailuresComeBeforeTheBrowser) {
    struct Case {
        const char* name;
        // Appended straight after the issuer's address, so it begins with the quotation mark that
        // closes that string and ends with the brace that closes the object.
        std::string discovery;
        std::string expected;
    };
    const Case cases[] = {
        {"an authorization endpoint that is no address",
         R"(","authorization_endpoint":"/auth","token_endpoint":"/token"})",
         R"(Auth("indirizzo di accesso: )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountService service;
        service.server.route(
            "GET", "/.well-known/openid-configuration",
            HttpResponse::json(R"({"issuer":")" + service.server.url("") + c.discovery));
        Browser browser([](Browser&) {});
        const auto result = sign_in_flow(*service.auth, "it", kTexts, browser);
        // rfind from position 0 tests for a prefix: the expected text stops before the detail that
        // follows it in the message.
        EXPECT_EQ(outcome(result).rfind(c.expected, 0), 0U) << outcome(result);
        // The address is checked before the opener is called, so no browser is opened for an
        // endpoint such as /auth, which has no scheme or host.
        EXPECT_TRUE(browser.address.empty());
    }
}

class RefusingOpener final : public BrowserOpener {
  public:
    tl::expected<void, std::string> open_external(std::string_view) override {
        // The flow puts this text after "browser: " in its own error.
        return tl::unexpected(std::string("nessun browser"));
    }
};

TEST(SignInFlow, ABrowserThatCannotBeOpenedIsAConfigError) {
    AccountService service;
    RefusingOpener opener;
    EXPECT_EQ(outcome(sign_in_flow(*service.auth, "it", kTexts, opener)),
              R"(Config("browser: nessun browser"))");
}

}  // namespace
}  // namespace vestrilo::core
