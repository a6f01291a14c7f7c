// Links, the game folder, the Steam keyboard and fullscreen, with the desktop's opener and
// window recorded by FakeDesktop (the real ones need a desktop session; open_external_itest
// starts the real "xdg-open" path). APPDIR is unset in every test here, so links go to the
// desktop's opener.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/app/commands.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/core/appimage_env.hpp>
#include <vestrilo/core/config.hpp>

// The environment cleaning is a private part of the application library; its rules are
// tested here as the pure function they are.
#include "dispatch_harness.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
namespace log = base::log;
using Request = test::FakeDesktop::Request;
using core::appdir_root;
using core::clean_appimage_environment;
using core::EnvironmentList;

// Fixture for the link, folder, keyboard and fullscreen tests. A test first calls make(), then
// changes the returned app or its recording desktop, then runs a command on context(). Since
// context() takes no argument, the make() call has to come before it.
class LinkCommands : public test::CommandTest {
  protected:
    // Narrows the harness's make() to the two things these tests vary. steam_deck stays false even
    // when game_mode is true, so whatever changes between the two modes here is due to game mode
    // alone. The looping tests call it once per case and compare the complete request list, which
    // relies on each call starting with an empty record.
    test::TestApp& make(bool game_mode = false, core::State state = test::empty_state()) {
        return CommandTest::make(std::move(state), {},
                                 core::Sessione{.steam_deck = false, .game_mode = game_mode});
    }

  private:
    // GoogleTest builds a new fixture for each test, so this member covers the whole test body. It
    // is constructed after the CommandTest base and destroyed before it.
    test::ScopedEnv no_appimage_{"APPDIR", std::nullopt};
};

// Expected addresses start from the configured root, so the tests hold for whichever root the
// build sets. No separator is added: callers pass the rest without a leading slash.
std::string web(std::string_view rest) {
    return std::string(core::build_settings().web_root) + std::string(rest);
}
std::string play(std::string_view rest) {
    return std::string(core::build_settings().play_root) + std::string(rest);
}

// The one error expected for each refused kind or slug. An opener failure in open_link carries the
// same "config" code, so only the message tells the two apart.
const core::CommandError kRefused{"config", "indirizzo non ammesso"};

TEST_F(LinkCommands, OpenLinkBuildsEachKindsAddressOrRefusesIt) {
    struct Case {
        const char* name;
        std::string kind;
        std::optional<std::string> slug;
        std::optional<std::string> lang;    // stored Settings.lang
        std::optional<std::string> opened;  // none: refused
    };
    // 63 characters is the longest slug the table expects play_game to accept; the case that
    // appends one more "a" makes 64 and must be refused.
    const std::string long_name(63, 'a');
    // The slug rules differ by kind: "a" and "gioco-" are refused for game but accepted for
    // play_game, while a leading dash or upper case is refused for play_game too. play_challenge
    // leads to the fixed "sfida/" page whatever its slug. With no stored language the address uses
    // "en", so game with "gioco-uno" gives "en/games/gioco-uno/", and storing "it" changes only
    // the first part.
    const Case cases[] = {
        {"account", "account", std::nullopt, std::nullopt, web("en/account/")},
        {"account ignores a slug", "account", "gioco-uno", std::nullopt, web("en/account/")},
        {"game", "game", "gioco-uno", std::nullopt, web("en/games/gioco-uno/")},
        {"game in the stored language", "game", "gioco-uno", "it", web("it/games/gioco-uno/")},
        {"game without slug", "game", std::nullopt, std::nullopt, std::nullopt},
        {"game with upper case", "game", "Gioco-uno", std::nullopt, std::nullopt},
        {"game with one character", "game", "a", std::nullopt, std::nullopt},
        {"game ending in a dash", "game", "gioco-", std::nullopt, std::nullopt},
        {"game with a path", "game", "../x", std::nullopt, std::nullopt},
        {"launcher", "launcher", std::nullopt, "de", web("de/launcher/")},
        {"privacy ignores a slug", "privacy", "qualcosa", std::nullopt, web("en/legal/privacy/")},
        {"store", "store", std::nullopt, std::nullopt, web("en/games/")},
        {"play", "play", std::nullopt, "fr", play("fr/")},
        {"play_game", "play_game", "scacchi", std::nullopt, play("en/scacchi/")},
        {"play_game of one character", "play_game", "a", std::nullopt, play("en/a/")},
        {"play_game ending in a dash", "play_game", "gioco-", std::nullopt, play("en/gioco-/")},
        {"play_game of 63 characters", "play_game", long_name, std::nullopt,
         play("en/" + long_name + "/")},
        {"play_game of 64 characters", "play_game", long_name + "a", std::nullopt, std::nullopt},
        {"play_game beginning with a dash", "play_game", "-gioco", std::nullopt, std::nullopt},
        {"play_game with upper case", "play_game", "Gioco", std::nullopt, std::nullopt},
        {"play_game without slug", "play_game", std::nullopt, std::nullopt, std::nullopt},
        {"play_challenge", "play_challenge", "x", std::nullopt, play("en/sfida/")},
        {"kind in another case", "Account", std::nullopt, std::nullopt, std::nullopt},
        {"unknown kind", "sito", std::nullopt, std::nullopt, std::nullopt},
        {"empty kind", "", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& test = make();
        // Written on every pass, including the cases without a language, after make() has built
        // the app that the command will read.
        test.app->state.with([&](core::State& s) { s.settings.lang = c.lang; });
        const auto reply = open_link(context(), c.kind, c.slug);
        if (c.opened) {
            // The streamed message is evaluated only when the assertion fails, so error() is never
            // read from a successful reply. ASSERT also leaves the test before the reply is
            // dereferenced below.
            ASSERT_TRUE(reply.has_value()) << reply.error().message;
            EXPECT_EQ(reply->text, "null");
            // Comparing the whole list also proves that the opener was called exactly once; the
            // final false marks the target as an address, not a folder.
            EXPECT_EQ(test.desktop->requests(), (std::vector<Request>{{"open", *c.opened, false}}));
        } else {
            ASSERT_FALSE(reply.has_value());
            EXPECT_EQ(reply.error(), kRefused);
            // A refusal has to happen before the desktop is involved, so a bad slug such as "../x"
            // never reaches the opener.
            EXPECT_TRUE(test.desktop->requests().empty());
        }
    }
}

TEST_F(LinkCommands, OpenLinkReportsTheOpenersFailureAsConfig) {
    auto& test = make();
    // The opener's own text must come back unchanged as the message. The same failure is reported
    // as "io" when a game folder is being opened, so the code depends on the command, not on the
    // opener.
    test.desktop->open_failure = "nessun browser";
    const auto reply = open_link(context(), "store", std::nullopt);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), (core::CommandError{"config", "nessun browser"}));
}

