// Start-up benchmark: the launcher against a bare WebKitGTK window, started alternately in the
// same run, each with a fresh home folder, so that both see the same machine and caches.
//
// For every start it measures, from exec:
//   - first paint: the first moment the program's window shows content, seen from outside by
//     reading the virtual screen (the window holds more than one colour: a window mapped blank
//     does not count, the boot splash does);
//   - load: the first load-finished of the window, as each program reports it on stdout;
//   - memory once it has settled: the program and every process it started (web process,
//     network process, sandbox helpers) are sampled every 250 ms until their anonymous and
//     shared memory has stayed within 2 % for 2 s (at most 20 s). Both the proportional set
//     size (PSS) and its anonymous + shared-memory part are reported: PSS also counts the
//     file-backed pages of libraries and fonts, whose share swings with whatever else the
//     machine has mapped, while anonymous + shared memory is what the programs themselves made.
//
// The launcher is measured on two screens: the sign-in screen (a fresh home), and the library
// of an account with 200 games (a home with that account's "state.json" and a stored refresh
// token; the default build's service addresses do not resolve, so the session is restored
// offline and the library comes from the state).
//
// It needs a display and a session bus: bench/run starts it inside tests/support/with-desktop.
//
//   bench_startup [--rounds N] [--screens DIR] [--processes]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <vestrilo/app/keychain.hpp>
#include <vestrilo/app/paths.hpp>
#include <vestrilo/core/atomic_file.hpp>
#include <vestrilo/core/state.hpp>

#include "harness.hpp"
#include "sample_state.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace core = vestrilo::core;
using vestrilo::bench::Clock;

constexpr std::size_t kLibraryGames = 200;
constexpr double kMemoryGoal = 1.2;
constexpr double kTimeGoal = 1.15;

struct Program {
    const char* binary;
    const char* marker;  // the stdout line fragment that says the first page has loaded
};

// The launcher logs this when its window's first load has finished.
constexpr Program kLauncher{VESTRILO_LAUNCHER_BINARY, "prima pagina caricata"};
constexpr Program kBare{VESTRILO_BARE_WINDOW_BINARY, "loaded"};

// What a home folder holds before the start, made by the scenario.
using PrepareHome = std::function<bool(const fs::path& home, std::string& why)>;

struct Scenario {
    const char* name;
    Program program;
    PrepareHome prepare;            // none: a fresh, empty home
    std::function<void()> cleanup;  // after the run: what `prepare` left outside the home
};

struct Memory {
    std::uint64_t pss_kib = 0;
    std::uint64_t anon_shmem_kib = 0;  // anonymous + shared memory, as PSS counts them
    int processes = 0;
};

struct Sample {
    double load_s = 0;
    double paint_s = 0;  // 0: no paint was seen
    Memory memory;
    bool settled = false;
};

// ---- /proc -----------------------------------------------------------------------------------

// The whole of a small /proc file; empty when it cannot be read (the process has ended).
std::string read_proc_file(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// Parent of every process, from /proc/<pid>/stat (the field after the parenthesised name).
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> result;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const std::string text = read_proc_file(entry.path() / "stat");
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        result[std::stoi(name)] = ppid;
    }
    return result;
}

std::uint64_t field_kib(const std::string& text, std::string_view field) {
    const auto at = text.find(fmt::format("\n{}:", field));
    return at == std::string::npos
               ? 0
               : std::strtoull(text.c_str() + at + field.size() + 2, nullptr, 10);
}

// `root` and all its descendants.
std::vector<pid_t> process_tree(pid_t root) {
    const auto parent = parents();
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, ppid] : parent) {
            if (ppid == tree[i]) tree.push_back(pid);
        }
    }
    return tree;
}

// The memory of `root` and all its descendants.
Memory tree_memory(pid_t root) {
    const std::vector<pid_t> tree = process_tree(root);
    Memory memory;
    memory.processes = static_cast<int>(tree.size());
    for (const pid_t pid : tree) {
        const std::string text = read_proc_file(fmt::format("/proc/{}/smaps_rollup", pid));
        memory.pss_kib += field_kib(text, "Pss");
        memory.anon_shmem_kib += field_kib(text, "Pss_Anon") + field_kib(text, "Pss_Shmem");
    }
    return memory;
}

