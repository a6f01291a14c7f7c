// Cloud saves in the real window against the development store: one account on two computers,
// each a home folder of its own with a keyring of its own. Orbita adds one orbit to its save,
// "orbita/orbit.sav" in the user's data folder, at each start.
//
//   1. The first computer signs in, turns cloud saves on, installs Orbita and plays it: once the
//      game has ended, its save (1 orbit) goes up.
//   2. The second computer signs in anew and does the same: before the game starts, the cloud's
//      save comes down, so the game counts on from it (2 orbits), and that save goes up.
//   3. Meanwhile the first computer's save changed offline (7 orbits). Its launcher, back with
//      the session its keyring kept, is asked which to keep when Orbita is played from the game
//      page: the conflict dialog opens, the user takes the cloud's save, and the game starts
//      from it (3 orbits).
//
// The store is the real program with a data folder of its own; each phase is the real launcher
// in a process of its own, this program run again with the store's address in kStoreVariable
// and HOME set to that computer's home folder.
#include <gtest/gtest.h>

#if defined(VESTRILO_LAUNCHER_BINARY) && defined(VESTRILO_DEVSTORE_PROGRAM)

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <vestrilo/app/paths.hpp>
#include <vestrilo/app/startup.hpp>

#include "app/devstore_harness.hpp"
#include "app/launcher_harness.hpp"
#include "support/desktop_session.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
namespace testing = shell::testing;
using test::launcher::Answers;
using test::launcher::click;
using test::launcher::eventually;
using test::launcher::Exercise;
using test::launcher::save_screen;
using namespace test::devstore;

constexpr std::string_view kGame = "/orbita/app/bin/orbita";

// Orbita's save in the home folder `home`, as the game writes it.
fs::path orbit_save(const fs::path& home) {
    return home / ".local/share/orbita/orbit.sav";
}

std::string read_text(const fs::path& path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

std::string saves_state_is(std::string_view state) {
    return "window.__VESTRILO__.invoke('saves_status', {slug: 'orbita'}).then((s) => s.state === "
           "'" +
           std::string(state) + "', () => false)";
}

// Cloud saves are off until the user turns them on, on each computer.
void turn_cloud_saves_on(shell::Handle& handle) {
    EXPECT_EQ(ask(handle, invoke("set_settings",
                                 "{patch: {cloud_saves: true}}"))["settings"]["cloud_saves"],
              true);
}

void install_orbita(shell::Handle& handle) {
    EXPECT_EQ(ask(handle, invoke("install", slug_arguments("orbita"))), nullptr);
    ASSERT_TRUE(eventually(handle, game_is("orbita",
                                           "g.status && g.status.state === 'up_to_date' && "
                                           "!g.job && g.queued == null")))
        << "Orbita was not installed";
}

// The game, started by the launcher, has written `orbits` into its save; it is ended as a
// session's end would end it, and the launcher sees it end.
void game_counted_and_ended(shell::Handle& handle, const std::string& orbits) {
    ASSERT_TRUE(eventually(handle, game_is("orbita", "g.running"))) << "Orbita did not start";
    const fs::path save = orbit_save(std::getenv("HOME"));
    EXPECT_TRUE(eventually([&] { return read_text(save) == orbits + "\n"; }))
        << "the save holds " << read_text(save);
    const auto game = process_running(kGame);
    ASSERT_TRUE(game.has_value()) << "no process runs the installed game";
    ASSERT_EQ(::kill(*game, SIGTERM), 0);
    EXPECT_TRUE(eventually(handle, game_is("orbita", "!g.running")));
}

void first_computer_sends_its_save(shell::Handle& handle, const Answers& /*answers*/) {
    sign_in(handle);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    choose_nickname(handle, "pilota");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    turn_cloud_saves_on(handle);
    install_orbita(handle);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_EQ(ask(handle, invoke("play", slug_arguments("orbita"))), nullptr);
    game_counted_and_ended(handle, "1");
    // The session's end sends the save up.
    EXPECT_TRUE(eventually(handle, saves_state_is("synced"))) << "the save did not go up";
}

void second_computer_gets_it(shell::Handle& handle, const Answers& answers) {
    sign_in(handle);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    turn_cloud_saves_on(handle);
    install_orbita(handle);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_TRUE(eventually(handle, saves_state_is("to_download")));
    // The check before the start brings the cloud's save down: the game counts on from 1.
    EXPECT_EQ(ask(handle, invoke("play", slug_arguments("orbita"))), nullptr)
        << nlohmann::json(answers.of("play")).dump();
    game_counted_and_ended(handle, "2");
    EXPECT_TRUE(eventually(handle, saves_state_is("synced"))) << "the save did not go up";
}

void first_computer_chooses(shell::Handle& handle, const Answers& /*answers*/) {
    ASSERT_TRUE(testing::wait_for_first_load(handle));
    // The keyring kept the account's session: the app shows without signing in.
    ASSERT_TRUE(eventually(handle, "document.querySelector('.shell') !== null"))
        << "the kept session was not restored";
    EXPECT_TRUE(eventually(handle, saves_state_is("conflict")));

    // As a person plays it: the library's tile, then the game page's main action.
    ASSERT_EQ(testing::evaluate(handle,
                                "(() => { const t = [...document.querySelectorAll('.tile')]"
                                ".find((x) => x.getAttribute('aria-label')?.startsWith("
                                "'Orbita')); t?.click(); return !!t; })()"),
              "true");
    ASSERT_TRUE(eventually(handle, "document.querySelector('.actions .btn.primary') !== null"))
        << "the game page of Orbita did not open";
    ASSERT_TRUE(click(handle, "document.querySelector('.actions .btn.primary')"));
    ASSERT_TRUE(eventually(handle, "document.querySelector('#conflict-title') !== null"))
        << "the conflict dialog did not open";
    // Both sides are shown before the user chooses: the files here and the cloud's record.
    EXPECT_TRUE(eventually(handle,
                           "document.querySelectorAll('.conflict .card .big').length === "
                           "2"));
    save_screen(handle, "devstore-saves-conflict.png");
    EXPECT_FALSE(process_running(kGame).has_value()) << "the game started before the choice";
    ASSERT_TRUE(click(handle, "document.querySelector('.conflict .choices .btn:not(.primary)')"));
    // The cloud's save (2 orbits) replaced the one here, and the game counts on from it.
    game_counted_and_ended(handle, "3");
    EXPECT_TRUE(eventually(handle, "document.querySelector('#conflict-title') === null"));
    EXPECT_TRUE(eventually(handle, saves_state_is("synced"))) << "the save did not go up";
}

// Runs the launcher phase `phase` for the computer whose home folder is `home`, with a keyring
// of that home's own; its keyring's files stay in the home for its next phase.
void run_phase(const std::string& origin, const fs::path& home, const std::string& phase,
               const test::Sandbox& sandbox) {
    fs::create_directories(home);
    test::launcher::register_browser(home, fs::path(VESTRILO_TEST_DATA) / "devstore-browser.sh");
    const std::string log = sandbox.path(phase + ".keyring.log").string();
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log_fd, 0);
    // The daemon keeps its keyrings in the home of its environment.
    const std::string test_home = std::getenv("HOME");
    ::setenv("HOME", home.c_str(), 1);
    test::desktop_session::Keyring keyring(log_fd, log);
    keyring.start();
    ::setenv("HOME", test_home.c_str(), 1);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const auto program = fs::read_symlink("/proc/self/exe").string();
    const auto ended = test::launcher::run_program(
        program, {"--gtest_filter=DevStoreSavesPhase." + phase},
        {std::string(kStoreVariable) + "=" + origin, "HOME=" + home.string()},
        sandbox.path(phase + ".err"), sandbox.path(phase + ".out"));
    EXPECT_EQ(ended.status, 0) << phase << ":\n"
                               << ended.error_output << read_text(sandbox.path(phase + ".out"));
    keyring.stop();
    ::close(log_fd);
}