TEST_F(LinkCommands, GameModeSendsWebLinksThroughTheSteamOverlay) {
    struct Case {
        const char* name;
        bool game_mode;
        std::string target;
        bool folder;
        std::string opened;
    };
    const Case cases[] = {
        {"https", true, "https://example.com/a?b=c", false,
         "steam://openurl/https://example.com/a?b=c"},
        {"loopback", true, "http://127.0.0.1:4711/callback", false,
         "steam://openurl/http://127.0.0.1:4711/callback"},
        {"plain http of another host", true, "http://example.com/", false, "http://example.com/"},
        {"steam address", true, "steam://open/keyboard", false, "steam://open/keyboard"},
        {"a folder is never rewritten", true, "/home/utente/Giochi/app", true,
         "/home/utente/Giochi/app"},
        {"outside game mode", false, "https://example.com/", false, "https://example.com/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& test = make(c.game_mode);
        // Calls open_external directly, so targets that open_link would never build, such as a
        // folder or a loopback callback, can be tested too.
        ASSERT_TRUE(open_external(*test.app, *test.desktop, c.target, c.folder).has_value());
        EXPECT_EQ(test.desktop->requests(), (std::vector<Request>{{"open", c.opened, c.folder}}));
    }

    // The same rewriting seen through a whole command: open_link builds the account address first,
    // and the prefix is added to the finished address.
    auto& test = make(true);
    ASSERT_TRUE(open_link(context(), "account", std::nullopt).has_value());
    EXPECT_EQ(test.desktop->requests(),
              (std::vector<Request>{{"open", "steam://openurl/" + web("en/account/"), false}}));
}

TEST_F(LinkCommands, SteamKeyboardOpensOnlyInGameModeAndNeverFails) {
    {
        auto& test = make(false);
        const auto reply = steam_keyboard(context());
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->text, "null");
        // Outside game mode the command still answers "null", so the caller cannot tell from the
        // reply that nothing was opened.
        EXPECT_TRUE(test.desktop->requests().empty());
    }
    {
        auto& test = make(true);
        ASSERT_TRUE(steam_keyboard(context()).has_value());
        EXPECT_EQ(test.desktop->requests(),
                  (std::vector<Request>{{"open", "steam://open/keyboard", false}}));
    }
    {
        auto& test = make(true);
        // The failure must not reach the caller. The reply stays "null" and the opener's text
        // survives only in the "error" field of an info log line.
        test.desktop->open_failure = "steam assente";
        // Has to exist before the command runs, or the line it logs would not be captured.
        const log::Capture capture;
        const auto reply = steam_keyboard(context());
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->text, "null");
        EXPECT_TRUE(capture.contains(log::Level::info, "tastiera di Steam non aperta"));
        EXPECT_EQ(capture.field_of("tastiera di Steam non aperta", "error"), "steam assente");
    }
}

