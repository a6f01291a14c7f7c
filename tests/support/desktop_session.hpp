// A private desktop session for tests that need a real freedesktop Secret Service: a session
// bus and a gnome-keyring daemon that the test program starts for itself and ends when it is
// done, so that neither the developer's keyring nor a CI machine's bus is ever touched.
//
// The bus is configured without any service folder, so nothing on it can be started on
// demand: with the keyring daemon stopped, the bus really has no Secret Service on it. The
// keyring is started with a password on its standard input (--unlock), which creates and
// unlocks its "login" collection, the default one, headless and as any user.
//
// Register one `DesktopSession` per test program as a gtest environment; it sets HOME,
// XDG_RUNTIME_DIR, XDG_DATA_HOME and DBUS_SESSION_BUS_ADDRESS for the whole program. A
// `Keyring` alone starts the daemon on a bus that is there already, such as the one of
// support/with-desktop.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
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
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/sandbox.hpp"

extern char** environ;

namespace vestrilo::test::desktop_session {

using namespace std::chrono_literals;

inline constexpr const char* kSecretsName = "org.freedesktop.secrets";
// How long the set-up waits for a daemon before it gives up; no test comes near it.
inline constexpr auto kStartGuard = 20s;

// ---- Processes -------------------------------------------------------------------------------

// The program's path, searched in PATH before any fork: after a fork in a process with
// threads only async-signal-safe calls may run, and a PATH search is not one.
inline std::string find_program(const std::string& name) {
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

inline constexpr std::string_view kBusConfig = R"(<!DOCTYPE busconfig PUBLIC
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
inline CollectionPtr default_collection() {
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

// The launcher's entry as another client of the Secret Service sees it, so a test can look at
// what the code under test stored without going through it.
inline const SecretSchema& launcher_entry_schema() {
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

// The launcher's stored secret; none when there is no entry. Throws when the service fails.
inline std::optional<std::string> stored_secret() {
    GError* raw = nullptr;
    gchar* secret =
        secret_password_lookup_sync(&launcher_entry_schema(), nullptr, &raw, "service",
                                    "Vestrilo Launcher", "username", "refresh-token", nullptr);
    const ErrorPtr error(raw);
    if (error) throw std::runtime_error(error->message);
    if (secret == nullptr) return std::nullopt;
    std::string copy(secret);
    secret_password_free(secret);
    return copy;
}

// A gnome-keyring daemon on the session bus that the environment names, started with a
// password on its standard input (--unlock), which creates and unlocks its "login" collection,
// the default one, headless and as any user. Its output goes to `log_fd`, which must outlive it
// and which `logs` names in failure messages.
class Keyring {
  public:
    Keyring(int log_fd, std::string logs) : log_fd_(log_fd), logs_(std::move(logs)) {}

    void start() {
        if (daemon_.running()) return;
        if (!bus_) {
            GError* raw = nullptr;
            bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
            const ErrorPtr error(raw);
            ASSERT_TRUE(bus_) << (error ? error->message : "no bus");
            // GIO ends the process when its session bus goes away; a test's bus may go first.
            g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
        }
        Pipe password;
        daemon_.start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                      password.fds[0], log_fd_, log_fd_);
        password.close_read();
        constexpr std::string_view kPassword = "pw";
        ASSERT_EQ(::write(password.fds[1], kPassword.data(), kPassword.size()),
                  static_cast<ssize_t>(kPassword.size()));
        password.close_write();
        ASSERT_TRUE(wait_until([&] { return secrets_owned(); }))
            << "the keyring never came up; see " << logs_;
        // The test's own libsecret calls share the process's cached proxy with the code
        // under test; it may still point at the previous daemon.
        secret_service_disconnect();
        ASSERT_TRUE(wait_until([&] { return default_collection_unlocked(); }))
            << "the keyring's default collection stayed locked; see " << logs_;
    }

    void stop() {
        if (!daemon_.running()) return;
        daemon_.stop();
        ASSERT_TRUE(wait_until([&] { return !secrets_owned(); }));
        secret_service_disconnect();
    }

    // Lets go of the bus before the bus itself goes.
    void release_bus() { bus_.reset(); }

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
            bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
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

    int log_fd_;
    std::string logs_;
    Child daemon_;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus_;
};

// Starts a session bus without any service folder on the socket "bus" of `sandbox` (its
// configuration beside it as "bus.conf"), its output to `log_fd`, and answers its address;
// empty when it printed none.
inline std::string start_private_bus(const Sandbox& sandbox, Child& bus, int null_fd, int log_fd) {
    std::string config(kBusConfig);
    config.replace(config.find("@SOCKET@"), 8, sandbox.path("bus").string());
    sandbox.write("bus.conf", config);
    Pipe address;
    bus.start({"dbus-daemon", "--config-file=" + sandbox.path("bus.conf").string(), "--nofork",
               "--print-address"},
              null_fd, address.fds[1], log_fd);
    address.close_write();
    std::string line;
    char c = 0;
    while (::read(address.fds[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    return line;
}

class DesktopSession final : public ::testing::Environment {
  public:
    void SetUp() override {
        sandbox_ = std::make_unique<Sandbox>();
        const auto run = sandbox_->mkdir("run");
        std::filesystem::permissions(run, std::filesystem::perms::owner_all);
        sandbox_->mkdir("home/.local/share");
        logs_ = sandbox_->path("daemons.log");
        log_fd_ = ::open(logs_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);

        // The daemons and libsecret both read these, so they are set before anything starts.
        env_.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", run.string()));
        env_.push_back(std::make_unique<ScopedEnv>("HOME", sandbox_->path("home").string()));
        env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME",
                                                   sandbox_->path("home/.local/share").string()));
        env_.push_back(std::make_unique<ScopedEnv>("DISPLAY", std::nullopt));

        const std::string line = start_private_bus(*sandbox_, bus_, null_fd_, log_fd_);
        ASSERT_FALSE(line.empty()) << "dbus-daemon printed no address; see " << logs_;
        env_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", line));

        keyring_ = std::make_unique<Keyring>(log_fd_, logs_.string());
        start_keyring();
    }

    void TearDown() override {
        stop_keyring();
        keyring_->release_bus();
        bus_.stop();
        if (log_fd_ >= 0) ::close(log_fd_);
        if (null_fd_ >= 0) ::close(null_fd_);
        env_.clear();
        sandbox_.reset();
    }

    void start_keyring() { keyring_->start(); }
    void stop_keyring() { keyring_->stop(); }

  private:
    std::unique_ptr<Sandbox> sandbox_;
    std::filesystem::path logs_;
    int log_fd_ = -1;
    int null_fd_ = -1;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
    Child bus_;
    std::unique_ptr<Keyring> keyring_;
};

// The program's one session, registered with gtest, which owns it from here; call it once, to
// initialise a namespace-scope pointer, so that it is in place before any test runs.
inline DesktopSession* register_desktop_session() {
    auto* environment = new DesktopSession;
    ::testing::AddGlobalTestEnvironment(environment);
    return environment;
}

}  // namespace vestrilo::test::desktop_session
