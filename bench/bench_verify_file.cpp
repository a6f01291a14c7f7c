// How fast does the install step check a file against its manifest entry, compared with
// coreutils' sha256sum and with `openssl dgst -sha256` on the same file in the same run? Every
// downloaded file goes through verify_file before it is switched in, and "verify files" puts a
// whole game through it, so it has to keep up with the standard tool; the goal is 0.95 of its
// throughput, the margin being the comparison and the counter that sha256_file does not have.
// Against OpenSSL's command, which uses the CPU's SHA instructions, the goal is 0.95 too.
//
// The second measurement is plan_update between two manifests of 200,000 files each (the
// largest a build may have), with a realistic mix of kept, changed, renamed and replaced
// files. It runs before every update and for the overview's update size, so it must stay far
// below anything a user would notice; it is reported, not compared.
//
// Usage: bench_verify_file [--size-mib N] [--runs N] [--files N]

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/manifest/model.hpp>
#include <vestrilo/manifest/rules.hpp>
#include <vestrilo/manifest/update_plan.hpp>

#include "harness.hpp"

namespace manifest = vestrilo::manifest;
namespace vb = vestrilo::bench;

namespace {

constexpr std::uint64_t kDefaultSizeMib = 1024;
constexpr int kDefaultRuns = 3;
constexpr int kDefaultFiles = static_cast<int>(manifest::kMaxFiles);
constexpr double kGoalRatio = 0.95;

int compare_with_sha256sum(std::uint64_t size_mib, int runs) {
    auto hot = vb::hot_random_file(size_mib, 0x7e'71'f7'f1'1eULL);
    if (!hot) {
        std::fprintf(stderr, "bench_verify_file: %s\n", hot.error().c_str());
        return 1;
    }
    const auto& file = hot->file;
    const std::uint64_t bytes = size_mib << 20;

    double ours_best = std::numeric_limits<double>::infinity();
    double theirs_best = std::numeric_limits<double>::infinity();
    double openssl_best = std::numeric_limits<double>::infinity();
    bool all_matched = true;
    bool openssl_agrees = true;
    std::atomic<std::uint64_t> counter{0};
    // sha256sum goes first in each round because its digest is what verify_file checks
    // against; alternating keeps slow drift in machine load from favouring either side.
    for (int run = 0; run < runs; ++run) {
        auto tool = vb::run_command({"sha256sum", file.string()});
        if (!tool) {
            std::fprintf(stderr, "bench_verify_file: %s\n", tool.error().c_str());
            return 1;
        }
        if (tool->exit_code != 0 || tool->output.size() < 64) {
            std::fprintf(stderr, "bench_verify_file: sha256sum failed (exit %d)\n",
                         tool->exit_code);
            return 1;
        }
        const std::string digest = tool->output.substr(0, 64);
        theirs_best = std::min(theirs_best, tool->seconds);

        auto openssl = vb::openssl_sha256(file);
        if (!openssl) {
            std::fprintf(stderr, "bench_verify_file: %s\n", openssl.error().c_str());
            return 1;
        }
        openssl_agrees = openssl_agrees && openssl->hex == digest;
        openssl_best = std::min(openssl_best, openssl->seconds);

        const auto start = vb::Clock::now();
        const bool matched = manifest::verify_file(file, digest, bytes, counter);
        ours_best = std::min(ours_best, vb::seconds_between(start, vb::Clock::now()));
        all_matched = all_matched && matched;
    }

    const double ours_mb_s = vb::megabytes_per_second(bytes, ours_best);
    const bool counted = counter.load() == bytes * static_cast<std::uint64_t>(runs);
    vb::print_comparison("verify_file", size_mib, runs, ours_mb_s, "sha256sum",
                         vb::megabytes_per_second(bytes, theirs_best), kGoalRatio,
                         !all_matched ? "NO-MATCH"
                         : !counted   ? "COUNTER-WRONG"
                                      : "");
    vb::print_comparison("verify_file_openssl", size_mib, runs, ours_mb_s, "openssl",
                         vb::megabytes_per_second(bytes, openssl_best), kGoalRatio,
                         openssl_agrees ? "" : "DIGEST-MISMATCH");
    if (!openssl_agrees) {
        std::fprintf(stderr, "bench_verify_file: openssl and sha256sum digests differ\n");
        return 1;
    }
    if (!all_matched || !counted) {
        std::fprintf(stderr, "bench_verify_file: verify_file refused the file sha256sum hashed\n");
        return 1;
    }
    return 0;
}

// A digest-shaped text, different for every seed.
std::string digest_for(std::uint64_t seed) {
    std::string out;
    out.reserve(64);
    for (int word = 0; word < 4; ++word) {
        // splitmix64
        std::uint64_t z = (seed * 4 + static_cast<std::uint64_t>(word) + 1) * 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        out += fmt::format("{:016x}", z);
    }
    return out;
}

manifest::Manifest manifest_with(std::vector<manifest::FileEntry> files) {
    manifest::Manifest m;
    m.schema = 1;
    m.product = "gioco-grande";
    m.version = "2.0.0";
    m.platform = "linux-x64";
    m.files = std::move(files);
    return m;
}

// One in a hundred paths is non-ASCII, so the ICU lower-casing is among what is timed.
std::string path_for(int i) {
    if (i % 100 == 50) return fmt::format("dati/livello-{:03d}/è-{:06d}.pak", i % 997, i);
    return fmt::format("dati/livello-{:03d}/pacchetto-{:06d}.pak", i % 997, i);
}

std::string upper_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

int time_plan_update(int files, int runs) {
    // The old build, and a new one where 5% of the files changed, 2% were renamed by case
    // alone, 1% were dropped and as many new ones were added at the end.
    std::vector<manifest::FileEntry> old_files;
    std::vector<manifest::FileEntry> new_files;
    old_files.reserve(static_cast<std::size_t>(files));
    new_files.reserve(static_cast<std::size_t>(files));
    for (int i = 0; i < files; ++i) {
        const auto size = static_cast<std::uint64_t>(4096 + (i % 7919) * 512);
        old_files.push_back(
            {path_for(i), size, digest_for(static_cast<std::uint64_t>(i)), i % 1000 == 0});
        if (i % 100 == 3) continue;  // dropped
        manifest::FileEntry next = old_files.back();
        if (i % 20 == 7) next.sha256 = digest_for(static_cast<std::uint64_t>(i) + 10'000'000);
        if (i % 50 == 11) next.path = upper_ascii(next.path);
        new_files.push_back(std::move(next));
    }
    for (int i = 0; static_cast<int>(new_files.size()) < files; ++i) {
        new_files.push_back({fmt::format("dati/nuovi/file-{:06d}.pak", i), 1024,
                             digest_for(static_cast<std::uint64_t>(i) + 20'000'000), false});
    }
    const manifest::Manifest installed = manifest_with(std::move(old_files));
    const manifest::Manifest next = manifest_with(std::move(new_files));

    double best = std::numeric_limits<double>::infinity();
    manifest::UpdatePlan plan;
    std::uint64_t to_download = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = vb::Clock::now();
        plan = manifest::plan_update(&installed, next);
        to_download = manifest::unique_content_size(plan);
        best = std::min(best, vb::seconds_between(start, vb::Clock::now()));
    }
    vb::ResultLine("plan_update")
        .add("old_files", static_cast<std::uint64_t>(installed.files.size()))
        .add("new_files", static_cast<std::uint64_t>(next.files.size()))
        .add("runs", static_cast<std::uint64_t>(runs))
        .add("best_ms", best * 1e3, 1)
        .add("to_fetch", static_cast<std::uint64_t>(plan.to_fetch.size()))
        .add("to_keep", static_cast<std::uint64_t>(plan.to_keep.size()))
        .add("to_remove", static_cast<std::uint64_t>(plan.to_remove.size()))
        .add("to_download_mib", static_cast<double>(to_download) / (1 << 20), 1)
        .print();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto size_mib = vb::size_mib_from(argc, argv, kDefaultSizeMib);
    if (!size_mib) {
        std::fprintf(stderr, "bench_verify_file: --size-mib wants a positive whole number\n");
        return 2;
    }
    const int runs = vb::take_int_option(argc, argv, "--runs", kDefaultRuns);
    const int files = vb::take_int_option(argc, argv, "--files", kDefaultFiles);

    if (const int failed = compare_with_sha256sum(*size_mib, runs); failed != 0) return failed;
    return time_plan_update(files, std::max(runs, 5));
}
