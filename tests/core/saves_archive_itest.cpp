#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/files.hpp>
#include <vestrilo/base/zip_writer.hpp>

#include "support/peer_tool.hpp"
#include "support/sandbox.hpp"
#include "vestrilo/core/saves_archive.hpp"

namespace vestrilo::core {
namespace {

namespace fs = std::filesystem;

const manifest::Saves kAll{manifest::SaveRoot::home, "g", {}, {}};

// The small fixed folder of the golden archive (tests/core/data/saves/golden.zip).
void write_fixed_folder(const test::Sandbox& sandbox, std::string_view under) {
    std::string autosave;
    for (int i = 0; i < 40; ++i)
        autosave += "Partita salvata: livello 3, 1200 monete\n";
    sandbox.write(std::string(under) + "/profilo/autosave.sav", autosave);
    sandbox.write(std::string(under) + "/impostazioni.cfg", "volume=7\nlingua=it\n");
    sandbox.write(std::string(under) + "/Citt\xC3\xA0.sav", "\xC3\xBC");
    sandbox.write(std::string(under) + "/vuoto.sav", "");
    ::chmod(sandbox.path(std::string(under) + "/impostazioni.cfg").c_str(), 0600);
}

LocalSaves scanned(const fs::path& dir) {
    auto saves = collect_saves(dir, kAll);
    EXPECT_TRUE(saves.has_value()) << error_text(saves.error());
    return saves ? *saves : LocalSaves{};
}

std::string packed(const fs::path& dir) {
    auto archive = write_save_archive(scanned(dir));
    EXPECT_TRUE(archive.has_value()) << error_text(archive.error());
    return archive ? *archive : std::string();
}

std::string golden_path() {
    return std::string(VESTRILO_TEST_DATA) + "/saves/golden.zip";
}

std::string read_all(const std::string& path) {
    return base::files::read_file(path, kMaxSaveArchiveBytes, base::files::Links::refuse)
        .value_or("(unreadable)");
}

class SavesArchive : public test::SandboxTest {
  protected:
    fs::path store(std::string_view archive) { return sandbox().write("out.zip", archive); }
};

TEST_F(SavesArchive, MatchesTheGoldenArchiveByteForByte) {
    write_fixed_folder(sandbox(), "s");
    const std::string archive = packed(sandbox().path("s"));
    if (std::getenv("VESTRILO_WRITE_GOLDEN") != nullptr) {
        std::ofstream(golden_path(), std::ios::binary) << archive;
    }
    EXPECT_EQ(archive, read_all(golden_path()));

    // The clock, the files' own dates and modes and the order they were made in play no part.
    write_fixed_folder(sandbox(), "later");
    ::chmod(sandbox().path("later/vuoto.sav").c_str(), 0755);
    EXPECT_EQ(packed(sandbox().path("later")), archive);
}

TEST_F(SavesArchive, UnzipTestsItAndZipinfoSeesTheFixedFields) {
    write_fixed_folder(sandbox(), "s");
    const fs::path zip = store(packed(sandbox().path("s")));

    const auto tested = test::run_peer({"unzip", "-t", zip.string()});
    EXPECT_EQ(tested.exit_code, 0) << tested.output;
    EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;

    const auto info = test::run_peer({"zipinfo", "-v", zip.string()});
    ASSERT_EQ(info.exit_code, 0) << info.output;
    const auto count = [&](std::string_view line) {
        std::size_t n = 0;
        for (auto at = info.output.find(line); at != std::string::npos;
             at = info.output.find(line, at + 1)) {
            ++n;
        }
        return n;
    };
    const char* every_entry[] = {
        "file system or operating system of origin:      Unix",
        "version of encoding software:                   2.0",
        "minimum software version required to extract:   2.0",
        "compression method:                             deflated",
        "file last modified on (DOS date/time):          1980 Jan 1 00:00:00",
        "Unix file attributes (100644 octal):            -rw-r--r--",
        "extended local header:                          no",
        "file security status:                           not encrypted",
        "length of extra field:                          0 bytes",
        "length of file comment:                         0 characters",
        "apparent file type:                             binary",
    };
    for (const char* line : every_entry) {
        // "apparent file type" comes from the internal attributes, 0 for every entry.
        EXPECT_EQ(count(line), 4U) << line << "\n" << info.output;
    }
    EXPECT_NE(info.output.find("There is no zipfile comment."), std::string::npos);
    EXPECT_EQ(count("Unix"), 8U) << "the origin and the mode, and no extra field of any system";
}

TEST_F(SavesArchive, PythonsZipfileReadsEveryEntry) {
    write_fixed_folder(sandbox(), "s");
    const fs::path zip = store(packed(sandbox().path("s")));
    const auto read = test::run_peer(
        {"python3", "-c",
         "import sys, zipfile, hashlib\n"
         "z = zipfile.ZipFile(sys.argv[1])\n"
         "assert z.testzip() is None\n"
         "for i in z.infolist():\n"
         "    d = z.read(i)\n"
         "    print(i.filename, i.date_time, i.create_system, i.create_version,\n"
         "          i.extract_version, oct(i.external_attr >> 16), i.internal_attr,\n"
         "          i.flag_bits, i.compress_type, len(i.extra), len(d),\n"
         "          hashlib.sha256(d).hexdigest()[:8])\n",
         zip.string()});
    ASSERT_EQ(read.exit_code, 0) << read.output;
    const auto hash8 = [](std::string_view bytes) {
        return base::crypto::digest_hex(*base::crypto::sha256(base::crypto::bytes_of(bytes)))
            .substr(0, 8);
    };
    std::string autosave;
    for (int i = 0; i < 40; ++i)
        autosave += "Partita salvata: livello 3, 1200 monete\n";
    const std::string fixed = "(1980, 1, 1, 0, 0, 0) 3 20 20 0o100644 0";
    EXPECT_EQ(read.output, "Citt\xC3\xA0.sav " + fixed + " 2048 8 0 2 " + hash8("\xC3\xBC") + "\n" +
                               "impostazioni.cfg " + fixed + " 0 8 0 19 " +
                               hash8("volume=7\nlingua=it\n") + "\n" + "profilo/autosave.sav " +
                               fixed + " 0 8 0 " + std::to_string(autosave.size()) + " " +
                               hash8(autosave) + "\n" + "vuoto.sav " + fixed + " 0 8 0 0 " +
                               hash8("") + "\n");
}

TEST_F(SavesArchive, NoFilesGiveTheEndRecordAlone) {
    const auto archive = write_save_archive(LocalSaves{});
    ASSERT_TRUE(archive.has_value());
    EXPECT_EQ(archive->size(), 22U);
}

TEST_F(SavesArchive, AFileGoneOrSwappedForALinkAfterTheScanIsNotPacked) {
    struct Case {
        const char* name;
        std::function<void(test::Sandbox&)> change;
    };
    const Case cases[] = {
        {"deleted",
         [](test::Sandbox& s) {
             s.remove("s/b.sav");
         }},
        {"a link to a file outside",
         [](test::Sandbox& s) {
             s.remove("s/b.sav");
             fs::create_symlink(s.path("secret"), s.path("s/b.sav"));
         }},
        {"a FIFO",
         [](test::Sandbox& s) {
             s.remove("s/b.sav");
             ASSERT_EQ(::mkfifo(s.path("s/b.sav").c_str(), 0600), 0);
         }},
    };
    sandbox().write("secret", "password=hunter2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox().write("s/a.sav", "a");
        sandbox().write("s/b.sav", "b");
        auto saves = scanned(sandbox().path("s"));
        c.change(sandbox());
        const auto archive = write_save_archive(std::move(saves));
        ASSERT_FALSE(archive.has_value());
        EXPECT_EQ(error_code(archive.error()), "io");
        EXPECT_EQ(error_text(archive.error()).rfind("lettura di b.sav: ", 0), 0U)
            << error_text(archive.error());
        sandbox().remove("s");
    }
}

TEST_F(SavesArchive, AFileThatGrewPastSixtyFourMebibytesIsCutThere) {
    sandbox().write("s/big.sav", "x");
    auto saves = scanned(sandbox().path("s"));
    fs::resize_file(sandbox().path("s/big.sav"), kMaxPackedFileBytes + 4096);
    const auto archive = write_save_archive(std::move(saves));
    ASSERT_TRUE(archive.has_value()) << error_text(archive.error());
    const auto listed = test::run_peer(
        {"python3", "-c",
         "import sys, zipfile\nprint(zipfile.ZipFile(sys.argv[1]).getinfo('big.sav').file_size)",
         store(*archive).string()});
    EXPECT_EQ(listed.output, std::to_string(kMaxPackedFileBytes) + "\n");
}

std::string random_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
    for (char& c : bytes) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        c = static_cast<char>(seed & 0xFF);
    }
    return bytes;
}

