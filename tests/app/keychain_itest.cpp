// The Keychain against a real freedesktop Secret Service: the private session bus and
// gnome-keyring daemon of support/desktop_session.hpp, which this test starts for itself.
//
// The test inspects and prepares the secret store through libsecret directly, with its own
// schema, so that what it sees does not depend on the code under test.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <vestrilo/app/accesso_file.hpp>
#include <vestrilo/app/keychain.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/core/error.hpp>

#include "support/desktop_session.hpp"
#include "support/immutable.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

using namespace std::chrono_literals;
using base::log::Capture;
using base::log::Level;
using namespace test::desktop_session;

constexpr std::string_view kMachine = "0123456789abcdef0123456789abcdef";

DesktopSession* const desktop = test::desktop_session::register_desktop_session();

// ---- Looking at the secret store without the code under test -------------------------

using test::desktop_session::stored_secret;

void plant_secret(const std::string& token) {
    GError* raw = nullptr;
    secret_password_store_sync(&test::desktop_session::launcher_entry_schema(),
                               SECRET_COLLECTION_DEFAULT, "planted by a test", token.c_str(),
                               nullptr, &raw, "service", "Vestrilo Launcher", "username",
                               "refresh-token", nullptr);
    const ErrorPtr error(raw);
    if (error) throw std::runtime_error(error->message);
}

void clear_secret() {
    GError* raw = nullptr;
    secret_password_clear_sync(&test::desktop_session::launcher_entry_schema(), nullptr, &raw,
                               "service", "Vestrilo Launcher", "username", "refresh-token",
                               nullptr);
    const ErrorPtr error(raw);
    if (error) throw std::runtime_error(error->message);
}

// Locks the default collection, as a screen lock or the user would.
void lock_default_collection() {
    const auto collection = default_collection();
    if (!collection) throw std::runtime_error("no default collection");
    GList* objects = g_list_append(nullptr, collection.get());
    GError* raw = nullptr;
    secret_service_lock_sync(nullptr, objects, nullptr, nullptr, &raw);
    g_list_free(objects);
    const ErrorPtr error(raw);
    if (error) throw std::runtime_error(error->message);
    if (secret_collection_get_locked(collection.get()) == FALSE) {
        throw std::runtime_error("the default collection did not lock");
    }
}

// libsecret 0.20 leaks a few bytes inside GIO each time a locked item asks for an unlock prompt
// that no desktop can show (it is asked by lookups and deletions alike). The launcher cannot
// avoid the call without giving up the prompt on a real desktop, so the leak checker is told to
// overlook what this thread allocates while such a call runs, and only then.
class LockedCallsLeak {
  public:
    LockedCallsLeak() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
    }
    LockedCallsLeak(const LockedCallsLeak&) = delete;
    LockedCallsLeak& operator=(const LockedCallsLeak&) = delete;
    ~LockedCallsLeak() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
};

// ---- Tests -----------------------------------------------------------------------------------

class KeychainOnSecretService : public test::SandboxTest {
  protected:
    KeychainOnSecretService()
        : file_(sandbox().path("Launcher/accesso.bin")), keychain_(file_, std::string(kMachine)) {}

    void SetUp() override {
        desktop->start_keyring();
        clear_secret();
    }

    void write_file(std::string_view token) {
        ASSERT_TRUE(write_access_file(file_, kMachine, token).has_value());
    }
    [[nodiscard]] bool file_exists() const { return std::filesystem::exists(file_); }

    // No token may show in any line that was logged.
    static void expect_no_token_in(const Capture& capture) {
        for (const auto& record : capture.records())
            EXPECT_EQ(record.text().find("tok-"), std::string::npos) << record.text();
    }

    std::filesystem::path file_;
    Keychain keychain_;
};

std::string outcome(const core::Result<std::optional<std::string>>& got) {
    if (!got) return core::error_diagnostic(got.error());
    return got->value_or("<none>");
}

std::string outcome(const core::Result<void>& done) {
    return done ? "ok" : core::error_diagnostic(done.error());
}

