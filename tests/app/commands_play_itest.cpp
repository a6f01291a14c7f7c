// `play` through the real dispatcher, against a scripted loopback API for the DLC list and the
// session ticket, starting the fake game the build makes; and the launch preparation's
// deadlines with a held reply head.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vestrilo/app/launch_preparation.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/core/launch.hpp>
#include <vestrilo/core/state.hpp>
#include <vestrilo/manifest/model.hpp>

#include "dispatch_harness.hpp"
#include "support/fake_game.hpp"
#include "support/game_process.hpp"
#include "support/http_server.hpp"
#include "support/signing.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
namespace log = base::log;
using test::HttpResponse;
using test::json_payload;
using test::rejected_code;
using test::resolved;

constexpr std::string_view kSlug = "gioco-uno";  // the product of test::manifest_payload()
constexpr std::string_view kTicket = "3f2c7a9e-1b4d-4c8e-9a6f-0d5e7b1c2a34";
// Views a string literal, so its data() ends in a null character and can serve as a C string in
// the tables below.
constexpr std::string_view kPlayOf = R"({"slug":"gioco-uno"})";

// Tells a variable that is not set (nullopt) from one set to an empty text; the offline test
// relies on the difference. With a repeated name the first entry wins.
std::optional<std::string> value_of(const test::GameDump& dump, std::string_view name) {
    for (const auto& [n, v] : dump.environment) {
        if (n == name) return v;
    }
    return std::nullopt;
}

// A wait that ends at once as "deadline passed" once `gate` holds `replies` replies, so a
// call cut off by its deadline is seen without waiting out the real time; every deadline it
// was asked for is kept.
class HeldWaiter final : public Waiter {
  public:
    // `replies` is how many replies the gate must hold before a wait ends, counted over all the
    // calls that share the gate.
    HeldWaiter(std::shared_ptr<test::Gate> gate, std::size_t replies)
        : gate_(std::move(gate)), replies_(replies) {}
    bool wait(std::chrono::milliseconds duration, base::runtime::Notify&,
              const base::runtime::CancelToken&) override {
        {
            // Held only while the duration is noted. Kept during the wait on the gate, it would
            // block a second call's wait, and asked() as well, until the first one ended.
            const std::lock_guard lock(mutex_);
            asked_.push_back(duration);
        }
        (void)gate_->wait_until_reached(replies_);
        // False stands for "deadline passed" and is returned whatever the gate reported. The
        // notification and the cancel token are ignored.
        return false;
    }
    // Returns a copy made under the lock, since waits may come from other threads.
    std::vector<std::chrono::milliseconds> asked() const {
        const std::lock_guard lock(mutex_);
        return asked_;
    }

  private:
    std::shared_ptr<test::Gate> gate_;
    std::size_t replies_;
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> asked_;
};

class Play : public test::CommandTest {
  protected:
    Play() : CommandTest(base::runtime::RuntimeOptions{}) {}

    void SetUp() override {
        auto state = test::empty_state();
        state.library.push_back(core::LibraryEntry{std::string(kSlug), "Gioco Uno", std::nullopt});
        // In the library on purpose of the refusal table: the slug is owned, so its refusal can
        // only come from the check of the name.
        state.library.push_back(core::LibraryEntry{"Bad_Slug", "Cattivo", std::nullopt});
        state.library_owner = "account-1";
        // The subject equals the library's owner, and it is the account a session ticket is filed
        // under.
        state.account = core::Account{"Ada", "ada@example.org", "account-1"};
        state.settings.lang = "de";
        state.settings.library_dir = library;
        // Both the consent and the version of the notice it was given for are needed for the
        // events journal; the context table below varies them one at a time.
        state.settings.telemetry = true;
        state.settings.telemetry_version = "privacy-2026-11-06";
        // The server is a member and already exists when SetUp runs, so its address can be put
        // into the configuration while the App is being made.
        test_ = &make(std::move(state), [this](AppParts& parts) {
            parts.config.api_base = *core::Url::parse(server_.url("/"));
        });
        sign_in(core::SignInState::online);
        server_.route("GET", "/v1/me/products/gioco-uno/dlc",
                      HttpResponse::json(R"({"dlc":["soundtrack","Bonus"],"extra":1})"));
        server_.route("POST", "/v1/me/products/gioco-uno/ticket",
                      HttpResponse::json(R"({"ticket":")" + std::string(kTicket) + R"("})"));
    }

