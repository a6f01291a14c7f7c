// The window "main" on a real (virtual) X display: its settings, its limits, the handle's
// window requests and the setup hook's failure.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/log.hpp>

#include "shell/shell_fixture.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::shell {
namespace {

using nlohmann::json;
using test::run_app;
using test::TestAssets;

// Opens the real window and compares what it reports with what was configured, then tries the
// handle's requests with a known and an unknown label. Most tests give run_app a body that runs on
// a worker thread while the main thread runs the loop; the last one installs its own setup hook,
// because the hook's failure is what it checks. The helpers make icon pixels, read numbers out of
// a PNG, and find child processes through /proc. Asset bytes and icon pixels are declared before
// the Application, so they outlive it.
std::vector<std::uint8_t> solid_icon(int side) {
    std::vector<std::uint8_t> pixels;
    // Four bytes a pixel, red, green, blue, alpha: side 32 gives 4096 bytes, side 31 gives 3844.
    for (int i = 0; i < side * side; ++i)
        pixels.insert(pixels.end(), {200, 30, 30, 255});
    return pixels;
}

// Needs four bytes from `at` on. 00 00 05 00 gives 5 << 8 = 1280. Each byte is widened to unsigned
// first, since shifting a promoted int by 24 could reach its sign bit.
std::uint32_t big_endian(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// The whole of a /proc file of process `pid`; empty once the process has gone.
std::string proc_file(pid_t pid, const char* name) {
    const auto text = base::files::read_file("/proc/" + std::to_string(pid) + "/" + name,
                                             std::size_t{1} << 20, base::files::Links::follow);
    return text ? *text : std::string();
}

// This process's descendants whose name begins with `name`.
std::vector<pid_t> descendants_named(std::string_view name) {
    std::map<pid_t, pid_t> parent;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit)) continue;
        const std::string stat = proc_file(std::stoi(id), "stat");
        // The command name stands in parentheses and may itself hold spaces or ')', so the last
        // ')' ends it. From "42 (a) b) S 7 ..." the text after it is "S 7 ...", which gives state
        // S and parent 7.
        const auto close = stat.rfind(')');
        // A process can end between the listing and the read; its stat is then empty and it is
        // skipped.
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        parent[std::stoi(id)] = ppid;
    }
    std::vector<pid_t> found;
    for (const auto& [pid, ppid] : parent) {
        pid_t up = ppid;
        // Climbs from parent to parent until it meets this process, or runs out at pid 1, at 0, or
        // at a parent absent from the map, which counts as 0. Grandchildren are found this way
        // too, and the test process itself is not.
        while (up > 1 && up != ::getpid()) {
            const auto next = parent.find(up);
            up = next == parent.end() ? 0 : next->second;
        }
        if (up == ::getpid() && proc_file(pid, "comm").rfind(name, 0) == 0) found.push_back(pid);
    }
    return found;
}

// What the web process is started with decides how it paints and how much memory it keeps:
// the CPU rasteriser, and an allocator that hands freed memory back.
TEST(ShellWindow, TheWebProcessInheritsTheRasterAndAllocatorSettings) {
    const TestAssets assets(test::basic_pages());
    Application app(test::test_config(assets));
    const int status = run_app(app, [&](Handle&) {
        // Linux cuts a process's comm to 15 characters, so the name is given in its cut form; the
        // full one would match nothing.
        const auto web = descendants_named("WebKitWebProces");
        // With no process found the loop below would check nothing and the test would pass.
        ASSERT_FALSE(web.empty());
        for (const pid_t pid : web) {
            std::string environment = proc_file(pid, "environ");
            // Entries in environ end with a NUL. With those turned into newlines and one more put
            // in front, each entry stands between two newlines, so a search for
            // "\nMALLOC_ARENA_MAX=2\n" cannot match a value of 20 or a longer variable name.
            std::replace(environment.begin(), environment.end(), '\0', '\n');
            environment.insert(environment.begin(), '\n');
            // Two painting threads, or WebKit's own one per two cores where that is fewer.
            const std::string painters =
                std::to_string(std::clamp(std::thread::hardware_concurrency() / 2, 1U, 2U));
            // With 8 hardware threads `painters` is 4 cut to 2; with 2 it is 1; with 1, or an
            // unknown count reported as 0, it is raised to 1.
            for (const std::string& setting : {std::string("WEBKIT_SKIA_ENABLE_CPU_RENDERING=1"),
                                               "WEBKIT_SKIA_CPU_PAINTING_THREADS=" + painters,
                                               std::string("MALLOC_TRIM_THRESHOLD_=131072"),
                                               std::string("MALLOC_ARENA_MAX=2")}) {
                EXPECT_NE(environment.find("\n" + setting + "\n"), std::string::npos)
                    << pid << ": " << setting;
            }
        }
    });
    EXPECT_EQ(status, 0);
}

