/*
 * Arranges a game folder in a sandbox, runs switch_version or recover_game_dir on it, and compares
 * the result text, the listing and the file contents with what that state calls for. Small helpers
 * lay version 1, version 2 and the player's files, and flatten results and listings to strings so
 * that case tables can state them. Later tests disturb the switch with a faked process inside
 * "app", with entries the kernel refuses to change, and with a child process that ends after a
 * chosen step. Those end with a recovery that has to leave one complete version. Cases share one
 * sandbox, so they clear "g" first or use a new folder name.
 */
#include "vestrilo/core/install.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/manifest/model.hpp>

#include "support/immutable.hpp"
#include "support/sandbox.hpp"
#include "support/signing.hpp"

namespace vestrilo::core {
namespace {

namespace fs = std::filesystem;
using install_seam::SwitchStep;

// One file to lay down or to list in a manifest. The path is relative to the folder given to
// lay(), with "/" between its parts.
struct FileSpec {
    std::string path;
    std::string content;
};
using Files = std::vector<FileSpec>;

// A manifest listing `files`, in its envelope. Neither the switch nor manifest_file_set checks
// signatures or rules, so the digests and the signature are placeholders.
std::string envelope_for(std::string_view version, const Files& files) {
    // The sizes are the real content lengths, while the digest is the same "00" for each file, so
    // these envelopes suit only code that does not verify content.
    std::vector<test::PayloadFile> listed;
    for (const auto& file : files)
        listed.push_back({file.path, file.content.size(), "00", false});
    return manifest::write_signed_manifest(
        {test::files_payload(version, listed), "chiave", "firma"});
}

// Adds to what is already in `folder`, so two calls on one folder overlay their files; lay_update
// relies on this to mix shipped and game-written files in "app". The folder is made first, so an
// empty list still gives an existing folder.
void lay(const test::Sandbox& sandbox, const std::string& folder, const Files& files) {
    sandbox.mkdir(folder);
    for (const auto& file : files)
        sandbox.write(folder + "/" + file.path, file.content);
}

// Joins the error code and the message into one string, for example "no_space: ...", so a single
// comparison checks both the kind of error and the text shown for it. Changing the wording of a
// message therefore breaks these tests.
std::string outcome(const Result<void>& result) {
    if (result) return "ok";
    return std::string(error_code(result.error())) + ": " + error_text(result.error());
}

// The listing of `folder` as Sandbox::list gives it, or {"<absent>"}.
std::vector<std::string> tree(const test::Sandbox& sandbox, const std::string& folder) {
    // The marker keeps a missing folder apart from an empty one, which would give an empty list.
    if (!sandbox.exists(folder)) return {"<absent>"};
    return sandbox.list(folder);
}

// Expected listings are compared with tree() element by element, so a list joined from parts has
// to be put in byte order first. std::string compares bytes as unsigned, which places a name
// starting with 0xFF after the ASCII ones.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The update every switch test starts from: version 1 live in "app" with the files the game
// wrote there, version 2 staged and announced.
const Files kOldVersion = {
    {"bin/gioco", "gioco 1"},
    {"data/livello-1.pak", "livello 1"},
    {"data/vecchio.pak", "vecchio"},  // dropped by version 2
};
// "Ö" is written in octal because an octal escape ends after three digits. A hex escape would also
// swallow the "ff" that follows, as those letters are hex digits.
const Files kNewVersion = {
    {"bin/gioco", "gioco 2"},
    {"data/livello-1.pak", "livello 1"},
    {"data/nuovo.pak", "nuovo"},
    {"opzioni.cfg", "opzioni predefinite"},
    {"musica/\303\226ffnung.ogg", "ogg"},  // "Öffnung"
};
// None of these is listed in version 1's manifest, which is what marks them as the game's own. In
// a normal switch the first three are carried over and the last three give way to version 2's
// files.
const Files kGameFiles = {
    {"saves/slot1.sav", "slot 1"},
    {"saves/auto/slot2.sav", "slot 2"},
    {"saves/\xFF.sav", "not UTF-8"},
    {"opzioni.cfg", "opzioni del giocatore"},            // version 2 ships its own
    {"Data/Nuovo.PAK", "maiuscole"},                     // version 2's path, other case
    {"MUSICA/\303\226FFNUNG.OGG", "maiuscole unicode"},  // "ÖFFNUNG": the same, Unicode
};

class Install : public test::SandboxTest {
  protected:
    // An update of folder `g` as it stands when the switch is due.
    void lay_update(const std::string& g) {
        // Shipped and game-written files share "app", as they do on a player's disk. Only the
        // manifest written below, which lists kOldVersion alone, lets the switch tell them apart.
        lay(sandbox(), g + "/app", kOldVersion);
        lay(sandbox(), g + "/app", kGameFiles);
        sandbox().write(g + "/manifest.json", envelope_for("1.0.0", kOldVersion));
        lay(sandbox(), g + "/.staging", kNewVersion);
        sandbox().write(g + "/ready.json", new_envelope());
        // The switch does not need this entry or the cache to do its work; they are here so that
        // the tests can see them removed once the new version is committed.
        sandbox().write(g + "/.staging.json", new_envelope());
        sandbox().write(g + "/.cache/0123.part", "partial");
    }

