/*
 * Exercises the operations on an installed game's folder against real files, links and permission
 * bits in temporary sandboxes, comparing what is left on disk and the start of each error text.
 * Free space and running processes come from FakeMachine, which answers from its fields, so those
 * tests do not depend on the host. Most tests are tables: a case arranges a sandbox, calls one
 * function and compares. The tables build a fresh sandbox or fake per case, so no case sees the
 * leavings of another; the single-scenario tests share the fixture's sandbox, and there the order
 * of the steps matters.
 */
#include "vestrilo/core/game_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/sandbox.hpp"
#include "support/signing.hpp"

namespace vestrilo::core {
namespace {

namespace fs = std::filesystem;

// A machine whose file systems and processes the test describes.
class FakeMachine final : public MachineProbe {
  public:
    // Notes the question before answering, so a test can check both which folder was asked about
    // and that nothing was asked at all.
    std::optional<std::uint64_t> available_bytes(const fs::path& existing) const override {
        asked.push_back(existing);
        return available;
    }
    std::optional<std::vector<std::string>> process_entries() const override { return entries; }
    // Joins the two arguments into one key: pid 42 and link "cwd" look up "42/cwd". A key missing
    // from the map reads as a link that cannot be read.
    std::optional<std::string> process_link(std::uint32_t pid,
                                            std::string_view link) const override {
        const auto found = links.find(std::to_string(pid) + "/" + std::string(link));
        if (found == links.end()) return std::nullopt;
        return found->second;
    }
    std::uint32_t own_pid() const override { return self; }

