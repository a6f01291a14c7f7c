// How fast do we verify a downloaded game file, compared with coreutils' sha256sum and with
// `openssl dgst -sha256` on the same file in the same run? Game installs are tens of gigabytes
// and every byte is hashed once after download and again on "verify files", so sha256_file
// has to at least keep up with the standard tool, and come within 0.95 of OpenSSL's own
// command, which uses the CPU's SHA instructions: one core's limit.
//
// Usage: bench_sha256_file [--size-mib N] [--runs N] [--skip-micro] [Google Benchmark flags]
// The micro benchmarks after the comparison show where the time goes per call size and why
// SHA-256 goes through OpenSSL rather than libsodium.

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <vestrilo/base/crypto.hpp>

#include "harness.hpp"

namespace crypto = vestrilo::base::crypto;
namespace vb = vestrilo::bench;

namespace {

constexpr std::uint64_t kDefaultSizeMib = 1024;
constexpr int kDefaultRuns = 3;
constexpr double kGoalRatio = 1.0;
constexpr double kOpensslGoalRatio = 0.95;

int compare_with_sha256sum(std::uint64_t size_mib, int runs) {
    auto hot = vb::hot_random_file(size_mib, 0x5eed'0f'5a'256ULL);
    if (!hot) {
        std::fprintf(stderr, "bench_sha256_file: %s\n", hot.error().c_str());
        return 1;
    }
    const auto& file = hot->file;
    const std::uint64_t bytes = size_mib << 20;

    double ours_best = std::numeric_limits<double>::infinity();
    double theirs_best = std::numeric_limits<double>::infinity();
    double openssl_best = std::numeric_limits<double>::infinity();
    std::string ours_hex;
    std::string theirs_hex;
    std::string openssl_hex;
    // Alternating the two keeps slow drift in machine load from favouring either side.
    for (int run = 0; run < runs; ++run) {
        const auto start = vb::Clock::now();
        auto digest = crypto::sha256_file(file);
        const double seconds = vb::seconds_between(start, vb::Clock::now());
        if (!digest) {
            std::fprintf(stderr, "bench_sha256_file: sha256_file: %s\n",
                         digest.error().message().c_str());
            return 1;
        }
        ours_hex = crypto::digest_hex(*digest);
        ours_best = std::min(ours_best, seconds);

        auto tool = vb::run_command({"sha256sum", file.string()});
        if (!tool) {
            std::fprintf(stderr, "bench_sha256_file: %s\n", tool.error().c_str());
            return 1;
        }
        if (tool->exit_code != 0 || tool->output.size() < 64) {
            std::fprintf(stderr, "bench_sha256_file: sha256sum failed (exit %d)\n",
                         tool->exit_code);
            return 1;
        }
        theirs_hex = tool->output.substr(0, 64);
        theirs_best = std::min(theirs_best, tool->seconds);

        auto openssl = vb::openssl_sha256(file);
        if (!openssl) {
            std::fprintf(stderr, "bench_sha256_file: %s\n", openssl.error().c_str());
            return 1;
        }
        openssl_hex = openssl->hex;
        openssl_best = std::min(openssl_best, openssl->seconds);
    }

    const double ours_mb_s = vb::megabytes_per_second(bytes, ours_best);
    const bool agree = ours_hex == theirs_hex;
    const bool openssl_agrees = ours_hex == openssl_hex;
    vb::print_comparison("sha256_file", size_mib, runs, ours_mb_s, "sha256sum",
                         vb::megabytes_per_second(bytes, theirs_best), kGoalRatio,
                         agree ? "" : "DIGEST-MISMATCH");
    vb::print_comparison("sha256_file_openssl", size_mib, runs, ours_mb_s, "openssl",
                         vb::megabytes_per_second(bytes, openssl_best), kOpensslGoalRatio,
                         openssl_agrees ? "" : "DIGEST-MISMATCH");
    if (!agree || !openssl_agrees) {
        std::fprintf(stderr,
                     "bench_sha256_file: digests differ: ours %s, sha256sum %s, openssl %s\n",
                     ours_hex.c_str(), theirs_hex.c_str(), openssl_hex.c_str());
        return 1;
    }
    return 0;
}

std::vector<std::uint8_t> payload(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return data;
}

void BM_Sha256OpenSsl(benchmark::State& state) {
    const auto data = payload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto digest = crypto::sha256(data);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256OpenSsl)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);

void BM_Sha256Streaming(benchmark::State& state) {
    const auto data = payload(std::size_t{1} << 20);
    const auto chunk = static_cast<std::size_t>(state.range(0));
    crypto::Sha256 hasher;
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < data.size(); offset += chunk) {
            hasher.update(crypto::ByteView(data).subspan(offset, chunk));
        }
        auto digest = hasher.finish();
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Sha256Streaming)->Arg(16 << 10)->Arg(1 << 20);

// The alternative we did not take, kept here so the choice can be re-checked on new hardware.
void BM_Sha256Libsodium(benchmark::State& state) {
    const auto data = payload(static_cast<std::size_t>(state.range(0)));
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    for (auto _ : state) {
        crypto_hash_sha256(digest, data.data(), data.size());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256Libsodium)->Arg(64)->Arg(4 << 10)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
    const auto size_mib = vb::size_mib_from(argc, argv, kDefaultSizeMib);
    if (!size_mib) {
        std::fprintf(stderr, "bench_sha256_file: --size-mib wants a positive whole number\n");
        return 2;
    }
    const int runs = vb::take_int_option(argc, argv, "--runs", kDefaultRuns);
    const bool skip_micro = vb::take_flag(argc, argv, "--skip-micro");

    if (const int failed = compare_with_sha256sum(*size_mib, runs); failed != 0) return failed;
    if (skip_micro) return 0;

    if (sodium_init() < 0) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
