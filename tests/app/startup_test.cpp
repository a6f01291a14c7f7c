/*
 * Drives the start sequence over a sandboxed home folder, a fake clock and an in-memory file
 * reader, then checks what it leaves on disk, in the returned App and in process-wide state. The
 * Start fixture assembles the StartInputs; a test prepares the environment, the settings or the
 * files first and then calls prepare_start, which reads them during that call. The bandwidth limit
 * and the pending deep link live outside the App, so the tests about them plant a known value
 * beforehand. The later suites check the logging choice, the machine identifier and the deep-stack
 * thread without preparing an App.
 */
#include "vestrilo/app/startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vestrilo/app/deep_link.hpp>
#include <vestrilo/app/job_queue.hpp>
#include <vestrilo/app/library_sync.hpp>
#include <vestrilo/app/progress_delivery.hpp>
#include <vestrilo/app/telemetry.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/core/banda.hpp>
#include <vestrilo/core/in_attesa.hpp>
#include <vestrilo/core/state_file.hpp>

#include "app_fixture.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
using base::log::Level;

// The machine-identifier files as the test lays them out; any other file cannot be read.
class MapFiles final : public FileReader {
  public:
    // Looks up the exact path string, without normalising it. A missing entry gives nullopt while
    // an entry with empty text gives an empty string, and the machine-identifier cases depend on
    // that difference.
    std::optional<std::string> read(const fs::path& file) const override {
        const auto found = files.find(file.string());
        if (found == files.end()) return std::nullopt;
        return found->second;
    }
    std::map<std::string, std::string> files;
};

// A start over a home folder inside the sandbox, with the test's clock and files.
class Start : public test::SandboxTest {
  protected:
    // HOME is the one variable set, so the data folder resolves below the sandbox and not in the
    // home of whoever runs the tests. A test that needs another layout replaces the whole list, as
    // the TMPDIR one does.
    Start() { environment.variables = {{"HOME", sandbox().path("home").string()}}; }

    // The inputs hold plain pointers to the fixture's environment and files, so a change made to
    // either after this call is still seen through them, and the fixture must outlive them.
    StartInputs inputs() {
        StartInputs made;
        made.environment = &environment;
        made.files = &files;
        made.clock = clock;
        made.sessione = core::Sessione{};
        return made;
    }
    // Spells out the expected location by hand instead of asking the App, so a change in how the
    // paths are derived makes the tests fail. It also works before an App exists or when the start
    // is refused.
    [[nodiscard]] fs::path state_file() {
        return sandbox().path("home/.local/share/Vestrilo/Launcher/state.json");
    }

    test::MapEnvironment environment;
    MapFiles files;
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    const std::vector<std::string> program_only{"vestrilo-launcher"};
};

TEST_F(Start, AFirstStartWritesAFreshStateBeforeAnyWindow) {
    // Rules out a leftover file; without this the existence check below could pass although the
    // start had written nothing.
    ASSERT_FALSE(fs::exists(state_file()));
    auto prepared = prepare_start(inputs(), program_only);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
    App& app = *prepared->app;

    ASSERT_TRUE(fs::exists(state_file()));
    const auto saved = core::load_state(state_file());
    ASSERT_TRUE(saved.has_value());
    // Comparing the identifier in memory with the one on disk shows that the file holds this App's
    // own state and not merely some state that loads.
    EXPECT_EQ(saved->install_id, app.state.with([](const core::State& s) { return s.install_id; }));
    EXPECT_EQ(app.paths.state_file, state_file());
    // prepare_start returns before the sign-in or the connection has been settled, so both still
    // show their starting values.
    EXPECT_EQ(app.sign_in.with([](const core::SignIn& s) { return s.state; }),
              core::SignInState::checking);
    EXPECT_FALSE(app.online.load());

    // A second start reads the same state back rather than making another.
    auto again = prepare_start(inputs(), program_only);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->app->state.with([](const core::State& s) { return s.install_id; }),
              saved->install_id);
}

