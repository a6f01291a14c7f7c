#include "vestrilo/core/saves_location.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vestrilo::core {
namespace {

namespace fs = std::filesystem;
using manifest::SaveRoot;
using Env = std::map<std::string, std::string, std::less<>>;

SaveLookup lookup_of(const Env& env) {
    return [&env](std::string_view name) -> std::optional<std::string> {
        const auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
    };
}

manifest::Saves saves_at(SaveRoot root, std::string path) {
    return manifest::Saves{root, std::move(path), {}, {}};
}

TEST(SaveLocation, ResolvesEachRootFromItsVariableOrItsFallback) {
    struct Case {
        const char* name;
        SaveRoot root;
        std::string path;
        Env env;
        std::optional<fs::path> folder;  // none: unresolved
    };
    const Case cases[] = {
        {"data from XDG_DATA_HOME",
         SaveRoot::data,
         "Studio/Gioco",
         {{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}},
         "/x/data/Studio/Gioco"},
        {"data without XDG_DATA_HOME",
         SaveRoot::data,
         "Studio/Gioco",
         {{"HOME", "/home/u"}},
         "/home/u/.local/share/Studio/Gioco"},
        {"data with a relative XDG_DATA_HOME",
         SaveRoot::data,
         "g",
         {{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}},
         "/home/u/.local/share/g"},
        {"data with a blank XDG_DATA_HOME",
         SaveRoot::data,
         "g",
         {{"XDG_DATA_HOME", "   "}, {"HOME", "/home/u"}},
         "/home/u/.local/share/g"},
        {"data with neither", SaveRoot::data, "g", {}, std::nullopt},
        {"config from XDG_CONFIG_HOME", SaveRoot::config, "g", {{"XDG_CONFIG_HOME", "/c"}}, "/c/g"},
        {"config fallback", SaveRoot::config, "g", {{"HOME", "/home/u"}}, "/home/u/.config/g"},
        {"home", SaveRoot::home, "g", {{"HOME", "/home/u"}}, "/home/u/g"},
        {"home unset", SaveRoot::home, "g", {}, std::nullopt},
        {"home relative", SaveRoot::home, "g", {{"HOME", "home/u"}}, std::nullopt},
        {"value used exactly as read", SaveRoot::home, "g", {{"HOME", "/home/u/ "}}, "/home/u/ /g"},
        {"documents from the user-dirs entry",
         SaveRoot::documents,
         "g",
         {{"DOCUMENTS", "/home/u/Documenti"}, {"HOME", "/home/u"}},
         "/home/u/Documenti/g"},
        {"documents without an entry",
         SaveRoot::documents,
         "g",
         {{"HOME", "/home/u"}},
         "/home/u/Documents/g"},
        {"appdata on Linux", SaveRoot::appdata, "g", {{"HOME", "/home/u"}}, std::nullopt},
        {"appdata when absolute",
         SaveRoot::appdata,
         "g",
         {{"APPDATA", "/w/AppData/Roaming"}},
         "/w/AppData/Roaming/g"},
        {"localappdata relative",
         SaveRoot::localappdata,
         "g",
         {{"LOCALAPPDATA", "C:\\x"}},
         std::nullopt},
        {"three components", SaveRoot::home, "a/b c/d", {{"HOME", "/h"}}, "/h/a/b c/d"},
        {"doubled slash", SaveRoot::home, "a//b", {{"HOME", "/h"}}, std::nullopt},
        {"leading slash", SaveRoot::home, "/a", {{"HOME", "/h"}}, std::nullopt},
        {"trailing slash", SaveRoot::home, "a/", {{"HOME", "/h"}}, std::nullopt},
        {"a climb", SaveRoot::home, "a/../b", {{"HOME", "/h"}}, std::nullopt},
        {"a backslash", SaveRoot::home, "a\\b", {{"HOME", "/h"}}, std::nullopt},
        {"empty path", SaveRoot::home, "", {{"HOME", "/h"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve_save_dir(saves_at(c.root, c.path), lookup_of(c.env)), c.folder);
    }
}

TEST(SaveLocation, ComponentRules) {
    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"saves", true},
        {"slot 1.dat", true},
        {".hidden", true},
        {"CONSOLE", true},
        {"COM10", true},
        {"salvataggio-#1_ü", true},
        {"セーブ", true},
        {"con", false},
        {"Con.txt", false},
        {"LPT9.log", false},
        {"NUL .x", false},
        {"aux", false},
        {"com1.tar.gz", false},
        {"end.", false},
        {"end ", false},
        {"", false},
        {".", false},
        {"..", false},
        {"a\tb", false},
        {"a:b", false},
        {"a\xC2\x85"
         "b",
         false},
        {"a\x7f", false},
        {"a\"b", false},
        {"a*b", false},
        {"a/b", false},
        {"a<b", false},
        {"a>b", false},
        {"a?b", false},
        {"a\\b", false},
        {"a|b", false},
        {"a\xC2\xA0"
         "b",
         true},
        {"CON\xC2\xA0.txt", false},
        {"CON\t", false},
        {" CON", true},
        {"  .txt", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_save_component(c.name), c.valid) << '"' << c.name << '"';
    }
}

TEST(SaveLocation, ForbiddenExtensions) {
    struct Case {
        std::string path;
        bool blocked;
    };
    const Case cases[] = {
        {"a/b/game.EXE", true},
        {"lib.So", true},
        {".bash", true},
        {"save.txt.exe", true},
        {"run.AppImage", true},
        {"x.desktop", true},
        {"a.pck", true},
        {"archive.tar.gz", false},
        {"setup.exe.bak", false},
        {"notes.exe.txt", false},
        {"noextension", false},
        {"ends.", false},
        {"dir.exe/file", false},
        {"x.sav.vestrilo-tmp", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_forbidden_extension(c.path), c.blocked) << '"' << c.path << '"';
    }
    for (const auto extension : kBlockedSaveExtensions) {
        EXPECT_TRUE(is_forbidden_extension("f." + std::string(extension))) << extension;
    }
}

TEST(SaveLocation, UserDirsEntryExpandsOnlyALiteralHomePrefix) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> home;
        std::optional<std::string> folder;
    };
    const std::optional<std::string> home = "/home/u";
    const Case cases[] = {
        {"the file xdg-user-dirs writes",
         "# This file is written by xdg-user-dirs-update\n"
         "XDG_DESKTOP_DIR=\"$HOME/Scrivania\"\nXDG_DOCUMENTS_DIR=\"$HOME/Documenti\"\n",
         home, "/home/u/Documenti"},
        {"an absolute value", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", home, "/srv/docs"},
        {"home alone", "XDG_DOCUMENTS_DIR=\"$HOME\"", home, "/home/u"},
        {"blanks around the sign", "  XDG_DOCUMENTS_DIR = \"$HOME/D\"", home, "/home/u/D"},
        {"escapes undone", "XDG_DOCUMENTS_DIR=\"$HOME/a \\\"b\\\"\"", home, "/home/u/a \"b\""},
        {"braces are not expanded", "XDG_DOCUMENTS_DIR=\"${HOME}/D\"", home, "${HOME}/D"},
        {"another variable is not expanded", "XDG_DOCUMENTS_DIR=\"$USER/D\"", home, "$USER/D"},
        {"a longer name is not HOME", "XDG_DOCUMENTS_DIR=\"$HOMEDIR/D\"", home, "$HOMEDIR/D"},
        {"an escaped dollar is plain", "XDG_DOCUMENTS_DIR=\"\\$HOME/D\"", home, "$HOME/D"},
        {"a command is text", "XDG_DOCUMENTS_DIR=\"$(rm -rf ~)\"", home, "$(rm -rf ~)"},
        {"the last line wins", "XDG_DOCUMENTS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"/b\"\n", home, "/b"},
        {"no such entry", "XDG_MUSIC_DIR=\"$HOME/Musica\"\n", home, std::nullopt},
        {"a commented entry", "# XDG_DOCUMENTS_DIR=\"/a\"\n", home, std::nullopt},
        {"a longer key", "XDG_DOCUMENTS_DIRS=\"/a\"\n", home, std::nullopt},
        {"unquoted", "XDG_DOCUMENTS_DIR=/a\n", home, std::nullopt},
        {"unterminated", "XDG_DOCUMENTS_DIR=\"/a\n", home, std::nullopt},
        {"HOME needed but unknown", "XDG_DOCUMENTS_DIR=\"$HOME/D\"", std::nullopt, std::nullopt},
        {"empty file", "", home, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(user_dirs_entry(c.text, "DOCUMENTS", c.home), c.folder);
    }
}

}  // namespace
}  // namespace vestrilo::core