// Each process of the tree on a line of its own, for --processes: where the memory is.
void print_processes(pid_t root) {
    for (const pid_t pid : process_tree(root)) {
        const std::string text = read_proc_file(fmt::format("/proc/{}/smaps_rollup", pid));
        std::string name = read_proc_file(fmt::format("/proc/{}/comm", pid));
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (text.empty() || name == "bwrap") continue;
        std::printf(
            "           %-16s %6.1f MiB PSS, %6.1f MiB anonymous + shared\n", name.c_str(),
            static_cast<double>(field_kib(text, "Pss")) / 1024.0,
            static_cast<double>(field_kib(text, "Pss_Anon") + field_kib(text, "Pss_Shmem")) /
                1024.0);
    }
}

// ---- The screen ------------------------------------------------------------------------------

// Watches the program's own window on the virtual screen until its content holds more than
// one colour. The window is found by the process id GTK puts on it (_NET_WM_PID); a window
// mapped but not drawn yet is one colour, the boot splash or a page is more.
class PaintWatch {
  public:
    PaintWatch(Clock::time_point start, pid_t pid) : start_(start), pid_(pid) {
        // A window may go between the listing and the look at it (a program's short-lived
        // helper windows): that request fails, and the next round looks again. The default
        // handler would end the benchmark instead.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        display_ = XOpenDisplay(nullptr);
        if (display_ == nullptr) return;
        pid_atom_ = XInternAtom(display_, "_NET_WM_PID", False);
        thread_ = std::thread([this] { run(); });
    }
    PaintWatch(const PaintWatch&) = delete;
    PaintWatch& operator=(const PaintWatch&) = delete;
    ~PaintWatch() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    // Seconds from the start to the first painted frame; 0 while none was seen.
    [[nodiscard]] double painted_after() const { return painted_.load(); }

