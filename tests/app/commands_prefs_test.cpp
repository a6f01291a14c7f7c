// Library preferences and the page's hardware facts over a sandboxed App; the hardware report
// itself is the recording telemetry stand-in of app_fixture.hpp (the real one needs consent
// and the network). The preferences go through the dispatcher, whose account check comes
// first.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/app/commands.hpp>
#include <vestrilo/base/json.hpp>

#include "dispatch_harness.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;

using PrefsCommands = test::CommandTest;

// Accepted by the rules but not tidy: the collection's name has spaces and a tab to fold, and
// "gioco-uno" is listed twice. What is stored must therefore differ from what was sent.
core::LibraryPrefs valid_prefs() {
    core::LibraryPrefs prefs;
    prefs.hidden = {"gioco-due"};
    prefs.collections = {{"  Preferiti \t del   mese ", {"gioco-uno", "gioco-tre", "gioco-uno"}}};
    return prefs;
}

// The capital letter is what breaks the rule for hidden games.
core::LibraryPrefs invalid_prefs() {
    core::LibraryPrefs prefs;
    prefs.hidden = {"Maiuscolo"};
    return prefs;
}

TEST_F(PrefsCommands, SetLibraryPrefsChecksAccountThenRulesThenOwner) {
    struct Case {
        const char* name;
        bool signed_in;
        core::LibraryPrefs prefs;
        std::optional<std::string> library_owner;
        std::optional<std::string> prefs_owner;
        std::optional<core::CommandError> error;  // none: stored
    };
    const core::CommandError unauthorized{"unauthorized", "serve un nuovo accesso"};
    const core::CommandError unconfirmed{
        "offline", "connessione non riuscita: libreria dell'account non ancora confermata"};
    // The order shows where two faults meet. An invalid record from a signed-out page gets
    // "unauthorized", and an invalid record without any owner gets "config". A valid one is then
    // stored only if both owners are set and equal; either one missing, or "sub-1" against
    // "sub-2", gives the same "offline" answer.
    const Case cases[] = {
        {"signed out, even for an invalid record", false, invalid_prefs(), "sub-1", "sub-1",
         unauthorized},
        {"rules before the owner", true, invalid_prefs(), std::nullopt, std::nullopt,
         core::CommandError{"config", "configurazione: giochi nascosti non validi"}},
        {"library not synced yet", true, valid_prefs(), std::nullopt, "sub-1", unconfirmed},
        {"preferences not bound yet", true, valid_prefs(), "sub-1", std::nullopt, unconfirmed},
        {"another account's library", true, valid_prefs(), "sub-1", "sub-2", unconfirmed},
        {"bound to the synced library", true, valid_prefs(), "sub-1", "sub-1", std::nullopt},
    };
    // Preferences already in place, so a refusal that cleared or replaced them would be noticed.
    core::LibraryPrefs earlier;
    earlier.hidden = {"vecchio"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = test::empty_state();
        state.library_owner = c.library_owner;
        state.prefs_owner = c.prefs_owner;
        state.library_prefs = earlier;
        // Each case gets its own App, so owners, events and the sign-in do not carry over from the
        // case before.
        auto& test = make(state);
        if (c.signed_in) sign_in();
        const auto reply = only_answer(
            "set_library_prefs",
            test::json_payload(R"({"prefs":)" + base::json::write_compact(c.prefs) + "}"));
        const auto stored =
            test.app->state.with([](const core::State& s) { return s.library_prefs; });
        if (c.error) {
            EXPECT_EQ(reply, test::rejected_code(c.error->code, c.error->message));
            EXPECT_EQ(stored, earlier);
            // A refusal leaves no trace: the old preferences stay in memory, nothing is saved and
            // no event is sent.
            EXPECT_FALSE(fs::exists(test.app->paths.state_file));
            EXPECT_TRUE(test.desktop->events().empty());
            continue;
        }
        ASSERT_TRUE(reply.resolved) << reply.json;
        // The outer spaces are gone, each inner run of blanks has become one space, and the second
        // "gioco-uno" is dropped while the first keeps its place.
        core::LibraryPrefs tidied;
        tidied.hidden = {"gioco-due"};
        tidied.collections = {{"Preferiti del mese", {"gioco-uno", "gioco-tre"}}};
        EXPECT_EQ(stored, tidied);
        EXPECT_TRUE(fs::exists(test.app->paths.state_file));

        // The command answers with the overview itself instead of null, so the page sees the
        // tidied form at once and needs no event.
        const auto overview = nlohmann::json::parse(reply.json);
        const auto shown = overview["library_prefs"];
        EXPECT_EQ(shown["hidden"], nlohmann::json::array({"gioco-due"}));
        EXPECT_EQ(shown["collections"][0]["name"], "Preferiti del mese");
        EXPECT_EQ(shown["collections"][0]["games"],
                  nlohmann::json::array({"gioco-uno", "gioco-tre"}));
        EXPECT_TRUE(test.desktop->events().empty()) << "the answer is the page's overview";
    }
}

TEST_F(PrefsCommands, ReportHardwareKeepsTheLatestFactsAndAsksForTheReport) {
    auto& test = make();
    // Nothing is kept before the first report, which is not the same as a report full of defaults.
    EXPECT_EQ(test.app->hardware.with([](const auto& kept) { return kept; }), std::nullopt);

    const FromUi first{"Mesa Intel", 1920, 1080, 1.25F, 60, 1, "it-IT"};
    const FromUi second{};  // an empty report keeps every default
    // The second report replaces the first as a whole. If the two were merged, the 1920 by 1080 of
    // the first would survive and the comparison with the empty one would fail.
    for (const FromUi& info : {first, second}) {
        const auto reply = report_hardware(context(), info);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->text, "null");
        EXPECT_EQ(test.app->hardware.with([](const auto& kept) { return kept; }), info);
    }
    // One request for each call, the empty report included; the command does not skip it for lack
    // of facts.
    EXPECT_EQ(test.telemetry->calls(),
              (std::vector<std::string>{"send_hardware_report", "send_hardware_report"}));
    // Nothing of it is state: no save, no overview.
    EXPECT_FALSE(fs::exists(test.app->paths.state_file));
    EXPECT_TRUE(test.desktop->events().empty());
}

}  // namespace
}  // namespace vestrilo::app
