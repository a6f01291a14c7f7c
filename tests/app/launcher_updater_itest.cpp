/*
 * Runs the launcher's self-update against a test HTTP server and a small shell script in the
 * AppImage's place. The fixture publishes a signed 0.9.0 package and a feed announcing it. Tests
 * then change a route, a key or a signature, ask a new facility for the offered record and hand it
 * to the install. Outcomes are judged by the exact failure text and by the bytes, mode and
 * neighbours of the file on disk. The last test skips the feed and kills a process that keeps
 * calling install_over.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vestrilo/app/launcher_updater.hpp>
#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/exec.hpp>

#include "support/http_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

using base::encoding::base64_encode;
using test::HttpResponse;

// A stand-in AppImage: records its arguments beside itself, and says which build it is.
std::string recorder(std::string_view build) {
    // The build line makes the scripts for 0.8.0 and 0.9.0 differ in content but not in length, so
    // tests compare the text to learn which one is installed.
    return "#!/bin/sh\n# build " + std::string(build) +
           "\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$(dirname \"$0\")/started\"\n";
}

// Each test starts from a valid offer of 0.9.0 over an installed 0.8.0. Calling publish() or
// feed() again overrides that offer.
class LauncherUpdater : public test::SandboxTest {
  protected:
    // Runs after the member initializers, so the AppImage, the key and the server already exist.
    // The 0750 set here is the mode the install test expects on the replaced file.
    LauncherUpdater() {
        ::chmod(appimage.c_str(), 0750);
        publish(new_package, "version:0.9.0\tfile:Vestrilo_0.9.0_amd64.AppImage");
    }

    // The feed announces 0.9.0 with `package` signed under `comment` by `signer`.
    void publish(const std::string& package, std::string_view comment,
                 const test::MinisignKey* signer = nullptr) {
        server.route("GET", "/pkg/Vestrilo_0.9.0_amd64.AppImage", HttpResponse::bytes(package));
        // Must be set before the feed is built, because the body below embeds it. Without a
        // `signer`, the fixture's own key signs, which is the one settings() hands to the updater.
        signature = base64_encode((signer != nullptr ? *signer : key).sign(package, comment));
        // The top-level url and signature are decoys: a check that preferred them to the
        // linux-x86_64 entry would return the wrong record. The version carries a "v" that the
        // offered record must not have.
        feed(R"({"version":"v0.9.0","notes":"novità","pub_date":"2026-12-20T10:00:00Z",)"
             R"("url":")" +
             server.url("/elsewhere") +
             R"(","signature":"x","platforms":{"linux-x86_64":)"
             R"({"url":")" +
             server.url("/pkg/Vestrilo_0.9.0_amd64.AppImage") + R"(","signature":")" + signature +
             R"("}}})");
    }
    void feed(std::string body, int status = 200) {
        server.route("GET", "/cdn/launcher/linux-x64/latest.json",
                     HttpResponse::json(std::move(body), status));
    }

    [[nodiscard]] UpdaterSettings settings() const {
        return {{server.url("/cdn/launcher/linux-x64/latest.json")}, key.pubkey_setting(), true};
    }
    // Throws instead of asserting, since gtest's ASSERT macros can't be used in a function that
    // returns a value. An uncaught exception still fails the test.
    [[nodiscard]] UpdaterFacility facility(std::string current = "0.8.0") const {
        auto http = core::http::make_http_client();
        auto made = UpdaterFacility::set_up(settings(), *http, appimage, std::move(current));
        if (!made) throw std::runtime_error(made.error());
        return std::move(*made);
    }
    // Makes a new check on each call, so the record carries whatever url and signature are
    // published at that moment.
    [[nodiscard]] UpdateRecord offered() const {
        auto found = facility().check();
        if (!found || !*found) throw std::runtime_error("no update offered");
        return **found;
    }
    // The running AppImage is as it was, and nothing else lies beside it.
    void expect_untouched() {
        EXPECT_EQ(sandbox().read("apps/Vestrilo.AppImage"), old_package);
        EXPECT_EQ(sandbox().list("apps"), std::vector<std::string>{"Vestrilo.AppImage"});
    }

    test::HttpServer server;
    test::MinisignKey key{sandbox().mkdir("update-key")};
    const std::string old_package = recorder("0.8.0");
    const std::string new_package = recorder("0.9.0");
    // Declared after old_package because members are initialized in declaration order and this one
    // writes that text to disk.
    const std::filesystem::path appimage = sandbox().write("apps/Vestrilo.AppImage", old_package);
    // The base64 text last published, kept so that a test can compare it with the record's
    // signature.
    std::string signature;
};

TEST_F(LauncherUpdater, OffersTheNewerVersionOfItsPlatformEntry) {
    const auto found = facility().check();
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(*found, (UpdateRecord{"0.9.0", server.url("/pkg/Vestrilo_0.9.0_amd64.AppImage"),
                                    signature, "novità", "2026-12-20T10:00:00Z"}));
    // Being up to date is no failure: the outer result holds a value and the optional inside it is
    // empty.
    const auto current = facility("0.9.0").check();
    ASSERT_TRUE(current.has_value());
    EXPECT_FALSE(current->has_value());
}

TEST_F(LauncherUpdater, AFeedWithoutAPlatformEntryOffersItsTopLevel) {
    // No platforms object and no notes: the url comes from the top level, and the absent notes
    // become nullopt rather than an empty string.
    feed(R"({"version":"1.0.0","url":"http://127.0.0.1:1/p","signature":"s"})");
    const auto found = facility().check();
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->url, "http://127.0.0.1:1/p");
    EXPECT_EQ((*found)->notes, std::nullopt);
}

TEST_F(LauncherUpdater, AFeedThatFailsIsAFailureText) {
    struct Case {
        std::string body;
        int status;
        std::string failure;
    };
    // The first two bodies are valid JSON without a version, yet the failure names the HTTP
    // status, so the status takes precedence over the content. The last body has a version but
    // neither url nor signature, and counts as an invalid feed.
    const std::vector<Case> cases = {
        {"{}", 503, "latest.json: 503 Service Unavailable"},
        {"{}", 404, "latest.json: 404 Not Found"},
        {"not json", 200, "latest.json: feed non valido"},
        {R"({"version":"0.9.0"})", 200, "latest.json: feed non valido"},
    };
    for (const auto& c : cases) {
        feed(c.body, c.status);
        EXPECT_EQ(facility().check(), tl::unexpected(c.failure)) << c.body;
    }
}

TEST_F(LauncherUpdater, RefusesAKeyThatIsNoMinisignKey) {
    auto http = core::http::make_http_client();
    UpdaterSettings bad = settings();
    // The key itself is genuine. What makes the setting invalid is that it encodes key_line()
    // alone instead of being the text pubkey_setting() gives.
    bad.pubkey = base64_encode(key.key_line());
    EXPECT_EQ(UpdaterFacility::set_up(bad, *http, appimage, "0.8.0").error(),
              "chiave di aggiornamento non valida");
}

TEST_F(LauncherUpdater, InstallsOverTheAppImageWithItsModeAndRestartsIntoIt) {
    const auto installed = facility().download_and_install(offered());
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(sandbox().read("apps/Vestrilo.AppImage"), new_package);
    EXPECT_EQ(sandbox().list("apps"), std::vector<std::string>{"Vestrilo.AppImage"});
    struct stat status {};
    ASSERT_EQ(::stat(appimage.c_str(), &status), 0);
    // The mask drops the file type bits from st_mode and keeps the permission, setuid, setgid and
    // sticky bits.
    EXPECT_EQ(status.st_mode & 07777, 0750U);

    // The restart: this process becomes the new file, with the arguments it was started with.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips destructors and exit handlers, so a child whose replacement failed can't tear
    // down the sandbox its parent is still using.
    if (child == 0) {
        ::_exit(base::replace_process(appimage, {appimage.string(), "vestrilo://game/x", "-v"}));
    }
    int wait_status = 0;
    ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
    // Three arguments go in and two are recorded, because the first becomes the script's own name,
    // which "$@" leaves out.
    EXPECT_EQ(sandbox().read("apps/started"), "[vestrilo://game/x]\n[-v]\n");
}

TEST_F(LauncherUpdater, APackageThatFailsVerificationLeavesTheAppImageAlone) {
    const test::MinisignKey other(sandbox().mkdir("other-key"));
    std::string flipped = new_package;
    // Flips one bit and keeps the length, so a size comparison alone would not notice the change.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"a flipped byte in the package",
         [&] {
             server.route("GET", "/pkg/Vestrilo_0.9.0_amd64.AppImage",
                          HttpResponse::bytes(flipped));
         },
         "firma del pacchetto non valida: signature verification failed"},
        {"another key", [&] { publish(new_package, "version:0.9.0", &other); },
         "firma del pacchetto non valida: signed with another key"},
        {"a signature of another version",
         [&] { publish(new_package, "version:0.8.5\tfile:Vestrilo_0.8.5_amd64.AppImage"); },
         "aggiornamento rifiutato: annunciata la 0.9.0, firmata la 0.8.5"},
        {"a download that fails",
         [&] {
             server.route("GET", "/pkg/Vestrilo_0.9.0_amd64.AppImage",
                          HttpResponse::status_only(500));
         },
         "download: 500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        // Restores a good package, signature and feed before each case, so that nothing arranged
        // by the previous one remains.
        publish(new_package, "version:0.9.0");
        c.arrange();
        // offered() runs after arrange(), so the record holds the arranged signature. In the
        // version case the feed still says 0.9.0 while the signed comment says 0.8.5, and the two
        // must agree.
        EXPECT_EQ(facility().download_and_install(offered()), tl::unexpected(c.failure)) << c.name;
        expect_untouched();
    }
}

TEST_F(LauncherUpdater, ADownloadCutShortLeavesTheAppImageAlone) {
    // Taken before the route changes; the full package is then served with its body cut at 10
    // bytes.
    const UpdateRecord record = offered();
    server.route("GET", "/pkg/Vestrilo_0.9.0_amd64.AppImage",
                 HttpResponse::bytes(new_package).cut_body_at(10));
    const auto installed = facility().download_and_install(record);
    EXPECT_FALSE(installed.has_value());
    expect_untouched();
}

// A kill at any moment of an install leaves the old file or the new one, whole.
TEST_F(LauncherUpdater, AKillDuringInstallLeavesTheOldOrTheNewFileWhole) {
    // Adds 8 MiB (8388608 bytes) so that a write takes long enough to be interrupted. Both files
    // have the same size, and the different filler letters reveal a mix that the length would
    // hide.
    const std::string old_big = old_package + std::string(8 << 20, 'a');
    const std::string new_big = new_package + std::string(8 << 20, 'b');
    sandbox().write("apps/Vestrilo.AppImage", old_big);
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Never ends by itself. Alternating the two contents makes each pass a real change of
            // the file.
            for (int i = 0;; ++i) {
                (void)install_over(appimage, i % 2 == 0 ? new_big : old_big);
            }
        }
        // The delay grows from 3 ms in round 0 to 80 ms in round 11, which spreads the kills over
        // different moments of the install.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 + 7 * round));
        ::kill(child, SIGKILL);
        // The child is reaped before the file is read, so no writer is left that could change it
        // during the comparison.
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const std::string now = sandbox().read("apps/Vestrilo.AppImage");
        ASSERT_TRUE(now == old_big || now == new_big)
            << "round " << round << ": a mix of " << now.size() << " bytes";
    }
    // A leftover temporary file is taken over by the next install, which then succeeds.
    ASSERT_TRUE(install_over(appimage, new_package));
    EXPECT_EQ(sandbox().read("apps/Vestrilo.AppImage"), new_package);
    EXPECT_EQ(sandbox().list("apps"), std::vector<std::string>{"Vestrilo.AppImage"});
}

}  // namespace
}  // namespace vestrilo::app