TEST_F(Start, TheTelemetryQueueIsReadAtStartAndABadFileOnlyWarns) {
    struct Case {
        const char* name;
        const char* file;
        std::size_t events;
        bool warned;
    };
    // The first two differ in the event's time: the one from 2026 is kept, the one from 2020 is
    // dropped without a warning, since age is no fault of the file. "[" is incomplete JSON, and
    // the last is valid JSON but an object where a list is expected; both give an empty queue plus
    // the warning, and the start still succeeds.
    const Case cases[] = {
        {"one fresh event", R"([{"name":"a","occurred_at":"2026-01-01T11:00:00Z"}])", 1, false},
        {"an old one", R"([{"name":"a","occurred_at":"2020-01-01T00:00:00Z"}])", 0, false},
        {"cut short", "[", 0, true},
        {"an object", R"({"name":"a"})", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox().write("home/.local/share/Vestrilo/Launcher/telemetry.json", c.file);
        // Has to exist before prepare_start, which is what logs the warning. Being local to the
        // loop body, it keeps one case's warning out of the next.
        const base::log::Capture capture;
        auto prepared = prepare_start(inputs(), program_only);
        ASSERT_TRUE(prepared.has_value());
        App& app = *prepared->app;
        EXPECT_EQ(app.telemetry.with([](const auto& queue) { return queue->events.size(); }),
                  c.events);
        EXPECT_EQ(
            capture.contains(base::log::Level::warn, "telemetry.json illeggibile: coda vuota"),
            c.warned);
    }
}

TEST_F(Start, TheDownloadLimitComesFromTheSavedSettingsClamped) {
    struct Case {
        const char* name;
        std::optional<std::uint32_t> saved;
        std::optional<std::uint32_t> limit;
    };
    // Zero means no limit, just like an absent value. Other numbers are held between 256 and
    // 1,000,000: 1 rises to 256, 5000 passes unchanged, and 4,294,967,295, the largest 32-bit
    // value, comes down to 1,000,000.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"0", 0u, std::nullopt},
        {"1", 1u, 256u},
        {"256", 256u, 256u},
        {"5000", 5000u, 5000u},
        {"2,000,000", 2'000'000u, 1'000'000u},
        {"the largest number", 4'294'967'295u, 1'000'000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The conversion is checked by itself first and then through the saved file and a whole
        // start, so a failure tells whether the clamping or the wiring is at fault.
        EXPECT_EQ(core::download_limit_from(c.saved), c.limit);

        auto state = test::empty_state();
        state.settings.download_kbps = c.saved;
        ASSERT_TRUE(core::save_state(state, state_file()).has_value());
        // 777 is none of the expected limits, so a start that left the old value alone would fail
        // even in the cases that expect no limit.
        core::set_bandwidth_limit(777u);  // whatever an earlier run of the code left

        ASSERT_TRUE(prepare_start(inputs(), program_only).has_value());
        EXPECT_EQ(core::bandwidth_limit(), c.limit);
        // The limit counts thousands of bytes, 1000 and not 1024: 256 becomes 256,000 bytes per
        // second. No limit reads as 0 here, so 0 must not be taken for a full stop.
        EXPECT_EQ(core::bandwidth_bytes_per_second(), c.limit ? *c.limit * 1000ULL : 0ULL);
    }
}

// The built-in settings with other trusted keys.
core::BuildSettings with_keys(std::string_view keys) {
    core::BuildSettings settings = core::build_settings();
    settings.trusted_keys = keys;
    return settings;
}

TEST_F(Start, TrustedKeysThatDoNotParseStopTheStartBeforeAnythingIsWritten) {
    auto given = inputs();
    given.settings = with_keys("# chiavi\nvlpk1:non-una-chiave *\n");
    const auto prepared = prepare_start(given, program_only);
    ASSERT_FALSE(prepared.has_value());
    // The position counts from 0 after the "vlpk1:" prefix: in "non-una-chiave" the letters n, o,
    // n take 0 to 2 and the first hyphen is at 3. The literals are raw, so the backslashes before
    // the inner quotes are part of the message.
    EXPECT_EQ(prepared.error().message,
              R"(chiavi fidate incluse nel launcher: Config("chiave fidata: chiave non valida: )"
              R"(simbolo non valido alla posizione 3: \"-\""))");
    // The keys are parsed before the state is written, so a refused start leaves no new state.json
    // behind.
    EXPECT_FALSE(fs::exists(state_file()));
}

