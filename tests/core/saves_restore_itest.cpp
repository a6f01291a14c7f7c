#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/zip_writer.hpp>
#include <vestrilo/core/saves_archive.hpp>

#include "support/peer_tool.hpp"
#include "support/sandbox.hpp"
#include "vestrilo/core/saves_restore.hpp"

namespace vestrilo::core {
namespace {

namespace fs = std::filesystem;

const manifest::Saves kAll{manifest::SaveRoot::home, "g", {}, {}};
constexpr std::int64_t kNewYear = 1'767'225'600;  // 2026-01-01 00:00:00 UTC

using Entries = std::vector<std::pair<std::string, std::string>>;

// An archive holding exactly these names, whatever they are: our writer checks none of them.
std::string zip_of(const Entries& entries) {
    base::zip::ZipWriter writer;
    for (const auto& [name, bytes] : entries) {
        EXPECT_TRUE(writer.start_entry(name).has_value()) << name;
        EXPECT_TRUE(writer.write(bytes).has_value());
    }
    return writer.finish().value();
}

std::string text_of(const Result<LocalSaves>& result) {
    return result ? std::string("ok") : error_text(result.error());
}

// A failure with `text`, or with a text beginning with it when it ends with "*".
void expect_failure(const Result<LocalSaves>& result, std::string_view text) {
    ASSERT_FALSE(result.has_value());
    const std::string got = error_text(result.error());
    if (text.ends_with('*')) {
        EXPECT_EQ(got.rfind(text.substr(0, text.size() - 1), 0), 0U) << got;
    } else {
        EXPECT_EQ(got, text);
    }
}

class SavesRestore : public test::SandboxTest {
  protected:
    fs::path dir() const { return sandbox_path("s"); }
    fs::path backup() const { return sandbox_path("scorta/gioco-uno"); }
    fs::path sandbox_path(std::string_view rel) const {
        return const_cast<SavesRestore*>(this)->sandbox().path(rel);
    }

    Result<LocalSaves> restore(std::string_view archive, const manifest::Saves& saves = kAll) {
        hooks.now = [this] {
            return now;
        };
        return restore_save_archive(dir(), saves, archive, backup(), hooks);
    }

    // The picture of the whole sandbox: what a failed restore must leave unchanged.
    std::vector<std::string> everything() { return sandbox().list(); }

