#include "vestrilo/base/log.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace vestrilo::base::log {
namespace {

constexpr std::string_view kCore = "vestrilo_launcher_core::install";
constexpr std::string_view kLib = "vestrilo_launcher_lib::keychain";
constexpr std::string_view kOther = "hyper::client";

TEST(LogFilter, DirectivesDecideWhatIsWritten) {
    struct Probe {
        Level level;
        std::string_view target;
        bool expected;
    };
    struct Case {
        const char* name;
        std::optional<std::string_view> vl_log;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {"unset: default",
         std::nullopt,
         {{Level::info, kCore, true},
          {Level::debug, kCore, false},
          {Level::info, kOther, true},
          {Level::debug, kOther, false}}},
        {"debug for every target",
         "debug",
         {{Level::debug, kCore, true},
          {Level::debug, kOther, true},
          {Level::trace, kOther, false}}},
        {"one target raised, the rest at the default",
         "warn,vestrilo_launcher_core=debug",
         {{Level::debug, kCore, true}, {Level::info, kLib, false}, {Level::warn, kLib, true}}},
        {"a prefix covers every module path below it",
         "vestrilo=trace",
         {{Level::trace, kCore, true}, {Level::trace, kLib, true}, {Level::error, kOther, false}}},
        {"the longest matching target wins, in any order",
         "vestrilo_launcher_core::install=error,vestrilo=debug",
         {{Level::warn, kCore, false}, {Level::error, kCore, true}, {Level::debug, kLib, true}}},
        {"a bare target turns on all its levels",
         "vestrilo_launcher_lib",
         {{Level::trace, kLib, true}, {Level::error, kCore, false}}},
        {"off silences a target",
         "info,vestrilo_launcher_lib=off",
         {{Level::error, kLib, false}, {Level::info, kCore, true}}},
        {"levels ignore case and blanks",
         " WARN , vestrilo = Debug ",
         {{Level::debug, kCore, true}, {Level::info, kOther, false}}},
        {"one bad level: the whole default",
         "debug,vestrilo=loud",
         {{Level::debug, kOther, false}, {Level::info, kCore, true}, {Level::debug, kCore, false}}},
        {"one bad directive: the whole default",
         "debug,vestrilo[span]=trace",
         {{Level::debug, kOther, false}, {Level::info, kOther, true}}},
        {"an empty target: the whole default", "=debug", {{Level::debug, kCore, false}}},
        {"empty text: the default", "", {{Level::info, kCore, true}, {Level::debug, kCore, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = config_from(c.vl_log, std::nullopt);
        for (const auto& p : c.probes) {
            SCOPED_TRACE(std::string(level_name(p.level)) + " " + std::string(p.target));
            EXPECT_EQ(config.filter.enabled(p.level, p.target), p.expected);
        }
    }
}

TEST(LogFilter, NoColourOnlyForANonEmptyValue) {
    struct Case {
        const char* name;
        std::optional<std::string_view> no_color;
        bool colour;
    };
    const Case cases[] = {
        {"unset", std::nullopt, true},
        {"empty", "", true},
        {"one", "1", false},
        {"any word", "no", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(config_from(std::nullopt, c.no_color).colour, c.colour);
    }
}

TEST(LogCapture, SeesRecordsWithTheirFields) {
    Capture capture;
    warn(kCore, "stato non salvato", {field("path", "/tmp/state.json"), field("tentativi", 3)});
    debug(kLib, "dettaglio");
    EXPECT_TRUE(capture.contains(Level::warn, "stato non salvato"));
    EXPECT_FALSE(capture.contains(Level::error, "stato non salvato"));
    EXPECT_TRUE(capture.contains(Level::debug, "dettaglio"));
    EXPECT_EQ(capture.field_of("stato non salvato", "tentativi"), "3");
    ASSERT_EQ(capture.records().size(), 2u);
    EXPECT_EQ(capture.records()[0].target, kCore);
}

TEST(LogFormat, BodyIsTargetMessageAndFields) {
    EXPECT_EQ(format_body(kCore, "download ripreso", {field("slug", "nebula"), field("byte", 42)}),
              "vestrilo_launcher_core::install: download ripreso slug=nebula byte=42");
    EXPECT_EQ(format_body(kLib, "pronto", {}), "vestrilo_launcher_lib::keychain: pronto");
}

// Installing changes the process for good, so it runs in a child whose
// standard output the test reads.
std::string run_installed_child(Config config, bool install_twice, int* exit_code) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (!install(config)) _exit(3);
        if (install_twice) _exit(install(config) ? 4 : 0);
        info(kCore, "avvio", {field("versione", "0.1.0")});
        debug(kCore, "nascosto");
        error(kOther, "estraneo");
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(LogInstall, WritesFilteredPlainLinesToStandardOutput) {
    int code = -1;
    const auto out = run_installed_child(config_from("info,hyper=warn", "1"), false, &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_NE(out.find(" INFO vestrilo_launcher_core::install: avvio versione=0.1.0\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("nascosto"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR hyper::client: estraneo"), std::string::npos) << out;
    // RFC 3339 UTC time stamp first.
    ASSERT_GE(out.size(), 28u);
    EXPECT_EQ(out[4], '-');
    EXPECT_EQ(out[10], 'T');
    EXPECT_EQ(out[26], 'Z');
}

TEST(LogInstall, ColourUnlessNoColor) {
    int code = -1;
    const auto out = run_installed_child(config_from(std::nullopt, ""), false, &code);
    ASSERT_EQ(code, 0);
    EXPECT_NE(out.find("\x1b["), std::string::npos) << out;
}

TEST(LogInstall, SecondInstallIsRefused) {
    int code = -1;
    run_installed_child(Config{}, true, &code);
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace vestrilo::base::log