TEST_F(KeychainOnSecretService, SetStoresTheEntryAndRemovesALeftoverFile) {
    write_file("tok-leftover");
    const Capture capture;
    EXPECT_EQ(outcome(keychain_.set("tok-nuovo")), "ok");
    EXPECT_EQ(stored_secret(), "tok-nuovo");
    EXPECT_FALSE(file_exists());
    EXPECT_EQ(outcome(keychain_.get()), "tok-nuovo");
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(KeychainOnSecretService, WhenBothHoldATokenTheFilesNewerOneIsKeptAndMovedIn) {
    plant_secret("tok-vecchio");
    write_file("tok-nuovo");
    const Capture capture;
    EXPECT_EQ(outcome(keychain_.get()), "tok-nuovo");
    EXPECT_EQ(stored_secret(), "tok-nuovo");
    EXPECT_FALSE(file_exists());
    EXPECT_TRUE(capture.contains(Level::info, "accesso spostato dal file al portachiavi"));
    expect_no_token_in(capture);
}

TEST_F(KeychainOnSecretService, AFileOnlyTokenMovesIntoTheSecretService) {
    write_file("tok-dal-file");
    {
        const Capture capture;
        EXPECT_EQ(outcome(keychain_.get()), "tok-dal-file");
        EXPECT_TRUE(capture.contains(Level::info, "accesso spostato dal file al portachiavi"));
    }
    EXPECT_EQ(stored_secret(), "tok-dal-file");
    EXPECT_FALSE(file_exists());

    const Capture capture;
    EXPECT_EQ(outcome(keychain_.get()), "tok-dal-file");
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(KeychainOnSecretService, DeleteRemovesTheEntryAndTheFile) {
    plant_secret("tok-1");
    write_file("tok-2");
    EXPECT_EQ(outcome(keychain_.remove()), "ok");
    EXPECT_EQ(stored_secret(), std::nullopt);
    EXPECT_FALSE(file_exists());

    const Capture capture;
    EXPECT_EQ(outcome(keychain_.remove()), "ok");
    EXPECT_EQ(outcome(keychain_.get()), "<none>");
    EXPECT_TRUE(capture.records().empty());
}

// A leftover file that cannot be removed (its folder refuses removals) is written over with
// the token the Secret Service took, so the next get cannot bring the older one back.
TEST_F(KeychainOnSecretService, ASetThatCannotRemoveTheFileKeepsTheNewTokenWinning) {
    plant_secret("tok-vecchio");
    write_file("tok-vecchio");
    test::Immutable hold(file_.parent_path());
    if (!hold.held()) GTEST_SKIP() << "this file system or user cannot set FS_IMMUTABLE_FL";

    EXPECT_EQ(outcome(keychain_.set("tok-nuovo")), "ok");
    EXPECT_EQ(stored_secret(), "tok-nuovo");
    EXPECT_EQ(outcome(keychain_.get()), "tok-nuovo");
    EXPECT_EQ(stored_secret(), "tok-nuovo");

    hold.release();
    EXPECT_EQ(outcome(keychain_.get()), "tok-nuovo");
    EXPECT_FALSE(file_exists());
    EXPECT_EQ(stored_secret(), "tok-nuovo");
}

TEST_F(KeychainOnSecretService, ALockedCollectionIsReachedButRefusesAndTheFileStandsIn) {
    plant_secret("tok-bloccato");
    lock_default_collection();
    std::optional<LockedCallsLeak> leak_of_the_locked_calls(std::in_place);

    // The entry is still there: a delete that cannot reach it is not a success.
    const auto removed = keychain_.remove();
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(core::error_text(removed.error()),
              "configurazione: portachiavi: the secret is locked");

    {
        const Capture capture;
        EXPECT_EQ(outcome(keychain_.set("tok-nel-file")), "ok");
        EXPECT_TRUE(capture.contains(Level::info, "portachiavi assente: accesso nel file cifrato"));
        EXPECT_TRUE(file_exists());
        EXPECT_EQ(outcome(keychain_.get()), "tok-nel-file");
        EXPECT_TRUE(capture.contains(Level::info, "portachiavi assente: file d'accesso"));
        EXPECT_EQ(capture.field_of("portachiavi assente: file d'accesso", "error"),
                  "configurazione: portachiavi: the secret is locked");
        expect_no_token_in(capture);
    }

    // Unlocked again (a new daemon unlocks the keyring at start), both hold a token and the
    // file's, saved later, wins.
    leak_of_the_locked_calls.reset();
    desktop->stop_keyring();
    desktop->start_keyring();
    EXPECT_EQ(stored_secret(), "tok-bloccato");
    EXPECT_EQ(outcome(keychain_.get()), "tok-nel-file");
    EXPECT_EQ(stored_secret(), "tok-nel-file");
    EXPECT_FALSE(file_exists());
}

TEST_F(KeychainOnSecretService, WithoutASecretServiceOnTheBusTheFileDoesItsWork) {
    desktop->stop_keyring();
    {
        const Capture capture;
        EXPECT_EQ(outcome(keychain_.get()), "<none>");
        EXPECT_EQ(outcome(keychain_.remove()), "ok");
    }
    {
        const Capture capture;
        EXPECT_EQ(outcome(keychain_.set("tok-senza-servizio")), "ok");
        EXPECT_TRUE(capture.contains(Level::info, "portachiavi assente: accesso nel file cifrato"));
        const auto reason =
            capture.field_of("portachiavi assente: accesso nel file cifrato", "error");
        ASSERT_TRUE(reason.has_value());
        EXPECT_EQ(reason->rfind("configurazione: portachiavi: ", 0), 0u) << *reason;
        EXPECT_NE(reason->find(kSecretsName), std::string::npos) << *reason;
        expect_no_token_in(capture);
    }
    EXPECT_EQ(load_access_file(file_, kMachine), "tok-senza-servizio");
    {
        const Capture capture;
        EXPECT_EQ(outcome(keychain_.get()), "tok-senza-servizio");
        EXPECT_TRUE(capture.contains(Level::info, "portachiavi assente: file d'accesso"));
    }
    // Nobody on the bus holds anything: delete succeeds once the file is gone.
    EXPECT_EQ(outcome(keychain_.remove()), "ok");
    EXPECT_FALSE(file_exists());
    EXPECT_EQ(outcome(keychain_.get()), "<none>");
}

// Neither store can be dealt with: no Secret Service on the bus, and a file that cannot be
// removed. The secret store's failure is the one delete reports.
TEST_F(KeychainOnSecretService, ADeleteThatCanReachNeitherStoreReportsTheSecretStore) {
    desktop->stop_keyring();
    write_file("tok-bloccato");
    test::Immutable hold(file_);
    if (!hold.held()) GTEST_SKIP() << "this file system or user cannot set FS_IMMUTABLE_FL";

    const auto removed = keychain_.remove();
    ASSERT_FALSE(removed.has_value());
    const std::string text = core::error_text(removed.error());
    EXPECT_EQ(text.rfind("configurazione: portachiavi: ", 0), 0u) << text;
    EXPECT_NE(text.find(kSecretsName), std::string::npos) << text;
    EXPECT_TRUE(file_exists());

    hold.release();
    EXPECT_EQ(outcome(keychain_.remove()), "ok");
    EXPECT_FALSE(file_exists());
}

TEST_F(KeychainOnSecretService, ASecretServiceThatComesBackIsReachedAgain) {
    desktop->stop_keyring();
    EXPECT_EQ(outcome(keychain_.set("tok-in-attesa")), "ok");
    EXPECT_TRUE(file_exists());

    desktop->start_keyring();
    EXPECT_EQ(outcome(keychain_.get()), "tok-in-attesa");
    EXPECT_EQ(stored_secret(), "tok-in-attesa");
    EXPECT_FALSE(file_exists());
}

}  // namespace
}  // namespace vestrilo::app
