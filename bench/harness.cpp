#include "harness.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include <vestrilo/base/files.hpp>

extern char** environ;

namespace vestrilo::bench {
namespace {

std::string errno_text(std::string_view what) {
    return fmt::format("{}: {}", what, std::strerror(errno));
}

using base::files::UniqueFd;

struct FileActions {
    posix_spawn_file_actions_t actions;
    bool ready = false;
    FileActions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() {
        if (ready) posix_spawn_file_actions_destroy(&actions);
    }
};

// xoshiro256**: a few cycles per 8 bytes, far better statistics than the file needs.
class Xoshiro256 {
  public:
    explicit Xoshiro256(std::uint64_t seed) {
        for (auto& word : state_)
            word = splitmix(seed);
    }
    std::uint64_t next() {
        const std::uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

  private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    static std::uint64_t splitmix(std::uint64_t& x) {
        std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::uint64_t state_[4];
};

constexpr std::size_t kChunk = std::size_t{1} << 20;

std::optional<std::uint64_t> parse_mib(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > (std::uint64_t{1} << 30)) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return value;
}

void remove_arguments(int& argc, char** argv, int index, int count) {
    for (int i = index; i + count <= argc; ++i)
        argv[i] = argv[i + count];
    argc -= count;
}

}  // namespace

tl::expected<CommandResult, std::string> run_command(const std::vector<std::string>& argv) {
    if (argv.empty()) return tl::unexpected(std::string("run_command: empty argv"));
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return tl::unexpected(errno_text("pipe2"));
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);

    FileActions actions;
    if (!actions.ready ||
        posix_spawn_file_actions_adddup2(&actions.actions, write_end.get(), STDOUT_FILENO) != 0) {
        return tl::unexpected(std::string("posix_spawn_file_actions failed"));
    }

    const auto start = Clock::now();
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, args[0], &actions.actions, nullptr, args.data(), environ);
    if (spawned != 0) {
        return tl::unexpected(fmt::format("cannot start {}: {}", argv[0], std::strerror(spawned)));
    }
    write_end.reset();

    CommandResult result;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return tl::unexpected(errno_text("waitpid"));
    }
    result.seconds = seconds_between(start, Clock::now());
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

tl::expected<ToolDigest, std::string> openssl_sha256(const std::filesystem::path& file) {
    auto tool = run_command({"openssl", "dgst", "-sha256", "-r", file.string()});
    if (!tool) return tl::unexpected(tool.error());
    if (tool->exit_code != 0 || tool->output.size() < 64)
        return tl::unexpected(fmt::format("openssl dgst failed (exit {})", tool->exit_code));
    return ToolDigest{tool->output.substr(0, 64), tool->seconds};
}

tl::expected<TempDir, std::string> TempDir::create(std::string_view prefix) {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::filesystem::path base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    std::string templ = (base / fmt::format("{}-XXXXXX", prefix)).string();
    if (::mkdtemp(templ.data()) == nullptr) return tl::unexpected(errno_text("mkdtemp " + templ));
    return TempDir(std::filesystem::path(templ));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

tl::expected<void, std::string> write_random_file(const std::filesystem::path& path,
                                                  std::uint64_t bytes, std::uint64_t seed) {
    const UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file) return tl::unexpected(errno_text("open " + path.string()));

    auto words = std::make_unique_for_overwrite<std::uint64_t[]>(kChunk / sizeof(std::uint64_t));
    Xoshiro256 random(seed);
    std::uint64_t left = bytes;
    while (left > 0) {
        for (std::size_t i = 0; i < kChunk / sizeof(std::uint64_t); ++i)
            words[i] = random.next();
        const std::size_t take = left < kChunk ? static_cast<std::size_t>(left) : kChunk;
        const std::string_view chunk(reinterpret_cast<const char*>(words.get()), take);
        if (auto written = base::files::write_all(file.get(), chunk); !written) {
            return tl::unexpected(
                fmt::format("write {}: {}", path.string(), written.error().message()));
        }
        left -= take;
    }
    return {};
}