TEST(ShellWindow, OpensAsConfiguredAndKeepsItsMinimumSize) {
    const TestAssets assets(test::basic_pages());
    AppConfig config = test::test_config(assets);
    const std::vector<std::uint8_t> icon = solid_icon(32);
    config.window.icon_rgba = icon;
    Application app(config);

    const int status = run_app(app, [&](Handle& handle) {
        const auto facts = testing::window_facts(handle);
        ASSERT_TRUE(facts) << facts.error();
        EXPECT_EQ(facts->title, "Vestrilo Test");
        // test_config() sets a title and a background but no size, so 1280 by 800 is the window
        // configuration's default, as is the minimum of 960 by 600 tested below.
        EXPECT_EQ(facts->width, 1280);
        EXPECT_EQ(facts->height, 800);
        EXPECT_TRUE(facts->resizable);
        EXPECT_TRUE(facts->visible);
        EXPECT_TRUE(facts->has_icon);
        EXPECT_TRUE(facts->prefer_dark);
        EXPECT_EQ(facts->uri, "vestrilo-app://app/index.html");
        EXPECT_EQ(facts->view_background.r, 10);
        EXPECT_EQ(facts->view_background.g, 21);
        EXPECT_EQ(facts->view_background.b, 40);
        EXPECT_EQ(facts->view_background.a, 255);

        // Taken before the resizing below, while the window still has its first size.
        const auto png = testing::snapshot_png(handle);
        ASSERT_TRUE(png) << png.error();
        // An 8-byte signature, a 4-byte chunk length and the 4-byte type IHDR put the width at
        // offset 16 and the height at 20, so the reads below reach byte 23.
        ASSERT_GT(png->size(), 24U);
        const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
        EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png->begin()));
        EXPECT_EQ(big_endian(*png, 16), 1280U);  // IHDR width
        EXPECT_EQ(big_endian(*png, 20), 800U);   // IHDR height

        struct Case {
            int width, height;
            int expected_width, expected_height;
        };
        const Case cases[] = {
            {400, 300, 960, 600},    // below the minimum on both sides
            {1100, 500, 1100, 600},  // below it in height only
            {1024, 700, 1024, 700},  // inside the limits
        };
        // Each side is held to its minimum on its own: 1100 by 500 keeps its width and only the
        // height rises to 600.
        for (const Case& c : cases) {
            const auto resized = testing::resize_window(handle, c.width, c.height);
            ASSERT_TRUE(resized) << c.width << "x" << c.height << ": " << resized.error();
            EXPECT_EQ(resized->width, c.expected_width) << c.width << "x" << c.height;
            EXPECT_EQ(resized->height, c.expected_height) << c.width << "x" << c.height;
        }
    });
    EXPECT_EQ(status, 0);
}

TEST(ShellWindow, AnIconOfTheWrongSizeIsLeftOut) {
    const TestAssets assets(test::basic_pages());
    AppConfig config = test::test_config(assets);
    const std::vector<std::uint8_t> icon = solid_icon(31);  // not 32 by 32
    config.window.icon_rgba = icon;
    Application app(config);
    base::log::Capture log;
    run_app(app, [&](Handle& handle) {
        const auto facts = testing::window_facts(handle);
        ASSERT_TRUE(facts) << facts.error();
        EXPECT_FALSE(facts->has_icon);
    });
    EXPECT_TRUE(
        log.contains(base::log::Level::warn, "icona della finestra scartata: dimensioni errate"));
}