    // Built anew at each call and compared byte for byte with the installed "manifest.json", so
    // equal input has to give equal bytes.
    static std::string new_envelope() { return envelope_for("2.0.0", kNewVersion); }
};

// EACCES and EPERM are read as a running game, ENOSPC keeps a kind of its own, and the other codes
// tried here become plain io errors. The message carries the system's text and Linux's error
// numbers, such as 28 for ENOSPC.
TEST_F(Install, SwitchIoErrorTellsARefusedRenameFromABrokenOne) {
    struct Case {
        int number;
        const char* expected;
    };
    const Case cases[] = {
        {EACCES, "running: il gioco e' in esecuzione"},
        {EPERM, "running: il gioco e' in esecuzione"},
        {ENOSPC, "no_space: passaggio alla versione nuova: No space left on device (os error 28)"},
        {EXDEV, "io: passaggio alla versione nuova: Invalid cross-device link (os error 18)"},
        {ENOTEMPTY, "io: passaggio alla versione nuova: Directory not empty (os error 39)"},
    };
    for (const auto& c : cases) {
        const Error error = switch_io_error(std::error_code(c.number, std::generic_category()));
        EXPECT_EQ(std::string(error_code(error)) + ": " + error_text(error), c.expected)
            << c.number;
    }
    // std::filesystem reports through the system category; the kind is what counts.
    EXPECT_TRUE(
        switch_io_error(std::error_code(EACCES, std::system_category())).is<errors::Running>());
}

// An unreadable manifest gives no set, while a readable one without files gives an empty set. The
// switch acts differently on the two, so they must not be merged.
TEST_F(Install, ManifestFileSetReadsTheLowerCasedPathsOfAnyManifest) {
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: no file
        std::optional<std::set<std::string>> expected;
    };
    // Breaks the rules on purpose: a launch path that climbs out of the folder, absolute file
    // paths, and two paths that differ only in letter case. Lower-casing turns both into
    // "/assoluto/a", so two listed files give a set of one.
    const std::string broken_rules = manifest::write_signed_manifest(
        {R"({"schema":9,"product":"Non Valido","version":"x","platform":"?","created_at":"ieri",)"
         R"("launch":{"exe":"../fuori","args":[]},"files":[{"path":"/assoluto/A","size":1,)"
         R"("sha256":"zz"},{"path":"/ASSOLUTO/a","size":1,"sha256":"zz"}]})",
         "k", "s"});
    const Case cases[] = {
        {"a manifest",
         envelope_for("1.0.0", {{"Bin/Gioco", ""},
                                {"d\xC3\x89j\xC3\xA0/\xC4\xB0.txt", ""},
                                {"\xCE\x9F\xCE\xA3/x", ""}}),
         // Each code point lowered on its own: U+0130 becomes "i", a capital sigma always σ.
         std::set<std::string>{"bin/gioco", "d\xC3\xA9j\xC3\xA0/i.txt", "\xCE\xBF\xCF\x83/x"}},
        {"no files", envelope_for("1.0.0", {}), std::set<std::string>{}},
        {"rules and signature are not checked", broken_rules, std::set<std::string>{"/assoluto/a"}},
        {"no file", std::nullopt, std::nullopt},
        {"not JSON", "{\"payload\":", std::nullopt},
        {"not an envelope", R"({"payload":"{}"})", std::nullopt},
        {"a payload that is no manifest", manifest::write_signed_manifest({"[1]", "k", "s"}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a file name of its own, so the case without bytes really finds no file and
        // not one left by an earlier case.
        const fs::path file = sandbox().path(std::string(c.name) + ".json");
        if (c.bytes) sandbox().write(file.filename().string(), *c.bytes);
        EXPECT_EQ(manifest_file_set(file), c.expected);
    }
}

// Recovery decides from which entries exist in the folder. "ready.json" means a switch is due or
// half done; without it, ".old" alone is put back as "app", and ".old" beside "app" is a leftover
// to delete. Staging entries without "ready.json" belong to an unfinished install and stay.
TEST_F(Install, RecoveryCarriesOutTheFirstRowThatApplies) {
    const Files old_app = {{"bin/gioco", "gioco 1"}, {"saves/slot1.sav", "slot 1"}};
    // Leaves out the save, so the switch has to treat "saves/slot1.sav" as the game's own file and
    // carry it over.
    const Files old_listed = {{"bin/gioco", "gioco 1"}};
    const Files new_app = {{"bin/gioco", "gioco 2"}};
    const std::string old_manifest = envelope_for("1.0.0", old_listed);
    const std::string new_manifest = envelope_for("2.0.0", new_app);
    struct Case {
        const char* name;
        std::function<void(test::Sandbox&)> arrange;
        std::string result;
        std::vector<std::string> after;  // tree of "g"
        // When set, the exact bytes "manifest.json" must hold afterwards; when empty, the manifest
        // is not compared.
        std::optional<std::string> manifest = {};
    };
    // Equal to `installed` below, because both versions ship the same path and the save is kept.
    // The listing alone cannot tell which version is live, so the rows also state the manifest:
    // the new one after a switch, the old one otherwise.
    const std::vector<std::string> switched = {
        "app/", "app/bin/", "app/bin/gioco", "app/saves/", "app/saves/slot1.sav", "manifest.json"};
    const std::vector<std::string> installed = {
        "app/", "app/bin/", "app/bin/gioco", "app/saves/", "app/saves/slot1.sav", "manifest.json"};
    const Case cases[] = {
        {"the folder does not exist", [](test::Sandbox&) {}, "ok", {"<absent>"}},
        {"installed",
         [&](test::Sandbox& s) {
             lay(s, "g/app", old_app);
             s.write("g/manifest.json", old_manifest);
         },
         "ok", installed, old_manifest},
        {"a due switch is made",
         [&](test::Sandbox& s) {
             lay(s, "g/app", old_app);
             s.write("g/manifest.json", old_manifest);
             lay(s, "g/.staging", new_app);
             s.write("g/ready.json", new_manifest);
             s.write("g/.staging.json", new_manifest);
             s.write("g/.cache/0123", "object");
         },
         "ok", switched, new_manifest},
        {"a switch stopped after app was moved aside is finished",
         [&](test::Sandbox& s) {
             // "app" is gone and ".staging" is still in place, so what remains is to move the
             // staged version in, carry the save and commit.
             lay(s, "g/.old", old_app);
             s.write("g/manifest.json", old_manifest);
             lay(s, "g/.staging", new_app);
             s.write("g/ready.json", new_manifest);
         },
         "ok", switched, new_manifest},
        {"a switch stopped before its commit is committed",
         [&](test::Sandbox& s) {
             // Without ".staging", "app" already holds version 2, but the save is still in ".old".
             // Recovery has to carry it across before ".old" is deleted, which is why the expected
             // tree has "app/saves/slot1.sav".
             lay(s, "g/app", new_app);
             lay(s, "g/.old", old_app);
             s.write("g/manifest.json", old_manifest);
             s.write("g/ready.json", new_manifest);
         },
         "ok", switched, new_manifest},
        {"a first install's switch",
         [&](test::Sandbox& s) {
             // With no "app" and no "manifest.json" there is nothing to move aside and no earlier
             // file to carry over.
             lay(s, "g/.staging", new_app);
             s.write("g/ready.json", new_manifest);
             s.write("g/.staging.json", new_manifest);
         },
         "ok",
         {"app/", "app/bin/", "app/bin/gioco", "manifest.json"},
         new_manifest},
        {"the previous version comes back",
         [&](test::Sandbox& s) {
             // No "ready.json" means no switch is pending, so the folder moved aside is the only
             // version there is and becomes "app" again.
             lay(s, "g/.old", old_app);
             s.write("g/manifest.json", old_manifest);
         },
         "ok", installed, old_manifest},
        {"an unfinished install is left for the next install",
         [&](test::Sandbox& s) {
             lay(s, "g/.staging", new_app);
             s.write("g/.staging.json", new_manifest);
             s.write("g/.cache/0123.part", "partial");
         },
         "ok",
         {".cache/", ".cache/0123.part", ".staging.json", ".staging/", ".staging/bin/",
          ".staging/bin/gioco"}},
        {"a leftover .old goes, the staging entries stay",
         [&](test::Sandbox& s) {
             // "app" is live here, so ".old" is surplus. Its program says "gioco 0" and must not
             // replace the one in "app".
             lay(s, "g/app", old_app);
             lay(s, "g/.old", {{"bin/gioco", "gioco 0"}});
             s.write("g/manifest.json", old_manifest);
             lay(s, "g/.staging", new_app);
             s.write("g/.staging.json", new_manifest);
         },
         "ok",
         sorted({"app/", "app/bin/", "app/bin/gioco", "app/saves/", "app/saves/slot1.sav",
                 "manifest.json", ".staging/", ".staging/bin/", ".staging/bin/gioco",
                 ".staging.json"}),
         old_manifest},
        {"a staged version that vanished gives the previous version back",
         [&](test::Sandbox& s) {
             // "ready.json" announces a version that is in neither ".staging" nor "app". The
             // attempt reports error 2, drops "ready.json" and renames ".old" back to "app"; the
             // staging manifest and the cache stay, as no new version was committed.
             lay(s, "g/.old", old_app);
             s.write("g/manifest.json", old_manifest);
             s.write("g/ready.json", new_manifest);
             s.write("g/.staging.json", new_manifest);
             s.write("g/.cache/0123", "object");
         },
         "io: passaggio alla versione nuova: No such file or directory (os error 2)",
         sorted({"app/", "app/bin/", "app/bin/gioco", "app/saves/", "app/saves/slot1.sav",
                 "manifest.json", ".staging.json", ".cache/", ".cache/0123"}),
         old_manifest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox().remove("g");
        c.arrange(sandbox());
        EXPECT_EQ(outcome(recover_game_dir(sandbox().path("g"))), c.result);
        EXPECT_EQ(tree(sandbox(), "g"), c.after);
        if (c.manifest) {
            EXPECT_EQ(sandbox().read("g/manifest.json"), *c.manifest);
        }
        // Whatever the row did, the folder is now one that recovery leaves alone.
        const auto settled = tree(sandbox(), "g");
        // Also holds for the row whose first call failed: that call dropped "ready.json", so the
        // second finds an ordinary installed folder and reports "ok".
        EXPECT_EQ(outcome(recover_game_dir(sandbox().path("g"))), "ok");
        EXPECT_EQ(tree(sandbox(), "g"), settled);
    }
}

// The carry-over decides file by file with two sets, the paths of the old manifest and those of
// the new one. The cases take away one set, then the other, then both, and show which old files
// come through.
TEST_F(Install, TheSwitchKeepsTheGamesOwnFilesAndNothingElse) {
    const std::vector<std::string> shipped = {"bin/",
                                              "bin/gioco",
                                              "data/",
                                              "data/livello-1.pak",
                                              "data/nuovo.pak",
                                              "musica/",
                                              "musica/\303\226ffnung.ogg",
                                              "opzioni.cfg"};
    const std::vector<std::string> saves = {"saves/", "saves/\xFF.sav", "saves/auto/",
                                            "saves/auto/slot2.sav", "saves/slot1.sav"};
    // On a case-sensitive file system these can lie beside version 2's "data/nuovo.pak" and
    // "musica/". They are held back only when the new manifest is readable, since its set is
    // compared in lower case.
    const std::vector<std::string> case_twins = {"Data/", "Data/Nuovo.PAK", "MUSICA/",
                                                 "MUSICA/\303\226FFNUNG.OGG"};
    const auto with = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return sorted(std::move(all));
    };
    struct Case {
        const char* name;
        std::optional<std::string> manifest;  // replaces "manifest.json"
        std::optional<std::string> ready;     // replaces "ready.json"
        std::vector<std::string> app;
        // Counts files, not folders. With both manifests it is the 3 saves. Without the new set
        // the 2 case twins join them, giving 5; without the old set "data/vecchio.pak" does,
        // giving 4; without either, 3 + 2 + 1 = 6. "opzioni.cfg" is never among them, because
        // version 2 has a file at that exact path.
        int carried;
    };
    const Case cases[] = {
        // Saves move (a link among them stays behind); the dropped file goes with ".old";
        // version 2's own files win, whatever the letter case the old copy had.
        {"both manifests readable", {}, {}, with({shipped, saves}), 3},
        // Without the new set the carry-over still runs: what the old manifest lists stays,
        // the rest moves unless something of version 2 lies at its path already. The case twins
        // move too: no file of version 2 lies at their exact paths.
        {"ready.json unreadable", {}, "{\"payload\":", with({shipped, saves, case_twins}), 5},
        // Without the old set the dropped file looks like the game's own.
        {"manifest.json unreadable",
         "not json",
         {},
         with({shipped, saves, {"data/vecchio.pak"}}),
         4},
        {"neither readable", "not json", "[]",
         with({shipped, saves, case_twins, {"data/vecchio.pak"}}), 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox().remove("g");
        lay_update("g");
        if (c.manifest) sandbox().write("g/manifest.json", *c.manifest);
        if (c.ready) sandbox().write("g/ready.json", *c.ready);
        // Read before the switch, which uses the file up. The same bytes have to turn up as
        // "manifest.json" even in the cases where they cannot be parsed.
        const std::string ready = sandbox().read("g/ready.json");
        // The target is relative to "saves" and exists, so the link is not skipped for being
        // broken. It is absent from the expected trees: links are not carried and go with ".old".
        fs::create_symlink("slot1.sav", sandbox().path("g/app/saves/link"));

        // Has to exist before the switch runs, as the count is read back from the records it
        // collects.
        const base::log::Capture log;
        EXPECT_EQ(outcome(switch_version(sandbox().path("g"))), "ok");

        EXPECT_EQ(tree(sandbox(), "g/app"), c.app);
        EXPECT_EQ(sandbox().read("g/app/bin/gioco"), "gioco 2");
        // The player's own "opzioni.cfg" loses to the one version 2 ships, by content and not just
        // by name.
        EXPECT_EQ(sandbox().read("g/app/opzioni.cfg"), "opzioni predefinite");
        EXPECT_EQ(sandbox().read("g/app/saves/slot1.sav"), "slot 1");
        EXPECT_EQ(sandbox().read("g/app/saves/\xFF.sav"), "not UTF-8");
        EXPECT_EQ(sandbox().read("g/manifest.json"), ready);
        // The whole folder may now hold "manifest.json" and "app" and nothing more, so a forgotten
        // ".old", ".staging", ".staging.json", ".cache" or "ready.json" fails here.
        EXPECT_EQ(tree(sandbox(), "g"), sorted([&] {
                      std::vector<std::string> all{"manifest.json"};
                      for (const auto& name : c.app)
                          all.push_back("app/" + name);
                      all.emplace_back("app/");
                      return all;
                  }()));
        const auto count =
            log.field_of("file del gioco conservati nel passaggio di versione", "file");
        EXPECT_EQ(count, std::to_string(c.carried));
        // A warning, or a record from another part of the program, would also fail the case, so an
        // undisturbed switch has to stay quiet apart from information.
        for (const auto& record : log.records()) {
            EXPECT_EQ(record.target, "vestrilo_launcher_core::install");
            EXPECT_EQ(record.level, base::log::Level::info);
        }
    }
}

// "app" holds listed files only, so the carry-over finds nothing and must not log a count of 0.
TEST_F(Install, NothingCarriedIsNothingLogged) {
    lay(sandbox(), "g/app", kOldVersion);
    sandbox().write("g/manifest.json", envelope_for("1.0.0", kOldVersion));
    lay(sandbox(), "g/.staging", kNewVersion);
    sandbox().write("g/ready.json", new_envelope());
    const base::log::Capture log;
    EXPECT_EQ(outcome(switch_version(sandbox().path("g"))), "ok");
    EXPECT_TRUE(log.records().empty());
    // Version 2's 5 files and their 3 folders: "bin/", "data/" and "musica/".
    EXPECT_EQ(tree(sandbox(), "g/app").size(), 8U);
}

// A machine whose process table the test writes; the real one is exercised in install_itest.
class FakeMachine final : public MachineProbe {
  public:
    // Gives no figure for free space; the tests that use this probe still expect the switch to go
    // through.
    [[nodiscard]] std::optional<std::uint64_t> available_bytes(const fs::path&) const override {
        return {};
    }
    // Process 1 is the caller itself, as own_pid() says, and 4242 plays the game.
    [[nodiscard]] std::optional<std::vector<std::string>> process_entries() const override {
        return std::vector<std::string>{"1", "4242"};
    }
    // Only the working folder of 4242 can be read. Its "exe" gives nothing, like a link the system
    // will not show, so the game has to be found by "cwd" alone.
    [[nodiscard]] std::optional<std::string> process_link(std::uint32_t pid,
                                                          std::string_view link) const override {
        if (pid == 4242 && link == "cwd") return cwd;
        return std::nullopt;
    }
    [[nodiscard]] std::uint32_t own_pid() const override { return 1; }

    // Changed by the test between two calls, to show the same process first inside "app" and then
    // elsewhere.
    std::string cwd;
};

// Runs the same check through both entry points, since either could start the renames. The refusal
// has to come before the first change, so that a player who merely has the game open loses
// nothing.
TEST_F(Install, ARunningGameHoldsTheSwitchBackBeforeAnythingChanges) {
    struct Case {
        const char* name;
        std::function<Result<void>(const fs::path&, const MachineProbe&)> run;
    };
    const Case cases[] = {
        {"switch_version",
         [](const fs::path& g, const MachineProbe& m) {
             return switch_version(g, m);
         }},
        {"recover_game_dir",
         [](const fs::path& g, const MachineProbe& m) {
             return recover_game_dir(g, m);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox().remove("g");
        lay_update("g");
        const auto before = tree(sandbox(), "g");
        FakeMachine machine;
        // Process links show resolved paths, so the fake one must be free of symbolic links too,
        // or it could miss a match when the sandbox lies below one.
        machine.cwd = fs::canonical(sandbox().path("g/app/saves")).string();
        EXPECT_EQ(outcome(c.run(sandbox().path("g"), machine)),
                  "running: il gioco e' in esecuzione");
        // The listing shows that no name moved; the content check after it shows that the live
        // program is still version 1.
        EXPECT_EQ(tree(sandbox(), "g"), before);
        EXPECT_EQ(sandbox().read("g/app/bin/gioco"), "gioco 1");

        // The sandbox root contains "g" but is not inside "g/app", so the process no longer counts
        // as the game. "ready.json" is still there, and recovery makes the postponed switch.
        machine.cwd = fs::canonical(sandbox().root()).string();  // the game has ended
        EXPECT_EQ(outcome(recover_game_dir(sandbox().path("g"), machine)), "ok");
        EXPECT_EQ(sandbox().read("g/app/bin/gioco"), "gioco 2");
        EXPECT_EQ(sandbox().read("g/app/saves/slot1.sav"), "slot 1");
    }
}

// Makes one entry immutable, so the kernel refuses to rename or delete it with EPERM. Each row
// stops the work at a different point; the folder must stay usable while the entry is held and be
// completed once it is released.
TEST_F(Install, RefusedChangesLeaveAFolderThatTheNextRecoveryCompletes) {
    const std::string g_path = sandbox().path("g").string();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* held;  // below "g"
        bool recover;      // recover_game_dir rather than switch_version
        std::string result;
        // False only for the refused commit. By then "app" and ".staging" have moved, and the
        // switch goes forward at the next recovery instead of being undone.
        bool unchanged;           // while held, the folder is as arranged
        std::string settled_app;  // "gioco 1" or "gioco 2" once recovered
    };
    const auto update = [this] {
        lay_update("g");
    };
    const Case cases[] = {
        {"app cannot be moved aside", update, "app", false, "running: il gioco e' in esecuzione",
         true, "gioco 2"},
        {".staging cannot be moved in: the previous version is put back", update, ".staging", false,
         "running: il gioco e' in esecuzione", true, "gioco 2"},
        {"a leftover .old cannot be removed",
         [this] {
             // The leftover has to go before "app" can take the name ".old". This fails ahead of
             // the first rename, so the folder is unchanged, and the error names the path instead
             // of blaming a running game.
             lay_update("g");
             sandbox().write("g/.old/leftover", "gioco 0");
         },
         ".old", false,
         "io: cancellazione di " + g_path + "/.old: Operation not permitted (os error 1)", true,
         "gioco 2"},
        {"the commit is refused", update, "ready.json", false,
         "io: manifest installato: Operation not permitted (os error 1)", false, "gioco 2"},
        {"the previous version cannot come back",
         [this] {
             // The same EPERM is reported as an io error here, not as a running game, because this
             // rename restores the old version and does not go through the switch.
             lay(sandbox(), "g/.old", kOldVersion);
             sandbox().write("g/manifest.json", envelope_for("1.0.0", kOldVersion));
         },
         ".old", true,
         "io: ripristino della versione precedente: Operation not permitted (os error 1)", true,
         "gioco 1"},
        {"a leftover .old next to app cannot be removed",
         [this] {
             // A complete version is live in "app", so failing to delete the surplus ".old" does
             // not matter to the caller: the result is "ok", and the next recovery tries again.
             lay(sandbox(), "g/app", kOldVersion);
             sandbox().write("g/.old/leftover", "gioco 0");
             sandbox().write("g/manifest.json", envelope_for("1.0.0", kOldVersion));
         },
         ".old", true, "ok", true, "gioco 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox().remove("g");
        c.arrange();
        const auto before = tree(sandbox(), "g");
        test::Immutable hold(sandbox().path("g") / c.held);
        // Setting the flag needs a file system that supports it and a privileged user. The skip
        // ends the whole test, not just this row.
        if (!hold.held()) GTEST_SKIP() << "this file system or user cannot set FS_IMMUTABLE_FL";
        const fs::path g = sandbox().path("g");
        EXPECT_EQ(outcome(c.recover ? recover_game_dir(g) : switch_version(g)), c.result);
        if (c.unchanged) {
            EXPECT_EQ(tree(sandbox(), "g"), before);
        }
        // One of the two has to exist while the entry is held; with neither, no installed version
        // would be left to run or to restore.
        EXPECT_TRUE(sandbox().exists("g/app") || sandbox().exists("g/.old"));

        // Must come before the recovery, which needs to rename or delete the entry that was held.
        hold.release();
        EXPECT_EQ(outcome(recover_game_dir(g)), "ok");
        EXPECT_EQ(sandbox().read("g/app/bin/gioco"), c.settled_app);
        EXPECT_FALSE(sandbox().exists("g/.old"));
        EXPECT_FALSE(sandbox().exists("g/ready.json"));
        // The rows that settle on "gioco 1" laid no saves and no new manifest, so these checks fit
        // only the rows built by lay_update.
        if (c.settled_app == "gioco 2") {
            EXPECT_EQ(sandbox().read("g/manifest.json"), new_envelope());
            EXPECT_EQ(sandbox().read("g/app/saves/slot1.sav"), "slot 1");
        }
    }
}

// The crash test: every change the switch makes, in a child process that ends right after it.
struct CrashScenario {
    const char* name;
    std::function<void(const std::string&)> arrange;
    std::vector<SwitchStep> steps;  // what a switch left alone does, in order
    Files settled_app;              // "app" once recovered, files and their content
    // Read without a check in the crash test, so a scenario has to set it.
    std::optional<std::string> settled_manifest;
    Files never_lost;  // found in "app" or ".old" whenever the child stopped
};

// Exit status of a child that stopped at the chosen step. It has to differ from 0, which the child
// returns when the switch ends before reaching that step.
constexpr int kStopped = 42;

// First records the steps of an undisturbed switch, then repeats it once per step in a fresh
// folder, ending the child right after that step. The first scenario has 10 steps and so gives 10
// crashes. What is left is checked twice, as the crash left it and after recovery.
TEST_F(Install, ACrashAfterAnyStepLeavesAFolderThatRecoveryCompletes) {
    Files update_settled = kNewVersion;
    update_settled.push_back({"saves/slot1.sav", "slot 1"});
    update_settled.push_back({"saves/auto/slot2.sav", "slot 2"});
    update_settled.push_back({"saves/\xFF.sav", "not UTF-8"});
    const Files saves = {{"saves/slot1.sav", "slot 1"},
                         {"saves/auto/slot2.sav", "slot 2"},
                         {"saves/\xFF.sav", "not UTF-8"}};
    const CrashScenario scenarios[] = {
        {"an update with a leftover .old",
         [this](const std::string& g) {
             // The leftover ".old" adds the first step, its removal. It holds no saves, so the
             // check that a save lies in just one of "app" and ".old" is valid from the first
             // crash on.
             lay_update(g);
             sandbox().write(g + "/.old/bin/gioco", "gioco 0");
         },
         {SwitchStep::leftover_removed, SwitchStep::app_moved_aside, SwitchStep::staging_moved_in,
          SwitchStep::file_carried, SwitchStep::file_carried, SwitchStep::file_carried,
          SwitchStep::committed, SwitchStep::staging_manifest_removed, SwitchStep::old_removed,
          SwitchStep::cache_removed},
         update_settled,
         new_envelope(),
         saves},
        {"a first install",
         [this](const std::string& g) {
             // Without "app" there is nothing to move aside, carry or delete from ".old", which
             // leaves 4 steps. The cache step is reported although no ".cache" was laid.
             lay(sandbox(), g + "/.staging", kNewVersion);
             sandbox().write(g + "/ready.json", new_envelope());
             sandbox().write(g + "/.staging.json", new_envelope());
         },
         {SwitchStep::staging_moved_in, SwitchStep::committed, SwitchStep::staging_manifest_removed,
          SwitchStep::cache_removed},
         kNewVersion,
         new_envelope(),
         {}},
        {"a staged version that vanished",
         [&, this](const std::string& g) {
             // "ready.json" must be dropped before ".old" is put back. In the reverse order a
             // crash in between would leave "app" and "ready.json" without ".staging", which looks
             // like a switch stopped before its commit, and recovery would commit version 2's
             // manifest over version 1's files.
             lay(sandbox(), g + "/.old", kOldVersion);
             lay(sandbox(), g + "/.old", saves);
             sandbox().write(g + "/manifest.json", envelope_for("1.0.0", kOldVersion));
             sandbox().write(g + "/ready.json", new_envelope());
         },
         {SwitchStep::ready_dropped, SwitchStep::previous_restored},
         [&] {
             Files all = kOldVersion;
             all.insert(all.end(), saves.begin(), saves.end());
             return all;
         }(),
         envelope_for("1.0.0", kOldVersion),
         saves},
    };
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // Left alone, the switch takes exactly these steps.
        const std::string whole = std::string("whole-") + std::to_string(&scenario - scenarios);
        scenario.arrange(whole);
        // The result is ignored because the last scenario is meant to fail; only the order of
        // steps matters here.
        std::vector<SwitchStep> taken;
        (void)install_seam::switch_version(sandbox().path(whole), system_machine(),
                                           [&](SwitchStep step) { taken.push_back(step); });
        // Stops the test on a mismatch, since the loop below takes its crash points from this
        // list.
        ASSERT_EQ(taken, scenario.steps);

        // Counts from 1 because the hook runs after a step is done, so there is no stop at 0,
        // before the first change.
        for (std::size_t stop = 1; stop <= scenario.steps.size(); ++stop) {
            SCOPED_TRACE("stopped after step " + std::to_string(stop));
            const std::string g = whole + "-" + std::to_string(stop);
            scenario.arrange(g);
            const fs::path folder = sandbox().path(g);
            // The child gets its own copy of memory but works on the same disk, so the parent sees
            // just the folder the crash left behind.
            const pid_t child = ::fork();
            ASSERT_NE(child, -1);
            if (child == 0) {
                std::size_t seen = 0;
                (void)install_seam::switch_version(folder, system_machine(), [&](SwitchStep) {
                    // _exit ends the process at once without running destructors or exit handlers.
                    // A normal return would let the child tear down the parent's sandbox and go on
                    // running the tests.
                    if (++seen == stop) ::_exit(kStopped);
                });
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // Makes sure the child really stopped at the step. A signal, or a 0 from a switch that
            // took fewer steps, would make the checks below meaningless.
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kStopped) << status;

            // What the crash left: nothing of the game's is lost, and the folder either still
            // announces the switch or holds the committed version.
            for (const auto& file : scenario.never_lost) {
                const bool in_app = sandbox().exists(g + "/app/" + file.path);
                const bool in_old = sandbox().exists(g + "/.old/" + file.path);
                // Exactly one copy may exist: carrying renames a file and never leaves it in both
                // places. After the first file_carried step, one save is in "app" and the other
                // two are still in ".old".
                EXPECT_NE(in_app, in_old) << file.path;
                EXPECT_EQ(sandbox().read(g + (in_app ? "/app/" : "/.old/") + file.path),
                          file.content);
            }
            // The commit turns "ready.json" into "manifest.json", so its absence marks the point
            // of no return. In the update this check starts at step 7; with the vanished version
            // it starts at step 1, where the manifest is still version 1's.
            if (!sandbox().exists(g + "/ready.json")) {
                EXPECT_EQ(sandbox().read(g + "/manifest.json"), *scenario.settled_manifest);
            }

            EXPECT_EQ(outcome(recover_game_dir(folder)), "ok");
            std::vector<std::string> expected_app;
            for (const auto& file : scenario.settled_app) {
                EXPECT_EQ(sandbox().read(g + "/app/" + file.path), file.content) << file.path;
                // Adds the file and its parent folders: "saves/auto/slot2.sav" also gives
                // "saves/auto/" and "saves/". The walk ends because the parent of a one-part
                // relative path is empty; an absolute path would never get there.
                for (fs::path p = file.path; !p.empty(); p = p.parent_path()) {
                    expected_app.push_back(p == fs::path(file.path) ? p.string()
                                                                    : p.string() + "/");
                }
            }
            std::sort(expected_app.begin(), expected_app.end());
            // Files in one folder add the same parent more than once. std::unique drops only
            // neighbouring duplicates, so the sort has to come first.
            expected_app.erase(std::unique(expected_app.begin(), expected_app.end()),
                               expected_app.end());
            // Comparing the full tree also catches files that should have gone, such as
            // "data/vecchio.pak" after the update, which the content checks above would not
            // notice.
            EXPECT_EQ(tree(sandbox(), g + "/app"), expected_app);
            EXPECT_EQ(sandbox().read(g + "/manifest.json"), *scenario.settled_manifest);
            EXPECT_FALSE(sandbox().exists(g + "/ready.json"));
            EXPECT_FALSE(sandbox().exists(g + "/.old"));
            EXPECT_FALSE(sandbox().exists(g + "/.staging"));
        }
    }
}

}  // namespace
}  // namespace vestrilo::core
