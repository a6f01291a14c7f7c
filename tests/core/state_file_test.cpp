#include "vestrilo/core/state_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <vestrilo/base/log.hpp>

#include "support/sandbox.hpp"

namespace vestrilo::core {
namespace {

namespace fs = std::filesystem;
namespace log = base::log;

constexpr std::string_view kWarning = "state.json illeggibile: ne creo uno nuovo";
constexpr std::string_view kStored =
    R"({"install_id":"0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9","games":{"zeta-run":)"
    R"({"dir":"/g/zeta-run","version":"2.0.0","size":5,"installed_at":"t"}}})";
constexpr std::string_view kStoredId = "0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9";

std::string read_data(const char* name) {
    std::ifstream in(std::string(VESTRILO_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class LoadState : public test::SandboxTest {};

TEST_F(LoadState, KeepsAReadableFileAndReplacesAnUnusableOne) {
    struct Case {
        const char* name;
        std::function<void(test::Sandbox&)> arrange;
        bool stored = false;                        // the stored state is what loads
        std::optional<std::string> warning = {};    // the WARN line's `error` field
        std::optional<std::string> set_aside = {};  // bytes of "state.json.rotto" afterwards
    };
    const std::vector<Case> cases = {
        {"no file: a fresh state, silently",
         [](test::Sandbox&) {
         }},
        {"a readable file", [](test::Sandbox& s) { s.write("state.json", kStored); }, true},
        {"white space after the root is fine",
         [](test::Sandbox& s) { s.write("state.json", std::string(kStored) + "\n \t\r\n"); }, true},
        {"an empty file", [](test::Sandbox& s) { s.write("state.json", ""); }, false,
         "EOF while parsing a value at line 1 column 0", ""},
        {"only white space", [](test::Sandbox& s) { s.write("state.json", " \n\t"); }, false,
         "EOF while parsing a value at line 2 column 1", " \n\t"},
        {"a byte-order mark",
         [](test::Sandbox& s) { s.write("state.json", "\xEF\xBB\xBF" + std::string(kStored)); },
         false, "expected value at line 1 column 1", "\xEF\xBB\xBF" + std::string(kStored)},
        {"a key twice",
         [](test::Sandbox& s) {
             s.write("state.json", R"({"install_id":"0a1b2c3d-4e5f-4061-8283-a4b5c6d7e8f9",)"
                                   R"("queue":[],"queue":[]})");
         },
         false, "duplicate field `queue` at line 1 column 71"},
        {"text after the root",
         [](test::Sandbox& s) { s.write("state.json", std::string(kStored) + " {}"); }, false,
         "trailing characters at line 1 column 144"},
        {"cut short by a crash",
         [](test::Sandbox& s) { s.write("state.json", kStored.substr(0, 60)); }, false,
         "EOF while parsing an object at line 1 column 60"},
        {"no install_id", [](test::Sandbox& s) { s.write("state.json", R"({"games":{}})"); }, false,
         "missing field `install_id` at line 1 column 12", R"({"games":{}})"},
        {"an install_id that is no UUID",
         [](test::Sandbox& s) { s.write("state.json", R"({"install_id":"xyz"})"); }, false,
         "UUID parsing failed: invalid character: expected [0-9a-fA-F-], found `x` at 1 at "
         "line 1 column 19"},
        {"an older moved-aside file is replaced",
         [](test::Sandbox& s) {
             s.write("state.json.rotto", "from an earlier start");
             s.write("state.json", "{");
         },
         false, "EOF while parsing an object at line 1 column 1", "{"},
        {"a folder at the path", [](test::Sandbox& s) { s.write("state.json/inside", "x"); }, false,
         "Is a directory (os error 21)"},
        // What would stop start-up instead: a FIFO waits for a writer, /dev/zero never ends.
        {"a FIFO at the path",
         [](test::Sandbox& s) { ASSERT_EQ(::mkfifo(s.path("state.json").c_str(), 0600), 0); },
         false, "not a regular file"},
        {"a link to /dev/zero",
         [](test::Sandbox& s) { fs::create_symlink("/dev/zero", s.path("state.json")); }, false,
         "not a regular file"},
        {"larger than any state",
         [](test::Sandbox& s) {
             s.write("state.json", kStored);
             fs::resize_file(s.path("state.json"), (std::uintmax_t{64} << 20) + 1);  // sparse
         },
         false, "file larger than allowed"},
        {"a link to a readable file is that file",
         [](test::Sandbox& s) {
             s.write("elsewhere/state.json", kStored);
             fs::create_symlink(s.path("elsewhere/state.json"), s.path("state.json"));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Sandbox sandbox;
        c.arrange(sandbox);
        log::Capture capture;

        const auto state = load_state(sandbox.path("state.json"));
        ASSERT_TRUE(state);

        if (c.stored) {
            EXPECT_EQ(state->install_id.text(), kStoredId);
            EXPECT_EQ(state->games.at("zeta-run").size, 5U);
        } else {
            State fresh;
            fresh.install_id = state->install_id;
            EXPECT_EQ(*state, fresh);
            EXPECT_EQ(state->install_id.version(), 4U);
        }
        EXPECT_EQ(capture.field_of(kWarning, "error"), c.warning);
        if (c.warning) {
            EXPECT_TRUE(capture.contains(log::Level::warn, kWarning));
            EXPECT_EQ(capture.records().size(), 1U);
            EXPECT_EQ(capture.records().front().target, "vestrilo_launcher_core::state");
            // The unusable bytes survive beside the path, and nothing is left at it: the
            // fresh state is not written here.
            EXPECT_FALSE(sandbox.exists("state.json"));
            EXPECT_TRUE(sandbox.exists("state.json.rotto"));
            if (c.set_aside) {
                EXPECT_EQ(sandbox.read("state.json.rotto"), *c.set_aside);
            }
        } else {
            EXPECT_TRUE(capture.records().empty());
            EXPECT_FALSE(sandbox.exists("state.json.rotto"));
        }
    }
}

TEST_F(LoadState, ARefusedMoveLeavesTheFileWhereItIs) {
    sandbox().write("state.json", "not json");
    sandbox().write("state.json.rotto/occupied", "a folder that a file cannot replace");
    log::Capture capture;

    const auto state = load_state(sandbox().path("state.json"));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->install_id.version(), 4U);
    EXPECT_EQ(capture.records().size(), 1U);  // the warning, and nothing about the rename
    EXPECT_EQ(sandbox().read("state.json"), "not json");
}

TEST_F(LoadState, TwoFreshStatesHaveDifferentIds) {
    const auto first = load_state(sandbox().path("state.json"));
    const auto second = load_state(sandbox().path("state.json"));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->install_id, second->install_id);
}

class SaveState : public test::SandboxTest {};

TEST_F(SaveState, WritesThePrettyLayoutThatLoadsBackTheSame) {
    const auto golden = read_data("state_golden.json");
    const auto state = read_state(golden);
    ASSERT_TRUE(state);

    const auto path = sandbox().path("Vestrilo/Launcher/state.json");  // folders missing
    ASSERT_TRUE(save_state(*state, path));
    EXPECT_EQ(sandbox().read("Vestrilo/Launcher/state.json"), golden);
    EXPECT_EQ(sandbox().list("Vestrilo/Launcher"), std::vector<std::string>{"state.json"});

    log::Capture capture;
    EXPECT_EQ(load_state(path).value(), *state);
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(SaveState, AnUnwritableFolderPathFailsBeforeAnythingIsWritten) {
    sandbox().write("state.json", "previous");
    State state;
    state.games["zeta-run"] = GameRecord{"/giochi/\xff", "1.0.0", 0, "t"};

    const auto saved = save_state(state, sandbox().path("state.json"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(error_code(saved.error()), "io");
    EXPECT_EQ(error_text(saved.error()),
              "salvataggio dello stato: path contains invalid UTF-8 characters");
    EXPECT_EQ(sandbox().list(), std::vector<std::string>{"state.json"});
    EXPECT_EQ(sandbox().read("state.json"), "previous");
}

TEST_F(SaveState, AFailedSaveLeavesThePreviousFile) {
    State state;
    ASSERT_TRUE(save_state(state, sandbox().path("state.json")));
    const auto previous = sandbox().read("state.json");

    sandbox().mkdir("state.tmp");  // step 2 cannot create the temporary file
    state.settings.lang = "it";
    const auto saved = save_state(state, sandbox().path("state.json"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(error_text(saved.error()),
              sandbox().path("state.tmp").string() + ": Is a directory (os error 21)");
    EXPECT_EQ(sandbox().read("state.json"), previous);
}

}  // namespace
}  // namespace vestrilo::core
