// Helpers for the whole-process benchmarks. Those compare our code against a reference
// tool inside one run and report the ratio, because absolute numbers from a shared or
// throttled machine say little, while both sides of a ratio suffer the same noise.
//
// Every benchmark prints one machine-readable line per comparison:
//   RESULT <name> key=value key=value ...
// which bench/run collects into its summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace vestrilo::bench {

using Clock = std::chrono::steady_clock;

[[nodiscard]] inline double seconds_between(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

// Decimal megabytes, as sha256sum-style tools and disk vendors count them.
[[nodiscard]] inline double megabytes_per_second(std::uint64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0;
}

struct CommandResult {
    int exit_code = -1;  // -1 when the child was killed by a signal
    std::string output;  // everything the child wrote to stdout
    double seconds = 0;  // wall time from spawn to reaping
};

// Runs argv[0] (looked up in PATH) with the given arguments; no shell is involved, so paths
// need no quoting. stderr stays attached to ours so that tool complaints remain visible.
[[nodiscard]] tl::expected<CommandResult, std::string> run_command(
    const std::vector<std::string>& argv);

// `openssl dgst -sha256 -r` over one file: its digest as 64 lower-case hex digits and the wall
// time. OpenSSL uses the CPU's SHA instructions, so it is the anchor for what one core can
// hash; sha256sum lacks them on some builds and is too easy a comparison there.
struct ToolDigest {
    std::string hex;
    double seconds = 0;
};
[[nodiscard]] tl::expected<ToolDigest, std::string> openssl_sha256(
    const std::filesystem::path& file);

// A private directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
  public:
    [[nodiscard]] static tl::expected<TempDir, std::string> create(std::string_view prefix);

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) = delete;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  private:
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Incompressible, reproducible content from a cheap generator; /dev/urandom would make the
// set-up of a 1 GiB file slower than the measurement itself.
[[nodiscard]] tl::expected<void, std::string> write_random_file(const std::filesystem::path& path,
                                                                std::uint64_t bytes,
                                                                std::uint64_t seed);

// A file of random content in a temporary folder of its own, read once so that the page
// cache is hot: the set-up every whole-file comparison shares.
struct HotFile {
    TempDir dir;
    std::filesystem::path file;
};
[[nodiscard]] tl::expected<HotFile, std::string> hot_random_file(std::uint64_t size_mib,
                                                                 std::uint64_t seed);

// Reads the file once so that every timed run starts from a hot page cache.
[[nodiscard]] tl::expected<void, std::string> read_through(const std::filesystem::path& path);

// Size for a run: a --size-mib N argument (removed from argv, so the rest can go on to Google
// Benchmark), else $VESTRILO_BENCH_SIZE_MIB, else the default.
[[nodiscard]] std::optional<std::uint64_t> size_mib_from(int& argc, char** argv,
                                                         std::uint64_t default_mib);

// Removes a bare flag such as --skip-micro from argv; true if it was present.
bool take_flag(int& argc, char** argv, std::string_view flag);

// Removes "FLAG N" from argv and returns N; `fallback` when absent or not a positive number.
int take_int_option(int& argc, char** argv, std::string_view flag, int fallback);

class ResultLine {
  public:
    explicit ResultLine(std::string_view name);
    ResultLine& add(std::string_view key, std::string_view value);
    ResultLine& add(std::string_view key, double value, int decimals = 1);
    ResultLine& add(std::string_view key, std::uint64_t value);
    void print() const;  // to stdout, flushed

  private:
    std::string line_;
};

// One whole-file comparison of ours against a tool, as a RESULT line: size_mib, runs,
// ours_mb_s, {tool}_mb_s, ratio, goal and status: `failure` when it is not empty (the two
// sides disagree on the result), else "ok" or "below-goal".
void print_comparison(std::string_view name, std::uint64_t size_mib, int runs, double ours_mb_s,
                      std::string_view tool, double tool_mb_s, double goal,
                      std::string_view failure);

}  // namespace vestrilo::bench
