// What does keeping "state.json" safe cost, against writing and reading the same bytes with
// plain I/O in the same run? Every change of the state rewrites the whole file under the state
// lock, so a save must stay close to the price of the flush it cannot avoid; the one load at
// start-up adds parsing and every check of the record rules on top of the read.
//
// The state is a heavy one: 1,000 installed games and 1,000 library entries with full product
// cards. Plain I/O is write + fsync + rename of a temporary file for the save and one read for
// the load. The serialisation and parsing alone are timed too, to show where the time goes.
//
// Usage: bench_state [--runs N]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include <vestrilo/core/state_file.hpp>

#include "harness.hpp"
#include "sample_state.hpp"

namespace core = vestrilo::core;
namespace vb = vestrilo::bench;

namespace {

constexpr int kDefaultRuns = 15;
constexpr std::size_t kGames = 1000;
constexpr std::size_t kLibrary = 1000;

core::State heavy_state() {
    core::State state;
    state.install_id = *core::Uuid::parse("9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5d");
    state.settings.library_dir = "/home/anna/Giochi Vestrilo";
    state.settings.lang = "it";
    state.account = core::Account{"Anna", "anna@example.com", "sub-anna"};
    state.library_owner = "sub-anna";
    state.prefs_owner = "sub-anna";
    for (std::size_t i = 0; i < kGames; ++i) {
        const std::string slug = "gioco-" + std::to_string(i);
        state.games[slug] = core::GameRecord{"/home/anna/Giochi Vestrilo/" + slug, "1.4.2",
                                             7'340'032'000 + i, "2026-11-02T18:45:10Z"};
        state.known[slug] = core::Known{"1.4.2", "2026-11-01T10:00:00Z", std::string(64, 'a')};
        state.playtime[slug] = core::Playtime{3600 * i, 12, "2026-11-20T09:05:03Z"};
    }
    for (std::size_t i = 0; i < kLibrary; ++i) {
        const std::string slug = "gioco-" + std::to_string(i);
        const core::ProductInfo card = vb::sample_card(i);
        state.library.push_back(core::LibraryEntry{slug, card.title, card});
    }
    return state;
}

bool plain_write(const std::filesystem::path& target, std::string_view bytes) {
    auto temporary = target;
    temporary.replace_extension("tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    return ok && ::rename(temporary.c_str(), target.c_str()) == 0;
}

bool plain_read(const std::filesystem::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buffer[64 * 1024];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return got == 0;
}

double milliseconds(vb::Clock::time_point start) {
    return vb::seconds_between(start, vb::Clock::now()) * 1e3;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = vb::take_int_option(argc, argv, "--runs", kDefaultRuns);
    auto dir = vb::TempDir::create("vestrilo-bench-state");
    if (!dir) {
        std::fprintf(stderr, "bench_state: %s\n", dir.error().c_str());
        return 1;
    }
    const auto ours_path = dir->path() / "state.json";
    const auto plain_path = dir->path() / "plain.json";
    const core::State state = heavy_state();
    const auto bytes = core::write_state(state, vestrilo::base::json::Style::pretty);
    if (!bytes) return 1;

    constexpr double kInf = std::numeric_limits<double>::infinity();
    double save_ours = kInf, save_plain = kInf, load_ours = kInf, load_plain = kInf;
    double serialise = kInf, parse = kInf;
    std::string read_back;
    // Alternating the two keeps slow drift in machine load from favouring either side.
    for (int run = 0; run < runs; ++run) {
        auto start = vb::Clock::now();
        if (!core::save_state(state, ours_path)) {
            std::fprintf(stderr, "bench_state: save_state failed\n");
            return 1;
        }
        save_ours = std::min(save_ours, milliseconds(start));

        start = vb::Clock::now();
        if (!plain_write(plain_path, *bytes)) {
            std::fprintf(stderr, "bench_state: plain write failed\n");
            return 1;
        }
        save_plain = std::min(save_plain, milliseconds(start));

        start = vb::Clock::now();
        const auto loaded = core::load_state(ours_path);
        load_ours = std::min(load_ours, milliseconds(start));
        if (!loaded || *loaded != state) {
            std::fprintf(stderr, "bench_state: the loaded state differs from the saved one\n");
            return 1;
        }

        start = vb::Clock::now();
        if (!plain_read(plain_path, read_back) || read_back != *bytes) {
            std::fprintf(stderr, "bench_state: plain read failed\n");
            return 1;
        }
        load_plain = std::min(load_plain, milliseconds(start));

        start = vb::Clock::now();
        const auto text = core::write_state(state, vestrilo::base::json::Style::pretty);
        serialise = std::min(serialise, milliseconds(start));
        start = vb::Clock::now();
        const auto parsed = core::read_state(read_back);
        parse = std::min(parse, milliseconds(start));
        if (!text || !parsed) return 1;
    }

    vb::ResultLine("state_save")
        .add("games", static_cast<std::uint64_t>(kGames))
        .add("library", static_cast<std::uint64_t>(kLibrary))
        .add("bytes", static_cast<std::uint64_t>(bytes->size()))
        .add("runs", static_cast<std::uint64_t>(runs))
        .add("ours_ms", save_ours, 2)
        .add("plain_ms", save_plain, 2)
        .add("serialise_ms", serialise, 2)
        .add("ratio", save_ours / save_plain, 2)
        .print();
    vb::ResultLine("state_load")
        .add("bytes", static_cast<std::uint64_t>(bytes->size()))
        .add("runs", static_cast<std::uint64_t>(runs))
        .add("ours_ms", load_ours, 2)
        .add("plain_ms", load_plain, 2)
        .add("parse_ms", parse, 2)
        .add("ratio", load_ours / load_plain, 2)
        .print();
    return 0;
}