  private:
    std::optional<pid_t> window_pid(Window window) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window, pid_atom_, 0, 1, False, XA_CARDINAL, &type,
                               &format, &items, &left, &data) != Success ||
            data == nullptr) {
            return std::nullopt;
        }
        std::optional<pid_t> pid;
        if (type == XA_CARDINAL && format == 32 && items == 1) {
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        }
        XFree(data);
        return pid;
    }

    // The viewable top-level window of the program, as a rectangle of the screen.
    std::optional<XWindowAttributes> own_window() {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) ==
            0) {
            return std::nullopt;
        }
        std::optional<XWindowAttributes> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            if (window_pid(children[i]) != pid_) continue;
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                found = attributes;
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    // Every 4th pixel of every 4th row: enough to see text and edges, cheap to read.
    bool several_colours(const XWindowAttributes& window) {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), window.x, window.y,
                                  static_cast<unsigned>(window.width),
                                  static_cast<unsigned>(window.height), AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        const unsigned long first = XGetPixel(image, 0, 0);
        bool several = false;
        for (int y = 0; y < window.height && !several; y += 4) {
            for (int x = 0; x < window.width && !several; x += 4)
                several = XGetPixel(image, x, y) != first;
        }
        XDestroyImage(image);
        return several;
    }

    void run() {
        while (!stop_) {
            if (const auto window = own_window(); window && several_colours(*window)) {
                painted_ = vestrilo::bench::seconds_between(start_, Clock::now());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    Clock::time_point start_;
    pid_t pid_;
    Display* display_ = nullptr;
    Atom pid_atom_ = None;
    std::atomic<double> painted_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The whole virtual screen as a PNG, for a look at what was measured.
bool save_screen(const fs::path& file) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XWindowAttributes root{};
    XGetWindowAttributes(display, DefaultRootWindow(display), &root);
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(root.width),
                  static_cast<unsigned>(root.height), AllPlanes, ZPixmap);
    bool saved = false;
    if (image != nullptr) {
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = static_cast<png_uint_32>(root.width);
        png.height = static_cast<png_uint_32>(root.height);
        png.format = PNG_FORMAT_RGB;
        std::vector<unsigned char> rgb;
        rgb.reserve(static_cast<std::size_t>(root.width) * root.height * 3);
        for (int y = 0; y < root.height; ++y) {
            for (int x = 0; x < root.width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                rgb.push_back(static_cast<unsigned char>((pixel & image->red_mask) >> 16));
                rgb.push_back(static_cast<unsigned char>((pixel & image->green_mask) >> 8));
                rgb.push_back(static_cast<unsigned char>(pixel & image->blue_mask));
            }
        }
        XDestroyImage(image);
        saved = png_image_write_to_file(&png, file.c_str(), 0, rgb.data(), 0, nullptr) != 0;
    }
    XCloseDisplay(display);
    return saved;
}

// ---- One start -------------------------------------------------------------------------------

// Samples until anonymous + shared memory has stayed within 2 % for 2 s, draining the child's
// output meanwhile so that a chatty child never blocks.
Memory settled_memory(pid_t pid, int output, bool& settled) {
    constexpr auto kStep = std::chrono::milliseconds(250);
    constexpr std::size_t kWindow = 8;  // 2 s of samples
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    std::deque<Memory> recent;
    char buffer[4096];
    settled = false;
    for (;;) {
        while (::read(output, buffer, sizeof buffer) > 0) {
        }
        recent.push_back(tree_memory(pid));
        if (recent.size() > kWindow) recent.pop_front();
        if (recent.size() == kWindow) {
            const auto [low, high] = std::minmax_element(
                recent.begin(), recent.end(), [](const Memory& a, const Memory& b) {
                    return a.anon_shmem_kib < b.anon_shmem_kib;
                });
            if (static_cast<double>(high->anon_shmem_kib - low->anon_shmem_kib) <=
                0.02 * static_cast<double>(high->anon_shmem_kib)) {
                settled = true;
                return recent.back();
            }
        }
        if (Clock::now() >= give_up) return recent.back();
        std::this_thread::sleep_for(kStep);
    }
}

std::optional<Sample> run_once(const Scenario& scenario, const std::optional<fs::path>& screens,
                               bool processes, std::string& why) {
    auto home = vestrilo::bench::TempDir::create("vestrilo-bench-home");
    if (!home) {
        why = home.error();
        return std::nullopt;
    }
    if (scenario.prepare && !scenario.prepare(home->path(), why)) return std::nullopt;
    struct Cleanup {
        const std::function<void()>& run;
        ~Cleanup() {
            if (run) run();
        }
    } cleanup{scenario.cleanup};
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_DATA_HOME=", 0) == 0 ||
            v.rfind("XDG_CACHE_HOME=", 0) == 0 || v.rfind("NO_COLOR=", 0) == 0 ||
            v.rfind("VL_LOG=", 0) == 0) {
            continue;
        }
        env_text.emplace_back(v);
    }
    env_text.push_back("HOME=" + home->path().string());
    env_text.emplace_back("NO_COLOR=1");
    env_text.emplace_back("VL_LOG=info");
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::string binary = scenario.program.binary;
    char* argv[] = {binary.data(), nullptr};

    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, binary.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        why = fmt::format("cannot start {}: {}", binary, std::strerror(spawned));
        return std::nullopt;
    }
    const PaintWatch paint(start, pid);

    std::optional<Sample> sample;
    std::string seen;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            why = fmt::format("{} ended before its page loaded", scenario.name);
            break;
        }
        seen.append(buffer, static_cast<std::size_t>(got));
        if (seen.find(scenario.program.marker) != std::string::npos) {
            sample = Sample{};
            sample->load_s = vestrilo::bench::seconds_between(start, Clock::now());
            break;
        }
    }
    if (sample) {
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        sample->memory = settled_memory(pid, fds[0], sample->settled);
        if (processes) print_processes(pid);
        sample->paint_s = paint.painted_after();
        if (screens) (void)save_screen(*screens / fmt::format("{}.png", scenario.name));
    }
    ::kill(-pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    return sample;
}

// ---- The library's home ----------------------------------------------------------------------

