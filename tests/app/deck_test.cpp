#include "vestrilo/app/deck.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_fixture.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

using Variables = std::vector<std::pair<std::string, std::string>>;

class MapFiles final : public FileReader {
  public:
    std::optional<std::string> read(const std::filesystem::path& file) const override {
        const auto found = contents.find(file.string());
        if (found == contents.end()) return std::nullopt;
        return found->second;
    }

    std::map<std::string, std::string> contents;
};

// Contents of "/etc/os-release" and of the product name; none when the file is missing.
struct Files {
    std::optional<std::string> os_release;
    std::optional<std::string> product_name;
};

core::Sessione detect(const Variables& variables, const Files& files) {
    test::MapEnvironment environment;
    environment.variables = variables;
    MapFiles reader;
    if (files.os_release) reader.contents[std::string(kOsReleaseFile)] = *files.os_release;
    if (files.product_name) reader.contents[std::string(kProductNameFile)] = *files.product_name;
    return detect_session(environment, reader);
}

const std::string kDesktopOsRelease = "NAME=\"Fedora Linux\"\nID=fedora\nVERSION_ID=40\n";
const std::string kSteamOsRelease = "NAME=\"SteamOS\"\nID=steamos\nID_LIKE=arch\n";

TEST(Deck, FollowsTheVariablesAndTheTwoFiles) {
    struct Case {
        const char* name;
        Variables variables;
        Files files;
        bool steam_deck;
        bool game_mode;
    };
    const Case cases[] = {
        {"nothing set, no files", {}, {}, false, false},
        {"ordinary desktop",
         {{"XDG_CURRENT_DESKTOP", "GNOME"}},
         {kDesktopOsRelease, "XPS 13"},
         false,
         false},
        // Hardware.
        {"Jupiter", {}, {kSteamOsRelease, "Jupiter"}, true, false},
        {"Galileo", {}, {kSteamOsRelease, "Galileo"}, true, false},
        {"Jupiter and a line feed", {}, {std::nullopt, "Jupiter\n"}, true, false},
        {"Jupiter with blanks around it", {}, {std::nullopt, "  Jupiter \r\n"}, true, false},
        {"jupiter in lower case", {}, {std::nullopt, "jupiter\n"}, false, false},
        {"jupiter in lower case with SteamDeck=1",
         {{"SteamDeck", "1"}},
         {std::nullopt, "jupiter\n"},
         true,
         false},
        {"SteamDeck=1 with blanks", {{"SteamDeck", " 1\n"}}, {}, true, false},
        {"SteamDeck=0", {{"SteamDeck", "0"}}, {}, false, false},
        {"SteamDeck=true", {{"SteamDeck", "true"}}, {}, false, false},
        {"product name not UTF-8", {}, {std::nullopt, "Jupiter\xff"}, false, false},
        {"another product", {}, {std::nullopt, "Jupiter 2"}, false, false},
        // gamescope as the desktop.
        {"XDG_CURRENT_DESKTOP gamescope", {{"XDG_CURRENT_DESKTOP", "gamescope"}}, {}, false, true},
        {"XDG_CURRENT_DESKTOP with capitals",
         {{"XDG_CURRENT_DESKTOP", "GameScope"}},
         {},
         false,
         true},
        {"XDG_CURRENT_DESKTOP with a trailing blank",
         {{"XDG_CURRENT_DESKTOP", "gamescope "}},
         {},
         false,
         false},
        {"XDG_CURRENT_DESKTOP as a list",
         {{"XDG_CURRENT_DESKTOP", "KDE:gamescope"}},
         {},
         false,
         false},
        {"XDG_CURRENT_DESKTOP not UTF-8",
         {{"XDG_CURRENT_DESKTOP", "gamescop\xff"}},
         {},
         false,
         false},
        // The gamescope display.
        {"GAMESCOPE_WAYLAND_DISPLAY set",
         {{"GAMESCOPE_WAYLAND_DISPLAY", "gamescope-0"}},
         {},
         false,
         true},
        {"GAMESCOPE_WAYLAND_DISPLAY empty", {{"GAMESCOPE_WAYLAND_DISPLAY", ""}}, {}, false, false},
        {"GAMESCOPE_WAYLAND_DISPLAY a blank",
         {{"GAMESCOPE_WAYLAND_DISPLAY", " "}},
         {},
         false,
         true},
        {"GAMESCOPE_WAYLAND_DISPLAY not UTF-8",
         {{"GAMESCOPE_WAYLAND_DISPLAY", "\xff"}},
         {},
         false,
         false},
        // The gamepad interface counts only on SteamOS or Deck hardware.
        {"SteamGamepadUI on an ordinary desktop",
         {{"SteamGamepadUI", "1"}},
         {kDesktopOsRelease, "XPS 13"},
         false,
         false},
        {"SteamGamepadUI with os-release ID=\"steamos\"",
         {{"SteamGamepadUI", "1"}},
         {"NAME=SteamOS\nID=\"steamos\"\n", "XPS 13"},
         false,
         true},
        {"SteamGamepadUI with os-release ID=steamos and CRLF",
         {{"SteamGamepadUI", " 1 "}},
         {"NAME=SteamOS\r\n  ID=steamos\r\nVERSION_ID=3\r\n", std::nullopt},
         false,
         true},
        {"SteamGamepadUI with ID=steamos as the last line without line feed",
         {{"SteamGamepadUI", "1"}},
         {"NAME=SteamOS\nID=steamos", std::nullopt},
         false,
         true},
        {"SteamGamepadUI with ID_LIKE=steamos only",
         {{"SteamGamepadUI", "1"}},
         {"ID=holo\nID_LIKE=steamos\n", std::nullopt},
         false,
         false},
        {"SteamGamepadUI with ID=SteamOS in capitals",
         {{"SteamGamepadUI", "1"}},
         {"ID=SteamOS\n", std::nullopt},
         false,
         false},
        {"SteamGamepadUI with os-release not UTF-8",
         {{"SteamGamepadUI", "1"}},
         {"ID=steamos\n\xff\n", std::nullopt},
         false,
         false},
        {"SteamGamepadUI with SteamOS=1",
         {{"SteamGamepadUI", "1"}, {"SteamOS", "1"}},
         {},
         false,
         true},
        {"SteamGamepadUI with SteamOS= 1 padded",
         {{"SteamGamepadUI", "1"}, {"SteamOS", "\t1\n"}},
         {},
         false,
         true},
        {"SteamGamepadUI with SteamOS=0 still reads os-release",
         {{"SteamGamepadUI", "1"}, {"SteamOS", "0"}},
         {kSteamOsRelease, std::nullopt},
         false,
         true},
        {"SteamGamepadUI with SteamOS=0 on a desktop",
         {{"SteamGamepadUI", "1"}, {"SteamOS", "0"}},
         {kDesktopOsRelease, std::nullopt},
         false,
         false},
        {"SteamGamepadUI on Deck hardware",
         {{"SteamGamepadUI", "1"}},
         {std::nullopt, "Galileo"},
         true,
         true},
        {"SteamGamepadUI with SteamDeck=1",
         {{"SteamGamepadUI", "1"}, {"SteamDeck", "1"}},
         {},
         true,
         true},
        {"SteamGamepadUI=0 on SteamOS",
         {{"SteamGamepadUI", "0"}},
         {kSteamOsRelease, "Jupiter"},
         true,
         false},
        {"SteamOS alone is not game mode",
         {{"SteamOS", "1"}},
         {kSteamOsRelease, std::nullopt},
         false,
         false},
        {"Deck on the desktop",
         {{"XDG_CURRENT_DESKTOP", "KDE"}},
         {kSteamOsRelease, "Jupiter"},
         true,
         false},
        {"Deck in gaming mode",
         {{"XDG_CURRENT_DESKTOP", "gamescope"}, {"SteamGamepadUI", "1"}},
         {kSteamOsRelease, "Jupiter\n"},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const core::Sessione found = detect(c.variables, c.files);
        EXPECT_EQ(found.steam_deck, c.steam_deck);
        EXPECT_EQ(found.game_mode, c.game_mode);
    }
}

TEST(Deck, ReadsTheTwoFilesItNames) {
    EXPECT_EQ(kOsReleaseFile, "/etc/os-release");
    EXPECT_EQ(kProductNameFile, "/sys/devices/virtual/dmi/id/product_name");
}

// The real reader: through links, as "/etc/os-release" nearly always is one, and never waiting
// on what is not a file.
TEST(Deck, TheSystemReaderFollowsLinksAndRefusesWhatIsNoFile) {
    const test::Sandbox sandbox;
    sandbox.write("usr/lib/os-release", kSteamOsRelease);
    std::filesystem::create_symlink(sandbox.path("usr/lib/os-release"), sandbox.path("os-release"));
    ASSERT_EQ(::mkfifo(sandbox.path("fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", sandbox.path("zero"));
    EXPECT_EQ(system_files().read(sandbox.path("os-release")), kSteamOsRelease);
    EXPECT_EQ(system_files().read(sandbox.path("missing")), std::nullopt);
    EXPECT_EQ(system_files().read(sandbox.path("fifo")), std::nullopt);
    EXPECT_EQ(system_files().read(sandbox.path("zero")), std::nullopt);
}

TEST(Deck, TheProcessAnswerIsComputedOnceAndKept) {
    const core::Sessione first = detect_deck();
    EXPECT_EQ(detect_deck(), first);
}

}  // namespace
}  // namespace vestrilo::app
