#include "vestrilo/manifest/rules.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/json.hpp>
#include <vestrilo/manifest/model.hpp>

namespace vestrilo::manifest {
namespace {

namespace json = base::json;
using namespace std::string_view_literals;

static_assert(is_valid_slug("nebula-drift"), "the slug rule stays usable at compile time");

std::string hash(std::size_t n) {
    return fmt::format("{:064x}", n);
}

Manifest valid_manifest() {
    Manifest m;
    m.schema = 1;
    m.product = "nebula-drift";
    m.version = "1.2.0";
    m.platform = "linux-x64";
    m.created_at = "2026-03-01T10:00:00Z";
    m.launch = Launch{"bin/game", {"--fullscreen"}};
    m.files = {
        FileEntry{"bin/game", 10, hash(1), true},
        FileEntry{"data/levels.pak", 20, hash(2), false},
        FileEntry{"data/citt\u00E0/strade.pak", 30, hash(3), false},
    };
    m.saves = Saves{SaveRoot::data, "nebula-drift/saves", {"**/*.sav"}, {"cache"}};
    return m;
}

// The carried text of an Invalid; any other variant shows as its full text, which then fails
// the comparison visibly.
std::string invalid_text(const ManifestError& error) {
    if (const auto* invalid = error.get_if<manifest_errors::Invalid>()) return invalid->text;
    return "not Invalid: " + manifest_error_text(error);
}

// Each case changes a valid manifest and names the text of the first rule it breaks, or none.
struct Case {
    std::string name;
    std::function<void(Manifest&)> change;
    std::optional<std::string> error;
};

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Manifest m = valid_manifest();
        c.change(m);
        const auto result = validate_manifest(m);
        if (!c.error) {
            EXPECT_TRUE(result) << manifest_error_text(result.error());
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(invalid_text(result.error()), *c.error);
    }
}

std::function<void(Manifest&)> set_files(std::vector<FileEntry> files, std::string exe = "") {
    return [files = std::move(files), exe = std::move(exe)](Manifest& m) {
        m.files = files;
        m.launch.exe = exe.empty() ? m.files.front().path : exe;
    };
}

TEST(ManifestRules, AValidManifestPasses) {
    EXPECT_TRUE(validate_manifest(valid_manifest()));
    Manifest without_saves = valid_manifest();
    without_saves.saves.reset();
    EXPECT_TRUE(validate_manifest(without_saves));
}

TEST(ManifestRules, RefusalsAreInvalidWithTheManifestPrefix) {
    Manifest m = valid_manifest();
    m.files.clear();
    const auto result = validate_manifest(m);
    ASSERT_FALSE(result);
    EXPECT_EQ(manifest_error_text(result.error()), "manifest non valido: nessun file");
}

TEST(ManifestRules, SchemaProductVersionPlatform) {
    expect_cases({
        {"schema 0", [](Manifest& m) { m.schema = 0; }, "schema 0 non supportato (atteso 1)"},
        {"schema 2", [](Manifest& m) { m.schema = 2; }, "schema 2 non supportato (atteso 1)"},
        {"schema before everything",
         [](Manifest& m) {
             m.schema = 2;
             m.product = "X";
             m.files.clear();
         },
         "schema 2 non supportato (atteso 1)"},
        {"product a", [](Manifest& m) { m.product = "a"; }, "slug prodotto non valido: a"},
        {"product -game", [](Manifest& m) { m.product = "-game"; },
         "slug prodotto non valido: -game"},
        {"product game-", [](Manifest& m) { m.product = "game-"; },
         "slug prodotto non valido: game-"},
        {"product Game", [](Manifest& m) { m.product = "Game"; }, "slug prodotto non valido: Game"},
        {"product gioco_1", [](Manifest& m) { m.product = "gioco_1"; },
         "slug prodotto non valido: gioco_1"},
        {"product a1", [](Manifest& m) { m.product = "a1"; }, std::nullopt},
        {"product 0-0", [](Manifest& m) { m.product = "0-0"; }, std::nullopt},
        {"product my--game", [](Manifest& m) { m.product = "my--game"; }, std::nullopt},
        {"product of 63 bytes", [](Manifest& m) { m.product = std::string(63, 'g'); },
         std::nullopt},
        {"product of 64 bytes", [](Manifest& m) { m.product = std::string(64, 'g'); },
         "slug prodotto non valido: " + std::string(64, 'g')},
        {"product before version",
         [](Manifest& m) {
             m.product = "";
             m.version = "1";
         },
         "slug prodotto non valido: "},
        {"version with pre-release and build",
         [](Manifest& m) { m.version = "1.0.0-rc.1+build.007"; }, std::nullopt},
        {"version before platform",
         [](Manifest& m) {
             m.version = "";
             m.platform = "";
         },
         "versione  non semver: testo vuoto"},
        {"platform Linux-x64", [](Manifest& m) { m.platform = "Linux-x64"; },
         "piattaforma sconosciuta: Linux-x64"},
        {"platform linux-x86", [](Manifest& m) { m.platform = "linux-x86"; },
         "piattaforma sconosciuta: linux-x86"},
        {"platform with a trailing space", [](Manifest& m) { m.platform = "macos-x64 "; },
         "piattaforma sconosciuta: macos-x64 "},
        {"platform before created_at",
         [](Manifest& m) {
             m.platform = "";
             m.created_at = "";
         },
         "piattaforma sconosciuta: "},
    });
}

TEST(ManifestRules, EveryPlatformNamePasses) {
    for (const std::string_view platform : kPlatforms) {
        SCOPED_TRACE(platform);
        Manifest m = valid_manifest();
        m.platform = platform;
        m.saves->root = SaveRoot::home;
        EXPECT_TRUE(validate_manifest(m));
    }
    EXPECT_EQ(kPlatforms.size(), 7U);
}

TEST(ManifestRules, VersionsThatAreNotSemverSayWhy) {
    // The reason names the first place, from the left, where the text leaves the grammar.
    struct Row {
        std::string version;
        std::string reason;
    };
    const Row rows[] = {
        {"", "testo vuoto"},
        {"1", "manca la componente minor"},
        {"1.", "manca la componente minor"},
        {"1.0", "manca la componente patch"},
        {"v1.0.0", "carattere non ammesso in posizione 1"},
        {" 1.0.0", "carattere non ammesso in posizione 1"},
        {"1..0", "carattere non ammesso in posizione 3"},
        {"1.0.x", "carattere non ammesso in posizione 5"},
        {"1.0.0 ", "carattere non ammesso in posizione 6"},
        {"1.0.0.0", "carattere non ammesso in posizione 6"},
        {"1.0.0-rc_1", "carattere non ammesso in posizione 9"},
        {"1.0.0+a+b", "carattere non ammesso in posizione 8"},
        {"1.0.0-\xC3\xA9", "carattere non ammesso in posizione 7"},
        {"01.0.0", "zero iniziale nella componente major"},
        {"1.02.0", "zero iniziale nella componente minor"},
        {"1.0.03", "zero iniziale nella componente patch"},
        {"18446744073709551616.0.0", "la componente major supera 18446744073709551615"},
        {"0.18446744073709551616.0", "la componente minor supera 18446744073709551615"},
        {"1.0.0-", "identificatore vuoto nella pre-release"},
        {"1.0.0-rc..1", "identificatore vuoto nella pre-release"},
        {"1.0.0-+b", "identificatore vuoto nella pre-release"},
        {"1.0.0+", "identificatore vuoto nella build"},
        {"1.0.0-rc.1+b..1", "identificatore vuoto nella build"},
        {"1.0.0-01", "zero iniziale nell'identificatore 01 della pre-release"},
        {"1.0.0-alpha.007+1", "zero iniziale nell'identificatore 007 della pre-release"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        Manifest m = valid_manifest();
        m.version = row.version;
        const auto result = validate_manifest(m);
        ASSERT_FALSE(result);
        EXPECT_EQ(invalid_text(result.error()),
                  fmt::format("versione {} non semver: {}", row.version, row.reason));
    }
}

TEST(ManifestRules, CreatedAtIsRfc3339WithAnySeparatorAndRealLeapSeconds) {
    struct Row {
        const char* text;
        bool valid;
    };
    const Row rows[] = {
        {"2026-03-01T10:00:00Z", true},
        {"2026-03-01t10:00:00z", true},
        {"2026-03-01 10:00:00Z", true},
        {"2026-03-01_10:00:00+01:00", true},
        {"2026-03-01\x01"
         "10:00:00Z",
         true},
        {"2026-03-01T10:00:00.5Z", true},
        {"2026-03-01T10:00:00.123456789012-08:00", true},
        {"2026-03-01T10:00:00+23:59", true},
        {"2026-03-01T10:00:00-00:00", true},
        {"0000-01-01T00:00:00Z", true},
        {"9999-12-31T23:59:59Z", true},
        // Only the text is checked: its UTC reading may leave years 0000-9999.
        {"9999-12-31T23:30:00-01:00", true},
        {"0000-01-01T00:30:00+01:00", true},
        {"2026-03-01T10:00:00.5.5Z", false},
        {"2024-02-29T12:00:00Z", true},
        {"2000-02-29T12:00:00Z", true},
        {"1900-02-29T12:00:00Z", false},
        {"2026-02-29T12:00:00Z", false},
        {"2026-04-31T12:00:00Z", false},
        {"2026-13-01T10:00:00Z", false},
        {"2026-00-01T10:00:00Z", false},
        {"2026-01-00T10:00:00Z", false},
        {"2026-03-01T24:00:00Z", false},
        {"2026-03-01T10:60:00Z", false},
        {"2026-03-01T10:00:61Z", false},
        {"2026-03-01T10:00Z", false},
        {"2026-03-01T10:00:00", false},
        {"2026-03-01T10:00:00.Z", false},
        {"2026-03-01T10:00:00+24:00", false},
        {"2026-03-01T10:00:00+01:60", false},
        {"2026-03-01T10:00:00+0100", false},
        {"2026-03-01T10:00:00+01", false},
        {"2026-03-01T10:00:00Z ", false},
        {"2026-03-0110:00:00Z", false},
        {"2026-03-01\xC3\xA9"
         "10:00:00Z",
         false},
        {"2026-3-01T10:00:00Z", false},
        {"26-03-01T10:00:00Z", false},
        {"", false},
        // A leap second is the last second of a month in UTC, whatever offset it is written in.
        {"2026-12-31T23:59:60Z", true},
        {"2026-06-30T23:59:60Z", true},
        {"2026-12-31T23:59:60.25Z", true},
        {"2026-02-28T23:59:60Z", true},
        {"2024-02-29T23:59:60Z", true},
        {"2026-12-31T18:59:60-05:00", true},
        {"2026-12-31T18:59:60.999999999999-05:00", true},
        {"2027-01-01T00:59:60+01:00", true},
        {"2026-04-01T05:29:60+05:30", true},
        {"0000-01-01T00:59:60+01:00", true},
        {"2026-12-30T23:59:60Z", false},
        {"2024-02-28T23:59:60Z", false},
        {"2026-12-31T23:58:60Z", false},
        {"2026-12-31T22:59:60Z", false},
        {"2026-12-31T23:59:60+01:00", false},
        {"2026-12-31T23:59:60-01:00", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Manifest m = valid_manifest();
        m.created_at = row.text;
        const auto result = validate_manifest(m);
        if (row.valid) {
            EXPECT_TRUE(result) << manifest_error_text(result.error());
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(invalid_text(result.error()), "created_at non e' RFC 3339");
        }
    }
}

TEST(ManifestRules, FileCountIsBounded) {
    // The count is checked before any entry, so identical entries make the big list cheaply.
    std::vector<FileEntry> too_many(kMaxFiles + 1, FileEntry{"f", 1, hash(0), false});
    std::vector<FileEntry> most;
    most.reserve(kMaxFiles);
    for (std::size_t i = 0; i < kMaxFiles; ++i)
        most.push_back(
            FileEntry{fmt::format("data/{:03}/{}.bin", i % 997, i), i % 7, hash(i % 7), false});
    expect_cases({
        {"no files", set_files({}, "bin/game"), "nessun file"},
        {"200,001 files", set_files(std::move(too_many)), "troppi file (200001 > 200000)"},
        {"200,000 files", set_files(std::move(most)), std::nullopt},
    });
}

TEST(ManifestRules, FileEntries) {
    const auto f = [](std::string path, std::uint64_t size, std::string sha) {
        return FileEntry{std::move(path), size, std::move(sha), false};
    };
    const std::string upper(64, 'A');
    expect_cases({
        {"same path in another case",
         set_files({f("Data/a.bin", 1, hash(1)), f("data/A.BIN", 2, hash(2))}),
         "percorso duplicato: data/A.BIN"},
        {"same path in another case, non-ASCII",
         set_files({f("\u00C9t\u00E9/x", 1, hash(1)), f("\u00E9T\u00C9/x", 2, hash(2))}),
         "percorso duplicato: \u00E9T\u00C9/x"},
        {"same path twice", set_files({f("a", 1, hash(1)), f("b", 1, hash(2)), f("a", 1, hash(1))}),
         "percorso duplicato: a"},
        // Each code point lowered on its own: a capital sigma is always the medial form.
        {"sigma at the end of a component",
         set_files({f("dati/\u039F\u03A3", 1, hash(1)), f("dati/\u03BF\u03C3", 2, hash(2))}),
         "percorso duplicato: dati/\u03BF\u03C3"},
        {"sigma at the end of the path, upper case second",
         set_files({f("\u03BF\u03C3", 1, hash(1)), f("\u039F\u03A3", 2, hash(2))}),
         "percorso duplicato: \u039F\u03A3"},
        {"sigma before an extension",
         set_files({f("\u039F\u03A3.pak", 1, hash(1)), f("\u03BF\u03C3.PAK", 2, hash(2))}),
         "percorso duplicato: \u03BF\u03C3.PAK"},
        {"capital sharp s", set_files({f("stra\u1E9Ee", 1, hash(1)), f("STRA\u00DFE", 2, hash(2))}),
         "percorso duplicato: STRA\u00DFE"},
        {"capital I with dot above is i",
         set_files({f("\u0130.txt", 1, hash(1)), f("i.txt", 2, hash(2))}),
         "percorso duplicato: i.txt"},
        {"sigma folder and file",
         set_files({f("\u039F\u03A3", 1, hash(1)), f("\u03BF\u03C3/x", 2, hash(2))}),
         "\u03BF\u03C3 e' sia un file sia una cartella"},
        // Lower-casing, not case folding: the sharp s does not become "ss".
        {"sharp s and ss are different",
         set_files({f("stra\u00DFe", 1, hash(1)), f("STRASSE", 2, hash(2))}), std::nullopt},
        {"file and folder", set_files({f("bin", 1, hash(1)), f("bin/game", 2, hash(2))}),
         "bin e' sia un file sia una cartella"},
        {"folder listed first", set_files({f("bin/game", 2, hash(2)), f("bin", 1, hash(1))}),
         "bin e' sia un file sia una cartella"},
        {"file and folder in another case",
         set_files({f("Bin/Game", 2, hash(2)), f("BIN", 1, hash(1))}),
         "bin e' sia un file sia una cartella"},
        {"deeper folder", set_files({f("a/b/c/d", 1, hash(1)), f("A/B", 2, hash(2))}),
         "a/b e' sia un file sia una cartella"},
        {"folders are whole components",
         set_files({f("bin2", 1, hash(1)), f("bin/game", 2, hash(2)), f("bin.d", 3, hash(3))}),
         std::nullopt},
        {"same content, sizes 10 and 11", set_files({f("a", 10, hash(1)), f("b", 11, hash(1))}),
         "b: stesso sha256 di un altro file ma dimensione diversa"},
        {"same content, same size", set_files({f("a", 10, hash(1)), f("b", 10, hash(1))}),
         std::nullopt},
        {"upper-case sha256", set_files({f("a", 1, upper)}), "sha256 non valido per a"},
        {"sha256 of 63 digits", set_files({f("a", 1, hash(1).substr(1))}),
         "sha256 non valido per a"},
        {"sha256 of 65 digits", set_files({f("a", 1, hash(1) + "0")}), "sha256 non valido per a"},
        {"sha256 with a g", set_files({f("a", 1, std::string(63, '0') + "g")}),
         "sha256 non valido per a"},
        // Within an entry: path, then sha256, then size, then duplicate.
        {"path before sha256", set_files({f("a/../b", 1, upper)}, "a"),
         "percorso non valido: a/../b"},
        {"sha256 before duplicate", set_files({f("a", 1, hash(1)), f("A", 1, upper)}),
         "sha256 non valido per A"},
        {"size before duplicate", set_files({f("a", 1, hash(1)), f("A", 2, hash(1))}),
         "A: stesso sha256 di un altro file ma dimensione diversa"},
        // Entries in list order; the file-and-folder walk only after all of them.
        {"first bad entry wins",
         set_files({f("ok", 1, hash(1)), f("x\x01", 1, hash(2)), f("y", 1, upper)}),
         "percorso non valido: x\x01"},
        {"entries before the folder walk",
         set_files({f("bin", 1, hash(1)), f("bin/game", 2, hash(2)), f("z", 3, upper)}),
         "sha256 non valido per z"},
    });
}

TEST(ManifestRules, LaunchProgramAndArguments) {
    const auto args = [](std::vector<std::string> list) {
        return [list = std::move(list)](Manifest& m) {
            m.launch.args = list;
        };
    };
    expect_cases({
        {"exe not among the files", [](Manifest& m) { m.launch.exe = "bin/nope"; },
         "l'eseguibile bin/nope non e' tra i file"},
        {"exe in another case", [](Manifest& m) { m.launch.exe = "BIN/Game"; }, std::nullopt},
        {"exe in another case, ending in sigma",
         [](Manifest& m) {
             m.files.push_back(FileEntry{"bin/\u03BF\u03C3", 1, hash(9), true});
             m.launch.exe = "BIN/\u039F\u03A3";
         },
         std::nullopt},
        {"exe naming a folder", [](Manifest& m) { m.launch.exe = "bin"; },
         "l'eseguibile bin non e' tra i file"},
        {"exe that is no valid path", [](Manifest& m) { m.launch.exe = "../game"; },
         "percorso non valido: ../game"},
        {"exe checked after the folder walk",
         [](Manifest& m) {
             m.files.push_back(FileEntry{"bin/game/x", 1, hash(9), false});
             m.launch.exe = "nope";
         },
         "bin/game e' sia un file sia una cartella"},
        {"exe before arguments",
         [](Manifest& m) {
             m.launch.exe = "nope";
             m.launch.args = {std::string("\0", 1)};
         },
         "l'eseguibile nope non e' tra i file"},
        {"no arguments", args({}), std::nullopt},
        {"64 arguments", args(std::vector<std::string>(64, "-x")), std::nullopt},
        {"65 arguments", args(std::vector<std::string>(65, "-x")), "argomenti di avvio non validi"},
        {"an argument of 1024 bytes", args({std::string(1024, 'a')}), std::nullopt},
        {"an argument of 1025 bytes", args({std::string(1025, 'a')}),
         "argomenti di avvio non validi"},
        {"an argument with NUL", args({"--a", std::string("x\0y", 3)}),
         "argomenti di avvio non validi"},
        {"empty and spaced arguments pass", args({"", " ", "--name=Z\u00FCrich"}), std::nullopt},
    });
}

TEST(ManifestRules, SavesAreCheckedBeforeTheFiles) {
    expect_cases({
        {"bad root and no files",
         [](Manifest& m) {
             m.saves->root = SaveRoot::appdata;
             m.files.clear();
         },
         "salvataggi: la radice Appdata non esiste su linux-x64"},
        {"created_at before saves",
         [](Manifest& m) {
             m.saves->root = SaveRoot::appdata;
             m.created_at = "ieri";
         },
         "created_at non e' RFC 3339"},
    });
}

TEST(FilePathRule, RefusedPaths) {
    const std::string refused[] = {
        "",
        "/etc/passwd",
        "a//b",
        "a/",
        "./a",
        "a/./b",
        "a/../b",
        "..",
        "a/..",
        "file.",
        "dir./x",
        "...",
        "file ",
        " file",
        "a/ b",
        "PROGRA~1/x",
        "x/~1",
        "game~12.exe",
        "aux.txt",
        "CON",
        "Con.txt",
        "NUL.tar.gz",
        "con .log",
        "COM\u00B9",
        "dir/LPT\u00B9.log",
        "lpt\u00B3",
        "com0",
        "LPT9.dat",
        "CLOCK$",
        "conin$.x",
        "CONOUT$",
        "prn/x",
        std::string(241, 'a'),
        std::string(120, 'a') + "/" + std::string(120, 'b'),
        "a\u200Bb",
        "a\u202Eb",
        "e\u0301",
        "\u212A.bin",  // KELVIN SIGN: NFC turns it into "K"
        "a\tb",
        std::string("a\0b", 3),
        "a\x7f"
        "b",
        "a\u0085b",
        "a\u00ADb",
        "a\u061Cb",
        "a\u180Eb",
        "a\u200Fb",
        "a\u202Ab",
        "a\u2060b",
        "a\u2064b",
        "a\u2066b",
        "a\u2069b",
        "\uFEFFa",
        "a\uFFF9b",
        "a\uFFFBb",
        "a\"b",
        "a*b",
        "a:b",
        "a<b",
        "a>b",
        "a?b",
        "a\\b",
        "a|b",
        "a\xFF",
        "a\xC3",
        "\xED\xA0\x80",
    };
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        const auto result = validate_file_path(path);
        ASSERT_FALSE(result);
        EXPECT_EQ(invalid_text(result.error()), "percorso non valido: " + path);
    }
}

TEST(FilePathRule, AcceptedPaths) {
    std::string two_byte_240;
    for (int i = 0; i < 120; ++i)
        two_byte_240 += "\u00E9";
    const std::string accepted[] = {
        "\u00E9",
        ".hidden/file",
        "a~b",
        "tilde~",
        "~",
        "~a",
        "console",
        "com10",
        "lpt",
        ".con",
        "con$",
        "comx",
        "my save",
        "bin/game.x86_64",
        "a\u2065b",
        "\u65E5\u672C/\u30B2\u30FC\u30E0.exe",
        "\xF0\x9F\x8E\xAE/x",
        std::string(240, 'a'),
        two_byte_240,
        std::string(119, 'a') + "/" + std::string(120, 'b'),
        "com\u2074",  // superscript four is no device
    };
    for (const std::string& path : accepted) {
        SCOPED_TRACE(path);
        const auto result = validate_file_path(path);
        EXPECT_TRUE(result) << manifest_error_text(result.error());
    }
    EXPECT_FALSE(validate_file_path(two_byte_240 + "a"));
}

TEST(SaveRules, RootsExistOnTheirPlatforms) {
    struct Row {
        SaveRoot root;
        bool windows;
        bool linux;
        bool macos;
    };
    const Row rows[] = {
        {SaveRoot::appdata, true, false, false}, {SaveRoot::localappdata, true, false, false},
        {SaveRoot::data, false, true, false},    {SaveRoot::config, false, true, false},
        {SaveRoot::home, true, true, true},      {SaveRoot::documents, true, true, true},
    };
    for (const Row& row : rows) {
        for (const std::string_view platform : kPlatforms) {
            const std::string name = fmt::format("{} on {}", save_root_name(row.root), platform);
            SCOPED_TRACE(name);
            const bool expected = platform.starts_with("windows-") ? row.windows
                                  : platform.starts_with("linux-") ? row.linux
                                                                   : row.macos;
            const auto result = validate_saves(Saves{row.root, "saves", {}, {}}, platform);
            if (expected) {
                EXPECT_TRUE(result) << manifest_error_text(result.error());
            } else {
                ASSERT_FALSE(result);
                EXPECT_EQ(invalid_text(result.error()),
                          fmt::format("salvataggi: la radice {} non esiste su {}",
                                      save_root_name(row.root), platform));
            }
        }
    }
}

TEST(SaveRules, PathsAndPatterns) {
    struct Row {
        std::string name;
        Saves saves;
        std::optional<std::string> error;
    };
    const auto with_path = [](std::string path) {
        return Saves{SaveRoot::home, std::move(path), {}, {}};
    };
    const auto with_lists = [](std::vector<std::string> include, std::vector<std::string> exclude) {
        return Saves{SaveRoot::home, "saves", std::move(include), std::move(exclude)};
    };
    const std::vector<std::string> many(33, "*.sav");
    const std::vector<std::string> enough(32, "*.sav");
    const Row rows[] = {
        {"plain path", with_path("My Games/Nebula Drift"), std::nullopt},
        {"path of 240 bytes", with_path(std::string(240, 'p')), std::nullopt},
        {"path of 241 bytes", with_path(std::string(241, 'p')),
         "salvataggi: percorso non valido: " + std::string(241, 'p')},
        {"empty path", with_path(""), "salvataggi: percorso non valido: "},
        {"path ending in an asterisk", with_path("saves/*"),
         "salvataggi: percorso non valido: saves/*"},
        {"path with a question mark", with_path("save?"), "salvataggi: percorso non valido: save?"},
        {"absolute path", with_path("/saves"), "salvataggi: percorso non valido: /saves"},
        {"path with ..", with_path("../saves"), "salvataggi: percorso non valido: ../saves"},
        {"path with a trailing space", with_path("saves "),
         "salvataggi: percorso non valido: saves "},
        {"path with a colon", with_path("c:saves"), "salvataggi: percorso non valido: c:saves"},
        // Looser than game files: no reserved names, "~" forms, invisible characters or NFC.
        {"leading space", with_path(" saves"), std::nullopt},
        {"reserved name", with_path("aux/con"), std::nullopt},
        {"short name", with_path("PROGRA~1"), std::nullopt},
        {"not NFC", with_path("e\u0301"), std::nullopt},
        {"zero-width space", with_path("a\u200Bb"), std::nullopt},
        {"C1 control", with_path("a\u0085b"), "salvataggi: percorso non valido: a\u0085b"},
        {"include ** and *.sav", with_lists({"**/*.sav"}, {}), std::nullopt},
        {"32 include patterns", with_lists(enough, enough), std::nullopt},
        {"33 include patterns", with_lists(many, {}), "salvataggi: troppi modelli in include"},
        {"33 exclude patterns", with_lists({}, many), "salvataggi: troppi modelli in exclude"},
        {"pattern of 120 bytes", with_lists({std::string(120, '?')}, {}), std::nullopt},
        {"pattern of 121 bytes", with_lists({std::string(121, '?')}, {}),
         "salvataggi: modello non valido in include: " + std::string(121, '?')},
        {"pattern with ..", with_lists({"a/../b"}, {}),
         "salvataggi: modello non valido in include: a/../b"},
        {"empty pattern", with_lists({"*.sav", ""}, {}),
         "salvataggi: modello non valido in include: "},
        {"pattern with an empty component", with_lists({"a//b"}, {}),
         "salvataggi: modello non valido in include: a//b"},
        {"pattern ending in /", with_lists({"saves/"}, {}),
         "salvataggi: modello non valido in include: saves/"},
        {"pattern with a reverse solidus", with_lists({}, {"a\\b"}),
         "salvataggi: modello non valido in exclude: a\\b"},
        {"all include patterns before the exclude count", with_lists({"ok", "a|b"}, many),
         "salvataggi: modello non valido in include: a|b"},
        {"root before path", Saves{SaveRoot::appdata, "", {}, {}},
         "salvataggi: la radice Appdata non esiste su linux-x64"},
        {"path before patterns", Saves{SaveRoot::home, "", many, {}},
         "salvataggi: percorso non valido: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = validate_saves(row.saves, "linux-x64");
        if (!row.error) {
            EXPECT_TRUE(result) << manifest_error_text(result.error());
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(invalid_text(result.error()), *row.error);
        }
    }
}

TEST(SaveRules, PatternComponents) {
    struct Row {
        std::string component;
        bool without_wildcards;
        bool with_wildcards;
    };
    const Row rows[] = {
        {"saves", true, true},       {" leading", true, true},  {"*.sav", false, true},
        {"**", false, true},         {"save?", false, true},    {"\u00E9", true, true},
        {"\u00A0", true, true},      {"", false, false},        {".", false, false},
        {"..", false, false},        {"...x", true, true},      {"trailing.", false, false},
        {"trailing ", false, false}, {"a\x1f", false, false},   {"a\x7f", false, false},
        {"a\u0080", false, false},   {"a\u009F", false, false}, {"a\"", false, false},
        {"a:", false, false},        {"a<", false, false},      {"a>", false, false},
        {"a\\", false, false},       {"a|", false, false},      {"a\xFF", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.component);
        EXPECT_EQ(is_valid_pattern_component(row.component, Wildcards::refused),
                  row.without_wildcards);
        EXPECT_EQ(is_valid_pattern_component(row.component, Wildcards::allowed),
                  row.with_wildcards);
    }
}

TEST(VersionOrder, PairsNamedByTheRules) {
    struct Pair {
        const char* candidate;
        const char* reference;
        bool newer;
    };
    const Pair pairs[] = {
        {"1.0.0", "1.0.0-rc.1", true},
        {"1.0.0-rc.10", "1.0.0-rc.9", true},
        {"1.0.0-beta", "1.0.0-alpha.1", true},
        {"1.0.0-alpha.1", "1.0.0-alpha", true},
        {"1.0.0+2", "1.0.0+1", true},
        {"1.0.0+1", "1.0.0", true},
        {"1.0.0+10", "1.0.0+9", true},
        {"1.0.0+01", "1.0.0+1", true},
        {"1.0.0", "1.0.0", false},
        {"1.0.0-rc.1+7", "1.0.0-rc.1+7", false},
        {"1.0.0-alpha", "1.0.0", false},
        {"1.0.0+1", "1.0.0+01", false},
        {"", "1.0.0", false},
        {"1.0.0", "", false},
        {"newest", "1.0.0", false},
        {"v2.0.0", "1.0.0", false},
        {"2.0.0", "v1.0.0", false},
        {"2.0", "1.0.0", false},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(fmt::format("{} over {}", p.candidate, p.reference));
        EXPECT_EQ(version_is_newer(p.candidate, p.reference), p.newer);
    }
}

TEST(VersionOrder, IsAStrictTotalOrderIncludingBuildMetadata) {
    // Ascending; every pair must compare by its place in the list.
    const char* const ascending[] = {
        "0.0.0",
        "0.9.9",
        "1.0.0-0",
        "1.0.0-1",
        "1.0.0-9",
        "1.0.0-10",
        "1.0.0-99999999999999999999",
        "1.0.0-100000000000000000000",
        "1.0.0-A",
        "1.0.0-a",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0-rc.1+build.1",
        "1.0.0",
        "1.0.0+0",
        "1.0.0+00",
        "1.0.0+1",
        "1.0.0+1.0",
        "1.0.0+01",
        "1.0.0+001",
        "1.0.0+2",
        "1.0.0+9",
        "1.0.0+10",
        "1.0.0+99999999999999999999999",
        "1.0.0+-",
        "1.0.0+a",
        "1.0.0+a.1",
        "1.0.0+b",
        "1.0.1",
        "1.1.0",
        "2.0.0",
        "18446744073709551615.0.0",
    };
    const std::size_t n = std::size(ascending);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            SCOPED_TRACE(fmt::format("{} over {}", ascending[i], ascending[j]));
            EXPECT_EQ(version_is_newer(ascending[i], ascending[j]), i > j);
        }
    }
}

// No input may crash or trip the sanitizers: arbitrary bytes through every check, and
// payloads with flipped bytes through reading and then the rules.
TEST(ManifestRules, ArbitraryInputIsAnsweredNotCrashedOn) {
    std::mt19937 random(424242);
    std::uniform_int_distribution<int> byte(0, 255);
    const auto bytes = [&](std::size_t max_length) {
        std::string out(std::uniform_int_distribution<std::size_t>(0, max_length)(random), '\0');
        for (char& c : out)
            c = static_cast<char>(byte(random));
        return out;
    };
    for (int i = 0; i < 5'000; ++i) {
        const std::string text = bytes(300);
        (void)validate_file_path(text);
        (void)is_valid_pattern_component(text, Wildcards::allowed);
        (void)version_is_newer(text, "1.0.0");
        (void)lower_case_path(text);
        Manifest m = valid_manifest();
        m.created_at = text;
        (void)validate_manifest(m);
        m = valid_manifest();
        m.version = text;
        (void)validate_manifest(m);
        m = valid_manifest();
        m.files.push_back(FileEntry{text, 1, hash(7), false});
        m.saves->include = {text};
        (void)validate_manifest(m);
    }

    const std::string payload = json::write_compact(valid_manifest());
    for (int i = 0; i < 5'000; ++i) {
        std::string mutated = payload;
        for (int flips = std::uniform_int_distribution<int>(1, 4)(random); flips > 0; --flips) {
            mutated[std::uniform_int_distribution<std::size_t>(0, mutated.size() - 1)(random)] =
                static_cast<char>(byte(random));
        }
        if (const auto read = read_manifest(mutated)) (void)validate_manifest(*read);
    }
}

TEST(PathCase, LowerCasingIsEachCodePointOnItsOwn) {
    struct Row {
        std::string text;
        std::string lowered;
    };
    const Row rows[] = {
        {"Data/A.BIN", "data/a.bin"},
        {"I", "i"},  // no dotless i whatever the desktop's language
        {"\u00C9T\u00C9", "\u00E9t\u00E9"},
        {"\u0130", "i"},  // one code point in, one out
        {"STRASSE", "strasse"},
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3"},  // no final sigma
        {"\u039F\u03A3/\u039F\u03A3.SAV", "\u03BF\u03C3/\u03BF\u03C3.sav"},
        {"\u212A", "k"},
        {"\u023A", "\u2C65"},  // grows from two bytes to three
        {"ABC\xFF"
         "DEF",
         "abc\xFF"
         "def"},  // not UTF-8: ASCII letters only
        {"\u00C9\xFF", "\u00C9\xFF"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(lower_case_path(row.text), row.lowered);
    }
}

}  // namespace
}  // namespace vestrilo::manifest
