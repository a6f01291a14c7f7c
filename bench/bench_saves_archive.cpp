// How fast are a game's saves packed for the cloud and restored from it, compared with Debian's
// zip and unzip on the same folder and the same archive in the same run? A save folder of 4 MiB
// in 200 files (the size of a large role-playing game's saves: half of each file compressible
// text, half random bytes) is packed by write_save_archive against `zip -6 -q -r`, and the
// archive is restored into an empty folder by restore_save_archive against `unzip -o -q`. The
// goal for both is at least 1.0 of the tool's speed.
//
// What is timed: for packing, write_save_archive over a scan made beforehand (the files are
// read and compressed; the scan is the upload's business and hashes, which zip does not do);
// for restoring, the whole restore_save_archive into an empty folder: every check of the
// archive, the scan before, one flushed temporary file and one rename per entry, and the scan
// after. unzip flushes nothing, so the restore pays for its crash safety here: on this
// machine's ext4 one fsync costs about 0.5 ms, which is most of the restore's time for 200
// files, and neither batching the flushes nor running them side by side makes them cheaper.
//
// Usage: bench_saves_archive [--runs N] [--files N]

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

#include <vestrilo/base/files.hpp>
#include <vestrilo/core/saves_archive.hpp>
#include <vestrilo/core/saves_restore.hpp>
#include <vestrilo/core/saves_scan.hpp>

#include "harness.hpp"

namespace core = vestrilo::core;
namespace files = vestrilo::base::files;
namespace fs = std::filesystem;
namespace vb = vestrilo::bench;

namespace {

constexpr std::uint64_t kFolderBytes = 4ULL << 20;
constexpr int kDefaultFiles = 200;
constexpr int kDefaultRuns = 5;
constexpr double kGoalRatio = 1.0;
const vestrilo::manifest::Saves kAll{vestrilo::manifest::SaveRoot::home, "g", {}, {}};

// One save file: compressible lines, then random bytes, `size` in all.
std::string save_content(std::size_t size, std::uint64_t seed) {
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size / 2) {
        bytes += "slot=" + std::to_string(seed % 97) + " livello=12 monete=1200 missione=aperta\n";
    }
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    while (bytes.size() < size) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes += static_cast<char>(state & 0xFF);
    }
    bytes.resize(size);
    return bytes;
}

bool make_folder(const fs::path& dir, int count) {
    const std::size_t each = kFolderBytes / static_cast<std::uint64_t>(count);
    for (int i = 0; i < count; ++i) {
        const fs::path file =
            dir / ("slot" + std::to_string(i / 50)) / ("file" + std::to_string(i) + ".sav");
        files::AtomicPolicy policy;
        if (!files::replace_file(file, save_content(each, static_cast<std::uint64_t>(i) + 1),
                                 policy)) {
            return false;
        }
    }
    return true;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "bench_saves_archive: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = vb::take_int_option(argc, argv, "--runs", kDefaultRuns);
    const int count = vb::take_int_option(argc, argv, "--files", kDefaultFiles);
    auto temp = vb::TempDir::create("vl-bench-saves");
    if (!temp) return fail(temp.error());
    const fs::path source = temp->path() / "salvataggi";
    if (!make_folder(source, count)) return fail("the save folder could not be written");
    auto scan = core::collect_saves(source, kAll);
    if (!scan) return fail(core::error_text(scan.error()));
    const std::uint64_t bytes = scan->bytes;

    double ours_pack = std::numeric_limits<double>::infinity();
    double zip_pack = std::numeric_limits<double>::infinity();
    double ours_restore = std::numeric_limits<double>::infinity();
    double unzip_restore = std::numeric_limits<double>::infinity();
    std::string archive;
    std::string failure;
    for (int run = 0; run < runs; ++run) {
        const fs::path zip_out = temp->path() / ("zip" + std::to_string(run) + ".zip");
        auto tool = vb::run_command({"zip", "-6", "-q", "-r", zip_out.string(), source.string()});
        if (!tool || tool->exit_code != 0) return fail("zip failed");
        zip_pack = std::min(zip_pack, tool->seconds);

        const auto start = vb::Clock::now();
        auto packed = core::write_save_archive(*scan);
        ours_pack = std::min(ours_pack, vb::seconds_between(start, vb::Clock::now()));
        if (!packed) return fail(core::error_text(packed.error()));
        archive = std::move(*packed);

        const fs::path archive_file = temp->path() / "ours.zip";
        if (!files::replace_file(archive_file, archive, files::AtomicPolicy{})) {
            return fail("the archive could not be written");
        }
        const fs::path unzip_into = temp->path() / ("unzip" + std::to_string(run));
        auto unzipped = vb::run_command(
            {"unzip", "-o", "-q", archive_file.string(), "-d", unzip_into.string()});
        if (!unzipped || unzipped->exit_code != 0) return fail("unzip failed");
        unzip_restore = std::min(unzip_restore, unzipped->seconds);

        const fs::path restore_into = temp->path() / ("ours" + std::to_string(run));
        const auto restore_start = vb::Clock::now();
        auto restored =
            core::restore_save_archive(restore_into, kAll, archive, temp->path() / "scorta");
        ours_restore = std::min(ours_restore, vb::seconds_between(restore_start, vb::Clock::now()));
        if (!restored) return fail(core::error_text(restored.error()));
        if (restored->impronta != scan->impronta) failure = "FINGERPRINT-DIFFERS";
        auto unzip_scan = core::collect_saves(unzip_into, kAll);
        if (!unzip_scan || unzip_scan->impronta != scan->impronta) failure = "UNZIP-DIFFERS";
    }

    const std::uint64_t size_mib = (bytes + (1U << 19)) >> 20;
    vb::print_comparison("saves_pack", size_mib, runs, vb::megabytes_per_second(bytes, ours_pack),
                         "zip", vb::megabytes_per_second(bytes, zip_pack), kGoalRatio, failure);
    vb::print_comparison("saves_restore", size_mib, runs,
                         vb::megabytes_per_second(bytes, ours_restore), "unzip",
                         vb::megabytes_per_second(bytes, unzip_restore), kGoalRatio, failure);
    return failure.empty() ? 0 : 1;
}
