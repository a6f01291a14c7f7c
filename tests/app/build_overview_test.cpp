#include "vestrilo/app/build_overview.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/base/time.hpp>
#include <vestrilo/core/atomic_file.hpp>
#include <vestrilo/core/config.hpp>

#include "app_fixture.hpp"
#include "support/sandbox.hpp"
#include "support/signing.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;

core::LibraryEntry entry(std::string slug) {
    return core::LibraryEntry{slug, "Titolo di " + slug, std::nullopt};
}

const core::GameView& game(const core::Overview& overview, std::string_view slug) {
    for (const auto& g : overview.games) {
        if (g.slug == slug) return g;
    }
    throw std::runtime_error("no game " + std::string(slug));
}

core::NewsItem news_at(const std::string& slug, const std::string& published) {
    return core::NewsItem{slug, "Notizia", "announcement", std::nullopt,
                          *base::time::parse_rfc3339(published)};
}

class BuildOverview : public test::SandboxTest {
  protected:
    test::TestApp& make(core::State state) {
        fixture_ = test::make_test_app(sandbox(), std::move(state));
        return *fixture_;
    }
    void install(const std::string& folder, const std::string& manifest_json) {
        sandbox().mkdir(folder + "/app");
        sandbox().write(folder + "/manifest.json", manifest_json);
    }

  private:
    std::unique_ptr<test::TestApp> fixture_;
};

TEST_F(BuildOverview, ListsTheLibraryFirstThenInstalledGamesBySlug) {
    auto state = test::empty_state();
    state.library = {entry("gioco-b"), entry("Bad_Slug"), entry("gioco-a")};
    core::ProductInfo card;
    card.slug = "gioco-b";
    state.library[0].info = std::move(card);
    state.games["zeta-x"] = core::GameRecord{sandbox().path("altrove/zeta-x"), "2.0.0", 77, "t"};
    state.games["alfa-x"] = core::GameRecord{sandbox().path("altrove/alfa-x"), "1.0.0", 5, "t"};
    state.games["gioco-a"] = core::GameRecord{sandbox().path("lib/gioco-a"), "1.0.0", 8, "t"};
    install("altrove/zeta-x",
            manifest::write_signed_manifest(
                {test::manifest_payload({.product = "zeta-x", .version = "2.0.0"}), "k", "s"}));
    install("altrove/alfa-x", "not an envelope");
    auto& test = make(state);
    const auto overview = build_overview(*test.app);

    std::vector<std::string> order;
    for (const auto& g : overview.games)
        order.push_back(g.slug);
    EXPECT_EQ(order,
              (std::vector<std::string>{"gioco-b", "Bad_Slug", "gioco-a", "alfa-x", "zeta-x"}));

    struct Case {
        const char* slug;
        bool owned;
        const char* title;
        bool info;
        std::optional<core::GameStatus> status;
        std::optional<std::string> dir;
        std::optional<std::uint64_t> size;
    };
    const Case cases[] = {
        {"gioco-b", true, "Titolo di gioco-b", true, core::game_status::NotInstalled{}, {}, {}},
        {"Bad_Slug", true, "Titolo di Bad_Slug", false, std::nullopt, {}, {}},
        // Recorded as installed, but its folder holds nothing: not installed on disk.
        {"gioco-a", true, "Titolo di gioco-a", false, core::game_status::NotInstalled{},
         sandbox().path("lib/gioco-a/app").string(), 8},
        // An unreadable installed manifest costs the status only.
        {"alfa-x", false, "alfa-x", false, std::nullopt,
         sandbox().path("altrove/alfa-x/app").string(), 5},
        {"zeta-x", false, "zeta-x", false, core::game_status::UpToDate{"2.0.0"},
         sandbox().path("altrove/zeta-x/app").string(), 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slug);
        const auto& g = game(overview, c.slug);
        EXPECT_EQ(g.owned, c.owned);
        EXPECT_EQ(g.title, c.title);
        EXPECT_EQ(g.info.has_value(), c.info);
        EXPECT_EQ(g.status, c.status);
        EXPECT_EQ(g.dir, c.dir);
        EXPECT_EQ(g.size, c.size);
        EXPECT_EQ(g.installed_version.has_value(), c.dir.has_value());
    }
}

