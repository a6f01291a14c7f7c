// How fast does an install verify a build, against `openssl dgst -sha256` over the same files
// in the same run? Every install ends by hashing every staged file against the manifest, so
// for a large game that check is most of the time between the last byte downloaded and the
// game being playable; the goal is 0.9 of openssl's throughput.
//
// What is timed is install_build itself, as an update in which nothing changed but the
// version: no download, every file hard-linked from "app" into ".staging", all of them
// verified, then the switch. The install verifies one file at a time on the blocking pool (a
// job hashes with one thread, whatever the machine has, so the other cores stay with the
// game, the page and other work), so the reference is one openssl process hashing the same
// files one after the other. The build is 2 GiB of random content in 256 files, written once
// into a temporary folder (hot in the page cache for both sides) and removed at the end.
//
// Usage: bench_install_verify [--size-mib N] [--files N] [--runs N]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/files.hpp>
#include <vestrilo/base/json.hpp>
#include <vestrilo/base/runtime_blocking_pool.hpp>
#include <vestrilo/core/install_build.hpp>
#include <vestrilo/manifest/model.hpp>
#include <vestrilo/manifest/signature.hpp>

#include "harness.hpp"

namespace core = vestrilo::core;
namespace manifest = vestrilo::manifest;
namespace vb = vestrilo::bench;
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDefaultSizeMib = 2048;
constexpr int kDefaultFiles = 256;
constexpr int kDefaultRuns = 3;
constexpr double kGoalRatio = 0.9;
constexpr int kThreads = 1;  // install_build verifies one file at a time

core::VerifiedBuild build_of(const manifest::Manifest& files, const std::string& version) {
    manifest::Manifest m = files;
    m.version = version;
    manifest::SignedManifest envelope{vestrilo::base::json::write_compact(m), "chiave",
                                      std::string(88, 'A')};
    std::string digest = manifest::signed_manifest_sha256(envelope);
    return {"build-" + version, std::move(envelope), std::move(m), std::move(digest)};
}

bool write_whole(const fs::path& path, const std::string& bytes) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "bench_install_verify: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto size_mib = vb::size_mib_from(argc, argv, kDefaultSizeMib);
    if (!size_mib) return 1;
    const int files = vb::take_int_option(argc, argv, "--files", kDefaultFiles);
    const int runs = vb::take_int_option(argc, argv, "--runs", kDefaultRuns);
    const std::uint64_t total = *size_mib << 20;
    const std::uint64_t each = total / static_cast<std::uint64_t>(files);

    auto dir = vb::TempDir::create("vestrilo-bench-install");
    if (!dir) return fail(dir.error());
    const fs::path folder = dir->path() / "gioco";

    // Version 1.0.0 installed, as a finished switch leaves it.
    manifest::Manifest installed;
    installed.schema = 1;
    installed.product = "gioco-grande";
    installed.version = "1.0.0";
    installed.platform = "linux-x64";
    installed.created_at = "2026-11-01T10:00:00Z";
    installed.launch = manifest::Launch{"data/pacchetto-0.pak", {}};
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
        const std::string relative = "data/pacchetto-" + std::to_string(i) + ".pak";
        const fs::path file = folder / "app" / relative;
        fs::create_directories(file.parent_path());
        if (auto written = vb::write_random_file(file, each, 0x1a57a11ULL + i); !written) {
            return fail(written.error());
        }
        const auto digest = vestrilo::base::crypto::sha256_file(file);
        if (!digest) return fail("hash of " + file.string());
        installed.files.push_back(
            {relative, each, vestrilo::base::crypto::digest_hex(*digest), i == 0});
        paths.push_back(file.string());
    }
    if (!write_whole(folder / "manifest.json", manifest::write_signed_manifest(
                                                   build_of(installed, "1.0.0").signed_manifest))) {
        return fail("manifest.json not written");
    }

    vestrilo::base::runtime::BlockingPool blocking;
    const core::JobContext context{};  // nothing to download: no client needed
    std::vector<std::string> openssl{"openssl", "dgst", "-sha256"};
    openssl.insert(openssl.end(), paths.begin(), paths.end());

    double ours_best = std::numeric_limits<double>::infinity();
    double theirs_best = std::numeric_limits<double>::infinity();
    for (int run = 0; run < runs; ++run) {
        auto tool = vb::run_command(openssl);
        if (!tool) return fail(tool.error());
        if (tool->exit_code != 0) return fail("openssl failed");
        theirs_best = std::min(theirs_best, tool->seconds);

        const auto target = build_of(installed, "1.0." + std::to_string(run + 1));
        const auto start = vb::Clock::now();
        const auto outcome = core::install_build(context, folder, target, blocking);
        ours_best = std::min(ours_best, vb::seconds_between(start, vb::Clock::now()));
        if (!outcome) return fail(core::error_text(outcome.error()));
        if (outcome->fetched_bytes != 0) return fail("the unchanged update downloaded");
    }

    const std::uint64_t bytes = each * static_cast<std::uint64_t>(files);
    const double ours_mb_s = vb::megabytes_per_second(bytes, ours_best);
    const double theirs_mb_s = vb::megabytes_per_second(bytes, theirs_best);
    const double ratio = ours_mb_s / theirs_mb_s;
    std::printf(
        "install verification of %d files, %.0f MiB: install_build %.1f MB/s, openssl dgst "
        "-sha256 %.1f MB/s (%d thread each: the install hashes one file at a time)\n",
        files, static_cast<double>(bytes) / (1 << 20), ours_mb_s, theirs_mb_s, kThreads);
    vb::ResultLine("install_verify")
        .add("size_mib", static_cast<std::uint64_t>(bytes >> 20))
        .add("files", static_cast<std::uint64_t>(files))
        .add("threads", static_cast<std::uint64_t>(kThreads))
        .add("ours_mb_s", ours_mb_s)
        .add("openssl_mb_s", theirs_mb_s)
        .add("ratio", ratio, 2)
        .add("goal", kGoalRatio, 2)
        .add("status", ratio >= kGoalRatio ? "ok" : "below-goal")
        .print();
    return 0;
}
