// The hardware report: the text helper, the machine's facts from its files, the props, and when
// a report is due by the marker's time, the consent and the page's part.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>

#include <vestrilo/app/hardware_report.hpp>
#include <vestrilo/app/telemetry.hpp>

#include "app_fixture.hpp"

namespace vestrilo::app {
namespace {

using namespace std::chrono_literals;
using base::json::Value;

TEST(PrintablePrefix, ControlsGoTheCutComesBeforeTheTrim) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string out;
    };
    const Case cases[] = {
        {"en-GB", 16, "en-GB"},
        {"en\n-GB", 16, "en-GB"},
        {std::string("a\0b\x7f"
                     "c",
                     5),
         16, "abc"},
        {"x\xC2\x85y", 16, "xy"},  // U+0085, a C1 control
        {"   abcdef", 5, "ab"},
        {"  \xC3\xA8\xC3\xA8  ", 16, "\xC3\xA8\xC3\xA8"},
        {"\xE2\x80\x83wide\xE3\x80\x80", 16, "wide"},  // U+2003 and U+3000 are white space
        {std::string(100, 'g'), 80, std::string(80, 'g')},
        {"\xC3\xA8\xC3\xA8\xC3\xA8", 2, "\xC3\xA8\xC3\xA8"},
        {"", 5, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(printable_prefix(c.text, c.n), c.out);
    }
}

TEST(LongOsName, FromOsReleaseElseLsbRelease) {
    struct Case {
        std::optional<std::string_view> os;
        std::optional<std::string_view> lsb;
        std::string out;
    };
    const Case cases[] = {
        {"NAME=\"Ubuntu\"\nVERSION_ID=\"24.04\"\nID=ubuntu\n", std::nullopt,
         "Linux (Ubuntu 24.04)"},
        {"NAME=Arch Linux\nID=arch\n", std::nullopt, "Linux (Arch Linux)"},
        {"VERSION_ID=3\n", std::nullopt, "Linux (unknown 3)"},
        {"ID=x\n", "DISTRIB_ID=Mint\nDISTRIB_RELEASE=21\n", "Linux (Mint 21)"},
        {std::nullopt, std::nullopt, "Linux"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(long_os_name(c.os, c.lsb), c.out);
}

class SystemProbe : public test::SandboxTest {};

TEST_F(SystemProbe, TheMachinesFilesGiveItsFacts) {
    sandbox().write("root/proc/meminfo", "MemTotal:        8053064 kB\nMemFree: 1 kB\n");
    sandbox().write("root/proc/cpuinfo",
                    "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) "
                    "i5\nphysical id\t: 0\ncore id\t: 0\n\nprocessor\t: 1\nvendor_id\t: "
                    "GenuineIntel\nmodel name\t: other\nphysical id\t: 0\ncore id\t: 0\n\n"
                    "processor\t: 2\nphysical id\t: 0\ncore id\t: 1\n");
    sandbox().write("root/etc/os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    const auto facts = probe_system(sandbox().path("root"));
    EXPECT_EQ(facts.memory_bytes, 8053064ULL * 1024);
    EXPECT_EQ(facts.cpu_threads, 3U);
    EXPECT_EQ(facts.cpu_brand, "Intel(R) Core(TM) i5");
    EXPECT_EQ(facts.cpu_vendor, "GenuineIntel");
    EXPECT_EQ(facts.cpu_cores, 2U);
    EXPECT_EQ(facts.os_name, "Linux (Debian GNU/Linux 12)");

    // A machine whose files say nothing: the report is still made of what is known.
    const auto none = probe_system(sandbox().path("empty"));
    EXPECT_EQ(none.memory_bytes, 0U);
    EXPECT_EQ(none.cpu_threads, 0U);
    EXPECT_EQ(none.cpu_brand, "");
    EXPECT_FALSE(none.cpu_cores);
    EXPECT_EQ(none.os_name, "Linux");
}

TEST(HardwareProps, TheReportsValues) {
    SystemFacts facts{static_cast<std::uint64_t>(7.68 * 1073741824.0),
                      8,
                      "  Ryzen\t 5  ",
                      "AuthenticAMD",
                      std::nullopt,
                      "Linux (Fedora 41)",
                      std::nullopt};
    FromUi info{std::string(100, 'r'), 2560, 1440, 1.25F, 0, 12, "it\n-IT"};
    const Value props = hardware_props(facts, info);
    EXPECT_EQ(props.dump(),
              R"({"arch":"x86_64","cpu":"Ryzen 5","cpu_cores":null,"cpu_threads":8,)"
              R"("cpu_vendor":"AuthenticAMD","gamepads":8,"gpu":")" +
                  std::string(80, 'r') +
                  R"j(","locale":"it-IT","os":"linux","os_version":"Linux (Fedora 41)",)j"
                  R"("ram_gb":8,"refresh_hz":0,"scale":1.25,"screen":"2560x1440"})");

    struct Scale {
        float scale;
        Value out;
    };
    const Scale scales[] = {{1.1F, 1.100000023841858},
                            {1.125F, 1.1299999952316284},
                            {1.5F, 1.5},
                            {std::numeric_limits<float>::max(), nullptr},
                            {std::nanf(""), nullptr}};
    for (const auto& s : scales) {
        info.scale = s.scale;
        EXPECT_EQ(hardware_props(facts, info)["scale"], s.out) << s.scale;
    }
    facts.memory_bytes = 1610612736;  // 1.5 GiB
    facts.cpu_cores = 4;
    EXPECT_EQ(hardware_props(facts, info)["ram_gb"], 2);
    EXPECT_EQ(hardware_props(facts, info)["cpu_cores"], 4);
}

TEST(HardwareProps, TheDriversRendererNameOverTheMaskedOne) {
    struct Case {
        std::optional<std::string> driver;
        std::string page;
        std::string gpu;
    };
    const Case cases[] = {
        {"Mesa Intel(R) Graphics (ADL GT2)", "Apple GPU", "Mesa Intel(R) Graphics (ADL GT2)"},
        {"AMD Radeon RX 6600", "ANGLE (AMD)", "AMD Radeon RX 6600"},
        {std::nullopt, "Apple GPU", ""},
        {std::string(), "Apple GPU", ""},
        {std::nullopt, "NVIDIA GeForce RTX 3060", "NVIDIA GeForce RTX 3060"},
    };
    for (const auto& c : cases) {
        SystemFacts facts;
        facts.gl_renderer = c.driver;
        FromUi info;
        info.gpu = c.page;
        EXPECT_EQ(hardware_props(facts, info)["gpu"], c.gpu) << c.page;
    }
}

TEST(NativeRenderer, TheDriverNamesARendererOrNothing) {
    // Headless machines answer with a software renderer such as llvmpipe; a machine without an
    // EGL driver answers none. Either way never the placeholder the web view shows.
#if defined(__SANITIZE_ADDRESS__)
    // Mesa's driver keeps a small allocation past its unloading, which the leak checker
    // reports from an unknown module; the launcher asks the driver once a week at most.
    GTEST_SKIP() << "the EGL driver's own allocations outlive it";
#endif
    const auto renderer = native_gl_renderer();
    if (renderer) {
        EXPECT_FALSE(renderer->empty());
        EXPECT_NE(*renderer, kMaskedRenderer);
    }
}

class HardwareReport : public test::SandboxTest {
  protected:
    void make(bool consent) {
        core::State state = test::empty_state();
        if (consent) {
            state.settings.telemetry = true;
            state.settings.telemetry_version = std::string(core::kPrivacyNoticeVersion);
        }
        std::filesystem::remove(test::sandbox_paths(sandbox()).telemetry_file);
        fixture_ = test::make_test_app_with(sandbox(), std::move(state), [](AppParts& parts) {
            parts.links.telemetry = std::make_shared<TelemetryService>();
        });
        std::filesystem::create_directories(app().paths.state_file.parent_path());
    }
    App& app() { return *fixture_->app; }
    void page_reports() {
        app().hardware.with([](std::optional<FromUi>& kept) {
            kept = FromUi{"Mesa Intel(R) UHD", 1920, 1080, 1.0F, 0, 1, "en-GB"};
        });
    }
    std::size_t reports() {
        return app().telemetry.with([](const std::shared_ptr<core::TelemetryQueue>& queue) {
            std::size_t n = 0;
            if (queue) {
                for (const auto& e : queue->events)
                    n += e.name == "launcher.hardware" ? 1 : 0;
            }
            return n;
        });
    }
    std::filesystem::path marker() { return hardware_marker_path(app()); }
    // The machine as the report sees it, without asking the real one.
    std::function<SystemFacts()> facts = [] {
        return SystemFacts{};
    };
    void touch_marker(std::chrono::system_clock::time_point when) {
        sandbox().write(std::filesystem::relative(marker(), sandbox().path()).string(), "x");
        const auto s = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch());
        const timespec times[2] = {{.tv_sec = s.count(), .tv_nsec = 0},
                                   {.tv_sec = s.count(), .tv_nsec = 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, marker().c_str(), times, 0), 0);
    }
    std::chrono::system_clock::time_point marker_time() {
        struct stat info {};
        EXPECT_EQ(::stat(marker().c_str(), &info), 0);
        return std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
    }
    std::unique_ptr<test::TestApp> fixture_;
};

TEST_F(HardwareReport, FirstReportThenNotAgainWithinTheWeek) {
    make(true);
    page_reports();
    send_hardware_report(app(), facts);
    ASSERT_EQ(reports(), 1U);
    const auto event = app().telemetry.with([](const auto& queue) { return queue->events[0]; });
    EXPECT_EQ(event.build_version, "0.8.0");
    EXPECT_FALSE(event.product);
    EXPECT_EQ(event.props["gpu"], "Mesa Intel(R) UHD");
    EXPECT_EQ(event.props["screen"], "1920x1080");
    EXPECT_EQ(sandbox().read(std::filesystem::relative(marker(), sandbox().path()).string()),
              "2026-01-01T12:00:00Z");
    EXPECT_EQ(marker_time(), fixture_->clock->wall_now());
    send_hardware_report(app(), facts);
    EXPECT_EQ(reports(), 1U);
}

TEST_F(HardwareReport, DueByTheMarkersTime) {
    struct Case {
        const char* what;
        std::chrono::seconds age;  // negative: in the future
        bool due;
    };
    const Case cases[] = {
        {"604799 s ago", 604799s, false},
        {"604800 s ago", 604800s, true},
        {"just now", 0s, false},
        {"in the future", -60s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make(true);
        page_reports();
        const auto now = fixture_->clock->wall_now();
        touch_marker(now - c.age);
        send_hardware_report(app(), facts);
        EXPECT_EQ(reports(), c.due ? 1U : 0U);
        EXPECT_EQ(marker_time(), c.due ? now : now - c.age);
    }
}

TEST_F(HardwareReport, NothingWithoutConsentOrBeforeThePageReports) {
    make(false);
    page_reports();
    send_hardware_report(app(), facts);
    EXPECT_EQ(reports(), 0U);
    EXPECT_FALSE(std::filesystem::exists(marker()));

    make(true);
    send_hardware_report(app(), facts);
    EXPECT_EQ(reports(), 0U);
    EXPECT_FALSE(std::filesystem::exists(marker()));
    page_reports();
    send_hardware_report(app(), facts);
    EXPECT_EQ(reports(), 1U);
}

}  // namespace
}  // namespace vestrilo::app