TEST_F(BuildOverview, SeesAnInstalledManifestReplacedBehindItsBack) {
    const auto envelope = [](const char* version) {
        return manifest::write_signed_manifest(
            {test::manifest_payload({.product = "zeta-x", .version = version}), "k", "s"});
    };
    ASSERT_EQ(envelope("2.0.0").size(), envelope("2.0.1").size());
    auto state = test::empty_state();
    state.games["zeta-x"] = core::GameRecord{sandbox().path("zeta-x"), "2.0.0", 8, "t"};
    install("zeta-x", envelope("2.0.0"));
    auto& test = make(state);
    EXPECT_EQ(game(build_overview(*test.app), "zeta-x").status,
              core::GameStatus(core::game_status::UpToDate{"2.0.0"}));

    // Same size, other content, replaced as the launcher replaces its files.
    ASSERT_TRUE(core::write_atomic(sandbox().path("zeta-x/manifest.json"), envelope("2.0.1")));
    EXPECT_EQ(game(build_overview(*test.app), "zeta-x").status,
              core::GameStatus(core::game_status::UpToDate{"2.0.1"}));
}

TEST_F(BuildOverview, ShowsPausedProgressCappedAndOnlyWhileNoJobRuns) {
    struct Case {
        const char* slug;
        std::uint64_t total;
        std::uint64_t on_disk;
        bool paused;
        bool job;
        std::optional<core::PausedView> shown;
    };
    const Case cases[] = {
        {"total-zero", 0, 25, true, false, core::PausedView{25, 0}},
        {"total-below-disk", 10, 25, true, false, core::PausedView{10, 10}},
        {"total-above-disk", 100, 25, true, false, core::PausedView{25, 100}},
        {"nothing-on-disk", 100, 0, true, false, core::PausedView{0, 100}},
        {"resumed-waiting", 100, 25, true, true, std::nullopt},
        {"not-paused", 100, 25, false, false, std::nullopt},
    };
    auto state = test::empty_state();
    state.settings.library_dir = sandbox().path("lib");
    for (const auto& c : cases) {
        state.library.push_back(entry(c.slug));
        state.queue.push_back(core::QueueEntry{c.slug, c.paused, c.total, false});
        if (c.on_disk > 0) {
            sandbox().write(std::string("lib/") + c.slug + "/.cache/abc.part",
                            std::string(c.on_disk - 5, 'x'));
            sandbox().write(std::string("lib/") + c.slug + "/.staging/bin/f", "12345");
        }
    }
    auto& test = make(state);
    test.app->jobs.with([](core::JobsMap& jobs) {
        jobs["resumed-waiting"].progress = {0, 0, core::JobPhase::queued};
    });
    const auto overview = build_overview(*test.app);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.slug);
        const auto& g = game(overview, c.slug);
        EXPECT_EQ(g.paused, c.shown);
        EXPECT_EQ(g.queued, i);  // paused entries are counted
        EXPECT_EQ(g.job.has_value(), c.job);
        EXPECT_EQ(g.status, (core::GameStatus{core::game_status::NotInstalled{}}));
    }
}

TEST_F(BuildOverview, AsksTheConsentAgainUnlessItNamesTheCurrentNotice) {
    struct Case {
        std::optional<bool> stored;
        std::optional<std::string> version;
        std::optional<bool> shown;
    };
    const Case cases[] = {
        {true, "privacy-2026-11-06", true},
        {true, std::nullopt, std::nullopt},
        {true, "privacy-2025-01-01", std::nullopt},
        {true, "PRIVACY-2026-11-06", std::nullopt},
        {false, std::nullopt, false},
        {false, "privacy-2025-01-01", false},
        {std::nullopt, "privacy-2026-11-06", std::nullopt},
    };
    auto& test = make(test::empty_state());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.value_or("(none)"));
        test.app->state.with([&](core::State& s) {
            s.settings.telemetry = c.stored;
            s.settings.telemetry_version = c.version;
        });
        const auto overview = build_overview(*test.app);
        EXPECT_EQ(overview.settings.telemetry, c.shown);
        EXPECT_EQ(overview.settings.telemetry_version, c.version);  // the rest as stored
    }
}

