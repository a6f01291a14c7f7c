// Signing in as a user does, end to end: the real launcher in the real window presses its
// sign-in button, the desktop's real opener ("xdg-open") starts the browser registered for web
// addresses, the browser goes to the account service's page and is sent back to the launcher's
// loopback listener, and the page shows the signed-in app. Then a new launcher process over the
// same files and keyring starts signed in.
//
// The account service is the loopback server of core/sign_in_service.hpp, in this test's
// process; the browser is a small script around curl, which follows the service's redirect as
// a browser would. The keyring is a real gnome-keyring daemon on the bus of
// tests/support/with-desktop. Each launch is a process of its own: this program runs itself
// again for each, with the service's address in kServiceVariable and a filter naming the
// phase; without that variable the phases are skipped.
#include <gtest/gtest.h>

#if defined(VESTRILO_LAUNCHER_BINARY)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <vestrilo/app/startup.hpp>
#include <vestrilo/base/encoding.hpp>
#include <vestrilo/core/config.hpp>

#include "app/launcher_harness.hpp"
#include "core/sign_in_service.hpp"
#include "support/desktop_session.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
namespace testing = shell::testing;
using test::launcher::Answers;
using test::launcher::click;
using test::launcher::eventually;
using test::launcher::save_screen;

constexpr const char* kServiceVariable = "VESTRILO_TEST_ACCOUNT_SERVICE";

std::optional<std::string> service_address() {
    const char* address = std::getenv(kServiceVariable);
    if (address == nullptr) return std::nullopt;
    return std::string(address);
}

// The settings of a launcher whose store and account service are the test's loopback server.
core::BuildSettings settings_for(const std::string& service) {
    static std::string root;
    static std::string issuer;
    root = service + "/";
    issuer = service;
    core::BuildSettings settings = core::build_settings();
    settings.api_base = root;
    settings.cdn_base = root;
    settings.issuer = issuer;
    settings.client_id = test::kClientId;
    return settings;
}

// Registers, in the private HOME, a browser for http and https addresses that fetches the
// address with curl and follows its redirects, as a browser does with the account service's
// answer.
void install_browser(const fs::path& home) {
    const fs::path script = home / "browser";
    std::ofstream(script) << "#!/bin/sh\n"
                             "exec curl --silent --show-error --location --max-redirs 3 "
                             "--output /dev/null -- \"$1\"\n";
    fs::permissions(script, fs::perms::owner_all);
    test::launcher::register_browser(home, script);
}

// Runs one phase of this program in a process of its own; its output lands in `sandbox`.
test::launcher::Ended run_phase(const test::Sandbox& sandbox, const std::string& phase,
                                const std::string& service) {
    const auto program = fs::read_symlink("/proc/self/exe").string();
    auto ended =
        test::launcher::run_program(program, {"--gtest_filter=SignInPhase." + phase},
                                    {std::string(kServiceVariable) + "=" + service},
                                    sandbox.path(phase + ".err"), sandbox.path(phase + ".out"));
    std::ostringstream output;
    output << std::ifstream(sandbox.path(phase + ".out"), std::ios::binary).rdbuf();
    ended.error_output += output.str();
    return ended;
}

// The requests to the token endpoint, in order, each as its grant type and, for a refresh, the
// refresh token it sent ("refresh_token r-1").
std::vector<std::string> grants(const test::SignInService& service) {
    std::vector<std::string> found;
    for (const auto& request : service.server.requests_to("/token")) {
        std::string grant;
        std::string refresh_token;
        for (auto& [name, value] : base::encoding::form_decode_pairs(request.body)) {
            if (name == "grant_type") grant = std::move(value);
            if (name == "refresh_token") refresh_token = std::move(value);
        }
        found.push_back(refresh_token.empty() ? grant : grant + " " + refresh_token);
    }
    return found;
}

