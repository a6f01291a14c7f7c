// The telemetry queue: its file form read and written back, the limits of the prune at their
// bounds, the consent test, the batch selection and the two request bodies.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/core/overview.hpp>
#include <vestrilo/core/telemetry.hpp>

#include "support/fake_clock.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::core {
namespace {

using namespace std::chrono_literals;
using base::json::Value;

// 2026-01-01T12:00:00Z, the fake clock's own start.
const std::chrono::system_clock::time_point kNow = test::FakeClock().wall_now();

std::string at(std::chrono::system_clock::time_point when) {
    return base::time::format_rfc3339(base::time::DateTime::from_sys(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(when)));
}

Event event_at(std::string name, std::chrono::system_clock::time_point when,
               std::optional<std::string> product = {}, std::optional<std::string> account = {}) {
    Event event;
    event.name = std::move(name);
    event.occurred_at = at(when);
    event.product = std::move(product);
    event.build_version = "1.0.0";
    event.account = std::move(account);
    return event;
}

std::vector<std::string> names(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back(e.name);
    return out;
}

TEST(TelemetryFile, EventsReadBackInTheirFileForm) {
    struct Case {
        const char* file;
        const char* written;
    };
    const Case cases[] = {
        // null and missing account both mean none, and the key is left out on writing
        {R"([{"name":"a","occurred_at":"2026-01-01T11:00:00Z","props":{"b":1,"a":[true]},"account":null}])",
         R"([{"name":"a","occurred_at":"2026-01-01T11:00:00Z","props":{"a":[true],"b":1},"product":null,"build_version":null}])"},
        {R"([{"occurred_at":"2026-01-01T11:00:00Z","name":"a","extra":{"x":1}}])",
         R"([{"name":"a","occurred_at":"2026-01-01T11:00:00Z","props":{},"product":null,"build_version":null}])"},
        {R"([{"name":"a","occurred_at":"2026-01-01T11:00:00Z","props":{},"product":"p","build_version":"2","account":"anna-1"}])",
         R"([{"name":"a","occurred_at":"2026-01-01T11:00:00Z","props":{},"product":"p","build_version":"2","account":"anna-1"}])"},
        {"[]", "[]"},
        {" [ ] \n", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto events = read_telemetry(c.file);
        ASSERT_TRUE(events) << events.error();
        EXPECT_EQ(write_telemetry(*events), c.written);
    }
}

TEST(TelemetryFile, AnyFaultMakesTheWholeFileInvalid) {
    const char* const cases[] = {
        R"({"name":"a"})",
        "[",
        R"([{"name":"a","occurred_at":"2026-01-01T11:00:00Z"}]x)",
        R"([{"name":"a"}])",
        R"([{"name":"a","occurred_at":"2026-01-01T11:00:00Z","name":"b"}])",
        R"([{"name":1,"occurred_at":"2026-01-01T11:00:00Z"}])",
        R"([{"name":"a","occurred_at":"2026-01-01T11:00:00Z","props":[]}])",
        R"([{"name":"a","occurred_at":"2026-01-01T11:00:00Z","props":null}])",
        R"([{"name":"a","occurred_at":"2026-01-01T11:00:00Z","product":5}])",
        R"([["a","2026-01-01T11:00:00Z"]])",
        R"([{"name":"a","occurred_at":"2026-01-01T11:00:00Z"},7])",
    };
    for (const char* file : cases) {
        SCOPED_TRACE(file);
        EXPECT_FALSE(read_telemetry(file));
    }
}

class TelemetryLoad : public test::SandboxTest {};

TEST_F(TelemetryLoad, MissingFileIsAnEmptyQueueWithoutAWord) {
    const base::log::Capture capture;
    const auto path = sandbox().path("telemetry.json");
    const auto queue = load_telemetry(path, kNow);
    EXPECT_EQ(queue.path, path);
    EXPECT_TRUE(queue.events.empty());
    EXPECT_TRUE(capture.records().empty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(TelemetryLoad, UnreadableOrInvalidFileIsAnEmptyQueueWithAWarning) {
    const auto invalid = sandbox().write("invalid/telemetry.json", "[");
    std::filesystem::create_directories(sandbox().path("folder/telemetry.json"));
    for (const auto& path : {invalid, sandbox().path("folder/telemetry.json")}) {
        SCOPED_TRACE(path);
        const base::log::Capture capture;
        const auto queue = load_telemetry(path, kNow);
        EXPECT_TRUE(queue.events.empty());
        EXPECT_EQ(queue.path, path);
        EXPECT_TRUE(
            capture.contains(base::log::Level::warn, "telemetry.json illeggibile: coda vuota"));
    }
    // The next save replaces the bad file.
    save_telemetry(load_telemetry(invalid, kNow));
    EXPECT_EQ(sandbox().read("invalid/telemetry.json"), "[]");
}

TEST_F(TelemetryLoad, LoadingPrunesAndSavingWritesTheQueueBack) {
    std::vector<Event> events{
        event_at("old", kNow - 24h * 365 * 6), event_at("week", kNow - kTelemetryRetention),
        event_at("fresh", kNow - kTelemetryRetention + 1s), event_at("future", kNow + 24h * 365)};
    events.push_back(events[0]);
    events.back().occurred_at = "not a time";
    const auto path = sandbox().write("telemetry.json", write_telemetry(events));
    const auto queue = load_telemetry(path, kNow);
    EXPECT_EQ(names(queue.events), (std::vector<std::string>{"fresh", "future"}));
    save_telemetry(queue);
    EXPECT_EQ(sandbox().read("telemetry.json"), write_telemetry(queue.events));
}

TEST(TelemetryPrune, TheCapKeepsTheLastRecordedFiveHundred) {
    for (const std::size_t count : {kTelemetryCap, kTelemetryCap + 1, kTelemetryCap + 20}) {
        TelemetryQueue queue;
        // The first one lies a year ahead: position decides, not the time.
        queue.events.push_back(event_at("0", kNow + 24h * 365));
        for (std::size_t i = 1; i < count; ++i) {
            queue.events.push_back(event_at(std::to_string(i), kNow - 1h));
        }
        prune_telemetry(queue, kNow);
        ASSERT_EQ(queue.events.size(), kTelemetryCap);
        EXPECT_EQ(queue.events.front().name, std::to_string(count - kTelemetryCap));
        EXPECT_EQ(queue.events.back().name, std::to_string(count - 1));
    }
}

TEST(TelemetryEvent, NewEventStampsTheClockAndKeepsOnlyObjects) {
    test::FakeClock clock;
    clock.advance(250ms);
    const Value objects = {{"b", 2}, {"a", 1}};
    const auto event = new_event(clock, "launcher.start", std::nullopt, "0.8.0", objects);
    EXPECT_EQ(event.occurred_at, "2026-01-01T12:00:00.25Z");
    EXPECT_EQ(event.props, objects);
    EXPECT_EQ(event.build_version, "0.8.0");
    EXPECT_FALSE(event.account);
    for (const Value& props : {Value::array({1}), Value("x"), Value(nullptr)}) {
        EXPECT_EQ(new_event(clock, "n", "p", std::nullopt, props).props, Value::object());
    }
}

TEST(TelemetryConsent, OnlyAYesToTheCurrentNoticeCounts) {
    struct Case {
        std::optional<bool> telemetry;
        std::optional<std::string> version;
        bool consent;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, false},
        {std::nullopt, std::string(kPrivacyNoticeVersion), false},
        {true, std::nullopt, false},
        {true, "privacy-2025-01-01", false},
        {true, std::string(kPrivacyNoticeVersion), true},
        {false, std::string(kPrivacyNoticeVersion), false},
    };
    for (const auto& c : cases) {
        Settings settings;
        settings.telemetry = c.telemetry;
        settings.telemetry_version = c.version;
        EXPECT_EQ(has_telemetry_consent(settings), c.consent);
    }
}

TEST(TelemetryBatch, EventsShareProductBuildAndAccount) {
    std::vector<Event> events{event_at("A", kNow, "p1"), event_at("B", kNow, "p2"),
                              event_at("C", kNow, "p1"), event_at("D", kNow, "p1", "anna-1"),
                              event_at("E", kNow, "p1")};
    events[4].build_version.reset();
    EXPECT_EQ(select_batch(events), (std::vector<std::size_t>{0, 2}));
    EXPECT_TRUE(select_batch({}).empty());

    std::vector<Event> many;
    for (int i = 0; i < 120; ++i)
        many.push_back(event_at(std::to_string(i), kNow, "p"));
    const auto batch = select_batch(many);
    ASSERT_EQ(batch.size(), kTelemetryBatch);
    EXPECT_EQ(batch.back(), kTelemetryBatch - 1);
}

TEST(TelemetryBodies, UploadAndConsentBodiesInKeyOrder) {
    std::vector<Event> events{event_at("A", kNow, "p1", "anna-1"), event_at("B", kNow, "p2")};
    events[0].props = {{"z", 1}, {"a", {{"y", 1}, {"b", 2}}}};
    const Uuid id(Uuid::Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    EXPECT_EQ(
        upload_body(events, {0}, id).dump(),
        R"({"build_version":"1.0.0","events":[{"name":"A","occurred_at":"2026-01-01T12:00:00Z","props":{"a":{"b":2,"y":1},"z":1}}],"install_id":")" +
            id.text() + R"(","product":"p1"})");
    events[1].build_version.reset();
    events[1].product.reset();
    EXPECT_EQ(upload_body(events, {1}, id)["product"], Value(nullptr));
    EXPECT_EQ(upload_body(events, {1}, id)["build_version"], Value(nullptr));
    EXPECT_EQ(consent_body(false).dump(),
              R"({"document_version":"privacy-2026-11-06","granted":false,"kind":"telemetry"})");
}

}  // namespace
}  // namespace vestrilo::core
