/*
 * A game's save folder is looked up from its installed manifest and the environment, and the
 * result is compared with a path in the sandbox. A test writes the manifest and records the game
 * in the app's state, then calls `save_location` with a hand-made environment, so the machine's
 * own home folder plays no part. The root named in the `saves` block chooses a base folder, to
 * which the block's path is appended; for documents the base comes from "user-dirs.dirs" or falls
 * back to "Documents". Whatever cannot be resolved ends in none.
 */
#include "vestrilo/app/save_location.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <vestrilo/manifest/signature.hpp>

#include "app_fixture.hpp"
#include "support/sandbox.hpp"
#include "support/signing.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;

class SaveLocationOfAGame : public test::SandboxTest {
  protected:
    // An installed game "gioco-uno" in sandbox/giochi/gioco-uno whose manifest carries `saves`
    // (a JSON object) when given.
    void install(const std::optional<std::string>& saves) {
        std::string payload = test::manifest_payload();
        if (saves) {
            // Drops the payload's closing brace so that the block can be added as a last member,
            // then closes the object again. This needs a payload that ends in "}" with nothing
            // after it.
            payload.pop_back();
            payload += R"(,"saves":)" + *saves + "}";
        }
        sandbox().mkdir("giochi/gioco-uno/app");
        sandbox().write("giochi/gioco-uno/manifest.json",
                        manifest::write_signed_manifest({payload, "chiave", "firma"}));
        // Uses `test_` directly, so the app must already exist: `SetUp` creates it, and a test
        // that resets it has to call `app()` before installing again.
        test_->app->state.with([&](core::State& s) {
            s.games["gioco-uno"] =
                core::GameRecord{sandbox().path("giochi/gioco-uno"), "1.0.0", 8, "t"};
        });
    }

    test::TestApp& app() {
        if (!test_) test_ = test::make_test_app(sandbox(), test::empty_state());
        return *test_;
    }

    void SetUp() override { app(); }

    std::unique_ptr<test::TestApp> test_;
};

TEST_F(SaveLocationOfAGame, ComesFromTheInstalledManifestAndTheEnvironment) {
    install(R"({"root":"documents","path":"Studio/Gioco","include":["*.sav"]})");
    const fs::path home = sandbox().mkdir("casa");
    sandbox().write("casa/.config/user-dirs.dirs",
                    "XDG_DOCUMENTS_DIR=\"$HOME/Documenti\"\nXDG_MUSIC_DIR=\"$HOME/Musica\"\n");
    test::MapEnvironment env;
    env.variables = {{"HOME", home.string()}};

    const auto location = save_location(*app().app, "gioco-uno", env);
    ASSERT_TRUE(location.has_value());
    // "$HOME" in the file is replaced by the HOME of `env`, and the manifest's path "Studio/Gioco"
    // follows as two folders.
    EXPECT_EQ(location->dir, home / "Documenti" / "Studio" / "Gioco");
    EXPECT_EQ(location->backup, app().app->paths.saves_backup_dir / "gioco-uno");
    EXPECT_EQ(location->saves.include, std::vector<std::string>{"*.sav"});
    EXPECT_FALSE(fs::exists(location->dir));  // nothing is created
    EXPECT_FALSE(fs::exists(location->backup));
}

TEST_F(SaveLocationOfAGame, DocumentsFallBackWhenTheUserDirsFileNamesNone) {
    struct Case {
        const char* name;
        std::function<void(test::Sandbox&)> arrange;
        std::vector<std::pair<std::string, std::string>> extra;
        std::string folder;  // relative to the sandbox
    };
    const Case cases[] = {
        {"no file", [](test::Sandbox&) {}, {}, "casa/Documents/g"},
        {"no documents entry",
         [](test::Sandbox& s) { s.write("casa/.config/user-dirs.dirs", "XDG_MUSIC_DIR=\"/m\"\n"); },
         {},
         "casa/Documents/g"},
        {"the file in XDG_CONFIG_HOME",
         [](test::Sandbox& s) {
             s.write("conf/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Carte\"\n");
         },
         {{"XDG_CONFIG_HOME", "CONF"}},
         "casa/Carte/g"},
        {"an unexpanded form does not count",
         [](test::Sandbox& s) {
             // The braced form is not expanded, and the line then counts as absent rather than as
             // an error, so the fallback applies.
             s.write("casa/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"${HOME}/Carte\"\n");
         },
         {},
         "casa/Documents/g"},
        {"the file is a folder",
         [](test::Sandbox& s) { s.mkdir("casa/.config/user-dirs.dirs"); },
         {},
         "casa/Documents/g"},
    };
    install(R"({"root":"documents","path":"g"})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one sandbox. Without this a "user-dirs.dirs" left by one row would decide
        // the next.
        sandbox().remove("casa");
        sandbox().remove("conf");
        sandbox().mkdir("casa");
        c.arrange(sandbox());
        test::MapEnvironment env;
        env.variables = {{"HOME", sandbox().path("casa").string()}};
        for (auto [name, value] : c.extra) {
            // "CONF" in the table stands for a folder whose real path is known only through the
            // sandbox. The pair is taken by value, so replacing it leaves the table alone.
            if (value == "CONF") value = sandbox().path("conf").string();
            env.variables.emplace_back(name, value);
        }
        const auto location = save_location(*app().app, "gioco-uno", env);
        ASSERT_TRUE(location.has_value());
        EXPECT_EQ(location->dir, sandbox().path(c.folder));
    }
}

TEST_F(SaveLocationOfAGame, IsNoneWithoutAUsableDeclaration) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"not installed",
         [] {
         }},
        {"no saves block",
         [this] {
             install(std::nullopt);
         }},
        {"unreadable manifest",
         [this] {
             install(R"({"root":"home","path":"g"})");
             sandbox().write("giochi/gioco-uno/manifest.json", "{");
         }},
        {"home unset for a home root",
         [this] {
             install(R"({"root":"home","path":"g"})");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app forgets the game record of the previous row. It has to be there before
        // `arrange`, because `install` writes into its state.
        test_.reset();
        sandbox().remove("giochi");
        app();
        c.arrange();
        test::MapEnvironment env;  // no HOME, no APPDATA
        EXPECT_FALSE(save_location(*app().app, "gioco-uno", env).has_value());
    }
    // A slug that would step out of a folder when joined to it gives none as well, not a location.
    EXPECT_FALSE(save_location(*app().app, "..", test::MapEnvironment{}).has_value());
}

}  // namespace
}  // namespace vestrilo::app