TEST_F(LinkCommands, OpenGameFolderOpensTheProgramFolderOfTheGame) {
    auto state = test::empty_state();
    // The recorded folder lies outside the library, so the installed case cannot pass by accident
    // with a path built from games_dir.
    state.games["installato"] = core::GameRecord{"/altrove/installato", "1.0.0", 10, ""};
    // All the blocks below share this one app and desktop, so their order matters: the signed-out
    // check comes before sign_in(), requests pile up from block to block, and the failing opener
    // comes last because open_failure stays set.
    auto& test = make(false, state);

    {
        SCOPED_TRACE("signed out");
        // Goes by command name and JSON payload instead of calling the function, so the sign-in
        // check is exercised on the dispatched path.
        EXPECT_EQ(only_answer("open_game_folder", test::json_payload(R"({"slug":"gioco-uno"})")),
                  test::kUnauthorized);
        EXPECT_TRUE(test.desktop->requests().empty());
    }
    sign_in();
    {
        SCOPED_TRACE("invalid slug");
        const auto reply = open_game_folder(context(), "Gioco");
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error(), (core::CommandError{
                                     "verification",
                                     "verifica non riuscita: nome di prodotto non valido: Gioco"}));
        // The list is still empty here because neither the signed-out call nor the invalid slug
        // got as far as the opener.
        EXPECT_TRUE(test.desktop->requests().empty());
    }
    {
        SCOPED_TRACE("not installed: the library folder, opened whether or not it exists");
        const auto reply = open_game_folder(context(), "gioco-uno");
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->text, "null");
        // Without a record the path is games_dir, then the slug, then "app". With one, "app" is
        // appended to the recorded folder instead, giving "/altrove/installato/app".
        const fs::path expected = test.app->paths.games_dir / "gioco-uno" / "app";
        // Only the latest request is compared, since earlier blocks may have left theirs in the
        // list. The true flag marks the target as a folder.
        EXPECT_EQ(test.desktop->requests().back(), (Request{"open", expected.string(), true}));
    }
    {
        SCOPED_TRACE("installed: its recorded folder");
        ASSERT_TRUE(open_game_folder(context(), "installato").has_value());
        EXPECT_EQ(test.desktop->requests().back(),
                  (Request{"open", "/altrove/installato/app", true}));
    }
    {
        SCOPED_TRACE("the opener fails");
        test.desktop->open_failure = "cartella inesistente";
        const auto reply = open_game_folder(context(), "gioco-uno");
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error(), (core::CommandError{"io", "cartella inesistente"}));
    }
}