TEST(SignInEndToEnd, ThroughTheBrowserAndARestartFindsTheSession) {
    if (service_address()) GTEST_SKIP() << "this process runs one phase";
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);

    test::SignInService service;
    // The launcher reads the ID token's expiry against the real clock.
    service.clock->set_wall(std::chrono::system_clock::now());
    const test::Sandbox sandbox;
    const int log_fd =
        ::open(sandbox.path("keyring.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log_fd, 0);
    test::desktop_session::Keyring keyring(log_fd, sandbox.path("keyring.log").string());
    keyring.start();
    ASSERT_FALSE(HasFatalFailure());
    install_browser(home);
    const std::string address = service.server.url("");

    const auto first = run_phase(sandbox, "SignsInThroughTheBrowser", address);
    EXPECT_EQ(first.status, 0) << first.error_output;
    {
        const std::lock_guard lock(service.mutex);
        ASSERT_EQ(service.authorizations.size(), 1U);
        EXPECT_EQ(service.authorizations[0]["client_id"], test::kClientId);
        EXPECT_EQ(service.authorizations[0]["code_challenge_method"], "S256");
    }
    EXPECT_EQ(grants(service), std::vector<std::string>{"authorization_code"});
    EXPECT_EQ(test::desktop_session::stored_secret(), "r-1")
        << "the refresh token is not in the desktop's keyring";

    const auto second = run_phase(sandbox, "ARestartFindsTheSession", address);
    EXPECT_EQ(second.status, 0) << second.error_output;
    // The restart refreshed the stored token; nobody was sent to the browser again.
    EXPECT_EQ(grants(service),
              (std::vector<std::string>{"authorization_code", "refresh_token r-1"}));
    {
        const std::lock_guard lock(service.mutex);
        EXPECT_EQ(service.authorizations.size(), 1U);
    }
    keyring.stop();
    ::close(log_fd);
}

// The overview's sign-in as the page gets it, once it is `state`.
std::string signed_in_as(std::string_view state) {
    return "window.__VESTRILO__.invoke('overview', {}).then((o) => o.sign_in.state === '" +
           std::string(state) + "')";
}

void sign_in_through_the_browser(shell::Handle& handle, const Answers& answers) {
    ASSERT_TRUE(testing::wait_for_first_load(handle));
    ASSERT_TRUE(eventually(handle, "document.querySelector('.accesso') !== null"))
        << "the sign-in screen never showed";
    // The first start asks about usage data before anything else.
    ASSERT_TRUE(eventually(handle, "document.querySelector('.consent') !== null"));
    ASSERT_TRUE(click(handle, "document.querySelector('.consent .btn:not(.primary)')"));
    ASSERT_TRUE(eventually(handle, "document.querySelector('.consent') === null"));

    ASSERT_TRUE(click(handle, "document.querySelector('.accesso .btn.primary')"));
    EXPECT_TRUE(eventually(handle, "document.querySelector('.shell') !== null"))
        << "the signed-in app never showed; sign_in answered: "
        << nlohmann::json(answers.of("sign_in")).dump();
    EXPECT_EQ(testing::evaluate(handle, "document.querySelector('.accesso') === null"), "true");
    ASSERT_EQ(answers.of("sign_in").size(), 1U);
    EXPECT_EQ(answers.of("sign_in")[0].rfind("ok ", 0), 0U) << answers.of("sign_in")[0];
    EXPECT_TRUE(eventually(handle, signed_in_as("online")));
    const auto overview = testing::evaluate(handle, "window.__VESTRILO__.invoke('overview', {})");
    ASSERT_TRUE(overview.has_value()) << overview.error();
    const auto parsed = nlohmann::json::parse(*overview);
    EXPECT_EQ(parsed["sign_in"]["email"], "u@example.com");
    EXPECT_EQ(parsed["sign_in"]["name"], "Ada");
    save_screen(handle, "signed-in.png");
}

void start_signed_in(shell::Handle& handle, const Answers&) {
    ASSERT_TRUE(testing::wait_for_first_load(handle));
    EXPECT_TRUE(eventually(handle, "document.querySelector('.shell') !== null"))
        << "the restarted launcher did not show the signed-in app";
    EXPECT_TRUE(eventually(handle, signed_in_as("online")));
    EXPECT_EQ(testing::evaluate(handle, "document.querySelector('.accesso') === null"), "true");
    EXPECT_EQ(testing::evaluate(handle, "document.querySelector('.consent') === null"), "true")
        << "the usage-data answer of the first start was not kept";
    save_screen(handle, "restarted.png");

    // The downloads and settings views in the real web view, for people to look at: the
    // fifth and sixth sections of the sidebar.
    const std::pair<int, std::string> views[] = {{4, "downloads"}, {5, "settings"}};
    for (const auto& [index, view] : views) {
        EXPECT_TRUE(click(handle, "document.querySelectorAll('.side .list .item')[" +
                                      std::to_string(index) + "]"));
        EXPECT_TRUE(eventually(handle, "document.querySelector('." + view + "') !== null"))
            << "the " << view << " view did not open";
        save_screen(handle, view + ".png");
    }
}

void run_phase_here(const test::launcher::Exercise& exercise) {
    const auto service = service_address();
    if (!service) GTEST_SKIP() << "a phase of SignInEndToEnd, which runs it";
    test::launcher::run_phase(settings_for(*service), exercise);
}

TEST(SignInPhase, SignsInThroughTheBrowser) {
    run_phase_here(sign_in_through_the_browser);
}

TEST(SignInPhase, ARestartFindsTheSession) {
    run_phase_here(start_signed_in);
}

}  // namespace
}  // namespace vestrilo::app

#else

TEST(SignInEndToEnd, NeedsTheProgram) {
    GTEST_SKIP() << "this build has no launcher program (no front end or no desktop shell)";
}

#endif
