// How long does it take to accept the largest manifest a build may have (200,000 files), from
// payload text to a checked Manifest, compared with a plain nlohmann::json parse of the same
// text in the same run? Every install, update and "verify files" reads and checks a manifest
// before anything else happens, so this sits in front of every download.
//
// Usage: bench_manifest_validate [--files N] [--runs N] [--skip-micro] [Google Benchmark flags]
// (--size-mib, which bench/run passes to every benchmark, is accepted and ignored.)
// The reference does less than we do: it builds a generic tree and checks no rule at all, so
// a ratio above 1 is expected; what matters is that checking stays a small multiple of
// merely parsing.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/json.hpp>
#include <vestrilo/manifest/model.hpp>
#include <vestrilo/manifest/patterns.hpp>
#include <vestrilo/manifest/rules.hpp>

#include "harness.hpp"

namespace json = vestrilo::base::json;
namespace manifest = vestrilo::manifest;
namespace vb = vestrilo::bench;

namespace {

constexpr std::size_t kDefaultFiles = manifest::kMaxFiles;
constexpr int kDefaultRuns = 5;

std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30U)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27U)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31U);
}

// A game's file tree as engines lay it out: a few top folders, regions and levels below
// them, long-ish names, about one path in eight with non-ASCII letters (localised audio and
// text folders), and some content shared between paths.
manifest::Manifest big_manifest(std::size_t files) {
    static constexpr std::string_view kLanguages[] = {"fran\u00E7ais", "deutsch", "espa\u00F1ol",
                                                      "\u65E5\u672C\u8A9E", "portugu\u00EAs"};
    static constexpr std::string_view kKinds[] = {"Textures", "Meshes", "Materials", "Audio",
                                                  "Scripts"};
    manifest::Manifest m;
    m.schema = 1;
    m.product = "nebula-drift";
    m.version = "2.4.1+build.20260301";
    m.platform = "windows-x64";
    m.created_at = "2026-03-01T10:00:00Z";
    m.launch = {"Binaries/Win64/NebulaDrift.exe", {"-dx12", "-fullscreen"}};
    m.saves = manifest::Saves{manifest::SaveRoot::localappdata,
                              "NebulaDrift/Saved/SaveGames",
                              {"**/*.sav", "profiles/*.json"},
                              {"**/autosave_tmp*"}};
    m.files.reserve(files);
    m.files.push_back(
        {m.launch.exe, 94'371'840, fmt::format("{:016x}", mix(0)) + std::string(48, 'a'), true});
    for (std::size_t i = 1; i < files; ++i) {
        std::string path;
        if (i % 8 == 0) {
            path = fmt::format("Content/Localization/{}/Dialogue/Chapter{:02}/line_{:06}.ogg",
                               kLanguages[(i / 8) % 5], (i / 40) % 24, i);
        } else {
            path = fmt::format("Content/Paks/Region{:02}/Level{:03}/{}/asset_{:06}.uasset",
                               (i / 5000) % 40, (i / 100) % 1000, kKinds[i % 5], i);
        }
        // Every 50th file repeats the content of its predecessor, as duplicated assets do.
        const std::uint64_t content = i % 50 == 0 ? i - 1 : i;
        const std::uint64_t size = 4096 + mix(content) % (8U << 20);
        std::string sha = fmt::format("{:016x}{:016x}{:016x}{:016x}", mix(content),
                                      mix(content + 1), mix(content + 2), mix(content + 3));
        m.files.push_back({std::move(path), size, std::move(sha), false});
    }
    return m;
}