// The desktop's keyring, unlocked, as a signed-in user has it: started with a password on its
// standard input, which creates and unlocks its default collection without a prompt (a locked
// one would hold every store behind a prompt nobody answers). Stopped when the run ends.
class Keyring {
  public:
    bool start(std::string& why) {
        int password[2];
        if (::pipe2(password, O_CLOEXEC) != 0) {
            why = std::strerror(errno);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, password[0], STDIN_FILENO);
        const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, quiet, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, quiet, STDERR_FILENO);
        std::string program = "gnome-keyring-daemon";
        std::string foreground = "--foreground", unlock = "--unlock", only = "--components=secrets";
        char* argv[] = {program.data(), foreground.data(), unlock.data(), only.data(), nullptr};
        const int spawned = posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(quiet);
        ::close(password[0]);
        if (spawned != 0) {
            ::close(password[1]);
            why = fmt::format("cannot start gnome-keyring-daemon: {}", std::strerror(spawned));
            return false;
        }
        const bool written = ::write(password[1], "pw", 2) == 2;
        ::close(password[1]);
        if (!written) {
            why = "the keyring's password could not be given";
            return false;
        }
        // Asked of the bus without starting anyone: a lookup through libsecret would have the
        // bus start a second, locked keyring from its service file before this one is there.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        const auto give_up = Clock::now() + std::chrono::seconds(20);
        while (bus != nullptr && Clock::now() < give_up) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            gboolean owned = FALSE;
            if (reply != nullptr) {
                g_variant_get(reply, "(b)", &owned);
                g_variant_unref(reply);
            }
            if (owned) {
                g_object_unref(bus);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (bus != nullptr) g_object_unref(bus);
        why = "the keyring did not come onto the bus";
        return false;
    }
    Keyring() = default;
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;
    ~Keyring() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

  private:
    pid_t pid_ = -1;
};

vestrilo::app::AppPaths home_paths(const fs::path& home) {
    vestrilo::app::PathRoots roots;
    roots.base = home / ".local/share";
    roots.cache = home / ".cache";
    return vestrilo::app::app_paths(roots);
}

// An account whose library of 200 games was synchronised before, and its refresh token in the
// keyring.
bool prepare_library_home(const fs::path& home, std::string& why) {
    const vestrilo::app::AppPaths paths = home_paths(home);
    std::error_code error;
    fs::create_directories(paths.state_file.parent_path(), error);
    if (error) {
        why = error.message();
        return false;
    }
    core::State state;
    state.install_id = *core::Uuid::parse("9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5d");
    state.settings.lang = "it";
    state.settings.telemetry = false;
    state.settings.telemetry_version = "privacy-2026-11-06";
    state.account = core::Account{"Anna", "anna@example.com", "sub-anna"};
    state.library_owner = "sub-anna";
    state.prefs_owner = "sub-anna";
    for (std::size_t i = 0; i < kLibraryGames; ++i) {
        const core::ProductInfo card = vestrilo::bench::sample_card(i);
        state.library.push_back(core::LibraryEntry{card.slug, card.title, card});
        state.playtime[card.slug] = core::Playtime{60 * i, 2, "2026-11-20T09:05:03Z"};
    }
    const auto text = core::write_state(state, vestrilo::base::json::Style::pretty);
    if (!text) {
        why = "the state cannot be written";
        return false;
    }
    if (!core::write_atomic(paths.state_file, *text)) {
        why = "the state cannot be saved";
        return false;
    }
    if (!vestrilo::app::make_secret_service_store()->set("bench-refresh-token")) {
        why = "the refresh token cannot be stored in the keyring";
        return false;
    }
    return true;
}

// The next start must meet a keyring without the token again: the sign-in screen is measured
// on a fresh home and an empty keyring.
void forget_library_token() {
    (void)vestrilo::app::make_secret_service_store()->remove();
}

