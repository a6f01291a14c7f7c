/*
 * Checks collect_saves against real folders built in a sandbox, and scan_local_saves, which runs
 * the same scan through a blocking pool. A typical test writes files, scans the folder through
 * scan() and compares relative names, totals or the digest in `impronta`. The tests of the file
 * and size limits call collect_saves directly, because they need its error, while scan() turns an
 * error into a test failure.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/runtime_blocking_pool.hpp>

#include "support/sandbox.hpp"
#include "vestrilo/core/saves_scan.hpp"

namespace vestrilo::core {
namespace {

namespace fs = std::filesystem;
namespace crypto = base::crypto;

// The last two lists are the include and exclude patterns. Left empty they filter nothing, yet the
// scan still drops what it never takes, such as scripts, links and device names.
manifest::Saves all_files() {
    return manifest::Saves{manifest::SaveRoot::home, "g", {}, {}};
}

// Keeps the order of the scan, so a comparison with a literal list checks the sorting as well as
// the selection.
std::vector<std::string> rels(const LocalSaves& saves) {
    std::vector<std::string> out;
    for (const auto& file : saves.files)
        out.push_back(file.rel);
    return out;
}

// On an error this records a failure and returns an empty LocalSaves, so the caller goes on
// without touching a missing value. The error text is built only when the expectation fails, which
// is why error() may stand in the message.
LocalSaves scan(const fs::path& dir, const manifest::Saves& saves = all_files()) {
    auto result = collect_saves(dir, saves);
    EXPECT_TRUE(result.has_value()) << error_text(result.error());
    return result ? *result : LocalSaves{};
}

// Sets the access and modification time to the same second. ASSERT_EQ returns from this helper
// alone, so the calling test continues after a failure.
void set_mtime(const fs::path& path, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// resize_file needs an existing file, hence the stream that creates an empty one first. Growing it
// this way gives a file of the wanted length, filled with zeros, without writing the bytes from
// here.
void make_sized(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    { std::ofstream(path.string()).flush(); }
    fs::resize_file(path, size);
}

class SavesScan : public test::SandboxTest {};

TEST_F(SavesScan, AFolderThatIsNotThereOrNotAFolderIsAnEmptyPicture) {
    sandbox().write("file", "x");
    sandbox().mkdir("empty");
    sandbox().write("excluded/notes.txt", "x");
    const manifest::Saves only_sav{manifest::SaveRoot::home, "g", {"*.sav"}, {}};
    // Four ways to have nothing to save: no such path, a plain file, an empty folder, and a folder
    // whose one file misses the pattern. Each is a success, not an error.
    for (const auto& [dir, saves] :
         std::vector<std::pair<std::string, manifest::Saves>>{{"missing", all_files()},
                                                              {"file", all_files()},
                                                              {"empty", all_files()},
                                                              {"excluded", only_sav}}) {
        SCOPED_TRACE(dir);
        EXPECT_EQ(scan(sandbox().path(dir), saves), LocalSaves{});
    }
}

TEST_F(SavesScan, TheFingerprintOfOneFileIsItsNameSizeAndDigest) {
    sandbox().write("s/a.sav", "abc");
    set_mtime(sandbox().path("s/a.sav"), 1'700'000'000);
    const auto result = scan(sandbox().path("s"));

    crypto::Sha256 stream;
    // Fourteen bytes: five of the name, a NUL that ends it, then the size 3 as eight bytes, lowest
    // first. The length is explicit because a string_view made from the literal alone would stop
    // at the first NUL.
    stream.update(std::string_view("a.sav\0\x03\0\0\0\0\0\0\0", 14));
    // The content enters as its own SHA-256 digest, not as raw bytes.
    stream.update(*crypto::sha256(crypto::bytes_of("abc")));
    EXPECT_EQ(result.impronta, crypto::digest_hex(*stream.finish()));
    EXPECT_EQ(result.bytes, 3U);
    EXPECT_EQ(result.modified, 1'700'000'000);
    ASSERT_EQ(result.files.size(), 1U);
    EXPECT_EQ(result.files[0], (SaveFile{"a.sav", sandbox().path("s/a.sav"), 3}));
}

TEST_F(SavesScan, TheFingerprintFollowsNamesAndBytesOnly) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"profile/autosave.sav", "partita"},
        {"settings.cfg", "volume=3"},
        {"Z/x", "z"},
        {"a/x", "a"}};
    for (const auto& [rel, bytes] : files)
        sandbox().write("one/" + rel, bytes);
    // The second folder is filled in reverse, so an equal digest shows that the order of creation
    // plays no part. The names are compared as bytes: "Z/x" comes before "a/x" because capitals
    // sort first.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        sandbox().write("two/" + it->first, it->second);
    }
    const auto one = scan(sandbox().path("one"));
    EXPECT_EQ(rels(one),
              (std::vector<std::string>{"Z/x", "a/x", "profile/autosave.sav", "settings.cfg"}));
    EXPECT_EQ(one.impronta.size(), 64U);
    EXPECT_EQ(scan(sandbox().path("two")).impronta, one.impronta);

    set_mtime(sandbox().path("two/settings.cfg"), 86400);
    set_mtime(sandbox().path("two/a/x"), 1'800'000'000);
    const auto retimed = scan(sandbox().path("two"));
    EXPECT_EQ(retimed.impronta, one.impronta);
    EXPECT_EQ(retimed.modified, 1'800'000'000);

    struct Change {
        const char* name;
        std::function<void(test::Sandbox&)> apply;
    };
    // The changes add up: the second runs on the folder already renamed by the first. Both are
    // compared with the untouched folder "one".
    const Change changes[] = {
        {"a renamed file",
         [](test::Sandbox& s) {
             fs::rename(s.path("two/settings.cfg"), s.path("two/settings.ini"));
         }},
        {"one byte changed",
         [](test::Sandbox& s) {
             // "z" becomes "y", so name and size stay the same and only the content differs.
             s.write("two/Z/x", "y");
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        change.apply(sandbox());
        EXPECT_NE(scan(sandbox().path("two")).impronta, one.impronta);
    }
}

TEST_F(SavesScan, WhatIsNotASaveIsLeftOutSilently) {
    sandbox().write("s/keep.sav", "k");
    sandbox().write("s/run.sh", "#!/bin/sh");
    sandbox().write("s/con.txt", "device");
    sandbox().write("s/slot.sav.vestrilo-tmp", "half");
    // The byte 0xFF occurs in no valid UTF-8 text, so this name cannot be carried as such.
    sandbox().write("s/bad\xff.sav", "latin-1");
    sandbox().write("s/nul/inside.sav", "device folder");
    sandbox().write("s/trailing./inside.sav", "bad folder");
    sandbox().write("elsewhere/secret.sav", "outside");
    fs::create_symlink(sandbox().path("elsewhere/secret.sav"), sandbox().path("s/link.sav"));
    fs::create_directory_symlink(sandbox().path("elsewhere"), sandbox().path("s/linked"));
    // Opening a FIFO for reading can block until a writer comes, so the scan has to recognise it
    // without reading it.
    ASSERT_EQ(::mkfifo(sandbox().path("s/pipe.sav").c_str(), 0600), 0);
    EXPECT_EQ(rels(scan(sandbox().path("s"))), std::vector<std::string>{"keep.sav"});
}

TEST_F(SavesScan, TheSaveFolderItselfMayBeALink) {
    sandbox().write("real/a.sav", "a");
    fs::create_directory_symlink(sandbox().path("real"), sandbox().path("link"));
    // A link given as the root is followed, unlike the links found inside a folder, which the test
    // above expects to be skipped.
    EXPECT_EQ(scan(sandbox().path("link")).impronta, scan(sandbox().path("real")).impronta);
    EXPECT_EQ(rels(scan(sandbox().path("link"))), std::vector<std::string>{"a.sav"});
}

TEST_F(SavesScan, FoldersAreEnteredFifteenLevelsDown) {
    std::string deep = "s";
    // One file is written at each of sixteen levels. Fifteen come back, and the lookup below shows
    // that level 15 is still entered, so the file under d16 is the one dropped, without an error.
    for (int level = 1; level <= 16; ++level) {
        deep += "/d" + std::to_string(level);
        sandbox().write(deep + "/f.sav", "x");
    }
    const auto result = scan(sandbox().path("s"));
    ASSERT_EQ(result.files.size(), 15U);
    const auto names = rels(result);
    const std::string fifteen = "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/f.sav";
    EXPECT_NE(std::find(names.begin(), names.end(), fifteen), names.end());
}

TEST_F(SavesScan, TheIncludeAndExcludePatternsChooseTheFiles) {
    sandbox().write("s/Slot1.SAV", "1");
    sandbox().write("s/slot2.sav", "2");
    sandbox().write("s/cache/slot3.sav", "3");
    sandbox().write("s/notes.txt", "n");
    // "cache" is both included and excluded, and the exclusion wins. "Slot1.SAV" matches "*.sav",
    // so case is ignored.
    const manifest::Saves saves{manifest::SaveRoot::home, "g", {"*.sav", "cache"}, {"cache"}};
    EXPECT_EQ(rels(scan(sandbox().path("s"), saves)),
              (std::vector<std::string>{"Slot1.SAV", "slot2.sav"}));
}

TEST_F(SavesScan, TheFileLimitCountsOnlySelectedFiles) {
    for (int i = 0; i < 2000; ++i)
        sandbox().write("s/f" + std::to_string(i) + ".sav", "");
    // These three would bring the folder to 2003 entries. The scan still succeeds with 2000, so
    // files that are left out do not use up the limit.
    sandbox().write("s/extra.sh", "");
    sandbox().write("s/extra.vestrilo-tmp", "");
    sandbox().write("s/aux.sav", "");
    const auto exact = collect_saves(sandbox().path("s"), all_files());
    ASSERT_TRUE(exact.has_value()) << error_text(exact.error());
    EXPECT_EQ(exact->files.size(), 2000U);

    sandbox().write("s/one-more.sav", "");
    const auto over = collect_saves(sandbox().path("s"), all_files());
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(error_code(over.error()), "saves");
    EXPECT_EQ(error_text(over.error()), "salvataggi troppo grandi per il cloud: piu' di 2000 file");
}

TEST_F(SavesScan, TheSizeLimitIsSixtyFourMebibytes) {
    // The limit applies to the sum: this file is one byte short, and the one-byte file beside it
    // brings the total to exactly kMaxSaveBytes, which is accepted. Two bytes there go one over,
    // though neither file alone exceeds the limit.
    make_sized(sandbox().path("s/big.sav"), kMaxSaveBytes - 1);
    sandbox().write("s/small.sav", "x");
    const auto exact = collect_saves(sandbox().path("s"), all_files());
    ASSERT_TRUE(exact.has_value()) << error_text(exact.error());
    EXPECT_EQ(exact->bytes, kMaxSaveBytes);

    sandbox().write("s/small.sav", "xy");
    const auto over = collect_saves(sandbox().path("s"), all_files());
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(error_text(over.error()), "salvataggi troppo grandi per il cloud: piu' di 64 MB");
}

TEST_F(SavesScan, TheBlockingPoolRunsTheSameScan) {
    sandbox().write("s/a.sav", "a");
    base::runtime::BlockingPool pool;
    const auto result = scan_local_saves(pool, sandbox().path("s"), all_files());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, scan(sandbox().path("s")));
}

}  // namespace
}  // namespace vestrilo::core