TEST_F(Start, AFatalFailureEndsTheProcessWith101AndItsMessageOnStandardError) {
    // The threadsafe style runs the statement in a newly started process instead of a bare fork,
    // which matters once other threads may exist. That process goes through the test body again
    // from its top, so the inputs below are built there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto given = inputs();
    // These symbols are accepted but there are too few of them, so this reaches the length check
    // and not the symbol check of the test above.
    given.settings = with_keys("vlpk1:AAAA *\n");
    const std::vector<std::string> arguments{"vestrilo-launcher"};
    // The whole sequence as `run` chains it, up to the failure: logging, then the steps.
    EXPECT_EXIT(
        {
            auto logging = start_logging(environment);
            if (!logging) std::exit(report_fatal(logging.error()));
            auto prepared = prepare_start(given, arguments);
            std::exit(prepared ? 0 : report_fatal(prepared.error()));
        },
        ::testing::ExitedWithCode(kFatalExitStatus),
        ::testing::Eq(std::string(R"(chiavi fidate incluse nel launcher: Config("chiave fidata: )"
                                  R"(chiave non valida: lunghezza errata"))") +
                      "\n"));
}

TEST_F(Start, WithoutATrustedKeyItWarnsOnceAndGoesOn) {
    struct Case {
        const char* name;
        std::optional<std::string> keys;
        std::size_t warnings;
    };
    // With nullopt the settings from inputs() stay as they are, so the second case also shows that
    // the built-in keys parse and give a list that is not empty.
    const Case cases[] = {
        {"only comments and blank lines", "# nessuna chiave per ora\n\n", 1},
        {"the built-in keys", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const base::log::Capture capture;
        auto given = inputs();
        if (c.keys) given.settings = with_keys(*c.keys);
        auto prepared = prepare_start(given, program_only);
        ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
        // Counting, instead of asking whether the message occurs, is what catches a warning logged
        // twice.
        std::size_t seen = 0;
        for (const auto& record : capture.records()) {
            if (record.message != kNoTrustedKey) continue;
            EXPECT_EQ(record.level, Level::warn);
            EXPECT_EQ(record.target, "vestrilo_launcher_lib");
            ++seen;
        }
        EXPECT_EQ(seen, c.warnings);
        // Replaced keys hold nothing but comments and blank lines here, so has_value() doubles as
        // the expected emptiness of the parsed list.
        EXPECT_EQ(prepared->app->config.trusted_keys.empty(), c.keys.has_value());
        EXPECT_TRUE(fs::exists(state_file()));
    }
}

TEST_F(Start, TheFirstDeepLinkOfTheCommandLineWaitsForThePage) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<std::string> slug;
    };
    // The scan starts after the program path and takes the first acceptable link. In the second
    // case "parola" is no link, the slug "Nebula" is refused, "nebula-rift/" is taken without its
    // slash, and "altro-gioco" comes too late. An option is not searched for a link inside it, so
    // "--open=" does not win over the plain link after it.
    const Case cases[] = {
        {"only the program path", {"vestrilo-launcher"}, std::nullopt},
        {"a word, a bad slug, a link with a trailing slash, another link",
         {"vestrilo-launcher", "parola", "vestrilo://game/Nebula", "vestrilo://game/nebula-rift/",
          "vestrilo://game/altro-gioco"},
         "nebula-rift"},
        {"the program path is not a link even when it looks like one",
         {"vestrilo://game/nebula-rift"},
         std::nullopt},
        {"options are words like any other, even one that carries a link",
         {"vestrilo-launcher", "--class=Foo", "--gapplication-service", "--help-all",
          "--open=vestrilo://game/altro-gioco", "vestrilo://game/nebula-rift"},
         "nebula-rift"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Plants an older slug so that the cases without a link prove something: the start must
        // replace it with nothing, not just leave the slot alone.
        store_pending_deep_link("di-prima");
        ASSERT_TRUE(prepare_start(inputs(), c.arguments).has_value());
        EXPECT_EQ(take_deep_link(), c.slug);
        // Taking the link empties the slot, and this second take also shows that a later link was
        // not queued behind the first.
        EXPECT_EQ(take_deep_link(), std::nullopt);
    }
}

TEST_F(Start, AnUnsafeTemporaryFallbackStopsTheStart) {
    // No home folder at all, and somebody put a link where our root folder would go.
    environment.variables = {{"TMPDIR", sandbox().path("tmp").string()}};
    sandbox().mkdir("tmp");
    sandbox().mkdir("elsewhere");
    // The target is an existing folder, so simply following the link would work; the start has to
    // notice the link itself. The parent "tmp" must be there first or the link could not be
    // created.
    fs::create_directory_symlink(sandbox().path("elsewhere"), sandbox().path("tmp/Vestrilo"));

    const auto prepared = prepare_start(inputs(), program_only);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_TRUE(prepared.error().message.starts_with("cartelle del launcher: "))
        << prepared.error().message;
    // An empty listing shows that the refusal came before anything was written through the link.
    EXPECT_EQ(sandbox().list("elsewhere"), std::vector<std::string>{});
}