template <class T, class F>
double median_of(const std::vector<T>& values, F&& value) {
    std::vector<double> out;
    for (const auto& v : values)
        out.push_back(value(v));
    std::sort(out.begin(), out.end());
    return out[out.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = vestrilo::bench::take_int_option(argc, argv, "--rounds", 5);
    // --screens DIR: the screen of each scenario's last start, as DIR/{name}.png.
    // --processes: each process's memory, once settled, before the start's line.
    std::optional<fs::path> screens;
    bool processes = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--screens" && i + 1 < argc)
            screens = fs::path(argv[i + 1]);
        if (std::string_view(argv[i]) == "--processes") processes = true;
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::fputs("bench_startup: needs a display (run it through bench/run)\n", stderr);
        return 1;
    }
    Keyring keyring;
    if (std::string why; !keyring.start(why)) {
        std::fprintf(stderr, "bench_startup: %s\n", why.c_str());
        return 1;
    }
    const Scenario scenarios[] = {
        {"bare", kBare, {}, {}},
        {"sign_in", kLauncher, {}, {}},
        {"library", kLauncher, &prepare_library_home, &forget_library_token},
    };
    std::map<std::string, std::vector<Sample>> samples;
    for (int round = 0; round < rounds; ++round) {
        // Rotate who goes first, so that none always meets another's leftovers in the cache.
        for (int k = 0; k < 3; ++k) {
            const Scenario& scenario = scenarios[(round + k) % 3];
            std::string why;
            const auto sample = run_once(scenario, screens, processes, why);
            if (!sample) {
                std::fprintf(stderr, "bench_startup: %s\n", why.c_str());
                return 1;
            }
            std::printf(
                "%-8s round %d: first paint %.3f s, load %.3f s; %.1f MiB PSS, %.1f MiB anonymous "
                "+ shared, %d processes%s\n",
                scenario.name, round + 1, sample->paint_s, sample->load_s,
                static_cast<double>(sample->memory.pss_kib) / 1024.0,
                static_cast<double>(sample->memory.anon_shmem_kib) / 1024.0,
                sample->memory.processes, sample->settled ? "" : " (not settled after 20 s)");
            std::fflush(stdout);
            samples[scenario.name].push_back(*sample);
        }
    }
    const auto& bare = samples["bare"];
    const double bare_load = median_of(bare, [](const Sample& s) { return s.load_s; });
    const double bare_paint = median_of(bare, [](const Sample& s) { return s.paint_s; });
    const auto mib = [](std::uint64_t kib) {
        return static_cast<double>(kib) / 1024.0;
    };
    const double bare_pss = median_of(bare, [&](const Sample& s) { return mib(s.memory.pss_kib); });
    const double bare_anon =
        median_of(bare, [&](const Sample& s) { return mib(s.memory.anon_shmem_kib); });
    for (const char* screen : {"sign_in", "library"}) {
        const auto& own = samples[screen];
        const double load = median_of(own, [](const Sample& s) { return s.load_s; });
        const double paint = median_of(own, [](const Sample& s) { return s.paint_s; });
        const double pss = median_of(own, [&](const Sample& s) { return mib(s.memory.pss_kib); });
        const double anon =
            median_of(own, [&](const Sample& s) { return mib(s.memory.anon_shmem_kib); });
        const std::string suffix = std::string("_") + screen;
        vestrilo::bench::ResultLine("startup_time" + suffix)
            .add("launcher_s", load, 3)
            .add("bare_s", bare_load, 3)
            .add("ratio", load / bare_load, 2)
            .add("goal_max", kTimeGoal, 2)
            .print();
        vestrilo::bench::ResultLine("startup_first_paint" + suffix)
            .add("launcher_s", paint, 3)
            .add("bare_s", bare_paint, 3)
            .add("ratio", bare_paint > 0 ? paint / bare_paint : 0.0, 2)
            .print();
        vestrilo::bench::ResultLine("startup_pss" + suffix)
            .add("launcher_mib", pss, 1)
            .add("bare_mib", bare_pss, 1)
            .add("ratio", pss / bare_pss, 2)
            .add("anon_shmem_launcher_mib", anon, 1)
            .add("anon_shmem_bare_mib", bare_anon, 1)
            .add("anon_shmem_ratio", anon / bare_anon, 2)
            .add("goal_max", kMemoryGoal, 2)
            .print();
    }
    return 0;
}