    std::vector<std::string> sets() {
        std::vector<std::string> names;
        if (!fs::exists(backup())) return names;
        for (const auto& entry : fs::directory_iterator(backup())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::int64_t now = kNewYear;
    RestoreHooks hooks;
};

TEST_F(SavesRestore, APackedScanComesBackWithTheSameFingerprint) {
    sandbox().write("orig/profilo/autosave.sav", std::string(100000, 'p'));
    sandbox().write("orig/impostazioni.cfg", "volume=7");
    sandbox().write("orig/Citt\xC3\xA0.sav", "\xC3\xBC");
    sandbox().write("orig/vuoto.sav", "");
    const auto packed = collect_saves(sandbox().path("orig"), kAll).value();
    const std::string archive = write_save_archive(packed).value();

    const auto restored = restore(archive);
    ASSERT_TRUE(restored.has_value()) << text_of(restored);
    EXPECT_EQ(restored->impronta, packed.impronta);
    EXPECT_EQ(sandbox().read("s/profilo/autosave.sav"), std::string(100000, 'p'));
    EXPECT_TRUE(sets().empty()) << "an absent save folder needs no backup";
    EXPECT_EQ(sandbox().list("s"),
              (std::vector<std::string>{"Citt\xC3\xA0.sav", "impostazioni.cfg", "profilo/",
                                        "profilo/autosave.sav", "vuoto.sav"}));
}

TEST_F(SavesRestore, HostileOrForeignNamesAreSkipped) {
    const std::string long_name(241, 'n');
    const manifest::Saves only_sav{manifest::SaveRoot::home, "g", {"*.sav"}, {}};
    const Entries skipped = {
        {"../x.sav", "climb"},
        {"/x.sav", "absolute"},
        {"a//b.sav", "empty piece"},
        {"a/./b.sav", "dot"},
        {"a\\b.sav", "backslash"},
        {"c:x.sav", "colon"},
        {"a/con.sav", "device"},
        {"trailing./x.sav", "dot"},
        {long_name, "long"},
        {"save.exe", "program"},
        {"x.sav.vestrilo-tmp", "temporary"},
        {"notes.txt", "not a save"},
        {"folder/", ""},
        {"other\\", ""},
    };
    sandbox().write("s/keep.sav", "mine");
    const auto before = everything();
    const auto result = restore(zip_of(skipped), only_sav);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(error_code(result.error()), "saves");
    EXPECT_EQ(error_text(result.error()), "l'archivio non contiene salvataggi di questo gioco");
    EXPECT_EQ(everything(), before) << "nothing on disk changed";
    EXPECT_FALSE(fs::exists(sandbox().path("x.sav")));
}

TEST_F(SavesRestore, NamesOfTwoHundredFortyBytesAndCaseOnlyDuplicates) {
    const std::string name240 = std::string(236, 'n') + ".sav";
    const auto result =
        restore(zip_of({{name240, "long"}, {"Slot.sav", "first"}, {"slot.sav", "second"}}));
    ASSERT_TRUE(result.has_value()) << text_of(result);
    EXPECT_EQ(sandbox().read("s/" + name240), "long");
    EXPECT_EQ(sandbox().read("s/Slot.sav"), "first");
    EXPECT_FALSE(sandbox().exists("s/slot.sav"));
}

TEST_F(SavesRestore, ANameThatIsNotUtf8IsReadAsCodePage437) {
    // An old writer's name, stored without the UTF-8 flag: 0x81 is "ü" in code page 437.
    std::string archive = zip_of({{"X.sav", "dos"}});
    for (auto at = archive.find("X.sav"); at != std::string::npos; at = archive.find("X.sav")) {
        archive[at] = '\x81';
    }
    const auto result = restore(archive);
    ASSERT_TRUE(result.has_value()) << text_of(result);
    EXPECT_EQ(sandbox().read("s/\xC3\xBC.sav"), "dos");
}

TEST_F(SavesRestore, ArchivesThatCannotBeTakenFailBeforeAnythingChanges) {
    const std::string good = zip_of({{"a.sav", std::string(1000, 'a')}});
    std::string truncated = good.substr(0, good.size() - 10);
    std::string bad_crc = good;
    bad_crc[14] = static_cast<char>(bad_crc[14] ^ 0xFF);  // the local header's CRC-32 ...
    const std::size_t central = good.size() - 22 - 46 - 5;
    bad_crc[central + 16] = static_cast<char>(bad_crc[central + 16] ^ 0xFF);  // ... and the central
    std::string too_short = good;  // both headers say 10 bytes, the data holds 1,000
    too_short[22] = 10;
    too_short[23] = 3;
    too_short[central + 24] = 10;
    too_short[central + 25] = 3;
    std::string too_long = good;  // both headers say 2,000 bytes, the data holds 1,000
    too_long[22] = static_cast<char>(0xD0);
    too_long[23] = 7;
    too_long[central + 24] = static_cast<char>(0xD0);
    too_long[central + 25] = 7;
    Entries many;
    for (int i = 0; i < 2000; ++i)
        many.emplace_back("f" + std::to_string(i) + ".sav", "");
    many.emplace_back("skipped.exe", "");
    Entries bomb = {{"a.sav", std::string(32 * 1024 * 1024, '\0')},
                    {"b.sav", std::string(32 * 1024 * 1024 + 1, '\0')}};

    struct Case {
        const char* name;
        std::string archive;
        std::string text;  // the error's text, or its beginning when it ends with "*"
    };
    const Case cases[] = {
        {"not a zip", "hello", "archivio dei salvataggi: Not a zip archive"},
        {"empty bytes: an archive of nothing", "",
         "l'archivio non contiene salvataggi di questo gioco"},
        {"truncated", truncated, "archivio dei salvataggi: *"},
        {"a CRC-32 that does not match", bad_crc, "lettura di a.sav dall'archivio: *"},
        {"more data than declared", too_short,
         "lettura di a.sav dall'archivio: more data than the archive declares"},
        {"less data than declared", too_long, "lettura di a.sav dall'archivio: *"},
        {"2,001 entries", zip_of(many), "archivio con troppi file"},
        {"a deflate bomb past 64 MiB", zip_of(bomb), "archivio troppo grande una volta aperto"},
    };
    sandbox().write("s/keep.sav", "mine");
    const auto before = everything();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = restore(c.archive);
        expect_failure(result, c.text);
        EXPECT_EQ(everything(), before);
    }
}

TEST_F(SavesRestore, TwoThousandEntriesAndSixtyFourMebibytesAreTaken) {
    Entries many;
    for (int i = 0; i < 1999; ++i)
        many.emplace_back("f" + std::to_string(i) + ".sav", "");
    many.emplace_back("big.sav", std::string(kMaxSaveBytes, '\0'));
    const auto result = restore(zip_of(many));
    ASSERT_TRUE(result.has_value()) << text_of(result);
    EXPECT_EQ(result->files.size(), 2000U);
    EXPECT_EQ(result->bytes, kMaxSaveBytes);
}

TEST_F(SavesRestore, AnEncryptedEntryFailsTheRestoreEvenWhenItWouldBeSkipped) {
    sandbox().write("src/a.sav", "a");
    sandbox().write("src/tool.exe", "MZ");
    const fs::path zip = sandbox().path("enc.zip");
    const auto made = test::run_peer(
        {"sh", "-c", "cd \"$1\" && zip -q -P segreto \"$2\" tool.exe && zip -q \"$2\" a.sav", "sh",
         sandbox().path("src").string(), zip.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const auto result = restore(base::files::read_file(zip, 1 << 20).value());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(error_text(result.error()), "archivio dei salvataggi: No password provided");
    EXPECT_FALSE(sandbox().exists("s"));
}

TEST_F(SavesRestore, ArchivesOfOtherWritersAreRead) {
    sandbox().write("src/profilo/autosave.sav", std::string(5000, 'z'));
    sandbox().write("src/impostazioni.cfg", "volume=7");
    struct Case {
        const char* name;
        std::string script;  // run in src, writes the archive to $1
        std::string shows;   // what Python's zipfile finds in it, see below
    };
    const Case cases[] = {
        // Folder entries and the extended-timestamp and Unix extra fields.
        {"Debian's zip", "zip -q -r -6 \"$1\" .", "folders extras"},
        // zip writing to a pipe cannot seek back: data descriptors.
        {"Debian's zip to a pipe", "zip -q -r - . | cat > \"$1\"", "folders extras descriptors"},
        // Python's zipfile on a stream that cannot seek: data descriptors too.
        {"Python's zipfile",
         "python3 -c 'import sys, zipfile\n"
         "class W:\n"
         "    def __init__(s, f): s.f = f; s.n = 0\n"
         "    def write(s, b): s.n += len(b); return s.f.write(b)\n"
         "    def tell(s): return s.n\n"
         "    def flush(s): s.f.flush()\n"
         "with open(sys.argv[1], \"wb\") as f, zipfile.ZipFile(W(f), \"w\", "
         "zipfile.ZIP_DEFLATED) as z:\n"
         "    for n in (\"profilo/autosave.sav\", \"impostazioni.cfg\"):\n"
         "        z.write(n)\n' \"$1\"",
         "descriptors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox().remove("s");
        const fs::path zip = sandbox().path("peer.zip");
        sandbox().remove("peer.zip");
        const auto made = test::run_peer({"sh", "-c", "cd \"$2\" && " + c.script, "sh",
                                          zip.string(), sandbox().path("src").string()});
        ASSERT_EQ(made.exit_code, 0) << made.output;
        const auto shown = test::run_peer(
            {"python3", "-c",
             "import sys, zipfile\n"
             "l = zipfile.ZipFile(sys.argv[1]).infolist()\n"
             "print(' '.join(w for w, f in (('folders', lambda i: i.filename.endswith('/')),\n"
             "    ('extras', lambda i: i.extra), ('descriptors', lambda i: i.flag_bits & 8))\n"
             "    if any(f(i) for i in l)))\n",
             zip.string()});
        EXPECT_EQ(shown.output, c.shows + "\n");
        const auto result = restore(base::files::read_file(zip, 1 << 20).value());
        ASSERT_TRUE(result.has_value()) << text_of(result);
        EXPECT_EQ(result->impronta, collect_saves(sandbox().path("src"), kAll)->impronta);
    }
}

TEST_F(SavesRestore, ALinkOnTheWayIsRefusedAndAPlantedTemporaryIsNeverWrittenThrough) {
    sandbox().write("outside/victim.sav", "untouched");
    struct Case {
        const char* name;
        std::function<void(test::Sandbox&)> plant;
        std::string entry;
        std::optional<std::string> text;  // none: restored
    };
    const Case cases[] = {
        {"the target is a link",
         [](test::Sandbox& s) {
             fs::create_symlink(s.path("outside/victim.sav"), s.path("s/a.sav"));
         },
         "a.sav", "a.sav: nella cartella dei salvataggi c'e' un collegamento, non ci scrivo"},
        {"a folder on the way is a link",
         [](test::Sandbox& s) {
             fs::create_directory_symlink(s.path("outside"), s.path("s/profilo"));
         },
         "profilo/victim.sav",
         "profilo/victim.sav: nella cartella dei salvataggi c'e' un collegamento, non ci scrivo"},
        {"a link planted at the temporary name",
         [](test::Sandbox& s) {
             fs::create_symlink(s.path("outside/victim.sav"), s.path("s/a.sav.vestrilo-tmp"));
         },
         "a.sav", std::nullopt},
        {"a leftover temporary of an interrupted restore",
         [](test::Sandbox& s) { s.write("s/a.sav.vestrilo-tmp", "half written"); }, "a.sav",
         std::nullopt},
        {"a link to a folder planted at the temporary name",
         [](test::Sandbox& s) {
             fs::create_directory_symlink(s.path("outside"), s.path("s/a.sav.vestrilo-tmp"));
         },
         "a.sav", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox().remove("s");
        sandbox().mkdir("s");
        c.plant(sandbox());
        const auto result = restore(zip_of({{c.entry, "from the cloud"}}));
        if (c.text) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(error_text(result.error()), *c.text);
        } else {
            ASSERT_TRUE(result.has_value()) << text_of(result);
            EXPECT_EQ(sandbox().read("s/" + c.entry), "from the cloud");
            EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox().path("s/a.sav.vestrilo-tmp"))));
        }
        EXPECT_EQ(sandbox().read("outside/victim.sav"), "untouched");
        EXPECT_EQ(sandbox().list("outside"), std::vector<std::string>{"victim.sav"});
    }
}

TEST_F(SavesRestore, TheSaveFolderItselfMayBeALink) {
    sandbox().mkdir("real");
    fs::create_directory_symlink(sandbox().path("real"), sandbox().path("s"));
    const auto result = restore(zip_of({{"a.sav", "a"}}));
    ASSERT_TRUE(result.has_value()) << text_of(result);
    EXPECT_EQ(sandbox().read("real/a.sav"), "a");
}

TEST_F(SavesRestore, SavesTheArchiveDropsAreDeletedAndKeptInTheBackup) {
    sandbox().write("s/a.sav", "old a");
    sandbox().write("s/b.sav", "old b");
    sandbox().write("s/Save.dat", "mine");
    sandbox().write("s/notes.txt", "not a save");
    ::chmod(sandbox().path("s/b.sav").c_str(), 0640);
    const manifest::Saves saves{manifest::SaveRoot::home, "g", {"*.sav", "*.dat"}, {}};
    const auto result = restore(zip_of({{"a.sav", "new a"}, {"save.dat", "cloud"}}), saves);
    ASSERT_TRUE(result.has_value()) << text_of(result);
    EXPECT_EQ(sandbox().list("s"),
              (std::vector<std::string>{"Save.dat", "a.sav", "notes.txt", "save.dat"}));
    EXPECT_EQ(sandbox().read("s/a.sav"), "new a");
    EXPECT_EQ(sets(), std::vector<std::string>{"001767225600"});
    EXPECT_EQ(sandbox().list("scorta/gioco-uno/001767225600"),
              (std::vector<std::string>{"Save.dat", "a.sav", "b.sav"}));
    EXPECT_EQ(sandbox().read("scorta/gioco-uno/001767225600/b.sav"), "old b");
    struct stat info {};
    ASSERT_EQ(::stat(sandbox().path("scorta/gioco-uno/001767225600/b.sav").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640U);
}

TEST_F(SavesRestore, EntriesDeeperThanTheScanAreWrittenButNeverCounted) {
    std::string deep;
    for (int level = 1; level <= 16; ++level)
        deep += "d" + std::to_string(level) + "/";
    const auto result = restore(zip_of({{deep + "x.sav", "deep"}, {"a.sav", "a"}}));
    ASSERT_TRUE(result.has_value()) << text_of(result);
    EXPECT_EQ(result->files.size(), 1U);
    EXPECT_EQ(sandbox().read("s/" + deep + "x.sav"), "deep");
    ++now;
    ASSERT_TRUE(restore(zip_of({{"a.sav", "b"}})).has_value());
    EXPECT_TRUE(sandbox().exists("s/" + deep + "x.sav"));
}

TEST_F(SavesRestore, ThreeBackupSetsAreKeptAndTheNewOneAlways) {
    sandbox().write("s/a.sav", "a");
    const std::string archive = zip_of({{"a.sav", "cloud"}});
    for (int i = 0; i < 4; ++i) {
        now = kNewYear + i * 60;
        ASSERT_TRUE(restore(archive).has_value());
    }
    EXPECT_EQ(sets(), (std::vector<std::string>{"001767225660", "001767225720", "001767225780"}));

    // Two restores in one second: two sets, the second under the next unused stamp.
    now = kNewYear + 600;
    ASSERT_TRUE(restore(archive).has_value());
    ASSERT_TRUE(restore(archive).has_value());
    EXPECT_EQ(sets(), (std::vector<std::string>{"001767225780", "001767226200", "001767226201"}));

    // A clock set back: the new set sorts first and still survives its own pruning.
    now = kNewYear - 86400;
    sandbox().write("s/a.sav", "before the cloud");
    ASSERT_TRUE(restore(archive).has_value());
    EXPECT_EQ(sets(), (std::vector<std::string>{"001767139200", "001767226200", "001767226201"}));
    EXPECT_EQ(sandbox().read("scorta/gioco-uno/001767139200/a.sav"), "before the cloud");

    // A negative time counts as 0.
    now = -5;
    ASSERT_TRUE(restore(archive).has_value());
    EXPECT_EQ(sets().front(), "000000000000");
}

TEST_F(SavesRestore, AnEmptySaveFolderMakesNoSetAndPrunesNothing) {
    for (const char* old : {"000000000001", "000000000002", "000000000003", "000000000004"}) {
        sandbox().write(std::string("scorta/gioco-uno/") + old + "/a.sav", "old");
    }
    sandbox().mkdir("s");
    ASSERT_TRUE(restore(zip_of({{"p/a.sav", "a"}})).has_value());
    EXPECT_EQ(sets().size(), 4U);
    EXPECT_EQ(sandbox().read("s/p/a.sav"), "a");
}

TEST_F(SavesRestore, PruningCountsOnlyFolders) {
    for (const char* old : {"000000000001", "000000000002", "000000000003", "000000000004"}) {
        sandbox().mkdir(std::string("scorta/gioco-uno/") + old);
    }
    sandbox().write("scorta/gioco-uno/000000000000", "a file, not a set");
    sandbox().mkdir("elsewhere/kept");
    fs::create_directory_symlink(sandbox().path("elsewhere"),
                                 sandbox().path("scorta/gioco-uno/000000000000x"));
    prune_save_backups(backup());
    EXPECT_EQ(sets(), (std::vector<std::string>{"000000000000", "000000000000x", "000000000002",
                                                "000000000003", "000000000004"}));
    EXPECT_TRUE(sandbox().exists("elsewhere/kept"));
    prune_save_backups(sandbox().path("missing"));  // no listing: nothing happens
}

TEST_F(SavesRestore, AFailureWhileBackingUpLeavesTheSaveFolderUntouched) {
    sandbox().write("s/a.sav", "old a");
    sandbox().write("s/b.sav", "old b");
    const std::string archive = zip_of({{"a.sav", "new"}});
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> set;  // what the partial set holds
    };
    const Case cases[] = {
        {"the backup folder cannot be made",
         [this] { sandbox().write("scorta", "a file where a folder goes"); },
         {}},
        {"the second copy fails",
         [this] {
             hooks.fault = [](RestoreStep step, std::string_view name) {
                 return step == RestoreStep::backup_copy && name == "b.sav"
                            ? std::make_error_code(std::errc::no_space_on_device)
                            : std::error_code{};
             };
         },
         {"a.sav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox().remove("scorta");
        hooks = {};
        c.arrange();
        const auto result = restore(archive);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(error_text(result.error()).rfind("copia di scorta dei salvataggi: ", 0), 0U)
            << error_text(result.error());
        EXPECT_EQ(sandbox().read("s/a.sav"), "old a");
        EXPECT_EQ(sandbox().read("s/b.sav"), "old b");
        if (!c.set.empty()) {
            EXPECT_EQ(sandbox().list("scorta/gioco-uno/001767225600"), c.set);
        }
    }
}

TEST_F(SavesRestore, AFailureWhileWritingLeavesTheEarlierEntriesAndDeletesNothing) {
    const std::string archive =
        zip_of({{"a.sav", "new a"}, {"b.sav", "new b"}, {"c.sav", "new c"}});
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
    };
    const Case cases[] = {
        {"injected before the second temporary",
         [this] {
             hooks.fault = [](RestoreStep step, std::string_view name) {
                 return step == RestoreStep::write_entry && name == "b.sav"
                            ? std::make_error_code(std::errc::no_space_on_device)
                            : std::error_code{};
             };
         },
         "scrittura di b.sav: No space left on device (os error 28)"},
        {"the temporary name is taken by a folder",
         [this] { sandbox().write("s/b.sav.vestrilo-tmp/inside", "x"); },
         "scrittura di b.sav: File exists (os error 17)"},
        {"the target is a folder with files in it",
         [this] {
             sandbox().remove("s/b.sav");
             sandbox().write("s/b.sav/inside", "x");
         },
         "scrittura di b.sav: *"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox().remove("s");
        sandbox().remove("scorta");
        hooks = {};
        sandbox().write("s/b.sav", "old b");
        sandbox().write("s/d.sav", "not in the archive");
        c.arrange();
        const auto result = restore(archive);
        expect_failure(result, c.text);
        EXPECT_EQ(sandbox().read("s/a.sav"), "new a");
        if (!fs::is_directory(sandbox().path("s/b.sav"))) {
            EXPECT_EQ(sandbox().read("s/b.sav"), "old b");
        }
        EXPECT_FALSE(sandbox().exists("s/c.sav"));
        EXPECT_EQ(sandbox().read("s/d.sav"), "not in the archive");
        EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox().path("s/b.sav.vestrilo-tmp"))) &&
                     !fs::is_directory(sandbox().path("s/b.sav.vestrilo-tmp")));
        EXPECT_EQ(sandbox().read("scorta/gioco-uno/001767225600/d.sav"), "not in the archive");
    }
}

TEST_F(SavesRestore, AnEntryWhoseFolderCannotBeMadeNamesItself) {
    sandbox().write("s/x", "a file where a folder goes");
    const auto result = restore(zip_of({{"x/y.sav", "y"}}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(error_text(result.error()).rfind("cartella di x/y.sav: ", 0), 0U)
        << error_text(result.error());
    EXPECT_EQ(sandbox().read("s/x"), "a file where a folder goes");
}

}  // namespace
}  // namespace vestrilo::core