TEST_F(Start, ThePendingDeliveriesAreLoadedAndTheirDeliveryIsTheRealOne) {
    const auto pending_file = state_file().parent_path() / "progressi.json";
    // Written compactly and in the key order that write_pending produces, because the round trip
    // below is compared as text; reformatting this string would break the test.
    const std::string stored =
        R"({"per_account":{"sub-1":{"alpha-run":["1.0",{"achievements":["A1"],"scores":{},"progress":{}}]}}})";
    sandbox().write("home/.local/share/Vestrilo/Launcher/progressi.json", stored);
    auto prepared = prepare_start(inputs(), program_only);
    ASSERT_TRUE(prepared.has_value());
    App& app = *prepared->app;
    EXPECT_EQ(app.paths.pending_file, pending_file);
    EXPECT_EQ(app.pending.with([](const auto& p) { return core::write_pending(*p); }), stored);
    // The cast gives null for a different implementation of the link, so this fails if the start
    // wires in another one.
    EXPECT_NE(dynamic_cast<PendingProgress*>(app.links.progress.get()), nullptr);

    // An unreadable file is set aside before anything could be written over it.
    sandbox().write("home/.local/share/Vestrilo/Launcher/progressi.json", "{\"per_account\":");
    auto again = prepare_start(inputs(), program_only);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->app->pending.with([](const auto& p) { return core::write_pending(*p); }),
              R"({"per_account":{}})");
    // The damaged text is kept under the added suffix ".rotto" and the original name stays free:
    // the start does not itself write an empty file in its place.
    EXPECT_FALSE(fs::exists(pending_file));
    EXPECT_TRUE(fs::exists(pending_file.string() + ".rotto"));
}

TEST_F(Start, TheTelemetryTheLibrarySyncAndTheJobQueueAreTheRealOnes) {
    auto prepared = prepare_start(inputs(), program_only);
    ASSERT_TRUE(prepared.has_value());
    App& app = *prepared->app;

    // The telemetry is the real one, over the queue read at start; with no decision made
    // there is no consent to send.
    EXPECT_NE(dynamic_cast<TelemetryService*>(app.links.telemetry.get()), nullptr);
    EXPECT_NE(app.telemetry.with([](const auto& queue) { return queue.get(); }), nullptr);
    // Having nothing to send counts as success, so this needs no server.
    EXPECT_TRUE(app.links.telemetry->sync_consent(app).has_value());

    // The library sync and the job queue are the real ones.
    EXPECT_NE(dynamic_cast<LibrarySync*>(app.links.library.get()), nullptr);
    EXPECT_NE(dynamic_cast<JobQueue*>(app.links.jobs.get()), nullptr);
}

TEST_F(Start, TheJobQueueIsTheRealOne) {
    auto prepared = prepare_start(inputs(), program_only);
    ASSERT_TRUE(prepared.has_value());
    App& app = *prepared->app;
    const auto desktop = std::make_shared<test::FakeDesktop>();

    // The sign-in still shows "checking": queueing is refused as the queue refuses it.
    const auto queued = app.links.jobs->enqueue_job(app, *desktop, "nebula-rift");
    ASSERT_FALSE(queued.has_value());
    EXPECT_EQ(queued.error(), (core::CommandError{"unauthorized", "serve un nuovo accesso"}));

    // Nothing is queued: a cancel drops nothing, saves and shows the overview (to a page that
    // has asked for its first one).
    app.overview_order.asked_at = 1;
    EXPECT_TRUE(app.links.jobs->stop_job(app, *desktop, "nebula-rift", true).has_value());
    const auto events = desktop->events();
    // Exactly one event: the overview is shown once even though there was no job to drop.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].name, "overview");
    EXPECT_TRUE(desktop->requests().empty());
}