std::size_t archive_size(std::string_view bytes) {
    base::zip::ZipWriter writer;
    EXPECT_TRUE(writer.start_entry("r.sav", kSaveDeflateLevel).has_value());
    EXPECT_TRUE(writer.write(bytes).has_value());
    return writer.finish().value().size();
}

// The length of the prefix of `random` whose archive is exactly `size` bytes. Deflate stores
// random bytes, so one more byte of input is one more byte of archive between block boundaries.
std::optional<std::size_t> length_packing_to(std::string_view random, std::size_t size) {
    std::size_t length = size - 1000;
    for (int attempt = 0; attempt < 30; ++attempt) {
        const std::size_t got = archive_size(random.substr(0, length));
        if (got == size) return length;
        length = got < size ? length + (size - got) : length - std::max<std::size_t>(1, got - size);
    }
    return std::nullopt;
}

TEST_F(SavesArchive, TheArchiveMayBeFiveMebibytesAndNotOneByteMore) {
    const std::string random = random_bytes(kMaxSaveArchiveBytes);
    for (const std::size_t size : {kMaxSaveArchiveBytes, kMaxSaveArchiveBytes + 1}) {
        SCOPED_TRACE(size);
        const auto length = length_packing_to(random, size);
        ASSERT_TRUE(length.has_value());
        sandbox().write("big/r.sav", std::string_view(random).substr(0, *length));
        const auto archive = write_save_archive(scanned(sandbox().path("big")));
        if (size == kMaxSaveArchiveBytes) {
            ASSERT_TRUE(archive.has_value()) << error_text(archive.error());
            EXPECT_EQ(archive->size(), size);
        } else {
            ASSERT_FALSE(archive.has_value());
            EXPECT_EQ(error_code(archive.error()), "saves");
            EXPECT_EQ(error_text(archive.error()),
                      "salvataggi troppo grandi per il cloud: l'archivio supera i 5 MB");
        }
    }
}

TEST_F(SavesArchive, AWriterRefusalIsAnArchiveError) {
    // Two scans never name a file twice; a hand-made list can.
    sandbox().write("s/a.sav", "a");
    LocalSaves twice = scanned(sandbox().path("s"));
    twice.files.push_back(twice.files.front());
    const auto archive = write_save_archive(std::move(twice));
    ASSERT_FALSE(archive.has_value());
    EXPECT_EQ(error_text(archive.error()), "archivio dei salvataggi: duplicate entry name: a.sav");
    EXPECT_EQ(error_text(save_archive_error("invalid")), "archivio dei salvataggi: invalid");
}

}  // namespace
}  // namespace vestrilo::core
