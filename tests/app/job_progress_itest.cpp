/*
 * Checks how a job's progress reaches its handle in the jobs map and the page, and whether a game
 * counts as running. A reporter writes a report into the handle of its own slug, then sends a
 * "progress" event to the sink if enough time has passed since its last emission or the report is
 * complete. The App's clock is moved by hand, so the tests set the gaps between reports exactly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/app_fixture.hpp"
#include "support/game_process.hpp"
#include "vestrilo/app/job_progress.hpp"

namespace vestrilo::app {
namespace {

using core::JobPhase;
using core::JobProgress;
using std::chrono::milliseconds;

class JobProgressTest : public test::SandboxTest {
  protected:
    std::unique_ptr<test::TestApp> test = test::make_test_app(sandbox(), test::empty_state());
    std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();

    void queue(const std::string& slug) { test->app->jobs.lock()->try_emplace(slug); }
    JobProgress handle_progress(const std::string& slug) {
        return test->app->jobs.lock()->at(slug).progress;
    }
    // The name check is non-fatal, so a wrongly named event fails the test but its payload is
    // still collected and compared.
    std::vector<std::string> payloads() const {
        std::vector<std::string> sent;
        for (const auto& event : sink->events()) {
            EXPECT_EQ(event.name, "progress");
            sent.push_back(event.payload);
        }
        return sent;
    }
};

TEST_F(JobProgressTest, SendsAtMostEvery200MsAndAlwaysWhenAPhaseIsDone) {
    struct Step {
        milliseconds after;  // since the previous report (the first: since the reporter was made)
        JobProgress report;
        bool sent;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Gaps count from the last emission, not from the last report. In the third case the reports
    // come at 0, 100, 200 and 399 ms: the one at 200 goes out, and the one at 399 is 199 ms after
    // it, so it stays back. In the fourth, 0 of 0 goes out twice within 1 ms because done equals
    // total.
    const Case cases[] = {
        {"the first report goes out at once",
         {{milliseconds(0), {5, 100, JobPhase::downloading}, true}}},
        {"100 ms apart: the second only updates the handle",
         {{milliseconds(0), {5, 100, JobPhase::downloading}, true},
          {milliseconds(100), {6, 100, JobPhase::downloading}, false}}},
        {"200 ms after the last emission it goes out again",
         {{milliseconds(0), {5, 100, JobPhase::downloading}, true},
          {milliseconds(100), {6, 100, JobPhase::downloading}, false},
          {milliseconds(100), {7, 100, JobPhase::downloading}, true},
          {milliseconds(199), {8, 100, JobPhase::downloading}, false}}},
        {"done equal to total always goes out, 0 of 0 included",
         {{milliseconds(0), {0, 0, JobPhase::preparing}, true},
          {milliseconds(1), {0, 0, JobPhase::preparing}, true},
          {milliseconds(1), {1, 100, JobPhase::downloading}, false},
          {milliseconds(1), {100, 100, JobPhase::downloading}, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sink and a new reporter give each case an empty record and a fresh pace. The
        // handle is kept, since try_emplace leaves an existing one alone.
        sink = std::make_shared<test::RecordingSink>();
        queue("gioco-uno");
        const auto report = progress_reporter(test->app, sink, "gioco-uno");
        std::vector<std::string> expected;
        for (const auto& step : c.steps) {
            test->clock->advance(step.after);
            report(step.report);
            // The handle takes the report even when no event is sent, so a reader of the jobs map
            // is never behind the pace.
            EXPECT_EQ(handle_progress("gioco-uno"), step.report);
            if (step.sent) expected.push_back(progress_payload("gioco-uno", step.report));
        }
        EXPECT_EQ(payloads(), expected);
    }
}

TEST_F(JobProgressTest, APayloadCarriesItsFourKeysInOrderAndPhasesByName) {
    struct Case {
        JobPhase phase;
        const char* text;
    };
    // The cast values 5 and 255 must still give a readable phase, and that is "queued".
    const Case cases[] = {
        {JobPhase::queued, "queued"},           {JobPhase::preparing, "preparing"},
        {JobPhase::downloading, "downloading"}, {JobPhase::verifying, "verifying"},
        {JobPhase::installing, "installing"},   {static_cast<JobPhase>(5), "queued"},
        {static_cast<JobPhase>(255), "queued"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(progress_payload("gioco-uno", {12, 34, c.phase}),
                  std::string(R"({"done":12,"phase":")") + c.text +
                      R"(","slug":"gioco-uno","total":34})");
    }
}

TEST_F(JobProgressTest, AReportAfterTheHandleIsGoneStillGoesOut) {
    const auto report = progress_reporter(test->app, sink, "gioco-uno");
    report({3, 3, JobPhase::installing});
    // No handle was queued here, and the reporter must not create one: a finished job would
    // otherwise reappear in the map.
    EXPECT_TRUE(test->app->jobs.lock()->empty());
    EXPECT_EQ(payloads(), std::vector<std::string>{
                              R"({"done":3,"phase":"installing","slug":"gioco-uno","total":3})"});
}

TEST_F(JobProgressTest, OnlyItsOwnJobsHandleChanges) {
    queue("gioco-uno");
    queue("gioco-due");
    progress_reporter(test->app, sink, "gioco-uno")({1, 2, JobPhase::verifying});
    EXPECT_EQ(handle_progress("gioco-uno"), (JobProgress{1, 2, JobPhase::verifying}));
    EXPECT_EQ(handle_progress("gioco-due"), JobProgress{});
}

TEST_F(JobProgressTest, EachJobHasItsOwnPace) {
    const auto first = progress_reporter(test->app, sink, "gioco-uno");
    const auto second = progress_reporter(test->app, sink, "gioco-due");
    first({1, 10, JobPhase::downloading});
    second({1, 10, JobPhase::downloading});
    test->clock->advance(milliseconds(50));
    first({2, 10, JobPhase::downloading});
    // The third report comes 50 ms after first's own emission and is held back. With one pace
    // shared by both, second's report would be held back too and the count would be 1.
    EXPECT_EQ(sink->events().size(), 2U);
}

TEST_F(JobProgressTest, TheRunningCheckFollowsTheGameProcess) {
    const auto check = running_check(test->app, "gioco-uno");
    EXPECT_FALSE(check()) << "never started";
    sandbox().mkdir("gioco");
    test::Game game(sandbox().path("gioco"));
    test->app->running_games.insert("gioco-uno", core::ChildProcess(game.pid()));
    EXPECT_TRUE(check()) << "running";
    EXPECT_FALSE(running_check(test->app, "gioco-due")()) << "another product";
    game.end();
    // The test leaves the entry in running_games, so the same check must change its answer because
    // the process has ended.
    EXPECT_FALSE(check()) << "exited";
    game.collected();
}

}  // namespace
}  // namespace vestrilo::app