TEST(StartLogging, VlLogAndNoColorChooseTheFilterAndTheColour) {
    struct Case {
        const char* name;
        std::optional<std::string> vl_log;
        std::optional<std::string> no_color;
        bool debug_of_others;  // a DEBUG line of some other target is written
        bool info_of_ours;     // an INFO line of the launcher is written
        bool colour;
    };
    // A filter that fails to parse is discarded whole: in "debug,vestrilo=rumoroso" the valid
    // first directive is not kept, so DEBUG lines of others stay off as when unset. Text that is
    // not UTF-8 counts as unset for both variables. An empty NO_COLOR leaves the colour on, while
    // "1" turns it off.
    const Case cases[] = {
        {"both unset", std::nullopt, std::nullopt, false, true, true},
        {"debug", "debug", std::nullopt, true, true, true},
        {"one directive does not parse", "debug,vestrilo=rumoroso", std::nullopt, false, true,
         true},
        {"not UTF-8", "debug\xff", std::nullopt, false, true, true},
        {"warnings only", "warn", std::nullopt, false, false, true},
        {"NO_COLOR empty", std::nullopt, "", false, true, true},
        {"NO_COLOR 1", std::nullopt, "1", false, true, false},
        {"NO_COLOR not UTF-8", std::nullopt, "\xff", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::MapEnvironment environment;
        // An unset variable adds no entry at all, which keeps it distinct from the case where
        // NO_COLOR is present but empty.
        if (c.vl_log) environment.variables.emplace_back("VL_LOG", *c.vl_log);
        if (c.no_color) environment.variables.emplace_back("NO_COLOR", *c.no_color);
        const auto config = log_config(environment);
        // "hyper::client" is a target outside the launcher; the next check uses one below the
        // launcher's own "vestrilo_launcher_lib". The two together tell a general level from one
        // meant for the launcher.
        EXPECT_EQ(config.filter.enabled(Level::debug, "hyper::client"), c.debug_of_others);
        EXPECT_EQ(config.filter.enabled(Level::info, "vestrilo_launcher_lib::deck"),
                  c.info_of_ours);
        EXPECT_EQ(config.colour, c.colour);
    }
}

TEST(StartMachineId, TheFirstReadableFileTrimmed) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        const char* id;
    };
    // Being readable decides, not having content: an empty /etc file still wins and gives an empty
    // identifier, while one that is not UTF-8 counts as unreadable and lets the D-Bus copy answer.
    // With neither file the result is an empty string, not an error.
    const Case cases[] = {
        {"neither file", {}, ""},
        {"/etc alone", {{"/etc/machine-id", "0123abcd\n"}}, "0123abcd"},
        {"only the D-Bus copy, with its line feed",
         {{"/var/lib/dbus/machine-id", "feedface\n"}},
         "feedface"},
        {"both: /etc wins",
         {{"/etc/machine-id", " aaaa \n"}, {"/var/lib/dbus/machine-id", "bbbb"}},
         "aaaa"},
        {"/etc not UTF-8",
         {{"/etc/machine-id", "\xff\xfe"}, {"/var/lib/dbus/machine-id", "bbbb"}},
         "bbbb"},
        {"/etc readable but empty",
         {{"/etc/machine-id", ""}, {"/var/lib/dbus/machine-id", "bbbb"}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MapFiles files;
        files.files = c.files;
        EXPECT_EQ(machine_id(files), c.id);
    }
}

TEST(StartContext, RunsOnAThreadWithTheDeepStack) {
    std::size_t stack = 0;
    bool other_thread = false;
    const auto main_thread = ::pthread_self();
    // The callable has finished by the time run_with_stack returns, which is why it may write to
    // plain locals by reference and the test may read them afterwards.
    const auto ran = run_with_stack(kContextStackBytes, [&] {
        other_thread = ::pthread_equal(::pthread_self(), main_thread) == 0;
        pthread_attr_t attributes;
        // A failed ASSERT leaves just the lambda, not the test. The stack size would then still be
        // 0 and the comparison below would report it.
        ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attributes), 0);
        ASSERT_EQ(::pthread_attr_getstacksize(&attributes, &stack), 0);
        ::pthread_attr_destroy(&attributes);
    });
    ASSERT_TRUE(ran.has_value()) << ran.error();
    EXPECT_TRUE(other_thread);
    // At least, not exactly, since the system may give a larger stack than was asked for.
    EXPECT_GE(stack, kContextStackBytes);

    // A stack the system will not give is the thread's failure, reported, not a crash.
    bool called = false;
    // One byte is below the smallest stack a thread may have, so the request fails with EINVAL,
    // whose text is "Invalid argument", and the callable must not run on some other thread
    // instead.
    const auto refused = run_with_stack(1, [&] { called = true; });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Invalid argument");
    EXPECT_FALSE(called);

    const auto context = build_context(shell::AssetTable{});
    ASSERT_TRUE(context.has_value()) << context.error().message;
    EXPECT_EQ(context->shell.window.label, "main");
}

}  // namespace
}  // namespace vestrilo::app
