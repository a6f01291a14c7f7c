// The navigation policy and the desktop opener. The opener is the real spawn of "xdg-open", but
// the program found on PATH is a stand-in that records its arguments (a real one would start a
// browser on the test machine).
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <vestrilo/base/log.hpp>

#include "shell/shell_fixture.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::shell {
namespace {

using nlohmann::json;
using test::js;
using test::run_app;
using test::TestAssets;

// Puts the stand-in first on PATH before any test, and so before any thread, starts.
class OpenerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        char pattern[] = "/tmp/vestrilo-opener.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        log_ = folder_ + "/opened.log";
        const std::string script = folder_ + "/xdg-open";
        // One write per launch, so that launches running at once never interleave their lines.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "nl='\n'\n"
                                 "record=\"argc=$#$nl\"\n"
                                 "for a in \"$@\"; do record=\"${record}arg=$a$nl\"; done\n"
                                 "record=\"${record}stdin=$(readlink /proc/$$/fd/0)$nl\"\n"
                                 "printf '%s' \"$record\" >> \"$VESTRILO_OPENER_LOG\"\n";
        ASSERT_EQ(chmod(script.c_str(), 0755), 0);
        const char* path = std::getenv("PATH");
        setenv("PATH", (folder_ + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
        setenv("VESTRILO_OPENER_LOG", log_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    static std::string opened() {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits (at most a minute) until the log holds `entry`.
    static bool wait_for(const std::string& entry) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (opened().find(entry) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

  private:
    static inline std::string folder_;
    static inline std::string log_;
};

[[maybe_unused]] const auto* const kOpener =
    ::testing::AddGlobalTestEnvironment(new OpenerEnvironment);

// Waits until the shell has logged its refusal of a navigation to `uri`.
bool refused(const base::log::Capture& log, const std::string& uri) {
    return log
        .wait_for(
            [&uri](const base::log::Record& record) {
                return record.message == "navigazione rifiutata" && !record.fields.empty() &&
                       record.fields.front().second == uri;
            },
            std::chrono::minutes(1))
        .has_value();
}

TEST(ShellNavigation, ExternalAddressesGoToTheOpenerAsOneArgument) {
    const TestAssets assets(test::basic_pages());
    Application app(test::test_config(assets));
    vestrilo::test::Sandbox sandbox;
    const std::string tricky = "https://example.com/a b?q=\"x\"&y=$(id);z";
    base::log::Capture log;

    run_app(app, [&](Handle& handle) {
        ASSERT_TRUE(handle.open_uri(tricky));
        ASSERT_TRUE(handle.open_folder(sandbox.root()));
        EXPECT_TRUE(OpenerEnvironment::wait_for("argc=1\narg=" + tricky + "\nstdin=/dev/null\n"))
            << OpenerEnvironment::opened();
        EXPECT_TRUE(OpenerEnvironment::wait_for("argc=1\narg=" + sandbox.root().string() +
                                                "\nstdin=/dev/null\n"))
            << OpenerEnvironment::opened();

        // The page's own moves: an assignment to another web address is refused outright, a
        // link activation and a new-window request go to the opener.
        js(handle, "(location.href = 'https://example.com/assigned', true)");
        EXPECT_TRUE(refused(log, "https://example.com/assigned"));
        js(handle, "(document.getElementById('ext').click(), true)");
        EXPECT_TRUE(OpenerEnvironment::wait_for("arg=https://example.com/linked?a=1\n"))
            << OpenerEnvironment::opened();
        js(handle,
           "(() => { const a = document.createElement('a'); a.target = '_blank'; "
           "a.href = 'https://example.com/popup'; document.body.append(a); a.click(); "
           "return true; })()");
        EXPECT_TRUE(OpenerEnvironment::wait_for("arg=https://example.com/popup\n"))
            << OpenerEnvironment::opened();
        EXPECT_EQ(js(handle, "location.href"), "vestrilo-app://app/index.html");
    });
    EXPECT_EQ(OpenerEnvironment::opened().find("assigned"), std::string::npos);
}

TEST(ShellNavigation, TheMainFrameStaysOnTheApplicationsOrigin) {
    const TestAssets assets(test::basic_pages());
    Application app(test::test_config(assets));
    app.register_scheme("other", [](const SchemeRequest& request) {
        request.responder->respond({200, {{"Content-Type", "text/html"}}, "<p>elsewhere</p>"});
    });

    base::log::Capture log;
    run_app(app, [&](Handle& handle) {
        struct Case {
            const char* name;
            const char* target;
        };
        const Case cases[] = {
            {"registered scheme", "other://x/page.html"},  // refused at its response
            {"another host of the asset scheme", "vestrilo-app://elsewhere/index.html"},
            {"blank page", "about:blank"},
        };
        for (const Case& c : cases) {
            js(handle, "(window.marker = '" + std::string(c.name) + "', location.href = '" +
                           c.target + "', true)");
            EXPECT_TRUE(refused(log, c.target)) << c.name;
            // The marker proves the document was never replaced.
            EXPECT_EQ(js(handle, "[location.href, window.marker]"),
                      json({"vestrilo-app://app/index.html", c.name}))
                << c.name;
        }

        // Within the origin the page navigates freely.
        js(handle, "(location.href = '/about', true)");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (testing::window_facts(handle).value_or(testing::WindowFacts{}).uri !=
               "vestrilo-app://app/about") {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no navigation to /about";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
}

}  // namespace
}  // namespace vestrilo::shell