TEST(ShellWindow, TheHandleReachesTheWindowByItsLabel) {
    const TestAssets assets(test::basic_pages());
    Application app(test::test_config(assets));
    vestrilo::test::Sandbox sandbox;
    const auto file = sandbox.write("plain.txt", "x");

    run_app(app, [&](Handle& handle) {
        EXPECT_TRUE(handle.has_window("main"));
        EXPECT_FALSE(handle.has_window("other"));

        using Request = std::function<tl::expected<void, std::string>(std::string_view)>;
        // Wrapping the methods in one function type lets the loop put the same two checks to each:
        // "main" succeeds, and an unknown label fails with that label in the message.
        const std::pair<const char*, Request> requests[] = {
            {"unminimize",
             [&](std::string_view label) {
                 return handle.unminimize(label);
             }},
            {"show",
             [&](std::string_view label) {
                 return handle.show(label);
             }},
            {"set_focus",
             [&](std::string_view label) {
                 return handle.set_focus(label);
             }},
        };
        for (const auto& [name, request] : requests) {
            EXPECT_TRUE(request("main")) << name;
            const auto missing = request("other");
            ASSERT_FALSE(missing) << name;
            EXPECT_EQ(missing.error(), "window not found: other") << name;
        }
        // Comparing the result with a bool also fails when it holds an error, so this checks both
        // that the window was found and what it answered.
        EXPECT_EQ(handle.is_fullscreen("main"), false);
        EXPECT_EQ(handle.is_minimized("main"), false);
        EXPECT_EQ(handle.is_visible("main"), true);
        // Only an answer is required here; focused and not focused both pass.
        EXPECT_TRUE(handle.is_focused("main").has_value());
        EXPECT_EQ(handle.is_fullscreen("other"),
                  tl::unexpected(std::string("window not found: other")));

        // Failures of the opener that never start it.
        EXPECT_EQ(handle.open_uri("-no-scheme"),
                  tl::unexpected(std::string("not an address: -no-scheme")));
        const auto missing = handle.open_folder(sandbox.path("absent"));
        ASSERT_FALSE(missing);
        EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos)
            << missing.error();
        // The path exists but is a plain file, so it gets a different refusal from the absent one
        // above.
        EXPECT_EQ(handle.open_folder(file), tl::unexpected("not a folder: " + file.string()));
    });
    // After the loop the handle still answers, without a window.
    EXPECT_FALSE(app.handle()->has_window("main"));
    EXPECT_FALSE(app.handle()->set_focus("main"));
}

TEST(ShellWindow, TheFolderChooserAnswersTheChosenFolderOrNothing) {
    const TestAssets assets(test::basic_pages());
    Application app(test::test_config(assets));
    vestrilo::test::Sandbox sandbox;
    const auto folder = sandbox.mkdir("Giochi");
    // Taken here because the body given to run_app runs on the worker, where get_id() would name
    // another thread.
    const std::thread::id main_thread = std::this_thread::get_id();

    run_app(app, [&](Handle& handle) {
        struct Case {
            const char* name;
            std::optional<std::filesystem::path> choice;
            std::optional<std::string> expected;
        };
        const Case cases[] = {
            {"chosen", folder, "file://" + folder.string()},
            {"cancelled", std::nullopt, std::nullopt},
        };
        for (const Case& c : cases) {
            // A promise can be fulfilled only once, so each case has its own. The callback holds
            // it by reference, and the get() below keeps it alive until the answer has come.
            std::promise<std::pair<std::optional<std::string>, bool>> answered;
            handle.pick_folder([&answered, main_thread](std::optional<std::string> uri) {
                answered.set_value({std::move(uri), std::this_thread::get_id() == main_thread});
            });
            // The chooser is answered only after pick_folder has returned, so the request must not
            // block its caller.
            ASSERT_TRUE(testing::answer_folder_chooser(handle, c.choice)) << c.name;
            const auto [uri, on_main] = answered.get_future().get();
            EXPECT_EQ(uri, c.expected) << c.name;
            EXPECT_TRUE(on_main) << c.name;
        }
    });
}

TEST(ShellWindow, AFailingSetupEndsTheRunWithItsMessage) {
    const TestAssets assets(test::basic_pages());
    Application app(test::test_config(assets));
    bool window_existed = false;
    // run_app is not used, as it would replace this hook with its own. Asking for "main" inside
    // the hook shows that the window exists before setup runs.
    app.set_setup([&window_existed](Handle& handle) -> tl::expected<void, std::string> {
        window_existed = handle.has_window("main");
        return tl::unexpected(std::string("setup non riuscito: disco pieno"));
    });
    ::testing::internal::CaptureStderr();
    // Nothing closes the window here, so run() returns only if the failed setup ends it.
    const int status = app.run({"shell-test"});
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(window_existed);
    // The newline is part of the search: the message must end its line, though text may stand
    // before it.
    EXPECT_NE(stderr_text.find("setup non riuscito: disco pieno\n"), std::string::npos)
        << stderr_text;
}

}  // namespace
}  // namespace vestrilo::shell
