/*
 * Runs sync_library against a loopback API and content network, then checks what one pass leaves
 * behind. A test prepares a state, builds an app around it with make(), sets routes and session
 * answers, and calls sync(). It then compares the state in memory, the state file, the requests
 * received, the log and the notices sent. The cases cover which library rows are kept, what a
 * failed token or library request does to the cache and sign-in, who owns the library, how
 * releases below a known version are refused, and when an update is announced.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/core/state_file.hpp>
#include <vestrilo/manifest/model.hpp>

#include "app_fixture.hpp"
#include "core/release_fixture.hpp"
#include "support/sandbox.hpp"
#include "support/signing.hpp"
#include "vestrilo/app/library_sync.hpp"

namespace vestrilo::app {
namespace {

namespace log = base::log;
using core::SignInState;
using test::HttpResponse;

// The arguments are pasted into the JSON without escaping, so they must not contain quotes or
// backslashes.
std::string item(std::string_view slug, std::string_view kind, std::string_view title) {
    return R"({"slug":")" + std::string(slug) + R"(","kind":")" + std::string(kind) +
           R"(","title":")" + std::string(title) +
           R"(","source":"purchase","granted_at":"2026-01-01T00:00:00Z"})";
}

// Commas go between items only; an empty list gives {"items":[]}, a valid reply that empties the
// library.
std::string library_of(const std::vector<std::string>& items) {
    std::string body = R"({"items":[)";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) body += ",";
        body += items[i];
    }
    return body + "]}";
}

std::string card(std::string_view slug, std::string_view title) {
    return R"({"slug":")" + std::string(slug) + R"(","title":")" + std::string(title) + R"("})";
}

// The form an entry has when no product card was read: the title is the library's own and info is
// empty.
core::LibraryEntry entry(std::string slug, std::string title) {
    return core::LibraryEntry{std::move(slug), std::move(title), std::nullopt};
}

// The loopback store plays the API and the content network; the session hands out a token and,
// unless a test says otherwise, the subject "anna-1"; the sign-in shows "online".
class LibrarySyncTest : public test::SandboxTest {
  protected:
    // Replaces the previous app, so references taken from an earlier make() are dead afterwards.
    // The new app is built before the old one is destroyed. The subject and sign-in are set after
    // construction, and a test that needs other session answers must set them between make() and
    // sync().
    test::TestApp& make(core::State state, SignInState sign_in = SignInState::online) {
        fixture_ = test::make_test_app_with(sandbox(), std::move(state), [this](AppParts& parts) {
            parts.config = store.config;
            parts.http = store.api.api.http();
        });
        fixture_->session->subject = "anna-1";
        fixture_->app->sign_in.with([&](core::SignIn& s) { s.state = sign_in; });
        return *fixture_;
    }
    App& app() { return *fixture_->app; }
    void sync() { sync_library(*fixture_->app, *fixture_->desktop); }

    void serve_library(const std::vector<std::string>& items) {
        store.api.server.route("GET", "/v1/me/library", HttpResponse::json(library_of(items)));
    }
    // Routed by path alone: the launcher appends a query such as ?lang=de, which asked() still
    // shows in the recorded target.
    void serve_card(std::string_view slug, std::string_view title) {
        store.api.server.route("GET", "/v1/products/" + std::string(slug),
                               HttpResponse::json(card(slug, title)));
    }
    // The API's request targets that begin with `prefix`, in arrival order.
    std::vector<std::string> asked(std::string_view prefix) const {
        std::vector<std::string> targets;
        for (const auto& r : store.api.server.requests()) {
            if (r.target.starts_with(prefix)) targets.push_back(r.target);
        }
        return targets;
    }
    // Returns a copy, so assertions work on a snapshot and not inside the accessor.
    core::State live_state() {
        return app().state.with([](const core::State& s) { return s; });
    }
    // Reads the file back from disk, which proves that a change was saved and not just held in
    // memory. On a load failure it records the failure and returns a default state, since ASSERT
    // can't be used in a function with a return value.
    core::State saved_state() {
        auto loaded = core::load_state(app().paths.state_file);
        EXPECT_TRUE(loaded.has_value());
        return loaded ? *loaded : core::State{};
    }
    core::SignIn sign_in() {
        return app().sign_in.with([](const core::SignIn& s) { return s; });
    }
    // An installed game at version 1.0.0, in the library folder of the sandbox.
    void install(core::State& state, const std::string& slug) {
        // Writes the game's folder and signed manifest to disk but adds the record just to the
        // `state` passed in, so call it before handing that state to make().
        const std::string folder = "lib/" + slug;
        sandbox().mkdir(folder + "/app");
        sandbox().write(
            folder + "/manifest.json",
            manifest::write_signed_manifest({test::manifest_payload({.product = slug}), "k", "s"}));
        state.games[slug] =
            core::GameRecord{sandbox().path(folder), "1.0.0", 8, "2026-01-01T00:00:00Z"};
    }

    // Declared before fixture_ and therefore destroyed after it, so the servers outlive the app
    // that talks to them.
    test::ReleaseStore store;

  private:
    std::unique_ptr<test::TestApp> fixture_;
};

TEST_F(LibrarySyncTest, KeepsGamesAndAppsInTheApisOrderWithTheirCards) {
    auto state = test::empty_state();
    state.settings.lang = "de";
    auto& test = make(state, SignInState::offline);
    // Of the six rows, two survive. "dlc" is no kept kind, and "Game" fails because the kind is
    // compared with its case. The last two have good kinds but bad slugs; "../me/x" placed in a
    // request path would lead out of /v1/products/.
    serve_library({item("gioco-uno", "game", "Gioco (libreria)"), item("espansione", "dlc", "DLC"),
                   item("editor", "app", "Editor (libreria)"), item("maiuscolo", "Game", "G"),
                   item("Bad_Slug", "game", "Cattivo"), item("../me/x", "app", "Altro")});
    serve_card("gioco-uno", "Gioco Uno");
    // The card is missing for this product alone, which must neither drop the entry nor stop the
    // sync.
    store.api.server.route("GET", "/v1/products/editor",
                           HttpResponse::json(R"({"message":"sparito"})", 404));
    const log::Capture capture;
    sync();

    const auto s = live_state();
    ASSERT_EQ(s.library.size(), 2U);
    EXPECT_EQ(s.library[0].slug, "gioco-uno");
    // The card's title wins over the library's "Gioco (libreria)".
    EXPECT_EQ(s.library[0].title, "Gioco Uno");
    ASSERT_TRUE(s.library[0].info.has_value());
    EXPECT_EQ(s.library[0].info->title, "Gioco Uno");
    EXPECT_EQ(s.library[1], entry("editor", "Editor (libreria)")) << "a card 404 keeps the title";
    EXPECT_EQ(saved_state().library, s.library);

    // One card request per kept product, in the page's language, without the token; none for
    // the DLC, the other kind or the slugs that are no product slugs.
    EXPECT_EQ(asked("/v1/products/"), (std::vector<std::string>{"/v1/products/gioco-uno?lang=de",
                                                                "/v1/products/editor?lang=de"}));
    for (const auto& r : store.api.server.requests_to("/v1/products/gioco-uno"))
        EXPECT_FALSE(r.headers.contains("Authorization"));
    EXPECT_EQ(store.api.server.requests_to("/v1/me/library").at(0).headers.get("Authorization"),
              "Bearer test-access-token");

    // Collects the slugs from the warnings in log order. Rows dropped for their kind must not
    // appear here, and the logged values include quotation marks.
    std::vector<std::string> refused;
    for (const auto& r : capture.records()) {
        if (r.message != kInvalidLibrarySlug) continue;
        EXPECT_EQ(r.level, log::Level::warn);
        EXPECT_EQ(r.target, "vestrilo_launcher_lib");
        refused.push_back(r.fields.at(0).second);
    }
    EXPECT_EQ(refused, (std::vector<std::string>{R"("Bad_Slug")", R"("../me/x")"}));

    EXPECT_TRUE(app().online.load());
    EXPECT_EQ(sign_in().state, SignInState::online) << "offline becomes online";
    EXPECT_FALSE(test.desktop->events().empty());
}

TEST_F(LibrarySyncTest, TheTokenAndLibraryFailuresKeepTheCacheAndSayWhetherOnline) {
    // One row per way the token or the library request can end, with the state expected after it.
    struct Case {
        const char* name;
        SignInState sign_in;
        std::optional<core::Error> token_error;  // none: a token
        std::optional<HttpResponse> library;     // none: not routed
        bool library_asked;
        bool replaced;  // the cached library replaced by the reply's
        bool online;    // `App.online` after, starting from true
        SignInState sign_in_after;
        bool expired;
        bool logged;      // INFO "libreria non aggiornata"
        bool with_token;  // the installed game asked of the API, else of the content network
    };
    const auto empty_library = HttpResponse::json(library_of({}));
    // A refused token or library signs out and marks the session expired, unless the user was
    // already signed out. Refusal still counts as online, because a server answered. An
    // unreachable token, a 503 or an unreadable body sets online to false and leaves the sign-in
    // alone. The unreadable body arrives with status 200 but has no "items".
    const Case cases[] = {
        {"token refused while online", SignInState::online, core::Error::unauthorized(),
         std::nullopt, false, false, true, SignInState::signed_out, true, false, false},
        {"token refused while signed out", SignInState::signed_out, core::Error::unauthorized(),
         std::nullopt, false, false, true, SignInState::signed_out, false, false, false},
        {"token unreachable", SignInState::offline, core::Error::offline("rete assente"),
         std::nullopt, false, false, false, SignInState::offline, false, false, false},
        {"library refused", SignInState::online, std::nullopt, HttpResponse::status_only(401), true,
         false, true, SignInState::signed_out, true, false, true},
        {"library failing", SignInState::offline, std::nullopt, HttpResponse::status_only(503),
         true, false, false, SignInState::offline, false, true, true},
        {"library unreadable", SignInState::online, std::nullopt,
         HttpResponse::json(R"({"elementi":[]})"), true, false, false, SignInState::online, false,
         true, true},
        {"library read", SignInState::offline, std::nullopt, empty_library, true, true, true,
         SignInState::online, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The servers are shared by all cases, so routes and counts of the previous one must go
        // before the next is set up.
        store.api.server.clear_routes();
        store.api.server.clear_requests();
        store.cdn.clear_routes();
        auto state = test::empty_state();
        // An entry that no reply contains: if it is still there afterwards, the cache was kept.
        state.library = {entry("vecchio", "Vecchio")};
        state.account = core::Account{"Anna", "anna@example.com", "anna-1"};
        state.games["gioco-uno"] =
            core::GameRecord{sandbox().path("lib/gioco-uno"), "1.0.0", 8, "2026-01-01T00:00:00Z"};
        auto& test = make(state, c.sign_in);
        test.session->token_error = c.token_error;
        // Starts from true so that a false afterwards can only come from a failure during the
        // sync.
        app().online = true;
        // Neither the build nor the pointer is there, so no release sets `App.online` again.
        if (c.library) store.api.server.route("GET", "/v1/me/library", *c.library);
        store.cdn.clear_requests();
        const log::Capture capture;
        sync();

        EXPECT_EQ(store.api.server.count("/v1/me/library"), c.library_asked ? 1U : 0U);
        // A reset means this sync ended a live session. A token refused while already signed out
        // is none, so there the cached "vecchio" must stay.
        const bool reset = c.expired || (c.sign_in_after == SignInState::signed_out &&
                                         c.sign_in != SignInState::signed_out);
        const auto s = live_state();
        // Replaced and reset both leave an empty library, the first because the reply had no
        // items, the second because the account's data was cleared.
        if (c.replaced) {
            EXPECT_TRUE(s.library.empty());
        } else if (reset) {
            EXPECT_TRUE(s.library.empty()) << "the reset clears the account's library";
        } else {
            EXPECT_EQ(s.library, (std::vector{entry("vecchio", "Vecchio")}));
        }
        EXPECT_EQ(app().online.load(), c.online);
        EXPECT_EQ(sign_in().state, c.sign_in_after);
        EXPECT_EQ(sign_in().expired, c.expired);
        EXPECT_EQ(capture.contains(log::Level::info, "libreria non aggiornata"), c.logged);
        // The installed game is resolved whatever happened to the library: through the API with
        // a token (whose 404 ends it there), through the content network alone without one.
        EXPECT_EQ(store.api.server.count(test::build_path()), c.with_token ? 1U : 0U);
        EXPECT_EQ(store.cdn.count(test::pointer_path()), c.with_token ? 0U : 1U);
    }
}

TEST_F(LibrarySyncTest, TheSessionsSubjectBindsTheLibraryAndKeepsAStoredOne) {
    // Three owners are followed separately: the subject stored in the account, the owner of the
    // library and the owner of the preferences.
    struct Case {
        const char* name;
        std::optional<std::string> subject;  // of the session's claims
        std::optional<core::Account> account;
        std::optional<core::Account> account_after;
        std::optional<std::string> owner_after;
        bool prefs_kept;
    };
    const core::Account stored{"Anna", "anna@example.com", "anna-vecchio"};
    const core::Account without_subject{"Anna", "anna@example.com", std::nullopt};
    // Without claims nothing changes hands, and the preferences of "precedente" stay. With the
    // subject "anna-1" the library changes owner and the hidden list is cleared. An account that
    // already has a subject keeps it: "anna-vecchio" remains although library_owner becomes
    // "anna-1".
    const Case cases[] = {
        {"no claims", std::nullopt, stored, stored, "precedente", true},
        {"a stored subject stays", "anna-1", stored, stored, "anna-1", false},
        {"a missing subject is filled", "anna-1", without_subject,
         core::Account{"Anna", "anna@example.com", "anna-1"}, "anna-1", false},
        {"no account yet", "anna-1", std::nullopt,
         core::Account{std::nullopt, std::nullopt, "anna-1"}, "anna-1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = test::empty_state();
        state.account = c.account;
        state.library_owner = "precedente";
        state.prefs_owner = "precedente";
        state.library_prefs.hidden = {"gioco-uno"};
        auto& test = make(state);
        // Overrides the subject that make() has just set, so it has to come after that call.
        test.session->subject = c.subject;
        serve_library({item("gioco-uno", "game", "Gioco")});
        sync();

        const auto s = saved_state();
        EXPECT_EQ(s.library.size(), 1U) << "the library is updated in every case";
        EXPECT_EQ(s.account, c.account_after);
        EXPECT_EQ(s.library_owner, c.owner_after);
        EXPECT_EQ(s.library_prefs.hidden.empty(), !c.prefs_kept);
        // The preferences' owner moves together with the clearing: either both old values remain,
        // or the list is empty and belongs to the new subject.
        EXPECT_EQ(s.prefs_owner, c.prefs_kept ? "precedente" : c.subject);
    }
}

TEST_F(LibrarySyncTest, ResolvesTheLibraryFirstThenTheInstalledGamesBySlug) {
    auto state = test::empty_state();
    // Inserted out of alphabetical order, so the order of the requests can't come from the order
    // of insertion.
    state.games["alfa-gioco"] = core::GameRecord{sandbox().path("a"), "1.0.0", 1, "t"};
    state.games["zeta-gioco"] = core::GameRecord{sandbox().path("z"), "1.0.0", 1, "t"};
    state.games["beta-gioco"] = core::GameRecord{sandbox().path("b"), "1.0.0", 1, "t"};
    make(state);
    serve_library({item("zeta-gioco", "game", "Zeta"), item("libro", "app", "Libro")});
    sync();
    // The library's two products come first, in the API's order, including "libro", which is not
    // installed. Then follow the installed games not yet asked, sorted by slug. "zeta-gioco" is in
    // both groups and is asked once.
    EXPECT_EQ(
        asked("/v1/me/builds/"),
        (std::vector<std::string>{test::build_path("zeta-gioco"), test::build_path("libro"),
                                  test::build_path("alfa-gioco"), test::build_path("beta-gioco")}));
}

TEST_F(LibrarySyncTest, ARefusedReleaseStaysTheGamesErrorAfterALaterSuccess) {
    auto state = test::empty_state();
    // The known version acts as a floor: a release below 2.0.0 is refused even though it is not
    // older than the installed 1.0.0.
    state.known["gioco-uno"] = core::Known{"2.0.0", "2026-01-15T10:00:00Z", std::string(64, 'a')};
    state.games["gioco-uno"] = core::GameRecord{sandbox().path("g"), "1.0.0", 1, "t"};
    make(state);
    serve_library({});
    store.serve_build();  // 1.0.0, below the floor
    store.serve_pointer();
    const log::Capture capture;
    sync();

    ASSERT_TRUE(capture.contains(log::Level::error, "versione rifiutata"));
    EXPECT_EQ(capture.field_of("versione rifiutata", "slug"), "gioco-uno");
    const auto refusal =
        app().job_errors.with([](const core::JobErrors& e) { return e.at("gioco-uno"); });
    EXPECT_EQ(refusal.code, "rollback");
    EXPECT_EQ(capture.field_of("versione rifiutata", "error"), refusal.message);
    // The refused release is not kept as the latest one, and the floor below stays at 2.0.0.
    EXPECT_TRUE(
        app().latest_releases.with([](const core::LatestReleases& r) { return r.empty(); }));
    EXPECT_EQ(saved_state().known.at("gioco-uno").version, "2.0.0");

    // 3.0.0 is above the floor, so it is accepted and becomes the new floor.
    store.serve_build({.version = "3.0.0"});
    sync();
    EXPECT_EQ(app().latest_releases.with(
                  [](const core::LatestReleases& r) { return r.at("gioco-uno").manifest.version; }),
              "3.0.0");
    EXPECT_EQ(saved_state().known.at("gioco-uno").version, "3.0.0");
    EXPECT_EQ(app().job_errors.with([](const core::JobErrors& e) { return e.at("gioco-uno"); }),
              refusal)
        << "a success does not clear the refusal";
}

TEST_F(LibrarySyncTest, AFloorRaisedByAnOverlappingRunIsNeverLowered) {
    auto state = test::empty_state();
    state.games["gioco-uno"] = core::GameRecord{sandbox().path("g"), "1.0.0", 1, "t"};
    make(state);
    serve_library({});
    const auto envelope = store.signed_release({.version = "2.0.0"});
    // The state starts without a floor for this game, so 2.0.0 would be acceptable by what was
    // known when the sync began.
    const core::Known higher{"5.0.0", "2026-01-15T10:00:00Z", std::string(64, 'b')};
    // While this run waits for the API, another one accepts 5.0.0.
    store.api.server.route("GET", test::build_path(), [&](const test::HttpRequest&) {
        app().state.with([&](core::State& s) { s.known["gioco-uno"] = higher; });
        return HttpResponse::json(test::ReleaseStore::build_reply(envelope, "2.0.0"));
    });
    sync();

    EXPECT_EQ(live_state().known.at("gioco-uno"), higher);
    EXPECT_EQ(saved_state().known.at("gioco-uno"), higher);
    EXPECT_TRUE(app().latest_releases.with([](const core::LatestReleases& r) { return r.empty(); }))
        << "the release now below the floor is not kept";
    EXPECT_EQ(
        app().job_errors.with([](const core::JobErrors& e) { return e.at("gioco-uno").code; }),
        "rollback");
}

TEST_F(LibrarySyncTest, AnnouncesAnUpdateOncePerVersionAlsoAcrossARestart) {
    auto state = test::empty_state();
    // With automatic updates on and no window, the update would be installed and not announced.
    state.settings.auto_update = false;
    install(state, "gioco-uno");
    auto& first = make(state);
    serve_library({item("gioco-uno", "game", "Gioco")});
    serve_card("gioco-uno", "Gioco Uno");
    store.serve_build({.version = "2.0.0"});
    // The mark is on disk before the notice goes, so a crash cannot announce it twice.
    bool saved_first = false;
    // Runs while the notice is being sent and reads the state file at that moment. The mark joins
    // slug and version, so each new version of a game gets its own.
    first.notifications->on_notify = [&](App&) {
        saved_first = saved_state().update_notified.contains("gioco-uno@2.0.0");
    };
    sync();
    EXPECT_TRUE(saved_first);
    // The notice uses the card's title, "Gioco Uno", and not the library's "Gioco".
    const std::vector<test::RecordingNotifications::Sent> once{
        {UpdateAvailable{"Gioco Uno", "2.0.0"}, "gioco-uno", false}};
    EXPECT_EQ(first.notifications->sent(), once);
    EXPECT_TRUE(saved_state().update_notified.contains("gioco-uno@2.0.0"));
    sync();
    EXPECT_EQ(first.notifications->sent(), once) << "the same version is not announced again";

    // A restart: a new App over the state the first one saved.
    auto& second = make(saved_state());
    sync();
    EXPECT_TRUE(second.notifications->sent().empty());

    store.serve_build({.version = "3.0.0"});
    sync();
    EXPECT_EQ(second.notifications->sent(),
              (std::vector<test::RecordingNotifications::Sent>{
                  {UpdateAvailable{"Gioco Uno", "3.0.0"}, "gioco-uno", false}}));
}

TEST_F(LibrarySyncTest, AnnouncesNothingThatWillBeInstalledOrToASignedOutUser) {
    struct Case {
        const char* name;
        bool auto_update;
        std::optional<core::Finestra> window;
        SignInState sign_in;
        bool announced;
    };
    // The clock's local hour is 12.
    const Case cases[] = {
        {"automatic updates at any hour", true, std::nullopt, SignInState::online, false},
        {"inside the window", true, core::Finestra{12, 13}, SignInState::online, false},
        {"outside the window", true, core::Finestra{13, 12}, SignInState::online, true},
        {"automatic updates off", false, std::nullopt, SignInState::offline, true},
        {"signed out", false, std::nullopt, SignInState::signed_out, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = test::empty_state();
        state.settings.auto_update = c.auto_update;
        state.settings.update_window = c.window;
        state.library = {entry("gioco-uno", "Gioco")};
        install(state, "gioco-uno");
        auto& test = make(state, c.sign_in);
        // The content network alone, and the account kept.
        test.session->token_error = core::Error::offline("rete assente");
        // 2.0.0 is newer than the 1.0.0 that install() recorded, so an update exists in every case
        // and the settings alone decide on the notice.
        store.serve_pointer({.version = "2.0.0"});
        sync();
        EXPECT_EQ(test.notifications->sent().size(), c.announced ? 1U : 0U);
        // When nothing is announced, no mark is stored either, so the version can still be
        // announced later.
        EXPECT_EQ(saved_state().update_notified.contains("gioco-uno@2.0.0"), c.announced);
    }
}

}  // namespace
}  // namespace vestrilo::app
