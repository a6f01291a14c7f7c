// Sign-out through the dispatcher with the real progress delivery: what is pending for the
// account reaches the loopback API with the session's token before the session goes, and
// leaves "progressi.json".
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <vestrilo/app/progress_delivery.hpp>
#include <vestrilo/core/in_attesa.hpp>

#include "core/core_fixture.hpp"
#include "dispatch_harness.hpp"

namespace vestrilo::app {
namespace {

// A user with one queued achievement signs out through the command dispatcher, and the test checks
// that the achievement is uploaded first and that nothing stays queued. `PendingProgress` is put
// in while the app's parts are assembled, so the upload goes through the loopback client. The
// route's handler notes the session's sign-out count as the request arrives, and that number
// proves the order.
class SignOutDelivery : public test::CommandTest {};

TEST_F(SignOutDelivery, PendingProgressGoesFirstWithTheSessionsToken) {
    test::LoopbackApi api;
    core::InAttesa pending;
    core::Progressi light;
    light.achievements.insert("FIRST_LIGHT");
    core::add_progress(pending, std::string("sub-1"), "lanterna", std::string("1.0.0"), light);

    auto state = test::empty_state();
    state.account = core::Account{"Ada", "ada@example.com", "sub-1"};
    auto& test = make(state, [&](AppParts& parts) {
        parts.config.api_base = test::url(api.server.url("/"));
        parts.http = api.api.http();
        parts.pending = std::make_shared<core::InAttesa>(pending);
        parts.links.progress = std::make_shared<PendingProgress>();
    });
    // Starts at -1, so a delivery that does not happen cannot pass for one made at a count of 0,
    // before the sign-out.
    int sign_outs_at_delivery = -1;
    api.server.route("POST", "/v1/me/progress", [&](const test::HttpRequest&) {
        sign_outs_at_delivery = test.session->sign_outs;
        return test::HttpResponse::status_only(204);
    });
    sign_in();

    const auto answer = only_answer("sign_out");
    ASSERT_TRUE(answer.resolved) << answer.json;
    const auto requests = api.server.requests_to("/v1/me/progress");
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer test-access-token");
    EXPECT_EQ(requests[0].body,
              R"({"achievements":["FIRST_LIGHT"],"product":"lanterna","progress":{},)"
              R"("scores":{},"version":"1.0.0"})");
    EXPECT_EQ(sign_outs_at_delivery, 0);
    EXPECT_EQ(test.session->sign_outs, 1);
    // Memory and file are checked separately: an empty queue in one does not show that the other
    // was emptied.
    EXPECT_EQ(test.app->pending.with([](const auto& p) { return core::write_pending(*p); }),
              R"({"per_account":{}})");
    EXPECT_EQ(core::load_pending(test.app->paths.pending_file), core::InAttesa{});
}

}  // namespace
}  // namespace vestrilo::app