int compare_with_nlohmann(std::size_t files, int runs) {
    const manifest::Manifest source = big_manifest(files);
    const std::string payload = json::write_compact(source);
    if (auto checked = manifest::validate_manifest(source); !checked) {
        std::fprintf(stderr, "bench_manifest_validate: the generated manifest is refused: %s\n",
                     manifest::manifest_error_text(checked.error()).c_str());
        return 1;
    }

    double read_best = std::numeric_limits<double>::infinity();
    double validate_best = std::numeric_limits<double>::infinity();
    double ours_best = std::numeric_limits<double>::infinity();
    double reference_best = std::numeric_limits<double>::infinity();
    // Alternating the two keeps slow drift in machine load from favouring either side.
    for (int run = 0; run < runs; ++run) {
        const auto start = vb::Clock::now();
        auto read = manifest::read_manifest(payload);
        const auto read_end = vb::Clock::now();
        if (!read) {
            std::fprintf(stderr, "bench_manifest_validate: read_manifest: %s\n",
                         read.error().text().c_str());
            return 1;
        }
        const auto checked = manifest::validate_manifest(*read);
        const auto end = vb::Clock::now();
        if (!checked || read->files.size() != files) {
            std::fprintf(stderr, "bench_manifest_validate: validation failed\n");
            return 1;
        }
        read_best = std::min(read_best, vb::seconds_between(start, read_end));
        validate_best = std::min(validate_best, vb::seconds_between(read_end, end));
        ours_best = std::min(ours_best, vb::seconds_between(start, end));

        const auto reference_start = vb::Clock::now();
        auto tree = nlohmann::json::parse(payload, nullptr, false);
        const double reference = vb::seconds_between(reference_start, vb::Clock::now());
        if (tree.is_discarded() || tree["files"].size() != files) {
            std::fprintf(stderr, "bench_manifest_validate: nlohmann::json could not parse\n");
            return 1;
        }
        reference_best = std::min(reference_best, reference);
        benchmark::DoNotOptimize(tree);
    }

    vb::ResultLine("manifest_validate")
        .add("files", static_cast<std::uint64_t>(files))
        .add("payload_mb", static_cast<double>(payload.size()) / 1e6, 1)
        .add("runs", static_cast<std::uint64_t>(runs))
        .add("read_ms", read_best * 1e3, 1)
        .add("validate_ms", validate_best * 1e3, 1)
        .add("ours_ms", ours_best * 1e3, 1)
        .add("nlohmann_parse_ms", reference_best * 1e3, 1)
        .add("ratio", ours_best / reference_best, 2)
        .print();
    return 0;
}

// Where the time of one file goes.
void BM_ValidateFilePath(benchmark::State& state) {
    const std::string path = state.range(0) == 0
                                 ? "Content/Paks/Region07/Level123/Textures/asset_012345.uasset"
                                 : "Content/Localization/fran\u00E7ais/Dialogue/line_000008.ogg";
    for (auto _ : state) {
        auto result = manifest::validate_file_path(path);
        benchmark::DoNotOptimize(result);
    }
    state.SetLabel(state.range(0) == 0 ? "ascii" : "non-ascii");
}
BENCHMARK(BM_ValidateFilePath)->Arg(0)->Arg(1);

void BM_LowerCasePath(benchmark::State& state) {
    const std::string path = state.range(0) == 0
                                 ? "Content/Paks/Region07/Level123/Textures/asset_012345.uasset"
                                 : "Content/Localization/fran\u00E7ais/Dialogue/line_000008.ogg";
    for (auto _ : state) {
        auto lowered = manifest::lower_case_path(path);
        benchmark::DoNotOptimize(lowered);
    }
    state.SetLabel(state.range(0) == 0 ? "ascii" : "non-ascii");
}
BENCHMARK(BM_LowerCasePath)->Arg(0)->Arg(1);

// One file of a save folder scan against the patterns above.
void BM_SavesIncludePath(benchmark::State& state) {
    const manifest::Saves saves{manifest::SaveRoot::localappdata,
                                "NebulaDrift/Saved/SaveGames",
                                {"**/*.sav", "profiles/*.json"},
                                {"**/autosave_tmp*"}};
    const std::string path = "Slot3/Chapter12/Checkpoint_0042.SAV";
    for (auto _ : state) {
        const bool included = manifest::saves_include_path(saves, path);
        benchmark::DoNotOptimize(included);
    }
}
BENCHMARK(BM_SavesIncludePath);

}  // namespace

int main(int argc, char** argv) {
    // bench/run gives every benchmark its size argument; a manifest's size is its file count.
    (void)vb::size_mib_from(argc, argv, 0);
    const auto files = static_cast<std::size_t>(
        vb::take_int_option(argc, argv, "--files", static_cast<int>(kDefaultFiles)));
    const int runs = vb::take_int_option(argc, argv, "--runs", kDefaultRuns);
    const bool skip_micro = vb::take_flag(argc, argv, "--skip-micro");
    if (files > manifest::kMaxFiles) {
        std::fprintf(stderr, "bench_manifest_validate: --files is at most %zu\n",
                     manifest::kMaxFiles);
        return 2;
    }

    if (const int failed = compare_with_nlohmann(files, runs); failed != 0) return failed;
    if (skip_micro) return 0;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