TEST_F(LinkCommands, ToggleFullscreenSetsTheOppositeOfWhatTheWindowSays) {
    struct Case {
        const char* name;
        bool fullscreen;
        std::optional<std::string> query_failure;
        std::optional<std::string> set_failure;
        std::optional<bool> reply;  // none: fails with "io"
    };
    // The reply is the new state, not the old one: a windowed start answers true. The unanswered
    // case sets fullscreen to true on purpose, so code that used the value despite the failed
    // query would ask for false and be caught.
    const Case cases[] = {
        {"windowed", false, std::nullopt, std::nullopt, true},
        {"fullscreen", true, std::nullopt, std::nullopt, false},
        {"unanswered question counts as windowed", true, "nessuna risposta", std::nullopt, true},
        {"the window refuses", false, std::nullopt, "finestra rifiuta", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& test = make();
        test.desktop->fullscreen = c.fullscreen;
        test.desktop->fullscreen_query_failure = c.query_failure;
        test.desktop->fullscreen_failure = c.set_failure;
        const auto reply = toggle_fullscreen(context());
        if (c.reply) {
            ASSERT_TRUE(reply.has_value()) << reply.error().message;
            EXPECT_EQ(reply->text, *c.reply ? "true" : "false");
        } else {
            ASSERT_FALSE(reply.has_value());
            // Reads set_failure without checking it, so a new case without a reply must also give
            // a set_failure.
            EXPECT_EQ(reply.error(), (core::CommandError{"io", *c.set_failure}));
        }
        // The state the window should be asked for. A failed query counts as windowed and gives
        // true; otherwise it is the opposite of the current state, so fullscreen gives false.
        const bool asked = c.query_failure ? true : !c.fullscreen;
        // Holds for the refusing window too: the attempt is recorded as a request for true even
        // though the command then fails.
        EXPECT_EQ(test.desktop->requests(), (std::vector<Request>{{"fullscreen", "main", asked}}));
    }
}

TEST(AppImageEnvironment, CleansWhatPointsIntoTheAppImage) {
    struct Case {
        const char* name;
        EnvironmentList before;
        EnvironmentList after;
    };
    // Without a trailing slash, the form appdir_root returns. The table spells the same path out
    // in its values, so the two must change together.
    const std::string appdir = "/tmp/.mount_Vestr";
    // Lists are split at colons. "/tmp/.mount_Vestr::/usr/bin:/tmp/.mount_Vestr/usr/bin:" has five
    // items, of which two lie inside the AppImage and two are empty, leaving "/usr/bin". A match
    // must end at a folder boundary, so ".mount_Vestr2" stays. A list with nothing left is
    // removed, not set to an empty value. Names starting with "APPIMAGE_" go, while "APPIMAGEX"
    // stays.
    const Case cases[] = {
        {"list items inside and outside",
         {{"XDG_DATA_DIRS", "/tmp/.mount_Vestr/usr/share:/usr/share"}},
         {{"XDG_DATA_DIRS", "/usr/share"}}},
        {"the appdir itself and empty items are dropped",
         {{"PATH", "/tmp/.mount_Vestr::/usr/bin:/tmp/.mount_Vestr/usr/bin:"}},
         {{"PATH", "/usr/bin"}}},
        {"a PATH variable with only an item inside goes",
         {{"LD_LIBRARY_PATH", "/tmp/.mount_Vestr/usr/lib"}},
         {}},
        {"a _DIRS variable with only an item inside goes",
         {{"GST_PLUGIN_DIRS", "/tmp/.mount_Vestr/gst"}},
         {}},
        {"a list with a colon but another name",
         {{"PYTHONHOME", "/opt:/tmp/.mount_Vestr/py"}},
         {{"PYTHONHOME", "/opt"}}},
        {"any other variable mentioning the appdir goes",
         {{"GDK_PIXBUF_MODULE_FILE", "/tmp/.mount_Vestr/loaders.cache"}},
         {}},
        {"a sibling folder with the same prefix stays",
         {{"PATH", "/tmp/.mount_Vestr2/bin:/tmp/.mount_Vestr/bin:/bin"}},
         {{"PATH", "/tmp/.mount_Vestr2/bin:/bin"}}},
        {"an item that only contains the appdir further in stays",
         {{"PATH", "/x/tmp/.mount_Vestr/bin"}},
         {{"PATH", "/x/tmp/.mount_Vestr/bin"}}},
        {"unrelated variables pass unchanged",
         {{"HOME", "/home/utente"}, {"LANG", "it_IT.UTF-8"}, {"EMPTY", ""}},
         {{"HOME", "/home/utente"}, {"LANG", "it_IT.UTF-8"}, {"EMPTY", ""}}},
        {"the AppImage's own variables go whatever their value",
         {{"OWD", "/home/utente"},
          {"ARGV0", "vestrilo"},
          {"APPDIR", "/tmp/.mount_Vestr"},
          {"APPIMAGE", "/home/utente/Vestrilo.AppImage"},
          {"GTK_THEME", "Adwaita"},
          {"GST_REGISTRY_REUSE_PLUGIN_SCANNER", "no"},
          {"APPIMAGE_", "x"},
          {"APPIMAGE_EXTRACT_AND_RUN", "1"},
          {"APPIMAGEX", "kept"},
          {"APPIMAG", "kept"}},
         {{"APPIMAGEX", "kept"}, {"APPIMAG", "kept"}}},
        {"order is kept",
         {{"B", "2"}, {"PATH", "/tmp/.mount_Vestr/bin:/bin"}, {"A", "1"}},
         {{"B", "2"}, {"PATH", "/bin"}, {"A", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole list is compared, so a surviving variable that moved to another position would
        // fail as well.
        EXPECT_EQ(clean_appimage_environment(c.before, appdir), c.after);
    }
}

TEST(AppImageEnvironment, AnAppdirOfOnlySlashesCleansNothing) {
    // APPDIR and APPIMAGE are included because a real root would remove them; here even they must
    // survive. Every absolute path begins with a slash, so taking "/" as the root would make
    // "/usr/bin" and "/bin" look as if they were inside the AppImage.
    const EnvironmentList variables = {
        {"APPDIR", "/"}, {"APPIMAGE", "/home/utente/Vestrilo.AppImage"}, {"PATH", "/usr/bin:/bin"}};
    for (const std::string value : {"/", "", "///"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(appdir_root(value), "");
        EXPECT_EQ(clean_appimage_environment(variables, appdir_root(value)), variables);
    }
    // Trailing slashes are cut from an ordinary path as well, however many there are here, while
    // the slashes inside it stay.
    EXPECT_EQ(appdir_root("/tmp/.mount_Vestr//"), "/tmp/.mount_Vestr");
}

}  // namespace
}  // namespace vestrilo::app
