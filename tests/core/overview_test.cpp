/*
 * Pins the JSON text that serialize_overview makes from an Overview: key names, key order, and
 * what is written for absent values. Most tests fill in a few fields and compare the whole text,
 * so a renamed, added or moved key fails them at once. The expected text is assembled from shared
 * pieces: with_games wraps a games list in the top-level keys, and base_overview sets the fields
 * that this wrapper expects, so the two must change together. The last test covers the failing
 * path, where the result holds an error text instead of JSON.
 */
#include "vestrilo/core/overview.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vestrilo::core {
namespace {

// The settings of a fresh state, as the overview writes them.
constexpr std::string_view kDefaultSettings =
    R"({"lang":null,"library_dir":null,"auto_update":true,"telemetry":null,)"
    R"("telemetry_synced":false,"telemetry_version":null,"download_kbps":null,)"
    R"("update_window":null,"notifications":true,"news_notifications":true,)"
    R"("news_notified_at":null,"news_read_at":null,"launcher_notified_version":null,)"
    R"("cloud_saves":false})";

// All three arguments are pasted in as raw JSON. Several games would need their own commas, and a
// text for the last argument would need its own quotes, which is why its default is the bare word
// null.
std::string with_games(const std::string& games, std::string_view settings = kDefaultSettings,
                       std::string_view obsoleto = "null") {
    return std::string(R"({"version":"0.8.0","platform":"linux-x64","online":false,)"
                       R"("sign_in":{"state":"checking","email":null,"name":null,"expired":false},)"
                       R"("settings":)") +
           std::string(settings) + R"(,"library_dir":"/games","games":[)" + games +
           R"(],"launcher_update":null,"launcher_obsoleto":)" + std::string(obsoleto) +
           R"(,"keychain_ok":true,"library_prefs":{"hidden":[],"collections":[]},)"
           R"("news_unread":0,"sessione":{"steam_deck":false,"game_mode":false}})";
}

// Sets just the platform and the effective folder. The other values that with_games spells out,
// such as "checking" for the sign-in and true for keychain_ok, have to come from the defaults, so
// changing a default breaks these tests too.
Overview base_overview() {
    Overview overview;
    overview.platform = "linux-x64";
    overview.library_dir = "/games";
    return overview;
}

// A game with nothing but slug and title set. Absent values are written as null rather than left
// out, so a reader finds the same keys for every game.
constexpr std::string_view kBareGame =
    R"({"slug":"gioco-uno","title":"gioco-uno","info":null,"owned":false,"status":null,)"
    R"("installed_version":null,"size":null,"dir":null,"running":false,"job":null,)"
    R"("paused":null,"queued":null,"error":null,"source":null,"playtime":null,)"
    R"("saves_alert":null})";

TEST(SerializeOverview, WritesEveryKeyInOrderWithNullForWhatIsAbsent) {
    Overview overview = base_overview();
    // An empty games list is written as [] and not as null.
    EXPECT_EQ(serialize_overview(overview).value(), with_games(""));

    GameView bare;
    bare.slug = "gioco-uno";
    bare.title = "gioco-uno";
    overview.games = {bare};
    EXPECT_EQ(serialize_overview(overview).value(), with_games(std::string(kBareGame)));
}

// Runs the same full record once for each status shape, changing nothing but the "status" object,
// so a failure points to that shape.
TEST(SerializeOverview, WritesEachGameStatusAndTheFullGameRecord) {
    struct Case {
        GameStatus status;
        const char* json;
    };
    // 18446744073709551615 is the largest unsigned 64-bit number, and going through a double or a
    // signed type would change its digits. Key names differ by state: "version" is the installed
    // one in up_to_date but the new one in update_available, where "installed" holds the old.
    const Case cases[] = {
        {game_status::NotInstalled{}, R"({"state":"not_installed","version":null,"size":null})"},
        {game_status::NotInstalled{"1.0.0", 42},
         R"({"state":"not_installed","version":"1.0.0","size":42})"},
        {game_status::UpToDate{"1.0.0"}, R"({"state":"up_to_date","version":"1.0.0"})"},
        {game_status::UpdateAvailable{"1.0.0", "1.1.0", 18446744073709551615ULL},
         R"({"state":"update_available","installed":"1.0.0","version":"1.1.0",)"
         R"("download_bytes":18446744073709551615})"},
        {game_status::PendingSwitch{"1.0.0"}, R"({"state":"pending_switch","installed":"1.0.0"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        GameView game;
        game.slug = "gioco-uno";
        // The quotes in the title must come out escaped. The card below has a different title, so
        // mixing up the two sources would show.
        game.title = "Gioco \"Uno\"";
        // Only slug and title are set, so the expected text also fixes the card's defaults: empty
        // strings for tagline and description_md, an empty screenshots list, and null for what is
        // unset.
        ProductInfo card;
        card.slug = "gioco-uno";
        card.title = "Gioco Uno";
        game.info = std::move(card);
        game.owned = true;
        game.status = c.status;
        game.installed_version = "1.0.0";
        game.size = 8;
        game.dir = "/games/gioco-uno/app";
        game.running = true;
        // The struct takes done, total and phase in that order, while the JSON puts the phase
        // first.
        game.job = JobProgress{5, 10, JobPhase::verifying};
        game.paused = PausedView{3, 4};
        // Zero is a value here and must be written as 0; a plain truth test on the number would
        // turn it into null.
        game.queued = 0;
        game.error = CommandError{"server", "errore del server"};
        game.source = DownloadSource::cdn;
        game.playtime = Playtime{60, 2, "2026-01-10T20:00:00Z"};
        game.saves_alert = SaveAlert::too_big;
        Overview overview = base_overview();
        overview.games = {game};
        const std::string expected =
            std::string(R"({"slug":"gioco-uno","title":"Gioco \"Uno\"","info":{"slug":"gioco-uno",)"
                        R"("title":"Gioco Uno","tagline":"","accent_color":null,"cover":null,)"
                        R"("capsule":null,"hero":null,"logo":null,"developer":null,)"
                        R"("controller_support":null,"is_free":false,"status":null,)"
                        R"("description_md":"","screenshots":[],"release_date":null,)"
                        R"("available":null},"owned":true,"status":)") +
            c.json +
            R"(,"installed_version":"1.0.0","size":8,"dir":"/games/gioco-uno/app",)"
            R"("running":true,"job":{"phase":"verifying","done":5,"total":10},)"
            R"("paused":{"done":3,"total":4},"queued":0,)"
            R"("error":{"code":"server","message":"errore del server"},"source":"cdn",)"
            R"("playtime":{"seconds":60,"sessions":2,"last_played":"2026-01-10T20:00:00Z"},)"
            R"("saves_alert":"too_big"})";
        EXPECT_EQ(serialize_overview(overview).value(), with_games(expected));
    }
}

TEST(SerializeOverview, WritesTheTextsOfEveryPhaseAlertAndSignInState) {
    // The last two entries cast raw numbers to the type. They must also give "queued", so a number
    // outside the named phases still yields a text that readers know.
    const std::pair<JobPhase, const char*> phases[] = {
        {JobPhase::queued, "queued"},           {JobPhase::preparing, "preparing"},
        {JobPhase::downloading, "downloading"}, {JobPhase::verifying, "verifying"},
        {JobPhase::installing, "installing"},   {static_cast<JobPhase>(5), "queued"},
        {static_cast<JobPhase>(255), "queued"},
    };
    for (const auto& [phase, text] : phases)
        EXPECT_EQ(job_phase_text(phase), text);
    EXPECT_EQ(save_alert_text(SaveAlert::conflict), "conflict");
    EXPECT_EQ(save_alert_text(SaveAlert::full), "full");
    EXPECT_EQ(save_alert_text(SaveAlert::too_big), "too_big");
    EXPECT_EQ(save_alert_text(SaveAlert::pending), "pending");
    EXPECT_EQ(sign_in_state_text(SignInState::checking), "checking");
    EXPECT_EQ(sign_in_state_text(SignInState::signed_out), "signed_out");
    EXPECT_EQ(sign_in_state_text(SignInState::online), "online");
    EXPECT_EQ(sign_in_state_text(SignInState::offline), "offline");
}

// Values are written as they stand, even where they look at odds, such as a signed-out state that
// still carries an email and a name.
TEST(SerializeOverview, WritesTheSettingsAndTheTopLevelValuesAsGiven) {
    Overview overview = base_overview();
    overview.online = true;
    overview.sign_in = {SignInState::signed_out, "ada@example.com", "Ada", true};
    overview.settings.telemetry = false;
    // The first number is larger than the second, and the pair must not be swapped or refused: it
    // comes out as "dalle":22,"alle":6.
    overview.settings.update_window = Finestra{22, 6};
    // Two keys are called library_dir: this one inside "settings", and the top-level one that
    // stays "/games". Different values show that neither is copied from the other.
    overview.settings.library_dir = std::filesystem::path("/media/giochi");
    // The largest unsigned 32-bit number, which a signed 32-bit type could not hold.
    overview.settings.download_kbps = 4294967295U;
    overview.launcher_update = LauncherUpdateView{"0.9.0", "error", "firma non valida"};
    overview.launcher_obsoleto = "";
    overview.keychain_ok = false;
    // Hidden slugs come out sorted, a before b, whatever order they are given in. The games of a
    // collection keep their given order, z before a, and an empty collection is still written.
    overview.library_prefs.hidden = {"b-gioco", "a-gioco"};
    overview.library_prefs.collections = {{"Preferiti", {"z-gioco", "a-gioco"}}, {"Vuota", {}}};
    overview.news_unread = 3;
    overview.sessione = {true, true};
    EXPECT_EQ(
        serialize_overview(overview).value(),
        R"({"version":"0.8.0","platform":"linux-x64","online":true,)"
        R"("sign_in":{"state":"signed_out","email":"ada@example.com","name":"Ada","expired":true},)"
        R"("settings":{"lang":null,"library_dir":"/media/giochi","auto_update":true,)"
        R"("telemetry":false,"telemetry_synced":false,"telemetry_version":null,)"
        R"("download_kbps":4294967295,"update_window":{"dalle":22,"alle":6},)"
        R"("notifications":true,"news_notifications":true,"news_notified_at":null,)"
        R"("news_read_at":null,"launcher_notified_version":null,"cloud_saves":false},)"
        R"("library_dir":"/games","games":[],)"
        R"("launcher_update":{"version":"0.9.0","state":"error","error":"firma non valida"},)"
        R"("launcher_obsoleto":"","keychain_ok":false,)"
        R"("library_prefs":{"hidden":["a-gioco","b-gioco"],"collections":[{"name":"Preferiti",)"
        R"("games":["z-gioco","a-gioco"]},{"name":"Vuota","games":[]}]},)"
        R"("news_unread":3,"sessione":{"steam_deck":true,"game_mode":true}})");

    // Completes the three states of telemetry: null and false are covered above, true here. The
    // closing quote in the search text keeps it from matching telemetry_synced.
    overview.settings = Settings{};
    overview.settings.telemetry = true;
    EXPECT_NE(serialize_overview(overview).value().find(R"("telemetry":true,)"), std::string::npos);
}

// The two kinds of text are treated differently on purpose: a path with a replaced byte would name
// another folder, so the whole call fails, while a message meant for display can lose a byte and
// still be of use.
TEST(SerializeOverview, RefusesASettingsFolderThatIsNotUtf8AndMendsDisplayTexts) {
    Overview overview = base_overview();
    overview.settings.library_dir = std::filesystem::path(
        "/media/gi\xFF"
        "ochi");
    const auto refused = serialize_overview(overview);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "path contains invalid UTF-8 characters");

    // The bad path has to go first, or the call would be refused again before the error message
    // could be checked.
    overview.settings.library_dir.reset();
    GameView game;
    game.slug = "gioco-uno";
    game.title = "gioco-uno";
    game.error = CommandError{"io", "lettura /giochi/\xFF/manifest.json: Permission denied"};
    overview.games = {game};
    const auto text = serialize_overview(overview);
    ASSERT_TRUE(text.has_value());
    // The stray byte FF becomes EF BF BD, the UTF-8 form of the replacement character U+FFFD; the
    // text around it stays as it was.
    EXPECT_NE(text->find("lettura /giochi/\xEF\xBF\xBD/manifest.json"), std::string::npos);
}

}  // namespace
}  // namespace vestrilo::core