    // Reset it to play a file system whose statistics cannot be had.
    std::optional<std::uint64_t> available = 1234;
    // Mutable because the probe's interface is const. It grows over calls, so a test that asks
    // twice clears it in between.
    mutable std::vector<fs::path> asked;
    // An empty list means no process runs; nullopt means that the processes could not be listed.
    // The default is the former.
    std::optional<std::vector<std::string>> entries = std::vector<std::string>{};
    std::map<std::string, std::string> links;  // "pid/link" -> target
    // Tables that list process "1" are listing the launcher itself.
    std::uint32_t self = 1;
};

// lstat describes a link rather than its target, and the mask drops the file type, leaving
// permission, set-id and sticky bits. For a regular file of mode 0644, st_mode is 0100644 and the
// result 0644.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The two words beside the payload are the same for every caller, so cases built with it differ
// only in the payload.
std::string envelope_of(const std::string& payload) {
    return manifest::write_signed_manifest({payload, "chiave", "firma"});
}

class GameFolder : public test::SandboxTest {};

// Three outcomes are told apart: an error, success without a manifest (nothing is installed), and
// success with one. An incomplete install belongs to the second, not to the errors.
TEST_F(GameFolder, ReadsTheInstalledManifestOnlyFromACompleteInstall) {
    // A case with neither version nor error expects success with an empty optional.
    struct Case {
        const char* name;
        std::function<void(test::Sandbox&)> arrange;
        std::optional<std::string> version = {};  // of the manifest read
        std::optional<std::string> error = {};    // the error's code and text, "code: text"
    };
    // Declared before the table because the lambdas hold it by reference and run later, in the
    // loop.
    const std::string payload = test::manifest_payload();
    const Case cases[] = {
        {"app and manifest.json",
         [&](test::Sandbox& s) {
             s.mkdir("g/app");
             s.write("g/manifest.json", envelope_of(payload));
         },
         "1.0.0"},
        {"no manifest.json",
         [](test::Sandbox& s) {
             // An app folder alone is not an install: the absent manifest gives an empty result,
             // unlike the unreadable ones below.
             s.mkdir("g/app");
         }},
        {"manifest.json without app",
         [&](test::Sandbox& s) {
             s.write("g/manifest.json", envelope_of(payload));
         }},
        {"app is a file",
         [&](test::Sandbox& s) {
             // The name app exists but is no folder, so the valid manifest beside it does not
             // count.
             s.write("g/app", "x");
             s.write("g/manifest.json", envelope_of(payload));
         }},
        {"no folder at all",
         [](test::Sandbox&) {
         }},
        {"manifest.json is a folder",
         [](test::Sandbox& s) {
             s.mkdir("g/app");
             // Something is there under the right name but cannot be read as a file, which is an
             // error and not an absence.
             s.mkdir("g/manifest.json");
         },
         std::nullopt, "io"},
        {"manifest.json is a FIFO: refused, not waited on",
         [](test::Sandbox& s) {
             s.mkdir("g/app");
             // Opening a FIFO for reading normally blocks until a writer appears, and none does
             // here; a reader that did not guard against it would hang the test. The ASSERT leaves
             // only this lambda, not the test.
             ASSERT_EQ(::mkfifo(s.path("g/manifest.json").c_str(), 0600), 0);
         },
         std::nullopt, "io"},
        {"not an envelope",
         [](test::Sandbox& s) {
             s.mkdir("g/app");
             // The text is 16 characters long, and the missing field is noticed at its closing
             // brace, hence column 16 in the expected message.
             s.write("g/manifest.json", R"({"payload":"{}"})");
         },
         std::nullopt,
         "verification: verifica non riuscita: manifest installato: missing field `key_id` at "
         "line 1 column 16"},
        {"a payload that is no manifest",
         [](test::Sandbox& s) {
             s.mkdir("g/app");
             // The envelope is sound, so the complaint is about the payload: an array of one
             // element where eight are expected, noticed at column 3, the closing bracket.
             s.write("g/manifest.json", envelope_of("[1]"));
         },
         std::nullopt,
         "verification: verifica non riuscita: manifest installato: invalid length 1, expected "
         "struct Manifest with 8 elements at line 1 column 3"},
        {"a manifest the rules refuse",
         [&](test::Sandbox& s) {
             // This payload parses, and is then turned down by the manifest's rules. The expected
             // text stops after the prefix, leaving the wording of the rule free.
             s.mkdir("g/app");
             s.write("g/manifest.json",
                     envelope_of(test::manifest_payload(
                         {.product = "Gioco", .version = "1.0.0", .platform = "linux-x64"})));
         },
         std::nullopt, "verification: verifica non riuscita: manifest non valido: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Sandbox s;
        c.arrange(s);
        const auto read = read_installed_manifest(s.path("g"));
        if (c.error) {
            ASSERT_FALSE(read.has_value());
            // Rebuilds the "code: text" form the table uses, so one comparison covers both.
            const std::string got =
                std::string(error_code(read.error())) + ": " + error_text(read.error());
            // For "io" the full prefix holds the sandbox's path, which is not known when the table
            // is written, so it is put together here. What follows the last colon is left
            // unchecked.
            if (*c.error == "io") {
                EXPECT_EQ(error_code(read.error()), "io");
                EXPECT_EQ(got.rfind("io: lettura " + s.path("g/manifest.json").string() + ": ", 0),
                          0U)
                    << got;
            } else {
                // rfind with position 0 can match only at the very start, so this asks whether the
                // text begins with the expected one.
                EXPECT_EQ(got.rfind(*c.error, 0), 0U) << got;
            }
            continue;
        }
        ASSERT_TRUE(read.has_value()) << error_text(read.error());
        // Two layers: the outer value says the read worked, the inner one whether a manifest was
        // found.
        EXPECT_EQ(read->has_value(), c.version.has_value());
        if (*read) {
            EXPECT_EQ((*read)->version, *c.version);
        }
    }
}

// Whether ready.json is present decides the outcome: with it the staged build is kept whole,
// without it staging and cache go, and the game folder too if nothing else is left in it.
TEST_F(GameFolder, DiscardStagingKeepsAStagedBuildAndTidiesAFirstInstall) {
    struct Case {
        const char* name;
        std::vector<const char*> before;  // files; folders end with "/"
        // An empty list means that even the folder "g" is gone.
        std::vector<std::string> after;   // Sandbox::list of the parent, relative
    };
    // The first two cases differ only in ready.json, and the results are everything against
    // nothing. In the last two, app with its manifest, or a stranger's notes.txt, keeps the folder
    // alive while the cache is still cleared.
    const Case cases[] = {
        {"a staged build waits for its switch",
         {"g/ready.json", "g/.staging/bin/x", "g/.staging.json", "g/.cache/ab.part"},
         {"g/", "g/.cache/", "g/.cache/ab.part", "g/.staging/", "g/.staging.json",
          "g/.staging/bin/", "g/.staging/bin/x", "g/ready.json"}},
        {"a cancelled first install leaves nothing",
         {"g/.staging/bin/x", "g/.staging.json", "g/.cache/ab.part"},
         {}},
        {"an update keeps the live version",
         {"g/app/bin/x", "g/manifest.json", "g/.staging/bin/x", "g/.staging.json", "g/.cache/"},
         {"g/", "g/app/", "g/app/bin/", "g/app/bin/x", "g/manifest.json"}},
        {"a folder holding something else stays",
         {"g/notes.txt", "g/.cache/ab"},
         {"g/", "g/notes.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Sandbox s;
        // Copying into a std::string turns the table's C string into something with back(), which
        // reads the folder mark.
        for (const std::string item : c.before) {
            if (item.back() == '/') {
                s.mkdir(item);
            } else {
                s.write(item, "data");
            }
        }
        ASSERT_TRUE(discard_staging(s.path("g")).has_value());
        auto listed = s.list();
        // Both lists are sorted since their order carries no meaning. The table puts ".staging/"
        // before ".staging.json", but '.' sorts ahead of '/', so the raw orders would differ.
        std::sort(listed.begin(), listed.end());
        auto expected = c.after;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected);
    }
}

// Three calls follow one folder: with foreign files in it, with launcher entries only, and already
// gone. All three must succeed.
TEST_F(GameFolder, RemoveLauncherEntriesLeavesWhatOthersPutThere) {
    // Covers the single files as well as the four folders, each folder with something inside so
    // that its removal has to be recursive.
    for (const char* name : {"manifest.json", "ready.json", "ready.tmp", ".staging.json",
                             ".staging.tmp", "app/bin/game", ".staging/bin/game", ".cache/ab.part",
                             ".old/bin/game"}) {
        sandbox().write(std::string("g/") + name, "x");
    }
    sandbox().write("g/mine/notes.txt", "mine");
    // Begins with the name of a launcher file, so entries must be matched by their whole name and
    // not by a prefix.
    sandbox().write("g/manifest.json.bak", "mine");
    EXPECT_TRUE(remove_launcher_entries(sandbox().path("g")).has_value());
    EXPECT_EQ(sandbox().list("g"),
              (std::vector<std::string>{"manifest.json.bak", "mine/", "mine/notes.txt"}));

    // With the foreign entries gone, app is the only thing in the folder, and the next call may
    // remove the folder itself.
    sandbox().remove("g/mine");
    sandbox().remove("g/manifest.json.bak");
    sandbox().write("g/app/bin/game", "x");
    EXPECT_TRUE(remove_launcher_entries(sandbox().path("g")).has_value());
    EXPECT_FALSE(sandbox().exists("g")) << "a folder left empty goes";
    // The folder no longer exists, and asking again is still a success, so a removal can be
    // repeated.
    EXPECT_TRUE(remove_launcher_entries(sandbox().path("g")).has_value());
}

// The two links point at "outside", whose file must survive both removals: one link lies deep in a
// removed tree, the other is the path being removed.
TEST_F(GameFolder, RemovePathRemovesTreesAndLinksButNeverFollowsALink) {
    sandbox().write("outside/keep.txt", "keep");
    sandbox().write("tree/a/b.txt", "b");
    fs::create_directory_symlink(sandbox().path("outside"), sandbox().path("tree/a/link"));
    sandbox().write("tree/ro/file.txt", "r");
    // The file's own mode does not hinder its removal; the folder's does. Deleting an entry needs
    // write permission on the folder holding it, so with 0555 the removal has to restore that
    // permission first. The folder is locked last, once its file is written.
    ASSERT_EQ(::chmod(sandbox().path("tree/ro/file.txt").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(sandbox().path("tree/ro").c_str(), 0555), 0);
    fs::create_directory_symlink(sandbox().path("outside"), sandbox().path("alone"));

    EXPECT_TRUE(remove_path(sandbox().path("tree")).has_value());
    EXPECT_FALSE(sandbox().exists("tree"));
    EXPECT_TRUE(remove_path(sandbox().path("alone")).has_value());  // the link itself
    // symlink_status looks at the link itself. Plain exists would follow it, and would call a
    // leftover link absent if its target had vanished.
    EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox().path("alone"))));
    EXPECT_EQ(sandbox().read("outside/keep.txt"), "keep");
    // Nothing to remove counts as removed, for both functions.
    EXPECT_TRUE(remove_path(sandbox().path("missing")).has_value());
    EXPECT_TRUE(remove_game_dir(sandbox().path("missing")).has_value());

    // A plain file is neither a folder nor a link: the call refuses it with an "io" error naming
    // the path, and the file stays.
    const auto file = remove_path(sandbox().write("plain.txt", "p"));
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(error_code(file.error()), "io");
    EXPECT_EQ(error_text(file.error())
                  .rfind("cancellazione di " + sandbox().path("plain.txt").string() + ": ", 0),
              0U)
        << error_text(file.error());
    EXPECT_TRUE(sandbox().exists("plain.txt"));
}

TEST_F(GameFolder, MakeTreeWritableAddsOnlyTheOwnersWriteBit) {
    struct Case {
        const char* name;
        mode_t before;
        mode_t after;
    };
    // The bit added is 0200, so 0444 becomes 0644 and 0555 becomes 0755. It is added only where
    // nobody may write: 0464 already has the group's bit and stays as it is, though its owner
    // cannot write.
    const Case cases[] = {
        {"read-only for all", 0444, 0644},
        {"read-only, executable", 0555, 0755},
        {"already writable by its owner", 0644, 0644},
        {"writable by the group only", 0464, 0464},
        {"no bits at all", 0000, 0200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Sandbox s;
        const fs::path file = s.write("t/f", "x");
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        // The folder is locked after its file was created and given its mode, since creating a
        // file needs write permission on the folder.
        ASSERT_EQ(::chmod(s.path("t").c_str(), 0555), 0);
        make_tree_writable(s.path("t"));
        // The root of the tree is changed too, not only what lies in it.
        EXPECT_EQ(mode_of(s.path("t")), 0755U);
        EXPECT_EQ(mode_of(file), c.after);
    }
    // A link is left alone, and so is its target.
    const fs::path target = sandbox().write("target", "x");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    fs::create_symlink(target, sandbox().path("link"));
    // chmod on a link's path changes the target, so a link has to be recognised before any mode is
    // set, even when it is the root passed in.
    make_tree_writable(sandbox().path("link"));
    EXPECT_EQ(mode_of(target), 0444U);
}

TEST_F(GameFolder, SizesCountRegularFilesOnly) {
    sandbox().write("g/.cache/a.part", std::string(10, 'a'));
    sandbox().write("g/.staging/bin/b", std::string(5, 'b'));
    // Lies outside "g" and is reachable from it only through the link made below. Its size is far
    // from the others, so following the link would show in any sum.
    sandbox().write("big", std::string(4096, 'c'));
    fs::create_symlink(sandbox().path("big"), sandbox().path("g/.staging/link"));
    EXPECT_EQ(dir_size(sandbox().path("g/.cache")), 10U);
    EXPECT_EQ(dir_size(sandbox().path("g/.staging")), 5U);
    // The cache's 10 bytes plus the 5 of staging.
    EXPECT_EQ(partial_download_bytes(sandbox().path("g")), 15U);
    // A folder that does not exist counts as empty rather than as a failure.
    EXPECT_EQ(dir_size(sandbox().path("nothing")), 0U);
    EXPECT_EQ(partial_download_bytes(sandbox().path("nothing")), 0U);

    EXPECT_TRUE(has_file_of_size(sandbox().path("big"), 4096));
    // The size must match exactly; a larger file does not do.
    EXPECT_FALSE(has_file_of_size(sandbox().path("big"), 4095));
    // The target has the right size, but a link is not taken for a file.
    EXPECT_FALSE(has_file_of_size(sandbox().path("g/.staging/link"), 4096));
    EXPECT_FALSE(has_file_of_size(sandbox().path("g"), 0));

    // Staging and cache files alone do not make a switch pending; it is the appearance of
    // ready.json that does.
    EXPECT_FALSE(has_pending_switch(sandbox().path("g")));
    sandbox().write("g/ready.json", "{}");
    EXPECT_TRUE(has_pending_switch(sandbox().path("g")));
}

TEST_F(GameFolder, FileModesAndCopies) {
    const fs::path file = sandbox().write("f", "contenuto");
    // The flag chooses between two complete modes, 0755 and 0644; other bits of the old mode are
    // not kept.
    set_file_mode(file, true);
    EXPECT_EQ(mode_of(file), 0755U);
    set_file_mode(file, false);
    EXPECT_EQ(mode_of(file), 0644U);
    set_file_mode(sandbox().path("missing"), true);  // ignored

    // A mode that set_file_mode does not produce, so finding it on the copy shows that it came
    // from the source.
    ASSERT_EQ(::chmod(file.c_str(), 0750), 0);
    // The old content has 27 characters and the new 9: without truncation the last 18 would remain
    // behind the copy.
    sandbox().write("copy", "an older and longer content");
    ASSERT_TRUE(copy_and_sync(file, sandbox().path("copy")).has_value());
    EXPECT_EQ(sandbox().read("copy"), "contenuto");
    EXPECT_EQ(mode_of(sandbox().path("copy")), 0750U);
    const auto missing = copy_and_sync(sandbox().path("missing"), sandbox().path("copy2"));
    ASSERT_FALSE(missing.has_value());
    // The system's own reason reaches the caller, which can compare it with a standard error
    // condition.
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST_F(GameFolder, FreeSpaceAsksTheNearestExistingAncestor) {
    FakeMachine machine;
    sandbox().mkdir("a");
    // Neither a/b/c nor a/b exists, so the search climbs to a. Only that folder is put to the
    // probe, as the next lines check.
    EXPECT_EQ(free_space(sandbox().path("a/b/c"), machine), 1234U);
    // Must hold before element 0 is read.
    ASSERT_EQ(machine.asked.size(), 1U);
    EXPECT_EQ(machine.asked[0], sandbox().path("a"));

    machine.asked.clear();
    EXPECT_EQ(free_space(sandbox().path("a"), machine), 1234U);
    EXPECT_EQ(machine.asked, (std::vector<fs::path>{sandbox().path("a")}));

    machine.asked.clear();
    // No part of this relative path exists, and the search does not fall back on the current
    // folder: the answer is empty without a question to the probe.
    EXPECT_EQ(free_space("no/such/relative/folder", machine), std::nullopt);
    EXPECT_TRUE(machine.asked.empty());

    machine.available.reset();  // statistics unavailable
    EXPECT_EQ(free_space(sandbox().path("a/b"), machine), std::nullopt);

    // The real machine answers for a folder that exists.
    EXPECT_TRUE(free_space(sandbox().path("a/x"), system_machine()).has_value());
}

TEST_F(GameFolder, ProcessesInFolderMatchWholeComponentsOfTheCanonicalFolder) {
    sandbox().mkdir("games/a/app/bin");
    sandbox().mkdir("games/ab");
    fs::create_directory_symlink(sandbox().path("games/a"), sandbox().path("via-link"));
    // The links of the fake processes are built from resolved paths, as the system reports them;
    // the sandbox may itself lie behind a link, which would make a raw path differ.
    const std::string a = fs::canonical(sandbox().path("games/a")).string();
    const std::string ab = fs::canonical(sandbox().path("games/ab")).string();
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::map<std::string, std::string> links;
        fs::path folder;
        bool found;
    };
    // "+42" is read as 42. In "not process ids" the links are bait: reading "-42" or "42a" loosely
    // would find 42/cwd, and 4294967296, one above the largest 32-bit number, would wrap to 0 and
    // find 0/cwd. The sibling case guards against comparing text alone, since "games/ab" begins
    // with "games/a".
    const Case cases[] = {
        {"working in a subfolder of app",
         {"1", "42"},
         {{"42/cwd", a + "/app/bin"}},
         sandbox().path("games/a"),
         true},
        {"running a program from it",
         {"42"},
         {{"42/exe", a + "/app/bin/gioco"}},
         sandbox().path("games/a"),
         true},
        {"asked through a link",
         {"42"},
         {{"42/cwd", a + "/app"}},
         sandbox().path("via-link"),
         true},
        {"a sibling whose name begins alike",
         {"42"},
         {{"42/cwd", ab}},
         sandbox().path("games/a"),
         false},
        {"the launcher itself is skipped", {"1"}, {{"1/cwd", a}}, sandbox().path("games/a"), false},
        {"a plus sign is a number", {"+42"}, {{"42/cwd", a}}, sandbox().path("games/a"), true},
        {"not process ids",
         {"self", "-42", "+", "4294967296", "42a", ""},
         {{"42/cwd", a}, {"0/cwd", a}},
         sandbox().path("games/a"),
         false},
        {"the largest process id",
         {"4294967295"},
         {{"4294967295/exe", a}},
         sandbox().path("games/a"),
         true},
        {"a folder that does not exist",
         {"42"},
         {{"42/cwd", a}},
         sandbox().path("games/zz"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine;
        // Entries and links are separate, so a case can list a process whose links cannot be read,
        // such as "1" in the first one.
        machine.entries = c.entries;
        machine.links = c.links;
        EXPECT_EQ(processes_in_folder(c.folder, machine), c.found);
    }
    FakeMachine no_proc;
    // When the processes cannot be listed, the answer is that none was found, not an error.
    no_proc.entries.reset();
    EXPECT_FALSE(processes_in_folder(sandbox().path("games/a"), no_proc));
}

TEST_F(GameFolder, CheckedGamePathRefusesTraversalAndLinks) {
    sandbox().mkdir("base/app/bin");
    sandbox().mkdir("elsewhere");
    fs::create_directory_symlink(sandbox().path("elsewhere"), sandbox().path("base/app/data"));
    // The target does not exist, so a check that follows links would see nothing at bin/tool; the
    // link itself has to be examined.
    fs::create_symlink(sandbox().path("elsewhere/x"), sandbox().path("base/app/bin/tool"));
    const fs::path base = sandbox().path("base/app");
    struct Case {
        const char* relative;
        std::optional<const char*> joined;  // below base; none: refused
        const char* text = "";              // start of the refusal
    };
    // Two kinds of refusal, told apart by their text. Paths that are absolute or contain "." or
    // ".." fail by their form alone, even "./bin/game", which would stay inside. Well-formed paths
    // fail when a component on disk is a link, in the middle (data) or at the end (bin/tool).
    // Components that do not exist yet, as in bin/new/deep/file, are accepted.
    const Case cases[] = {
        {"bin/game", "bin/game"},
        {"gioco", "gioco"},
        {"bin/new/deep/file", "bin/new/deep/file"},
        {"../escape", std::nullopt,
         "verifica non riuscita: manifest non valido: percorso non valido: "},
        {"bin/../../escape", std::nullopt,
         "verifica non riuscita: manifest non valido: percorso non valido: "},
        {"/etc/passwd", std::nullopt,
         "verifica non riuscita: manifest non valido: percorso non valido: "},
        {"./bin/game", std::nullopt,
         "verifica non riuscita: manifest non valido: percorso non valido: "},
        {"data/save.dat", std::nullopt,
         "verifica non riuscita: percorso non ammesso: data/save.dat"},
        {"bin/tool", std::nullopt, "verifica non riuscita: percorso non ammesso: bin/tool"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        const auto joined = checked_game_path(base, c.relative);
        if (c.joined) {
            ASSERT_TRUE(joined.has_value()) << error_text(joined.error());
            // The accepted path is the plain join; it is not resolved or rewritten.
            EXPECT_EQ(*joined, base / *c.joined);
        } else {
            ASSERT_FALSE(joined.has_value());
            EXPECT_EQ(error_code(joined.error()), "verification");
            EXPECT_EQ(error_text(joined.error()).rfind(c.text, 0), 0U)
                << error_text(joined.error());
        }
    }
    // The base itself may be reached through a link: only what lies below it is examined.
    fs::create_directory_symlink(base, sandbox().path("base-link"));
    EXPECT_TRUE(checked_game_path(sandbox().path("base-link"), "bin/game").has_value());
}

}  // namespace
}  // namespace vestrilo::core
