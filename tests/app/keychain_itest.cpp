// The Keychain against a real freedesktop Secret Service: a private session bus and a
// gnome-keyring daemon that this test starts for itself and ends when it is done, so that
// neither the developer's keyring nor a CI machine's bus is ever touched.
//
// The bus is configured without any service folder, so nothing on it can be started on
// demand: with the keyring daemon stopped, the bus really has no Secret Service on it. The
// keyring is started with a password on its standard input (--unlock), which creates and
// unlocks its "login" collection, the default one, headless and as any user.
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

#include "support/immutable.hpp"
#include "support/sandbox.hpp"

extern char** environ;

namespace vestrilo::app {
namespace {

using namespace std::chrono_literals;
using base::log::Capture;
using base::log::Level;

constexpr std::string_view kMachine = "0123456789abcdef0123456789abcdef";
constexpr const char* kSecretsName = "org.freedesktop.secrets";
// How long the set-up waits for a daemon before it gives up; no test comes near it.
constexpr auto kStartGuard = 20s;

// ---- Processes -------------------------------------------------------------------------------

// The program's path, searched in PATH before any fork: after a fork in a process with
// threads only async-signal-safe calls may run, and a PATH search is not one.
std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto folder = rest.substr(0, colon);
        const auto candidate = std::string(folder.empty() ? "." : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    throw std::runtime_error(name + " is not installed (Debian: dbus-daemon, gnome-keyring)");
}

// A child process, ended (SIGTERM, then reaped) when the object goes, and by the kernel when
// the test dies first (PR_SET_PDEATHSIG), so that no daemon outlives a crashed test.
class Child {
  public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // Runs argv with the given descriptors as its standard input, output and error.
    void start(const std::vector<std::string>& argv, int in, int out, int err) {
        const std::string program = find_program(argv[0]);
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        if (pid_ == 0) {
            if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
            if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
            ::execve(program.c_str(), args.data(), environ);
            ::_exit(127);
        }
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    [[nodiscard]] bool running() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

struct Pipe {
    Pipe() {
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (fds[0] >= 0) ::close(fds[0]);
        fds[0] = -1;
    }
    void close_write() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

// ---- The private desktop session ---------------------------------------------------------

constexpr std::string_view kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

struct ObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;

// The collection behind the "default" alias; none when the service cannot say.
CollectionPtr default_collection() {
    GError* raw = nullptr;
    const std::unique_ptr<SecretService, ObjectUnref> service(
        secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (!service) return nullptr;
    raw = nullptr;
    CollectionPtr collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    error.reset(raw);
    return collection;
}

class DesktopSession final : public ::testing::Environment {
  public:
    void SetUp() override {
        sandbox_ = std::make_unique<test::Sandbox>();
        const auto run = sandbox_->mkdir("run");
        std::filesystem::permissions(run, std::filesystem::perms::owner_all);
        sandbox_->mkdir("home/.local/share");
        logs_ = sandbox_->path("daemons.log");
        log_fd_ = ::open(logs_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);

        // The daemons and libsecret both read these, so they are set before anything starts.
        env_.push_back(std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", run.string()));
        env_.push_back(std::make_unique<test::ScopedEnv>("HOME", sandbox_->path("home").string()));
        env_.push_back(std::make_unique<test::ScopedEnv>(
            "XDG_DATA_HOME", sandbox_->path("home/.local/share").string()));
        env_.push_back(std::make_unique<test::ScopedEnv>("DISPLAY", std::nullopt));

        std::string config(kBusConfig);
        config.replace(config.find("@SOCKET@"), 8, sandbox_->path("bus").string());
        sandbox_->write("bus.conf", config);
        Pipe address;
        bus_.start({"dbus-daemon", "--config-file=" + sandbox_->path("bus.conf").string(),
                    "--nofork", "--print-address"},
                   null_fd_, address.fds[1], log_fd_);
        address.close_write();
        std::string line;
        char c = 0;
        while (::read(address.fds[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ASSERT_FALSE(line.empty()) << "dbus-daemon printed no address; see " << logs_;
        env_.push_back(std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", line));

        GError* raw = nullptr;
        bus_connection_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        const ErrorPtr error(raw);
        ASSERT_TRUE(bus_connection_) << (error ? error->message : "no bus");
        // GIO ends the process when its session bus goes away; this one goes away on purpose.
        g_dbus_connection_set_exit_on_close(bus_connection_.get(), FALSE);

        start_keyring();
    }

    void TearDown() override {
        stop_keyring();
        bus_connection_.reset();
        bus_.stop();
        if (log_fd_ >= 0) ::close(log_fd_);
        if (null_fd_ >= 0) ::close(null_fd_);
        env_.clear();
        sandbox_.reset();
    }

    void start_keyring() {
        if (keyring_.running()) return;
        Pipe password;
        keyring_.start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                       password.fds[0], log_fd_, log_fd_);
        password.close_read();
        constexpr std::string_view kPassword = "pw";
        ASSERT_EQ(::write(password.fds[1], kPassword.data(), kPassword.size()),
                  static_cast<ssize_t>(kPassword.size()));
        password.close_write();
        ASSERT_TRUE(wait_until([&] { return secrets_owned(); })) << "see " << logs_;
        // The test's own libsecret calls share the process's cached proxy with the code
        // under test; it may still point at the previous daemon.
        secret_service_disconnect();
        ASSERT_TRUE(wait_until([&] { return default_collection_unlocked(); })) << "see " << logs_;
    }

    void stop_keyring() {
        keyring_.stop();
        ASSERT_TRUE(wait_until([&] { return !secrets_owned(); }));
        secret_service_disconnect();
    }

  private:
    template <class Condition>
    static bool wait_until(Condition condition) {
        const auto give_up = std::chrono::steady_clock::now() + kStartGuard;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    bool secrets_owned() {
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kSecretsName),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
        const ErrorPtr error(raw);
        if (reply == nullptr) return false;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned != FALSE;
    }

    static bool default_collection_unlocked() {
        auto collection = default_collection();
        if (!collection) secret_service_disconnect();
        return collection && secret_collection_get_locked(collection.get()) == FALSE;
    }

    std::unique_ptr<test::Sandbox> sandbox_;
    std::filesystem::path logs_;
    int log_fd_ = -1;
    int null_fd_ = -1;
    std::vector<std::unique_ptr<test::ScopedEnv>> env_;
    Child bus_;
    Child keyring_;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus_connection_;
};

DesktopSession* const desktop = [] {
    auto* environment = new DesktopSession;
    ::testing::AddGlobalTestEnvironment(environment);  // gtest owns it from here
    return environment;
}();

// ---- Looking at the secret store without the code under test -------------------------

const SecretSchema& test_schema() {
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "test.Keychain";
        made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return schema;
}

std::optional<std::string> stored_secret() {
    GError* raw = nullptr;
    gchar* secret =
        secret_password_lookup_sync(&test_schema(), nullptr, &raw, "service", "Vestrilo Launcher",
                                    "username", "refresh-token", nullptr);
    const ErrorPtr error(raw);
    if (error) throw std::runtime_error(error->message);
    if (secret == nullptr) return std::nullopt;
    std::string copy(secret);
    secret_password_free(secret);
    return copy;
}

void plant_secret(const std::string& token) {
    GError* raw = nullptr;
    secret_password_store_sync(&test_schema(), SECRET_COLLECTION_DEFAULT, "planted by a test",
                               token.c_str(), nullptr, &raw, "service", "Vestrilo Launcher",
                               "username", "refresh-token", nullptr);
    const ErrorPtr error(raw);
    if (error) throw std::runtime_error(error->message);
}

void clear_secret() {
    GError* raw = nullptr;
    secret_password_clear_sync(&test_schema(), nullptr, &raw, "service", "Vestrilo Launcher",
                               "username", "refresh-token", nullptr);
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
