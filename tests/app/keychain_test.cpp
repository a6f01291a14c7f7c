// The Keychain's moves between the secret store and the access file, over a scripted secret
// store: the failures a real Secret Service cannot be made to produce on demand (a reachable
// store that refuses a set, a delete that fails while the file cannot be removed either). The
// same moves against a real Secret Service are in keychain_itest.cpp.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <vestrilo/app/accesso_file.hpp>
#include <vestrilo/app/keychain.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/core/error.hpp>

#include "support/immutable.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

using base::log::Capture;
using base::log::Level;

// The fixture hands this machine id to the Keychain and also uses it to write and load the access
// file directly, so both sides must agree on it for a token to be readable.
constexpr std::string_view kMachine = "0123456789abcdef0123456789abcdef";

// Shared between the fixture and the store that the Keychain owns, so a test can change the
// store's contents or failures between two calls on the same Keychain. A failure stays in force
// until the test resets it.
struct Script {
    std::optional<std::string> entry;
    std::optional<SecretStoreFailure> get_fails;
    std::optional<SecretStoreFailure> set_fails;
    std::optional<SecretStoreFailure> remove_fails;
    // Both counters go up before the scripted failure is looked at, so refused calls count too.
    int sets = 0;
    int removes = 0;
};

class ScriptedSecretStore final : public SecretStore {
  public:
    explicit ScriptedSecretStore(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    // A scripted failure hides the entry without clearing it. An empty optional is a success that
    // found nothing, which is different from a failure.
    SecretResult<std::optional<std::string>> get() override {
        if (script_->get_fails) return tl::unexpected(*script_->get_fails);
        return script_->entry;
    }
    SecretResult<void> set(std::string_view secret) override {
        ++script_->sets;
        // Returning before the assignment keeps the earlier entry, so a refused set can leave an
        // older token in the store.
        if (script_->set_fails) return tl::unexpected(*script_->set_fails);
        script_->entry = std::string(secret);
        return {};
    }
    SecretResult<void> remove() override {
        ++script_->removes;
        if (script_->remove_fails) return tl::unexpected(*script_->remove_fails);
        script_->entry.reset();
        return {};
    }

  private:
    std::shared_ptr<Script> script_;
};

// The flag separates a store that is not there (true) from one that answers with a failure
// (false). With true, get and set turn to the file and remove succeeds if the file goes; with
// false, remove reports the failure even when the file is gone.
const SecretStoreFailure kAbsent{true, "The name org.freedesktop.secrets was not provided"};
const SecretStoreFailure kLocked{false, "the secret is locked"};

class KeychainTest : public test::SandboxTest {
  protected:
    KeychainTest()
        : file_(sandbox().path("home/Vestrilo/Launcher/accesso.bin")),
          keychain_(file_, std::string(kMachine), std::make_unique<ScriptedSecretStore>(script_)) {}

    void write_file(std::string_view token) {
        // A failed ASSERT here returns from this helper only: the failure is recorded, but the
        // calling test carries on.
        ASSERT_TRUE(write_access_file(file_, kMachine, token).has_value());
    }
    [[nodiscard]] bool file_exists() const { return std::filesystem::exists(file_); }