TEST_F(BuildOverview, CountsNewsPublishedStrictlyAfterTheReadMarkerAsInstants) {
    struct Case {
        const char* name;
        std::optional<std::string> read_at;
        std::uint64_t unread;
    };
    const Case cases[] = {
        {"marker with an offset", "2026-01-10T12:00:00+02:00", 2},
        {"the same instant in UTC", "2026-01-10T10:00:00Z", 2},
        {"before everything", "2026-01-01T00:00:00Z", 4},
        {"after everything", "2026-02-01T00:00:00-05:00", 0},
        {"no marker", std::nullopt, 0},
        {"a marker that is not a time", "ieri", 0},
        // A leap second sits before the next second, so b at 10:00:00Z is still unread.
        {"a leap second marker", "2026-01-10T09:59:60Z", 3},
        {"a marker finer than nanoseconds", "2026-01-10T10:00:00.0000000001Z", 2},
    };
    auto& test = make(test::empty_state());
    test.app->news.with([](std::vector<core::NewsItem>& news) {
        news = {news_at("d", "2026-01-10T12:30:00+02:00"),  // 10:30Z
                news_at("c", "2026-01-10T10:00:01Z"),
                news_at("b", "2026-01-10T10:00:00Z"),        // equal: read
                news_at("a", "2026-01-10T11:00:00+02:00")};  // 09:00Z
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test.app->state.with([&](core::State& s) { s.settings.news_read_at = c.read_at; });
        EXPECT_EQ(build_overview(*test.app).news_unread, c.unread);
    }
}

TEST_F(BuildOverview, CopiesTheRestOfTheRecordAndTellsAnEmptyDemandFromNone) {
    auto state = test::empty_state();
    state.library = {entry("gioco-a")};
    state.library_owner = "sub-1";
    state.prefs_owner = "sub-1";
    state.library_prefs.hidden = {"gioco-a"};
    auto& test = make(state);
    test.session->ok = false;
    test.app->online.store(true);
    test.app->sign_in.with([](core::SignIn& s) {
        s = {core::SignInState::offline, "a@b.c", "Ada", false};
    });
    test.app->launcher_update.with([](auto& u) {
        u = core::LauncherUpdateView{"0.9.0", "available", std::nullopt};
    });
    test.app->job_errors.with([](core::JobErrors& e) {
        e["gioco-a"] = core::CommandError{"offline", "senza rete"};
    });
    test.app->save_alerts.with(
        [](core::SlugMap<core::SaveAlert>& a) { a["gioco-a"] = core::SaveAlert::pending; });

    auto overview = build_overview(*test.app);
    EXPECT_EQ(overview.version, "0.8.0");
    EXPECT_EQ(overview.platform, "linux-x64");
    EXPECT_TRUE(overview.online);
    EXPECT_FALSE(overview.keychain_ok);
    EXPECT_EQ(overview.sign_in, (core::SignIn{core::SignInState::offline, "a@b.c", "Ada", false}));
    EXPECT_EQ(overview.launcher_update,
              (core::LauncherUpdateView{"0.9.0", "available", std::nullopt}));
    EXPECT_EQ(overview.library_dir, test.app->paths.games_dir.string());
    EXPECT_EQ(overview.library_prefs.hidden, (std::set<std::string>{"gioco-a"}));
    EXPECT_EQ(game(overview, "gioco-a").error, (core::CommandError{"offline", "senza rete"}));
    EXPECT_EQ(game(overview, "gioco-a").saves_alert, core::SaveAlert::pending);
    EXPECT_FALSE(game(overview, "gioco-a").running);

    // No reply with status 426 yet in this process: none. Then one that named no version:
    // the empty text, which the page must tell from none.
    EXPECT_EQ(overview.launcher_obsoleto, std::nullopt);
    core::record_required_launcher_version("");
    overview = build_overview(*test.app);
    EXPECT_EQ(overview.launcher_obsoleto, std::string());
    EXPECT_NE(core::serialize_overview(overview)->find(R"("launcher_obsoleto":"",)"),
              std::string::npos);
}

TEST_F(BuildOverview, AsksTheSessionBeforeItTakesAnyLock) {
    auto& test = make(test::empty_state());
    App& app = *test.app;
    struct Held {
        bool state = true, jobs = true, releases = true, errors = true, sign_in = true, news = true;
    } held;
    // The credential-store flag belongs to the session, which keeps locks of its own: it is
    // asked before the application's locks are taken, with the rest of the frame.
    test.session->on_ask = [&] {
        held = {app.state.held_by_this_thread(),           app.jobs.held_by_this_thread(),
                app.latest_releases.held_by_this_thread(), app.job_errors.held_by_this_thread(),
                app.sign_in.held_by_this_thread(),         app.news.held_by_this_thread()};
    };
    (void)build_overview(app);
    EXPECT_FALSE(held.state);
    EXPECT_FALSE(held.jobs);
    EXPECT_FALSE(held.releases);
    EXPECT_FALSE(held.errors);
    EXPECT_FALSE(held.sign_in);
    EXPECT_FALSE(held.news);
    EXPECT_FALSE(app.state.held_by_this_thread());  // and everything released at the end
    EXPECT_FALSE(app.jobs.held_by_this_thread());
    EXPECT_FALSE(app.news.held_by_this_thread());
}

// What the page was handed, in order: each overview's number and its language.
class PageOverviews : public BuildOverview {
  protected:
    void SetUp() override {
        BuildOverview::SetUp();
        app_ = make(test::empty_state()).app.get();
        app_->overview_order.asked_at = 0;  // just started: the page has asked nothing yet
    }
    // The page's first question, as it starts.
    void page_starts() { (void)answer().answer(); }
    PageOverview built(PageOverview::Use use = PageOverview::Use::event) {
        return PageOverview::build(*app_, use).value();
    }
    PageOverview answer() { return built(PageOverview::Use::answer); }
    void language(const char* lang) {
        app_->state.with([lang](core::State& state) { state.settings.lang = lang; });
    }
    // Each sent event as "<order> <lang>".
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& event : sink_.events()) {
            EXPECT_EQ(event.name, "overview");
            const auto json = nlohmann::json::parse(event.payload);
            out.push_back(std::to_string(json.at("order").get<std::uint64_t>()) + " " +
                          json.at("settings").at("lang").get<std::string>());
        }
        return out;
    }
    std::string tag(const PageOverview& page, const char* lang) const {
        return std::to_string(page.order()) + " " + lang;
    }

    App* app_ = nullptr;
    test::RecordingSink sink_;
};