    // The game as an install leaves it: "app" with the program, and the installed envelope.
    void install() {
        // Not part of SetUp, so that a test can start with nothing installed. The program goes
        // under "app", while the envelope lies beside that directory; its version, 1.0.0, is the
        // one the game and the telemetry are told.
        test::install_fake_game(folder, "bin/gioco");
        sandbox().write(
            "library/gioco-uno/manifest.json",
            manifest::write_signed_manifest({test::manifest_payload(), "chiave", "firma"}));
    }
    // Indexing the map creates the job when there is none, so no download has to be started to
    // reach a phase.
    void set_phase(core::JobPhase phase) {
        test_->app->jobs.with(
            [phase](core::JobsMap& jobs) { jobs[std::string(kSlug)].progress.phase = phase; });
    }
    // Counts from the start of the test, not since the last call: after a refused second start the
    // number must stay the same, not fall to zero.
    std::size_t overviews() const {
        std::size_t count = 0;
        for (const auto& event : test_->desktop->events()) {
            if (event.name == "overview") ++count;
        }
        return count;
    }
    // A function rather than a member, because the App it asks is only made in SetUp, after the
    // members are initialised.
    fs::path journals() const { return test_->app->paths.journals_dir; }

    fs::path library = sandbox().path("library");
    fs::path folder = sandbox().path("library/gioco-uno");
    test::HttpServer server_;
    test::TestApp* test_ = nullptr;
};

TEST_F(Play, StartsTheGameToldOfItsSessionAndRefusesASecondStart) {
    install();
    // Asked for before the start, so that the game is still running when the second `play` arrives
    // below.
    test::hold_game(folder);
    EXPECT_EQ(only_answer("play", json_payload(kPlayOf)), resolved("null"));
    test::HeldGame game(folder);
    const auto dump = test::read_game_dump(folder);

    EXPECT_EQ(dump.args, (std::vector<std::string>{"--fullscreen"}));
    // The expected path is resolved first: a process sees its working directory without symbolic
    // links, and the sandbox may lie behind one.
    EXPECT_EQ(fs::path(dump.cwd), fs::canonical(folder / "app"));
    EXPECT_EQ(value_of(dump, "VESTRILO_PRODUCT"), "gioco-uno");
    EXPECT_EQ(value_of(dump, "VESTRILO_VERSION"), "1.0.0");
    EXPECT_EQ(value_of(dump, "VESTRILO_LANG"), "de");
    // The API also listed "Bonus", which the launch context still holds (see the last test). It is
    // dropped between the context and the environment of the game.
    EXPECT_EQ(value_of(dump, "VESTRILO_DLC"), "soundtrack");
    EXPECT_EQ(value_of(dump, "VESTRILO_EVENTS"), (journals() / "gioco-uno.jsonl").string());
    EXPECT_EQ(value_of(dump, "VESTRILO_PROGRESS"),
              (journals() / "gioco-uno.progressi.jsonl").string());

    const auto tickets = test_->progress->tickets();
    ASSERT_EQ(tickets.size(), 1U);
    EXPECT_EQ(tickets[0].account, "account-1");
    EXPECT_EQ(tickets[0].product, "gioco-uno");
    EXPECT_EQ(tickets[0].ticket.text(), kTicket);
    // The time comes from the fake clock, in whole seconds since its epoch, so it can be compared
    // exactly.
    EXPECT_EQ(tickets[0].taken_at, std::chrono::duration_cast<std::chrono::seconds>(
                                       test::FakeClock::kDefaultStart.time_since_epoch())
                                       .count());
    // Covers the DLC list and the ticket alike; the target in the message tells which request
    // lacked the token.
    for (const auto& seen : server_.requests()) {
        EXPECT_EQ(seen.header("Authorization"), "Bearer test-access-token") << seen.target;
    }

    const auto events = test_->telemetry->events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].name, "launcher.play");
    EXPECT_EQ(events[0].product, "gioco-uno");
    EXPECT_EQ(events[0].build_version, "1.0.0");
    EXPECT_EQ(events[0].properties, "{}");
    ASSERT_EQ(overviews(), 1U);
    // The one overview must already show the game as running, so it cannot have been sent before
    // the start was registered.
    EXPECT_NE(test_->desktop->events().back().payload.find(R"("running":true)"), std::string::npos);
    EXPECT_EQ(test_->saves->checked(), (std::vector<std::string>{"gioco-uno"}));

    // Again while it runs: refused before the saves, the folder, the API or the telemetry.
    const auto requests = server_.request_count();
    EXPECT_EQ(only_answer("play", json_payload(kPlayOf)),
              rejected_code("running", "il gioco e' in esecuzione"));
    // From here on the counts are those of the first start. Any rise would mean the refused call
    // got past the check for a running game.
    EXPECT_EQ(server_.request_count(), requests);
    EXPECT_EQ(test_->saves->checked().size(), 1U);
    EXPECT_EQ(test_->telemetry->events().size(), 1U);
    EXPECT_EQ(test_->progress->tickets().size(), 1U);
    EXPECT_EQ(overviews(), 1U);
    // The refusal must not clear the mark of the game that is still running.
    EXPECT_TRUE(test_->app->running_games.is_running(kSlug));
}

