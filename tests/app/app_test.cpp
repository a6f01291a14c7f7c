/*
 * Checks what an assembled App holds right after it is built, and that make_app refuses parts with
 * a link taken out. The first test builds through make_test_app and reads the guarded fields with
 * with(), which hands the value to a callback. The second calls make_app itself, because it has to
 * spoil the parts before they are assembled.
 */
#include "vestrilo/app/app.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app_fixture.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

class Assembly : public test::SandboxTest {};

TEST_F(Assembly, StartsCheckingOfflineEmptyAndWithOneJobPermit) {
    auto test = test::make_test_app(sandbox(), test::empty_state());
    App& app = *test->app;
    EXPECT_EQ(app.sign_in.with([](const core::SignIn& s) { return s; }), core::SignIn{});
    EXPECT_FALSE(app.online.load());
    EXPECT_TRUE(app.jobs.with([](const core::JobsMap& m) { return m.empty(); }));
    EXPECT_TRUE(app.latest_releases.with([](const core::LatestReleases& m) { return m.empty(); }));
    EXPECT_TRUE(app.job_errors.with([](const core::JobErrors& m) { return m.empty(); }));
    EXPECT_FALSE(app.hardware.with([](const auto& h) { return h.has_value(); }));
    EXPECT_FALSE(app.launcher_update.with([](const auto& u) { return u.has_value(); }));
    EXPECT_EQ(app.social.latest.with([](std::int64_t v) { return v; }), 0);
    EXPECT_EQ(app.state.with([](const core::State& s) { return s; }), test::empty_state());
    EXPECT_EQ(app.api.api_base(), app.config.api_base);

    // The result stays in a variable so that the second attempt runs while the first permit is
    // still held.
    auto first = app.jobs_gate->try_acquire();
    EXPECT_TRUE(first.has_value());
    EXPECT_FALSE(app.jobs_gate->try_acquire().has_value());  // exactly one permit

    // A wake-up given while nobody waits ends the next wait at once.
    app.sync_wakeup.notify_one();
    EXPECT_TRUE(app.sync_wakeup.try_wait());
    // One notification is good for one wait: the call above used it up.
    EXPECT_FALSE(app.sync_wakeup.try_wait());
}

TEST_F(Assembly, RefusesToAssembleWithoutTheLinksItCannotAnswerFor) {
    // Each row takes out one part and gives the Italian name that the error must show for it.
    struct Case {
        const char* missing;
        std::function<void(AppParts&)> remove;
    };
    const Case cases[] = {
        {"sessione",
         [](AppParts& p) {
             p.session.reset();
         }},
        {"orologio",
         [](AppParts& p) {
             p.links.clock.reset();
         }},
        {"macchina",
         [](AppParts& p) {
             p.links.machine = nullptr;
         }},
        {"coda dei lavori",
         [](AppParts& p) {
             p.links.jobs.reset();
         }},
        {"telemetria",
         [](AppParts& p) {
             p.links.telemetry.reset();
         }},
        {"libreria",
         [](AppParts& p) {
             p.links.library.reset();
         }},
        {"progressi in attesa",
         [](AppParts& p) {
             p.links.progress.reset();
         }},
        {"notifiche",
         [](AppParts& p) {
             p.links.notices.reset();
         }},
        {"salvataggi nel cloud",
         [](AppParts& p) {
             p.links.saves.reset();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        const test::TestApp stand_ins;
        AppParts parts = test::test_app_parts(stand_ins, sandbox(), test::empty_state());
        c.remove(parts);
        const auto made = make_app(std::move(parts));
        // Ends the test if assembly succeeded, as there would be no error to read below.
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(core::error_code(made.error()), "config");
        EXPECT_NE(
            core::error_text(made.error()).find(std::string("collegamento mancante: ") + c.missing),
            std::string::npos)
            << core::error_text(made.error());
    }
}

}  // namespace
}  // namespace vestrilo::app