// The page asks for an overview as it starts, and that answer is built after anything sent
// before: until then no event goes, not even one built after the answer's was numbered.
TEST_F(PageOverviews, NoEventGoesBeforeThePageAsks) {
    language("it");
    EXPECT_FALSE(built().emit(sink_));
    PageOverview before_the_question = built();
    PageOverview first_answer = answer();
    language("de");
    PageOverview after_it = built();
    EXPECT_FALSE(before_the_question.emit(sink_));
    EXPECT_TRUE(after_it.emit(sink_));
    (void)first_answer.answer();
    EXPECT_EQ(sent(), (std::vector<std::string>{tag(after_it, "de")}));
}

// The page's text is the overview's own, with its number put first.
TEST_F(PageOverviews, CarryTheirNumberFirstAndTheOverviewAfterIt) {
    page_starts();
    language("it");
    PageOverview first = built();
    PageOverview second = built();
    EXPECT_LT(first.order(), second.order());
    const std::string body = overview_text(*app_).value();
    EXPECT_EQ(second.text(), "{\"order\":" + std::to_string(second.order()) + "," + body.substr(1));
    EXPECT_EQ(nlohmann::json::parse(second.text()).at("order"), second.order());
}

// Built on two threads, the older overview may be ready last: it is not sent over the newer
// one, which the page would otherwise lose until the next change. An answer counts as handed
// over as much as an event.
TEST_F(PageOverviews, AnOlderOverviewIsNotSentAfterANewerOne) {
    page_starts();
    language("it");
    PageOverview older = built();
    language("de");
    PageOverview newer = built();
    PageOverview newest_answer = [&] {
        language("fr");
        return answer();
    }();
    EXPECT_TRUE(newer.emit(sink_));
    EXPECT_FALSE(older.emit(sink_));
    (void)newest_answer.answer();
    language("de");
    PageOverview after = built();
    EXPECT_TRUE(after.emit(sink_));  // "de" again, but the page was last handed "fr"
    EXPECT_EQ(sent(), (std::vector<std::string>{tag(newer, "de"), tag(after, "de")}));
}

// An event of the bytes the page was last handed is not sent, whether they came as an event
// or as an answer; a change is.
TEST_F(PageOverviews, TheSameTextIsNotSentTwice) {
    page_starts();
    language("it");
    PageOverview first = built();
    EXPECT_TRUE(first.emit(sink_));
    EXPECT_FALSE(built().emit(sink_));
    language("de");
    (void)answer().answer();
    EXPECT_FALSE(built().emit(sink_));
    language("fr");
    PageOverview changed = built();
    EXPECT_TRUE(changed.emit(sink_));
    EXPECT_EQ(sent(), (std::vector<std::string>{tag(first, "it"), tag(changed, "fr")}));
}

// An older overview still on its way could land on the page after the skipped one and show an
// older text: while one is, the same text goes again. One dropped unhanded (its command
// failed) holds nothing up.
TEST_F(PageOverviews, TheSameTextGoesAgainWhileAnOlderOneIsOnItsWay) {
    page_starts();
    language("it");
    PageOverview first = built();
    ASSERT_TRUE(first.emit(sink_));
    std::optional<PageOverview> on_its_way = answer();
    std::optional<PageOverview> dropped = built();
    dropped.reset();
    PageOverview again = built();
    EXPECT_TRUE(again.emit(sink_));
    (void)on_its_way->answer();
    on_its_way.reset();
    { std::optional<PageOverview> failed = built(); }
    EXPECT_FALSE(built().emit(sink_));
    EXPECT_EQ(sent(), (std::vector<std::string>{tag(first, "it"), tag(again, "it")}));
}

}  // namespace
}  // namespace vestrilo::app