TEST_F(Play, RefusalsInTheirOrder) {
    struct Case {
        const char* name;
        const char* payload;
        std::optional<core::JobPhase> phase;
        bool installed;
        test::Answer answer;
    };
    const auto not_installed = rejected_code("not_found", "non trovato: gioco-uno");
    const auto busy = rejected_code("busy", "aggiornamento in corso");
    // A queued, preparing or downloading job does not refuse by itself: with nothing installed the
    // answer stays "not found". Verifying and installing answer "busy" although the game is there.
    // The bad slug is refused for its name although it is in the library.
    const Case cases[] = {
        {"bad slug", R"({"slug":"Bad_Slug"})", std::nullopt, false,
         rejected_code("verification",
                       "verifica non riuscita: nome di prodotto non valido: Bad_Slug")},
        {"not in the library", R"({"slug":"altro"})", std::nullopt, false,
         rejected_code("not_owned", "altro non e' nella libreria di questo account")},
        {"not installed", kPlayOf.data(), std::nullopt, false, not_installed},
        {"queued", kPlayOf.data(), core::JobPhase::queued, false, not_installed},
        {"preparing", kPlayOf.data(), core::JobPhase::preparing, false, not_installed},
        {"downloading", kPlayOf.data(), core::JobPhase::downloading, false, not_installed},
        {"verifying", kPlayOf.data(), core::JobPhase::verifying, true, busy},
        {"installing", kPlayOf.data(), core::JobPhase::installing, true, busy},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.installed) install();
        if (c.phase) set_phase(*c.phase);
        const auto answer = only_answer("play", json_payload(c.payload));
        EXPECT_EQ(answer, c.answer) << answer.json;
        // The job and the folder are removed after each case, so the next one starts from what
        // SetUp left and its answer has a single cause.
        test_->app->jobs.with([](core::JobsMap& jobs) { jobs.clear(); });
        fs::remove_all(folder);
    }
    // Checked once for all the cases: none of these refusals may reach the API, the saves, the
    // telemetry or the page.
    EXPECT_EQ(server_.request_count(), 0U);
    EXPECT_TRUE(test_->saves->checked().empty());
    EXPECT_TRUE(test_->telemetry->events().empty());
    EXPECT_EQ(overviews(), 0U);
}

TEST_F(Play, NeedsASignedInAccount) {
    install();
    for (const auto state : {core::SignInState::checking, core::SignInState::signed_out}) {
        sign_in(state);
        EXPECT_EQ(only_answer("play", json_payload(kPlayOf)), test::kUnauthorized);
    }
    // The game is installed, so only the sign-in stands in the way; a game that had started would
    // have left its dump here.
    EXPECT_FALSE(fs::exists(folder / "game-dump"));
}

TEST_F(Play, ASavesConflictStopsTheStart) {
    install();
    test_->saves->answer = SavesConflict{};
    EXPECT_EQ(only_answer("play", json_payload(kPlayOf)),
              rejected_code("saves_conflict", "salvataggi diversi su questo computer e nel cloud"));
    // Unlike the refusals in the table above, a conflict does send an overview, and the game must
    // not be left marked as running after it.
    EXPECT_EQ(overviews(), 1U);
    EXPECT_FALSE(test_->app->running_games.is_running(kSlug));
    EXPECT_EQ(server_.request_count(), 0U);
    EXPECT_TRUE(test_->telemetry->events().empty());

    // Without the check, on the saves of this computer, it starts.
    EXPECT_EQ(only_answer("play", json_payload(R"({"slug":"gioco-uno","senzaSalvataggi":true})")),
              resolved("null"));
    // Still the single check of the first call: with "senzaSalvataggi" true the saves are not
    // asked about, so the conflict that is still set cannot stop this start.
    EXPECT_EQ(test_->saves->checked().size(), 1U);
}

