// Start-up benchmark: time from exec to the first load-finished of the window, and the total
// proportional set size (PSS) of the program and every process it started (the web process,
// the network process, their sandbox helpers) once the page has loaded. The launcher and a bare
// WebKitGTK window are started alternately in the same run, each with a fresh home folder, so
// both see the same machine and the same caches.
//
// It needs a display and a session bus: bench/run starts it inside tests/support/with-desktop.
//
//   bench_startup [--rounds N]
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vestrilo::bench::Clock;

struct Candidate {
    const char* name;
    const char* binary;
    const char* marker;  // the stdout line fragment that says the first page has loaded
};

// The launcher logs this when its window's first load has finished.
constexpr Candidate kLauncher{"launcher", VESTRILO_LAUNCHER_BINARY, "prima pagina caricata"};
constexpr Candidate kBare{"bare", VESTRILO_BARE_WINDOW_BINARY, "loaded"};

struct Sample {
    double seconds = 0;
    std::uint64_t pss_kib = 0;
    int processes = 0;
};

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

std::uint64_t pss_of(pid_t pid) {
    const std::string text = read_proc_file(fmt::format("/proc/{}/smaps_rollup", pid));
    const auto at = text.find("\nPss:");
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + 5, nullptr, 10);
}

// PSS of `root` and all its descendants, in KiB.
std::pair<std::uint64_t, int> tree_pss(pid_t root) {
    const auto parent = parents();
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [pid, ppid] : parent) {
            if (ppid == tree[i]) tree.push_back(pid);
        }
    }
    std::uint64_t total = 0;
    for (const pid_t pid : tree)
        total += pss_of(pid);
    return {total, static_cast<int>(tree.size())};
}

std::optional<Sample> run_once(const Candidate& candidate, std::string& why) {
    auto home = vestrilo::bench::TempDir::create("vestrilo-bench-home");
    if (!home) {
        why = home.error();
        return std::nullopt;
    }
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
    std::string binary = candidate.binary;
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

    std::optional<Sample> sample;
    std::string seen;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            why = fmt::format("{} ended before its page loaded", candidate.name);
            break;
        }
        seen.append(buffer, static_cast<std::size_t>(got));
        if (seen.find(candidate.marker) != std::string::npos) {
            sample = Sample{vestrilo::bench::seconds_between(start, Clock::now()), 0, 0};
            break;
        }
    }
    if (sample) {
        // Let the web process finish what the load started (layout, fonts, the first frames)
        // before memory is counted. Output is drained meanwhile so a chatty child never blocks.
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        const auto settle_until = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < settle_until) {
            while (::read(fds[0], buffer, sizeof buffer) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const auto [pss, count] = tree_pss(pid);
        sample->pss_kib = pss;
        sample->processes = count;
    }
    ::kill(-pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    return sample;
}

template <class T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = vestrilo::bench::take_int_option(argc, argv, "--rounds", 5);
    if (std::getenv("DISPLAY") == nullptr) {
        std::fputs("bench_startup: needs a display (run it through bench/run)\n", stderr);
        return 1;
    }
    std::map<std::string, std::vector<Sample>> samples;
    for (int round = 0; round < rounds; ++round) {
        // Alternate who goes first, so neither always meets the other's leftovers in the cache.
        const Candidate order[2] = {round % 2 == 0 ? kBare : kLauncher,
                                    round % 2 == 0 ? kLauncher : kBare};
        for (const auto& candidate : order) {
            std::string why;
            const auto sample = run_once(candidate, why);
            if (!sample) {
                std::fprintf(stderr, "bench_startup: %s\n", why.c_str());
                return 1;
            }
            std::printf("%-8s round %d: %.3f s to first load, %.1f MiB PSS in %d processes\n",
                        candidate.name, round + 1, sample->seconds,
                        static_cast<double>(sample->pss_kib) / 1024.0, sample->processes);
            std::fflush(stdout);
            samples[candidate.name].push_back(*sample);
        }
    }
    auto times = [&](const char* name) {
        std::vector<double> out;
        for (const auto& s : samples[name])
            out.push_back(s.seconds);
        return median(out);
    };
    auto memory = [&](const char* name) {
        std::vector<std::uint64_t> out;
        for (const auto& s : samples[name])
            out.push_back(s.pss_kib);
        return static_cast<double>(median(out)) / 1024.0;
    };
    const double launcher_s = times("launcher");
    const double bare_s = times("bare");
    const double launcher_mib = memory("launcher");
    const double bare_mib = memory("bare");
    vestrilo::bench::ResultLine("startup_time")
        .add("launcher_s", launcher_s, 3)
        .add("bare_s", bare_s, 3)
        .add("ratio", launcher_s / bare_s, 2)
        .add("goal_max", 1.15, 2)
        .print();
    vestrilo::bench::ResultLine("startup_pss")
        .add("launcher_mib", launcher_mib, 1)
        .add("bare_mib", bare_mib, 1)
        .add("ratio", launcher_mib / bare_mib, 2)
        .add("goal_max", 1.2, 2)
        .print();
    return 0;
}