TEST(DevStoreSavesEndToEnd, SavesGoUpAndComeBackOnASecondComputerAndAConflictIsAsked) {
    if (store_origin()) GTEST_SKIP() << "this process runs the launcher";
    const test::Sandbox sandbox;
    const Store store(sandbox.path("store"), sandbox.path("store.log"));
    ASSERT_FALSE(store.origin().empty()) << "the development store did not start";
    const fs::path first = sandbox.path("uno");
    const fs::path second = sandbox.path("due");

    run_phase(store.origin(), first, "FirstComputerSendsItsSave", sandbox);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(read_text(orbit_save(first)), "1\n");
    run_phase(store.origin(), second, "SecondComputerGetsIt", sandbox);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(read_text(orbit_save(second)), "2\n");

    // Played offline on the first computer in the meantime.
    std::ofstream(orbit_save(first), std::ios::trunc) << "7\n";
    run_phase(store.origin(), first, "FirstComputerChoosesBetweenThem", sandbox);
    EXPECT_EQ(read_text(orbit_save(first)), "3\n");
    // One upload after each of the three sessions.
    const std::string log = read_text(sandbox.path("store.log"));
    int uploads = 0;
    for (auto at = log.find("PUT /v1/me/saves/orbita 20"); at != std::string::npos;
         at = log.find("PUT /v1/me/saves/orbita 20", at + 1)) {
        ++uploads;
    }
    EXPECT_EQ(uploads, 3) << log;
}

void run_launcher_phase(const Exercise& exercise) {
    const auto origin = store_origin();
    if (!origin) GTEST_SKIP() << "a phase of DevStoreSavesEndToEnd, which runs it";
    test::launcher::run_phase(settings_for(*origin), exercise);
}

TEST(DevStoreSavesPhase, FirstComputerSendsItsSave) {
    run_launcher_phase(first_computer_sends_its_save);
}

TEST(DevStoreSavesPhase, SecondComputerGetsIt) {
    run_launcher_phase(second_computer_gets_it);
}

TEST(DevStoreSavesPhase, FirstComputerChoosesBetweenThem) {
    run_launcher_phase(first_computer_chooses);
}

}  // namespace
}  // namespace vestrilo::app

#else

TEST(DevStoreSavesEndToEnd, NeedsTheProgramAndTheStore) {
    GTEST_SKIP() << "this build has no launcher program or no development store";
}

#endif