TEST_F(Play, AFailedSavesCheckIsLoggedAndTheGameStarts) {
    install();
    // An error, in contrast to a conflict, does not stop the start; it only leaves a warning that
    // names the product.
    test_->saves->answer = core::Error::offline("rete assente");
    const log::Capture capture;
    // A null flag counts as not given, so the check is still made, as the count at the end shows.
    EXPECT_EQ(only_answer("play", json_payload(R"({"slug":"gioco-uno","senzaSalvataggi":null})")),
              resolved("null"));
    EXPECT_TRUE(capture.contains(log::Level::warn, "salvataggi nel cloud non controllati"));
    EXPECT_EQ(capture.field_of("salvataggi nel cloud non controllati", "slug"), "gioco-uno");
    EXPECT_EQ(test_->saves->checked().size(), 1U);
}

TEST_F(Play, OfflineWithoutATokenStartsWithoutTicketOrDlc) {
    install();
    sign_in(core::SignInState::offline);
    // Offline passes the account check, so the start goes on, but without a token there is nothing
    // to send with a request.
    test_->session->token = std::nullopt;
    test::hold_game(folder);
    EXPECT_EQ(only_answer("play", json_payload(kPlayOf)), resolved("null"));
    test::HeldGame game(folder);
    // Empty, not missing: the game is given the variable even when no DLC is known.
    EXPECT_EQ(value_of(test::read_game_dump(folder), "VESTRILO_DLC"), "");
    // Zero requests, not failed ones: the API is not even tried.
    EXPECT_EQ(server_.request_count(), 0U);
    EXPECT_TRUE(test_->progress->tickets().empty());
}

TEST_F(Play, AVersionSwitchThatCannotFinishIsLoggedAndTheInstalledGameStarts) {
    install();
    // A staged version waits, but a process of another run still works in "app".
    sandbox().write("library/gioco-uno/ready.json",
                    manifest::write_signed_manifest(
                        {test::manifest_payload({.version = "2.0.0"}), "chiave", "firma"}));
    sandbox().mkdir("library/gioco-uno/.staging");
    test::Game other(folder / "app");
    const log::Capture capture;
    const auto answer = only_answer("play", json_payload(kPlayOf));
    EXPECT_EQ(answer, resolved("null")) << answer.json;
    EXPECT_TRUE(capture.contains(log::Level::warn, "passaggio alla versione nuova rimandato"));
    EXPECT_EQ(capture.field_of("passaggio alla versione nuova rimandato", "slug"), "gioco-uno");
    EXPECT_EQ(test_->telemetry->events().size(), 1U);
    // The staged envelope says 2.0.0, so 1.0.0 here shows that the installed version was the one
    // started.
    EXPECT_EQ(test_->telemetry->events()[0].build_version, "1.0.0");
    other.reap_elsewhere();
}

// Calls the preparation directly, past the dispatcher, so no game has to be installed and none is
// started. The library, settings and API routes are those of Play.
class LaunchPreparation : public Play {
  protected:
    // The default waiter works in real time; only the deadline test passes one that ends early.
    core::LaunchContext prepare(Waiter& waiter = system_waiter()) {
        return prepare_launch(test_->app, runtime(), kSlug, "1.0.0", waiter);
    }
};

