#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <vestrilo/manifest/model.hpp>
#include <vestrilo/manifest/update_plan.hpp>

#include "support/sandbox.hpp"
#include "support/signing.hpp"

namespace vestrilo::manifest {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A digest made of one repeated digit: plan_update only compares digests, it never checks
// their form.
FileEntry file(std::string path, char digest, std::uint64_t size = 10, bool executable = false) {
    return {std::move(path), size, std::string(64, digest), executable};
}

Manifest manifest_of(std::vector<FileEntry> files) {
    Manifest m;
    m.schema = 1;
    m.product = "gioco-uno";
    m.version = "1.0.0";
    m.platform = "linux-x64";
    m.files = std::move(files);
    return m;
}

std::vector<std::string> paths(const std::vector<const FileEntry*>& entries) {
    std::vector<std::string> out;
    out.reserve(entries.size());
    for (const FileEntry* e : entries)
        out.push_back(e->path);
    return out;
}

struct PlanCase {
    const char* name;
    std::optional<std::vector<FileEntry>> installed;
    std::vector<FileEntry> next;
    std::vector<std::string> fetch;
    std::vector<std::string> keep;
    std::vector<std::string> remove;
    std::uint64_t unique_size;
};

TEST(PlanUpdate, SortsEveryNewEntryIntoFetchOrKeepAndFindsWhatDisappears) {
    const std::vector<FileEntry> game = {file("bin/gioco", 'a', 100, true),
                                         file("data/uno.pak", 'b', 20),
                                         file("LEGGIMI.txt", 'c', 3)};
    const PlanCase cases[] = {
        {"nothing installed",
         std::nullopt,
         game,
         {"bin/gioco", "data/uno.pak", "LEGGIMI.txt"},
         {},
         {},
         123},
        {"identical", game, game, {}, {"bin/gioco", "data/uno.pak", "LEGGIMI.txt"}, {}, 0},
        {"content changed",
         game,
         {file("bin/gioco", 'a', 100, true), file("data/uno.pak", 'd', 25),
          file("LEGGIMI.txt", 'c', 3)},
         {"data/uno.pak"},
         {"bin/gioco", "LEGGIMI.txt"},
         {},
         25},
        {"file added, in the new order",
         game,
         {file("bin/gioco", 'a', 100, true), file("data/due.pak", 'e', 7),
          file("data/uno.pak", 'b', 20), file("LEGGIMI.txt", 'c', 3)},
         {"data/due.pak"},
         {"bin/gioco", "data/uno.pak", "LEGGIMI.txt"},
         {},
         7},
        {"files removed, in the old order and case",
         {{file("Vecchio/A.bin", 'x'), file("bin/gioco", 'a', 100, true), file("Z.txt", 'y'),
           file("data/uno.pak", 'b', 20)}},
         {file("bin/gioco", 'a', 100, true), file("data/uno.pak", 'b', 20)},
         {},
         {"bin/gioco", "data/uno.pak"},
         {"Vecchio/A.bin", "Z.txt"},
         0},
        {"renamed by case only: fetched, old path not removed",
         {{file("Data/Uno.PAK", 'b', 20)}},
         {file("data/uno.pak", 'b', 20)},
         {"data/uno.pak"},
         {},
         {},
         20},
        {"renamed by case, non-ASCII letters",
         {{file("Livelli/ÉTÉ.pak", 'b', 20)}},
         {file("livelli/été.pak", 'b', 20)},
         {"livelli/été.pak"},
         {},
         {},
         20},
        {"renamed by case, a sigma at the end of a component",
         {{file("Dati/ΟΣ/x.pak", 'b', 20)}},
         {file("dati/οσ/x.pak", 'b', 20)},
         {"dati/οσ/x.pak"},
         {},
         {},
         20},
        {"renamed otherwise: fetched and removed",
         {{file("data/uno.pak", 'b', 20)}},
         {file("data/primo.pak", 'b', 20)},
         {"data/primo.pak"},
         {},
         {"data/uno.pak"},
         20},
        {"only the executable flag changed",
         {{file("bin/gioco", 'a', 100, false)}},
         {file("bin/gioco", 'a', 100, true)},
         {},
         {"bin/gioco"},
         {},
         0},
        {"only the size changed",
         {{file("bin/gioco", 'a', 100)}},
         {file("bin/gioco", 'a', 99)},
         {},
         {"bin/gioco"},
         {},
         0},
        {"content moved to another path",
         {{file("a.pak", 'b', 20), file("b.pak", 'c', 30)}},
         {file("a.pak", 'c', 30), file("b.pak", 'b', 20)},
         {"a.pak", "b.pak"},
         {},
         {},
         50},
        {"shared content counted once",
         std::nullopt,
         {file("uno.pak", 'b', 20), file("copia/uno.pak", 'b', 20), file("due.pak", 'c', 5),
          file("altra/copia.pak", 'b', 20)},
         {"uno.pak", "copia/uno.pak", "due.pak", "altra/copia.pak"},
         {},
         {},
         25},
        {"shared content, one copy already installed",
         {{file("uno.pak", 'b', 20)}},
         {file("uno.pak", 'b', 20), file("copia/uno.pak", 'b', 20)},
         {"copia/uno.pak"},
         {"uno.pak"},
         {},
         20},
        {"old paths equal when lower-cased: the later one is compared",
         {{file("A.bin", 'x'), file("a.bin", 'y')}},
         {file("a.bin", 'y')},
         {},
         {"a.bin"},
         {},
         0},
        {"everything replaced",
         {{file("uno", 'a'), file("due", 'b')}},
         {file("tre", 'c', 1), file("quattro", 'd', 2)},
         {"tre", "quattro"},
         {},
         {"uno", "due"},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Manifest> installed =
            c.installed ? std::optional(manifest_of(*c.installed)) : std::nullopt;
        const Manifest next = manifest_of(c.next);
        const UpdatePlan plan = plan_update(installed ? &*installed : nullptr, next);
        EXPECT_THAT(paths(plan.to_fetch), ElementsAreArray(c.fetch));
        EXPECT_THAT(paths(plan.to_keep), ElementsAreArray(c.keep));
        EXPECT_THAT(plan.to_remove, ElementsAreArray(c.remove));
        EXPECT_EQ(unique_content_size(plan), c.unique_size);
        EXPECT_EQ(plan.to_fetch.size() + plan.to_keep.size(), next.files.size());
    }
}

TEST(PlanUpdate, TheListsPointIntoTheNewManifest) {
    const Manifest installed = manifest_of({file("uno", 'a'), file("due", 'b')});
    Manifest next = manifest_of({file("uno", 'a'), file("due", 'c')});
    const UpdatePlan plan = plan_update(&installed, next);
    ASSERT_EQ(plan.to_keep.size(), 1u);
    ASSERT_EQ(plan.to_fetch.size(), 1u);
    EXPECT_EQ(plan.to_keep[0], &next.files[0]);
    EXPECT_EQ(plan.to_fetch[0], &next.files[1]);

    // Moving the manifest keeps the entries where they are.
    const Manifest moved = std::move(next);
    EXPECT_EQ(plan.to_keep[0], &moved.files[0]);
}

TEST(PlanUpdate, AnEmptyPlanNeedsNothing) {
    EXPECT_EQ(unique_content_size(UpdatePlan{}), 0u);
    const Manifest empty = manifest_of({});
    const UpdatePlan plan = plan_update(&empty, empty);
    EXPECT_THAT(plan.to_fetch, IsEmpty());
    EXPECT_THAT(plan.to_keep, IsEmpty());
    EXPECT_THAT(plan.to_remove, IsEmpty());
}

class VerifyFile : public test::SandboxTest {};

TEST_F(VerifyFile, MatchesOnlyTheExactContentAndAlwaysCountsTheExpectedSize) {
    // Content longer than the 1 MiB buffer, so that the digest spans several reads.
    std::string big(std::size_t{5} << 19, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + (i >> 13));
    std::string big_changed = big;
    big_changed.back() ^= 1;
    const std::string content = "contenuto del gioco";
    const std::string digest = test::sha256_hex_of(content);
    std::string upper_digest = digest;
    for (char& ch : upper_digest)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_NE(upper_digest, digest);

    const struct {
        const char* name;
        std::optional<std::string> on_disk;  // none: no file at all
        std::string sha256;
        std::uint64_t size;
        bool matches;
    } cases[] = {
        {"right content", content, digest, content.size(), true},
        {"missing file", std::nullopt, digest, content.size(), false},
        {"right content then extra bytes", content + "!", digest, content.size(), false},
        {"extra bytes, both digest and size of the longer file", content + "!",
         test::sha256_hex_of(content + "!"), content.size(), false},
        {"cut short", content.substr(0, 5), digest, content.size(), false},
        {"size says more", content, digest, content.size() + 1, false},
        {"size says less", content, digest, content.size() - 1, false},
        {"digest in upper case", content, upper_digest, content.size(), false},
        {"digest with a trailing line feed", content, digest + "\n", content.size(), false},
        {"digest empty", content, "", content.size(), false},
        {"empty file, digest of no bytes", std::string(), test::sha256_hex_of(""), 0, true},
        {"empty file, other digest", std::string(), digest, 0, false},
        {"several reads", big, test::sha256_hex_of(big), big.size(), true},
        {"several reads, last byte changed", big_changed, test::sha256_hex_of(big), big.size(),
         false},
    };
    std::atomic<std::uint64_t> counter{7};
    std::uint64_t expected_count = 7;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string rel = "file-" + std::to_string(index++);
        if (c.on_disk) sandbox().write(rel, *c.on_disk);
        EXPECT_EQ(verify_file(sandbox().path(rel), c.sha256, c.size, counter), c.matches);
        expected_count += c.size;
        EXPECT_EQ(counter.load(), expected_count);
    }
}

TEST_F(VerifyFile, WhatCannotBeReadAsAFileIsNoMatch) {
    sandbox().mkdir("cartella");
    // A FIFO would make a check that opened it wait for a writer for ever.
    ASSERT_EQ(::mkfifo(sandbox().path("fifo").c_str(), 0600), 0);
    const std::string digest = test::sha256_hex_of("");
    const struct {
        const char* name;
        std::filesystem::path path;
    } cases[] = {
        {"a folder", sandbox().path("cartella")},
        {"a FIFO", sandbox().path("fifo")},
        {"below a missing folder", sandbox().path("manca/file")},
        {"empty path", std::filesystem::path()},
        {"name too long", sandbox().path(std::string(300, 'x'))},
    };
    std::atomic<std::uint64_t> counter{0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(verify_file(c.path, digest, 0, counter));
    }
    EXPECT_EQ(counter.load(), 0u);
    EXPECT_FALSE(verify_file(sandbox().path("cartella"), digest, 1234, counter));
    EXPECT_EQ(counter.load(), 1234u);
}

TEST_F(VerifyFile, ConcurrentChecksShareOneCounter) {
    constexpr int kThreads = 8;
    constexpr int kFilesPerThread = 16;
    std::vector<std::string> digests;
    for (int i = 0; i < kFilesPerThread; ++i) {
        const std::string content(static_cast<std::size_t>(1000 + i), static_cast<char>('a' + i));
        sandbox().write("f" + std::to_string(i), content);
        digests.push_back(test::sha256_hex_of(content));
    }
    std::atomic<std::uint64_t> counter{0};
    std::atomic<int> matches{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFilesPerThread; ++i) {
                const bool missing = (t + i) % 4 == 0;
                const std::string rel = missing ? "assente" : "f" + std::to_string(i);
                if (verify_file(sandbox().path(rel), digests[static_cast<std::size_t>(i)],
                                1000 + static_cast<std::uint64_t>(i), counter)) {
                    matches.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    std::uint64_t per_thread = 0;
    for (int i = 0; i < kFilesPerThread; ++i)
        per_thread += static_cast<std::uint64_t>(1000 + i);
    EXPECT_EQ(counter.load(), per_thread * kThreads);
    EXPECT_EQ(matches.load(), kThreads * kFilesPerThread * 3 / 4);
}

}  // namespace
}  // namespace vestrilo::manifest