    // Must stay declared before keychain_: members are initialised in declaration order, and the
    // constructor copies this pointer into the store. After keychain_, it would be read before it
    // exists. The same holds for file_.
    std::shared_ptr<Script> script_ = std::make_shared<Script>();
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

TEST_F(KeychainTest, GetPrefersTheSecretStoreAndFallsBackOnTheFile) {
    script_->entry = "dal-portachiavi";
    {
        // Ends with its block, so the records of this get stay apart from those of the fallback
        // below.
        const Capture capture;
        EXPECT_EQ(outcome(keychain_.get()), "dal-portachiavi");
        EXPECT_TRUE(capture.records().empty());
    }

    // The entry is still "dal-portachiavi" behind the failure, so reading "dal-file" next shows
    // that the token came from the file.
    script_->get_fails = kAbsent;
    write_file("dal-file");
    const Capture capture;
    EXPECT_EQ(outcome(keychain_.get()), "dal-file");
    EXPECT_TRUE(capture.contains(Level::info, "portachiavi assente: file d'accesso"));
    EXPECT_EQ(capture.field_of("portachiavi assente: file d'accesso", "error"),
              "configurazione: portachiavi: " + kAbsent.description);
    // With the secret store out of reach the file is the only readable copy, so a get must not
    // remove it.
    EXPECT_TRUE(file_exists());
}

TEST_F(KeychainTest, GetMovesAFileTokenIntoAWorkingSecretStore) {
    write_file("dal-file");
    const Capture capture;
    EXPECT_EQ(outcome(keychain_.get()), "dal-file");
    EXPECT_EQ(script_->entry, "dal-file");
    EXPECT_FALSE(file_exists());
    EXPECT_TRUE(capture.contains(Level::info, "accesso spostato dal file al portachiavi"));
}

TEST_F(KeychainTest, GetKeepsTheFileWhenTheSecretStoreRefusesTheMove) {
    write_file("dal-file");
    // Only set fails: get still succeeds and finds nothing, so the Keychain reaches the move and
    // has it refused. The token must come back all the same, with the file kept.
    script_->set_fails = SecretStoreFailure{false, "refused"};
    const Capture capture;
    EXPECT_EQ(outcome(keychain_.get()), "dal-file");
    EXPECT_TRUE(file_exists());
    EXPECT_TRUE(capture.records().empty());
}

// The file is written when the secret store cannot be reached, and a set that reaches the store
// removes the file. A file found beside an entry therefore dates from a later set.
TEST_F(KeychainTest, WhenBothHoldATokenTheFilesIsTheNewerOne) {
    script_->entry = "vecchio-nel-portachiavi";
    write_file("nuovo-nel-file");
    const Capture capture;
    EXPECT_EQ(outcome(keychain_.get()), "nuovo-nel-file");
    EXPECT_EQ(script_->entry, "nuovo-nel-file");
    EXPECT_FALSE(file_exists());
    EXPECT_TRUE(capture.contains(Level::info, "accesso spostato dal file al portachiavi"));
    // The file is gone by now, so this second get can only be answered from the entry that the
    // move overwrote.
    EXPECT_EQ(outcome(keychain_.get()), "nuovo-nel-file");
}

TEST_F(KeychainTest, WhenBothHoldATokenAndTheFileIsBadTheSecretStoreWins) {
    script_->entry = "nel-portachiavi";
    sandbox().write("home/Vestrilo/Launcher/accesso.bin", "VLA1 troppo corto");
    const Capture capture;
    EXPECT_EQ(outcome(keychain_.get()), "nel-portachiavi");
    EXPECT_TRUE(capture.contains(Level::warn, "file d'accesso scartato"));
    EXPECT_FALSE(file_exists());
    // An unreadable file has no token to move, so the good entry must not be written again.
    EXPECT_EQ(script_->sets, 0);
}

TEST_F(KeychainTest, SetGoesToTheSecretStoreAndOnlyFallsBackOnTheFile) {
    write_file("leftover");
    EXPECT_EQ(outcome(keychain_.set("primo")), "ok");
    EXPECT_EQ(script_->entry, "primo");
    EXPECT_FALSE(file_exists());

    script_->set_fails = kAbsent;
    {
        const Capture capture;
        EXPECT_EQ(outcome(keychain_.set("secondo")), "ok");
        EXPECT_TRUE(capture.contains(Level::info, "portachiavi assente: accesso nel file cifrato"));
        EXPECT_EQ(capture.field_of("portachiavi assente: accesso nel file cifrato", "error"),
                  "configurazione: portachiavi: " + kAbsent.description);
    }
    // Store "primo" and file "secondo" now stand side by side, which is the state where a later
    // get has to prefer the file.
    EXPECT_EQ(script_->entry, "primo");  // out of reach, so untouched
    EXPECT_EQ(load_access_file(file_, kMachine), "secondo");
}

// The secret store takes a new token while the old file cannot be removed: left as it was,
// the file's older token would win at the next get and be written back over the new one.
TEST_F(KeychainTest, ASetThatCannotRemoveTheFileLeavesItNoOlderThanTheSecretStore) {
    struct Case {
        const char* name;
        bool hold_folder;  // else the file itself is held
        std::string set;   // outcome of the set
    };
    const Case cases[] = {
        {"the folder refuses removals: the file is written over", true, "ok"},
        {"the file itself cannot change: the set says so", false,
         R"x(Config("file d'accesso: Operation not permitted (os error 1)"))x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script_->entry = "vecchio";
        write_file("vecchio");
        // An immutable folder refuses to have entries added or removed, but a file already in it
        // can still be written. An immutable file can be neither unlinked nor written, so the old
        // token stays in it.
        test::Immutable hold(c.hold_folder ? file_.parent_path() : file_);
        if (!hold.held()) GTEST_SKIP() << "this file system or user cannot set FS_IMMUTABLE_FL";

        EXPECT_EQ(outcome(keychain_.set("nuovo")), c.set);
        EXPECT_EQ(script_->entry, "nuovo");
        ASSERT_TRUE(file_exists());
        // Checked for the held folder only: there the file could be overwritten with "nuovo". The
        // held file still contains "vecchio", which is why that set has to return an error
        // although the store took the token.
        if (c.hold_folder) {
            EXPECT_EQ(load_access_file(file_, kMachine), "nuovo");
            EXPECT_EQ(outcome(keychain_.get()), "nuovo");
            EXPECT_EQ(script_->entry, "nuovo");
        }
        // Has to come before the removal, which the flag would otherwise refuse, making
        // std::filesystem::remove throw.
        hold.release();
        std::filesystem::remove(file_);
    }
}

TEST_F(KeychainTest, SetFailsOnlyWhenBothStoresFail) {
    script_->set_fails = kAbsent;
    // A file where the launcher folder should be: the file cannot be written either.
    sandbox().write("home/Vestrilo/Launcher", "non una cartella");
    const auto done = keychain_.set("token");
    ASSERT_FALSE(done.has_value());
    // Both stores failed, and the error returned is the file's, not the secret store's.
    EXPECT_EQ(core::error_text(done.error()),
              "configurazione: file d'accesso: Not a directory (os error 20)");
}

TEST_F(KeychainTest, DeleteReportsWhatStillHoldsTheToken) {
    // Each row pairs a store result with a file result. A store failure takes precedence over the
    // file's: absent with a stuck file gives the store's error, not "Is a directory". Absence
    // alone is forgiven once the file is gone, while a locked store is reported either way.
    struct Case {
        const char* name;
        std::optional<SecretStoreFailure> secret_store;  // none: deleted
        bool file_removal_fails;
        std::string expected;
    };
    const std::string file_error = "Config(\"file d'accesso: Is a directory (os error 21)\")";
    const std::string store_error = "Config(\"portachiavi: the secret is locked\")";
    const std::string absent_error = "Config(\"portachiavi: " + kAbsent.description + "\")";
    const Case cases[] = {
        {"deleted, file removed", std::nullopt, false, "ok"},
        {"deleted, file stuck", std::nullopt, true, file_error},
        {"not on the bus, file removed", kAbsent, false, "ok"},
        {"not on the bus, file stuck", kAbsent, true, absent_error},
        {"reachable but failing, file removed", kLocked, false, store_error},
        {"reachable but failing, file stuck", kLocked, true, store_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row, because a successful remove clears it.
        script_->entry = "token";
        script_->remove_fails = c.secret_store;
        // The row before may have left a non-empty folder at this path, which a plain remove would
        // refuse.
        std::filesystem::remove_all(file_);
        if (c.file_removal_fails) {
            // A folder in the file's place cannot be unlinked.
            sandbox().write("home/Vestrilo/Launcher/accesso.bin/dentro", "x");
        } else {
            write_file("token");
        }
        EXPECT_EQ(outcome(keychain_.remove()), c.expected);
        if (!c.file_removal_fails) {
            EXPECT_FALSE(file_exists());
        }
    }
}

TEST_F(KeychainTest, DeleteWithNothingStoredSucceedsSilently) {
    const Capture capture;
    EXPECT_EQ(outcome(keychain_.remove()), "ok");
    // The store is asked even though there is neither an entry nor a file.
    EXPECT_EQ(script_->removes, 1);
    EXPECT_TRUE(capture.records().empty());
}

TEST(ReadMachineId, TakesTheFirstReadableCandidateTrimmed) {
    const test::Sandbox sandbox;
    // Whitespace on both sides, so trimming only the final newline would not give "abc123".
    sandbox.write("etc/machine-id", "  abc123\n");
    sandbox.write("dbus/machine-id", "def456\n");
    std::filesystem::create_symlink(sandbox.path("etc/machine-id"), sandbox.path("link"));
    // Paired with the link above: links as such are accepted, so this one has to be rejected for
    // what it points to.
    std::filesystem::create_symlink("/dev/zero", sandbox.path("zero"));
    // Nothing ever opens the writing end, so an ordinary blocking open for reading would hang the
    // test.
    ASSERT_EQ(::mkfifo(sandbox.path("fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        // Tried in order. The "etc" candidate is a folder: it exists but cannot be read as a file,
        // so it counts like a missing one, and with no candidate left the result is an empty
        // string.
        std::vector<std::filesystem::path> candidates;
        std::string expected;
    };
    const Case cases[] = {
        {"the first", {sandbox.path("etc/machine-id"), sandbox.path("dbus/machine-id")}, "abc123"},
        {"the second when the first is missing",
         {sandbox.path("missing"), sandbox.path("dbus/machine-id")},
         "def456"},
        {"empty when none can be read", {sandbox.path("missing"), sandbox.path("etc")}, ""},
        {"a link is followed", {sandbox.path("link"), sandbox.path("dbus/machine-id")}, "abc123"},
        // Neither may stall start-up: a FIFO waits for a writer, /dev/zero never ends.
        {"a FIFO is passed over",
         {sandbox.path("fifo"), sandbox.path("dbus/machine-id")},
         "def456"},
        {"a link to /dev/zero is passed over",
         {sandbox.path("zero"), sandbox.path("dbus/machine-id")},
         "def456"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_machine_id(c.candidates), c.expected);
    }
}

}  // namespace
}  // namespace vestrilo::app