TEST_F(LaunchPreparation, SlowRepliesAreCutOffAtTheirDeadline) {
    auto held = std::make_shared<test::Gate>();
    server_.route("GET", "/v1/me/products/gioco-uno/dlc",
                  HttpResponse::json(R"({"dlc":["soundtrack"]})").hold_head(held));
    server_.route(
        "POST", "/v1/me/products/gioco-uno/ticket",
        HttpResponse::json(R"({"ticket":")" + std::string(kTicket) + R"("})").hold_head(held));
    // Two, one for each route. A wait ends only when both reply heads are held, so both calls must
    // be under way together; a ticket request sent only after the DLC call had ended would never
    // let the first wait finish as planned.
    HeldWaiter waiter(held, 2);
    const log::Capture capture;
    const auto context = prepare(waiter);
    // Opened only after the preparation has returned. Opened earlier, the replies could arrive in
    // time and nothing would be cut off.
    held->open();

    EXPECT_TRUE(context.dlc.empty());
    EXPECT_TRUE(test_->progress->tickets().empty());
    EXPECT_TRUE(capture.contains(log::Level::info,
                                 "biglietto della sessione: l'API non ha risposto in tempo"));
    // Two equal entries: each call gets the whole deadline, not a share of one or what the other
    // left over.
    EXPECT_EQ(waiter.asked(), (std::vector<std::chrono::milliseconds>(2, kLaunchCallDeadline)));
}

TEST_F(LaunchPreparation, TheContextAsTheRepliesAndSettingsMakeIt) {
    struct Case {
        const char* name;
        const char* dlc_reply;
        const char* ticket_reply;
        std::optional<bool> telemetry;
        std::optional<std::string> version;
        std::vector<std::string> dlc;
        bool ticket;
        bool events_journal;
    };
    // Declared before the table and kept alive with it, since the cases hold only pointers into
    // this text.
    const std::string ticket = R"({"ticket":")" + std::string(kTicket) + R"("})";
    // The journal needs consent and the right notice: an older version, none at all or a refusal
    // each leave it out. The ticket does not depend on consent; it fails in the last case because
    // the reply is no UUID. DLC names keep the order of the reply ("b" before "a"), and a null,
    // missing or empty list gives none.
    const Case cases[] = {
        {"consent",
         R"({"dlc":["b","a"],"x":null})",
         ticket.c_str(),
         true,
         "privacy-2026-11-06",
         {"b", "a"},
         true,
         true},
        {"older notice",
         R"({"dlc":[]})",
         ticket.c_str(),
         true,
         "privacy-2026-11-05",
         {},
         true,
         false},
        {"no notice", R"({"dlc":null})", ticket.c_str(), true, std::nullopt, {}, true, false},
        {"refused",
         R"({"other":1})",
         R"({"ticket":"not-a-uuid"})",
         false,
         "privacy-2026-11-06",
         {},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.route("GET", "/v1/me/products/gioco-uno/dlc", HttpResponse::json(c.dlc_reply));
        server_.route("POST", "/v1/me/products/gioco-uno/ticket",
                      HttpResponse::json(c.ticket_reply));
        test_->app->state.with([&c](core::State& state) {
            state.settings.telemetry = c.telemetry;
            state.settings.telemetry_version = c.version;
        });
        // Tickets pile up over the cases, going 1, 2, 3 and then staying at 3, so each case is
        // measured against the count before it.
        const auto before = test_->progress->tickets().size();
        // A new capture for each case, so a line logged by an earlier one cannot satisfy the check
        // below.
        const log::Capture capture;
        const auto context = prepare();
        EXPECT_EQ(context.product, "gioco-uno");
        EXPECT_EQ(context.version, "1.0.0");
        EXPECT_EQ(context.lang, "de");
        EXPECT_EQ(context.dlc, c.dlc);
        // The progress journal is named in every case, with or without consent, unlike the events
        // journal on the next line.
        EXPECT_EQ(context.progress_journal, journals() / "gioco-uno.progressi.jsonl");
        EXPECT_EQ(context.events_journal.has_value(), c.events_journal);
        EXPECT_EQ(test_->progress->tickets().size(), before + (c.ticket ? 1 : 0));
        EXPECT_EQ(capture.contains(log::Level::info, "biglietto della sessione non disponibile"),
                  !c.ticket);
    }
}

TEST_F(LaunchPreparation, NoAccountSubjectAsksNoTicket) {
    test_->app->state.with([](core::State& state) { state.account.reset(); });
    const auto context = prepare();
    EXPECT_EQ(context.dlc, (std::vector<std::string>{"soundtrack", "Bonus"}));
    // The one request is the DLC list. Without an account the ticket is not requested at all,
    // rather than requested and thrown away.
    ASSERT_EQ(server_.request_count(), 1U);
    EXPECT_EQ(server_.requests()[0].method, "GET");
    EXPECT_TRUE(test_->progress->tickets().empty());
}

}  // namespace
}  // namespace vestrilo::app
