/*
 * Checks how the state of a game folder is derived from its app directory, manifest.json,
 * ready.json and the latest release, and how InstallStatusCache keeps that answer until something
 * it rests on changes. The tests build a folder in a fresh sandbox, look, change something and
 * look again; reads() tells whether the cache went back to the folder or answered from memory.
 * Most use a cache of their own, but the last one needs the shared cache, because the folder
 * operations it runs are handed nothing but a path.
 */
#include "vestrilo/core/game_folder_status.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include <vestrilo/core/atomic_file.hpp>
#include <vestrilo/core/game_folder.hpp>
#include <vestrilo/core/install.hpp>

#include "support/sandbox.hpp"
#include "support/signing.hpp"

namespace vestrilo::core {
namespace {

// Takes the payload through the real reader, so the tests compare against a manifest as it would
// be parsed. It throws because gtest's ASSERT macros cannot be used in a function that returns a
// value.
manifest::Manifest release(const std::string& version) {
    auto read = manifest::read_manifest(test::manifest_payload({.version = version}));
    if (!read) throw std::runtime_error(read.error().text());
    return *read;
}

// Lays down just the app directory and the manifest. The game's own files are not written, so the
// statuses expected below rest on what the manifest lists, not on the contents of app.
void install(test::Sandbox& s, const std::string& version) {
    s.mkdir("g/app");
    s.write("g/manifest.json", manifest::write_signed_manifest(
                                   {test::manifest_payload({.version = version}), "k", "s"}));
}

TEST(GameInstallStatus, ComparesTheInstalledCopyWithTheLatestRelease) {
    // 1.1.0 changes the content of one of the two files; 1.2.0 only marks one executable.
    auto changed = release("1.1.0");
    // The new size is the length of "new pak", 7 bytes. The other file keeps its 5 bytes.
    changed.files[1].sha256 = test::sha256_hex_of("new pak");
    changed.files[1].size = 7;
    // Has the same hash as the file above but another size, which shows how the sums are made: a
    // first install counts the listed files, 5 + 7 + 11 = 23, while an update counts a hash once
    // and skips content already installed, which leaves 7.
    changed.files.push_back({"data/extra.pak", 11, test::sha256_hex_of("new pak"), false});
    auto flagged = release("1.2.0");
    // No content differs, so the update is still offered but with 0 bytes to fetch.
    flagged.files[1].executable = true;

    struct Case {
        const char* name;
        std::function<void(test::Sandbox&)> arrange;
        // Null when no release is known. Otherwise it points at one of the manifests declared in
        // this test, which must outlive the table.
        const manifest::Manifest* latest;
        GameStatus expected;
    };
    // A lower version than the installed one must not be offered as an update; the folder counts
    // as up to date.
    const auto older = release("0.9.0");
    const auto same = release("1.0.0");
    const Case cases[] = {
        {"nothing installed, no release", [](test::Sandbox&) {}, nullptr,
         game_status::NotInstalled{}},
        {"nothing installed, a release: its version and every file's size", [](test::Sandbox&) {},
         &changed, game_status::NotInstalled{"1.1.0", 5 + 7 + 11}},
        {"installed, no release", [](test::Sandbox& s) { install(s, "1.0.0"); }, nullptr,
         game_status::UpToDate{"1.0.0"}},
        {"installed, an older release", [](test::Sandbox& s) { install(s, "1.0.0"); }, &older,
         game_status::UpToDate{"1.0.0"}},
        {"installed, the same release", [](test::Sandbox& s) { install(s, "1.0.0"); }, &same,
         game_status::UpToDate{"1.0.0"}},
        {"a newer release: distinct new content only",
         [](test::Sandbox& s) { install(s, "1.0.0"); }, &changed,
         game_status::UpdateAvailable{"1.0.0", "1.1.0", 7}},
        {"a newer release that only changes a flag", [](test::Sandbox& s) { install(s, "1.0.0"); },
         &flagged, game_status::UpdateAvailable{"1.0.0", "1.2.0", 0}},
        {"a staged switch wins over a newer release",
         [](test::Sandbox& s) {
             install(s, "1.0.0");
             // The content is not a manifest, yet the expected result is PendingSwitch: the
             // presence of ready.json decides here. The version reported is the installed one, not
             // the staged one.
             s.write("g/ready.json", "{}");
         },
         &changed, game_status::PendingSwitch{"1.0.0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Sandbox s;
        c.arrange(s);
        const auto status = game_install_status(s.path("g"), c.latest);
        ASSERT_TRUE(status.has_value()) << error_text(status.error());
        EXPECT_EQ(*status, c.expected);
    }
}

// A manifest that is there but cannot be parsed must not pass for a missing one, which would give
// NotInstalled and hide the damage.
TEST(GameInstallStatus, AnUnreadableInstalledManifestIsAnError) {
    test::Sandbox s;
    s.mkdir("g/app");
    s.write("g/manifest.json", "not json");
    const auto status = game_install_status(s.path("g"), nullptr);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(error_code(status.error()), "verification");
}

// The same content that install writes, for tests that place or replace the file themselves.
// Versions of equal length give equal sizes, which some rows below depend on.
std::string envelope(const std::string& version) {
    return manifest::write_signed_manifest(
        {test::manifest_payload({.version = version}), "k", "s"});
}

// Pairs the manifest with the digest that a caller chooses, so two releases can differ in both.
ResolvedRelease resolved(const std::string& version, const std::string& digest) {
    return {release(version), digest, std::nullopt, DownloadSource::api};
}

// The first lookup with newer fills the cache; then a row changes one thing and looks again. A
// different release also counts as a change, even though the folder itself is untouched.
TEST(InstallStatusCache, ReadsTheFolderAgainOnlyWhenWhatTheStatusRestsOnChanged) {
    const auto newer = resolved("2.0.0", std::string(64, 'a'));
    const auto newest = resolved("3.0.0", std::string(64, 'b'));
    struct Case {
        const char* name;
        std::function<void(test::Sandbox&)> change;
        // Null stands for a release that is no longer known.
        const ResolvedRelease* release;  // of the second lookup; the first one is `newer`'s
        bool reads;
        GameStatus expected;
    };
    const Case cases[] = {
        {"nothing changed", [](test::Sandbox&) {}, &newer, false,
         game_status::UpdateAvailable{"1.0.0", "2.0.0", 0}},
        {"manifest.json replaced by one of the same size",
         [](test::Sandbox& s) {
             // The premise of this row: with equal sizes, a cache that compared sizes alone would
             // miss the change.
             ASSERT_EQ(envelope("1.0.1").size(), envelope("1.0.0").size());
             ASSERT_TRUE(write_atomic(s.path("g/manifest.json"), envelope("1.0.1")));
         },
         &newer, true, game_status::UpdateAvailable{"1.0.1", "2.0.0", 0}},
        {"ready.json appeared",
         [](test::Sandbox& s) { s.write("g/ready.json", envelope("2.0.0")); }, &newer, true,
         game_status::PendingSwitch{"1.0.0"}},
        {"app removed", [](test::Sandbox& s) { s.remove("g/app"); }, &newer, true,
         game_status::NotInstalled{"2.0.0", 8}},
        {"app replaced by a file",
         [](test::Sandbox& s) {
             // A plain file named app does not make an install. The 8 bytes expected are the whole
             // release, 5 + 3, as when app is missing.
             s.remove("g/app");
             s.write("g/app", "");
         },
         &newer, true, game_status::NotInstalled{"2.0.0", 8}},
        {"manifest.json removed", [](test::Sandbox& s) { s.remove("g/manifest.json"); }, &newer,
         true, game_status::NotInstalled{"2.0.0", 8}},
        {"another release", [](test::Sandbox&) {}, &newest, true,
         game_status::UpdateAvailable{"1.0.0", "3.0.0", 0}},
        {"no release any more", [](test::Sandbox&) {}, nullptr, true,
         game_status::UpToDate{"1.0.0"}},
    };
    // Directly, the kernel's notices tell the cache what changed; through a link on the way
    // they cannot be complete, and the cache compares the files' identities instead.
    for (const bool through_link : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (through_link ? ", through a link" : ""));
            test::Sandbox s;
            install(s, "1.0.0");
            // The link points back at the sandbox root, so via/g and g are the same folder. The
            // changes are made through the direct path in both rounds, and the lookup through the
            // link has to notice them.
            std::filesystem::create_directory_symlink(s.root(), s.path("via"));
            const auto folder = through_link ? s.path("via/g") : s.path("g");
            // A new cache for the row, so reads() counts from zero and the figures 1 and 2 below
            // are exact.
            InstallStatusCache cache;
            const auto first = cache.status(folder, &newer);
            ASSERT_TRUE(first.has_value());
            // Fixes the starting point: the first lookup had to read, so a later 1 means that the
            // second was answered from memory.
            ASSERT_EQ(cache.reads(), 1U);
            c.change(s);
            const auto second = cache.status(folder, c.release);
            ASSERT_TRUE(second.has_value()) << error_text(second.error());
            EXPECT_EQ(*second, c.expected);
            EXPECT_EQ(cache.reads(), c.reads ? 2U : 1U);
        }
    }
}

// Rewrites a file in place: the same inode, and with the same size nothing but its times
// change, which a coarse file-system clock may not even show.
void rewrite_in_place(const std::filesystem::path& file, const std::string& bytes) {
    // "r+b" opens the existing file without emptying it, where "w" would cut it to nothing first.
    // Bytes shorter than the file would leave its old tail, so callers pass content of the same
    // size.
    std::FILE* out = std::fopen(file.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    // Closing flushes the stream. Until then the new bytes may sit in its buffer, where the next
    // lookup could not see them.
    ASSERT_EQ(std::fclose(out), 0);
}

// Looks before the change, after it, and once more. Where the folder did not exist at the first
// look, the cache has nothing there to observe and must notice the change from a directory higher
// up.
TEST(InstallStatusCache, SeesChangesAnywhereOnThePathToTheFolder) {
    struct Case {
        const char* name;
        std::function<void(test::Sandbox&)> arrange;
        std::function<void(test::Sandbox&)> change;
        GameStatus before;
        GameStatus after;
    };
    // Like install, but for a folder at a chosen path, so that rows can build it under lib or
    // build it anew after moving the old one.
    const auto installed = [](test::Sandbox& s, const std::string& at, const std::string& v) {
        s.mkdir(at + "/app");
        s.write(at + "/manifest.json", envelope(v));
    };
    const Case cases[] = {
        {"manifest.json rewritten in place with the same size",
         [&](test::Sandbox& s) { installed(s, "lib/g", "1.0.0"); },
         [](test::Sandbox& s) {
             rewrite_in_place(s.path("lib/g/manifest.json"), envelope("1.0.1"));
         },
         game_status::UpToDate{"1.0.0"}, game_status::UpToDate{"1.0.1"}},
        {"the library folder moved away and another put in its place",
         [&](test::Sandbox& s) { installed(s, "lib/g", "1.0.0"); },
         [&](test::Sandbox& s) {
             // The directory seen at the first look lives on as lib-old, with its manifest
             // unchanged. Whatever is tied to that directory itself sees no difference in the game
             // folder; what changed is the name lib in its parent.
             std::filesystem::rename(s.path("lib"), s.path("lib-old"));
             installed(s, "lib/g", "1.0.1");
         },
         game_status::UpToDate{"1.0.0"}, game_status::UpToDate{"1.0.1"}},
        {"the game folder made after a look when it did not exist",
         [](test::Sandbox& s) { s.mkdir("lib"); },
         [&](test::Sandbox& s) { installed(s, "lib/g", "1.0.0"); }, game_status::NotInstalled{},
         game_status::UpToDate{"1.0.0"}},
        {"the library folder and the game folder made after a look when neither existed",
         [](test::Sandbox&) {}, [&](test::Sandbox& s) { installed(s, "lib/g", "1.0.0"); },
         game_status::NotInstalled{}, game_status::UpToDate{"1.0.0"}},
        {"a change lost among more notices than the kernel keeps",
         [&](test::Sandbox& s) { installed(s, "lib/g", "1.0.0"); },
         [](test::Sandbox& s) {
             // A round makes and removes a file, so at least 18000 changes pile up between the two
             // looks.
             for (int i = 0; i < 9000; ++i) {
                 s.write("lib/rumore", "");
                 s.remove("lib/rumore");
             }
             // Comes after the flood, when the queue has already overflowed, so no notice can be
             // counted on for it. The cache must treat lost notices as a possible change.
             rewrite_in_place(s.path("lib/g/manifest.json"), envelope("1.0.1"));
         },
         game_status::UpToDate{"1.0.0"}, game_status::UpToDate{"1.0.1"}},
        {"a folder made again after a look at the one it replaced, which went",
         [&](test::Sandbox& s) { installed(s, "lib/g", "1.0.0"); },
         [&](test::Sandbox& s) {
             // The path stays the same while the directory behind it is a new one. A file system
             // may reuse the inode number just freed, so that number alone need not differ.
             s.remove("lib/g");
             installed(s, "lib/g", "1.0.1");
         },
         game_status::UpToDate{"1.0.0"}, game_status::UpToDate{"1.0.1"}},
    };
    // The folder as the state may spell it: plainly, or with a slash too many.
    for (const char* spelled : {"lib/g", "lib//g/"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", as " + spelled);
            test::Sandbox s;
            c.arrange(s);
            // Joined as a string so that the doubled and trailing slashes reach the cache as
            // written. With a trailing slash, filename() is empty and parent_path() gives the game
            // folder itself, not the library.
            const std::filesystem::path folder = s.root().string() + "/" + spelled;
            InstallStatusCache cache;
            const auto first = cache.status(folder, nullptr);
            ASSERT_TRUE(first.has_value());
            EXPECT_EQ(*first, c.before);
            c.change(s);
            const auto second = cache.status(folder, nullptr);
            ASSERT_TRUE(second.has_value()) << error_text(second.error());
            EXPECT_EQ(*second, c.after);
            // Once seen, the new state is kept: nothing changed since.
            const auto third = cache.status(folder, nullptr);
            ASSERT_TRUE(third.has_value());
            EXPECT_EQ(*third, c.after);
            // Three lookups, two reads: the second picks up the change and the third is answered
            // from memory, even after lost notices or a replaced folder.
            EXPECT_EQ(cache.reads(), 2U);
        }
    }
}

// Without manifest.json the folder counts as not installed, although app and ready.json are there.
// The cached answer therefore rests on a file that is absent, and its appearance must drop the
// answer; the ready.json already present then makes the result PendingSwitch.
TEST(InstallStatusCache, SeesAnInstallAppearInAFolderThatHadNone) {
    test::Sandbox s;
    s.mkdir("g/app");
    s.write("g/ready.json", envelope("1.0.0"));
    InstallStatusCache cache;
    const auto before = cache.status(s.path("g"), nullptr);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(*before, GameStatus(game_status::NotInstalled{}));
    ASSERT_TRUE(write_atomic(s.path("g/manifest.json"), envelope("1.0.0")));
    const auto after = cache.status(s.path("g"), nullptr);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(*after, GameStatus(game_status::PendingSwitch{"1.0.0"}));
    EXPECT_EQ(cache.reads(), 2U);
}

// An error is cached like a status, so a broken manifest is not parsed again at each look.
TEST(InstallStatusCache, KeepsAFailureUntilTheManifestChanges) {
    test::Sandbox s;
    s.mkdir("g/app");
    s.write("g/manifest.json", "not json");
    InstallStatusCache cache;
    ASSERT_FALSE(cache.status(s.path("g"), nullptr).has_value());
    ASSERT_FALSE(cache.status(s.path("g"), nullptr).has_value());
    // Both failures came from a single read.
    EXPECT_EQ(cache.reads(), 1U);
    // Replacing the manifest is enough to clear the kept error; nobody has to tell the cache.
    ASSERT_TRUE(write_atomic(s.path("g/manifest.json"), envelope("1.0.0")));
    const auto mended = cache.status(s.path("g"), nullptr);
    ASSERT_TRUE(mended.has_value());
    EXPECT_EQ(*mended, GameStatus(game_status::UpToDate{"1.0.0"}));
}

// These operations must drop the entry themselves, at once. The size is checked without another
// lookup, since a lookup could refresh the entry and hide that it had been left in place.
TEST(InstallStatusCache, TheOperationsThatChangeAFolderDropItsStatus) {
    struct Case {
        const char* name;
        std::function<void(test::Sandbox&)> arrange;
        std::function<void(const std::filesystem::path&)> change;
    };
    const Case cases[] = {
        {"forget_install_status", [](test::Sandbox&) {},
         [](const std::filesystem::path& g) {
             forget_install_status(g);
         }},
        {"remove_game_dir", [](test::Sandbox&) {},
         [](const std::filesystem::path& g) {
             ASSERT_TRUE(remove_game_dir(g));
         }},
        {"recover_game_dir", [](test::Sandbox& s) { s.mkdir("g/.old"); },
         [](const std::filesystem::path& g) {
             ASSERT_TRUE(recover_game_dir(g));
         }},
        {"switch_version",
         [](test::Sandbox& s) {
             // The staging directory and ready.json are what this row sets up for the switch to
             // succeed; a failed switch would stop the row's change at its assertion.
             s.mkdir("g/.staging");
             s.write("g/ready.json", envelope("2.0.0"));
         },
         [](const std::filesystem::path& g) {
             ASSERT_TRUE(switch_version(g));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Sandbox s;
        install(s, "1.0.0");
        c.arrange(s);
        // Has to be the shared instance and held by reference: a local cache or a copy would not
        // be reached by the operations.
        InstallStatusCache& cache = install_status_cache();
        (void)cache.status(s.path("g"), nullptr);
        // Taken after the lookup, so it includes this folder and is at least 1. The shared cache
        // may hold entries from elsewhere, which is why the check compares with this count rather
        // than with zero.
        const std::size_t kept = cache.size();
        c.change(s.path("g"));
        EXPECT_EQ(cache.size(), kept - 1);
    }
}

}  // namespace
}  // namespace vestrilo::core