tl::expected<void, std::string> read_through(const std::filesystem::path& path) {
    const auto file = base::files::open_regular_file(path, base::files::Links::follow);
    if (!file) {
        return tl::unexpected(fmt::format("open {}: {}", path.string(), file.error().message()));
    }
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
    const auto read = base::files::read_chunks(file->fd.get(), std::span(buffer.get(), kChunk),
                                               base::files::Interrupted::retry, [](auto) {});
    if (!read) {
        return tl::unexpected(fmt::format("read {}: {}", path.string(), read.error().message()));
    }
    return {};
}

std::optional<std::uint64_t> size_mib_from(int& argc, char** argv, std::uint64_t default_mib) {
    std::optional<std::uint64_t> chosen;
    if (const char* env = std::getenv("VESTRILO_BENCH_SIZE_MIB"); env != nullptr && *env != '\0') {
        chosen = parse_mib(env);
        if (!chosen) return std::nullopt;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        constexpr std::string_view kFlag = "--size-mib";
        if (arg == kFlag && i + 1 < argc) {
            chosen = parse_mib(argv[i + 1]);
            remove_arguments(argc, argv, i, 2);
        } else if (arg.starts_with(kFlag) && arg.size() > kFlag.size() &&
                   arg[kFlag.size()] == '=') {
            chosen = parse_mib(arg.substr(kFlag.size() + 1));
            remove_arguments(argc, argv, i, 1);
        } else {
            continue;
        }
        if (!chosen) return std::nullopt;
        --i;
    }
    return chosen.value_or(default_mib);
}

bool take_flag(int& argc, char** argv, std::string_view flag) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == flag) {
            remove_arguments(argc, argv, i, 1);
            return true;
        }
    }
    return false;
}

tl::expected<HotFile, std::string> hot_random_file(std::uint64_t size_mib, std::uint64_t seed) {
    auto dir = TempDir::create("vestrilo-bench");
    if (!dir) return tl::make_unexpected(dir.error());
    auto file = dir->path() / "payload.bin";
    if (auto written = write_random_file(file, size_mib << 20, seed); !written) {
        return tl::make_unexpected(written.error());
    }
    if (auto warmed = read_through(file); !warmed) return tl::make_unexpected(warmed.error());
    return HotFile{std::move(*dir), std::move(file)};
}

int take_int_option(int& argc, char** argv, std::string_view flag, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == flag) {
            const int value = std::atoi(argv[i + 1]);
            remove_arguments(argc, argv, i, 2);
            return value > 0 ? value : fallback;
        }
    }
    return fallback;
}

ResultLine::ResultLine(std::string_view name) : line_(fmt::format("RESULT {}", name)) {}

ResultLine& ResultLine::add(std::string_view key, std::string_view value) {
    line_ += fmt::format(" {}={}", key, value);
    return *this;
}

ResultLine& ResultLine::add(std::string_view key, double value, int decimals) {
    line_ += fmt::format(" {}={:.{}f}", key, value, decimals);
    return *this;
}

ResultLine& ResultLine::add(std::string_view key, std::uint64_t value) {
    line_ += fmt::format(" {}={}", key, value);
    return *this;
}

void ResultLine::print() const {
    std::fputs(line_.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_comparison(std::string_view name, std::uint64_t size_mib, int runs, double ours_mb_s,
                      std::string_view tool, double tool_mb_s, double goal,
                      std::string_view failure) {
    const double ratio = ours_mb_s / tool_mb_s;
    ResultLine(name)
        .add("size_mib", size_mib)
        .add("runs", static_cast<std::uint64_t>(runs))
        .add("ours_mb_s", ours_mb_s)
        .add(fmt::format("{}_mb_s", tool), tool_mb_s)
        .add("ratio", ratio, 2)
        .add("goal", goal, 2)
        .add("status", !failure.empty() ? failure : ratio >= goal ? "ok" : "below-goal")
        .print();
}

}  // namespace vestrilo::bench
