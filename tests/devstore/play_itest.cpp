/*
 * Checks what a game needs around a launch: the list of owned DLC, the session ticket, the
 * delivery of progress, and the achievements and notifications that follow from it. Replies the
 * launcher decodes are fetched with its own ApiClient; where the exact status or body matters, raw
 * requests are sent. A ticket belongs to one product and ages with the shared clock, and a
 * delivery may carry one. What a delivery changed is then read back from the store, in one test
 * after a restart.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include <vestrilo/core/api.hpp>

#include "core/core_fixture.hpp"
#include "devstore/devstore_fixture.hpp"

namespace vestrilo::test {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;

// Launch preparation and progress delivery, as the launcher's client and its delivery bodies
// meet them.
class PlayTest : public DevStoreTest {
  protected:
    // The origin is read once, when the fixture is built, which works because the base class with
    // the running store is constructed first. The test that restarts the store uses call() and
    // client instead.
    core::ApiClient api{test::url(running->store().origin() + "/"),
                        *core::http::make_http_client({})};

    // Failures are recorded with EXPECT, as ASSERT cannot be used in a function that returns a
    // value. The caller then gets "", which does not parse as a ticket.
    std::string ticket(const std::string& token, std::string_view slug) {
        const auto reply = core::api_get_json<core::TicketReply>(
            api, core::http::Method::post, "/v1/me/products/" + std::string(slug) + "/ticket",
            token, std::nullopt);
        EXPECT_TRUE(reply) << (reply ? "" : core::error_text(reply.error()));
        return reply ? reply->ticket.text() : "";
    }

    // The language is fixed to Italian, so titles can be compared with literal text such as "Prima
    // orbita".
    Json mine(std::string_view slug) {
        const Reply reply =
            call("GET", "/v1/me/products/" + std::string(slug) + "/progress?lang=it");
        EXPECT_EQ(reply.status, 200) << reply.body;
        return Json::parse(reply.body);
    }
};

TEST_F(PlayTest, TheOwnedDlcAndASessionTicketReadAsTheLauncherReadsThem) {
    const std::string token = access_token();
    struct Case {
        const char* slug;
        std::vector<std::string> dlc;
    };
    // A product without DLC must answer with an empty list that still decodes, not with an error.
    const Case cases[] = {{"orbita", {"orbita-colonie"}}, {"lanterna", {}}};
    for (const auto& c : cases) {
        const auto reply = core::api_get_json<core::DlcReply>(
            api, core::http::Method::get, "/v1/me/products/" + std::string(c.slug) + "/dlc", token,
            std::nullopt);
        ASSERT_TRUE(reply) << c.slug << ": " << core::error_text(reply.error());
        EXPECT_EQ(reply->dlc, c.dlc) << c.slug;
    }
    const auto first = core::Uuid::parse(ticket(token, "orbita"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->version(), 4u);
    // Asking again for the same product with the same token yields another ticket; an earlier one
    // is not handed out twice.
    EXPECT_NE(ticket(token, "orbita"), first->text());

    struct Refusal {
        const char* name;
        core::http::Method method;
        std::string path;
        std::optional<std::string> token;
        bool unauthorized;  // else not found
    };
    // The rows without a token name a product that exists, and the rows with an unknown product
    // carry a valid token. Each refusal therefore has one possible reason, and Unauthorized cannot
    // hide a NotFound.
    const Refusal refusals[] = {
        {"DLC without a token", core::http::Method::get, "/v1/me/products/orbita/dlc", std::nullopt,
         true},
        {"a ticket without a token", core::http::Method::post, "/v1/me/products/orbita/ticket",
         std::nullopt, true},
        {"DLC of no product", core::http::Method::get, "/v1/me/products/nessuno/dlc", token, false},
        {"a ticket for no product", core::http::Method::post, "/v1/me/products/nessuno/ticket",
         token, false},
    };
    for (const auto& r : refusals) {
        const auto reply = core::api_request(api, r.method, r.path, r.token, std::nullopt);
        ASSERT_FALSE(reply) << r.name;
        EXPECT_TRUE(r.unauthorized ? reply.error().is<core::errors::Unauthorized>()
                                   : reply.error().is<core::errors::NotFound>())
            << r.name << ": " << core::error_text(reply.error());
    }
}

TEST_F(PlayTest, DeliveriesAreTakenOrRefusedForGood) {
    const std::string token = access_token();
    const std::string kept = ticket(token, "orbita");
    const std::string for_lanterna = ticket(token, "lanterna");
    // 25 hours make the tickets above too old. The access token lives 900 seconds and is dead as
    // well, so the fresh ticket needs a new one.
    clock->advance(std::chrono::hours{25});
    const std::string fresh = ticket(access_token(), "orbita");

    // Bodies as the launcher writes them: keys in byte order, counters as one-value lists.
    const auto body = [](std::string_view product, std::optional<std::string> with_ticket,
                         Json progress = Json::object()) {
        // nlohmann's objects keep their keys sorted, which gives the byte order the launcher
        // writes: the ticket is added last but is dumped between scores and version.
        Json value = {{"achievements", Json::array()},
                      {"product", product},
                      {"progress", std::move(progress)},
                      {"scores", Json::object()},
                      {"version", "1.0.0"}};
        // Without a ticket the key is left out of the body altogether; it is not sent as null.
        if (with_ticket) value["ticket"] = *with_ticket;
        return value.dump();
    };
    struct Case {
        const char* name;
        std::string body;
        long status;
    };
    // The order of the first two rows matters: ORBITS is delivered as 3 and then as 1, so a store
    // that kept the latest value would end at 1. The malformed row with a bare 5 must leave no
    // trace, or the counter would read 5 afterwards.
    const Case cases[] = {
        {"a fresh ticket", body("orbita", fresh, {{"ORBITS", Json::array({3})}}), 204},
        {"no ticket", body("orbita", std::nullopt, {{"ORBITS", Json::array({1})}}), 204},
        {"an expired ticket", body("orbita", kept), 403},
        {"another product's ticket", body("orbita", for_lanterna), 403},
        {"a ticket nobody issued", body("orbita", "7d444840-9dc0-41d7-9e5e-2b8a1c5d3f10"), 403},
        {"no such product", body("nessuno", std::nullopt), 404},
        {"a counter as a bare number", R"({"product":"orbita","progress":{"ORBITS":5}})", 400},
        {"achievements as a text", R"({"achievements":"FIRST","product":"orbita"})", 400},
        {"no product", R"({"achievements":[]})", 400},
        {"not an object", "[]", 400},
    };
    for (const auto& c : cases) {
        const Reply reply = call("POST", "/v1/me/progress", c.body);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    }
    // The counter kept its highest value, and reaching one orbit unlocked the first.
    const Json progress = mine("orbita");
    // The whole object is compared, so an extra field fails too. The value stays at 3 although max
    // is 1: reaching the goal does not cap the counter.
    EXPECT_EQ(progress["progress"][0], Json({{"id", "FIRST_ORBIT"}, {"max", 1}, {"value", 3}}));
    ASSERT_EQ(progress["achievements"].size(), 1u);
    EXPECT_EQ(progress["achievements"][0]["id"], "FIRST_ORBIT");
    EXPECT_EQ(progress["achievements"][0]["title"], "Prima orbita");
    EXPECT_EQ(progress["points"], 5);
}

TEST_F(PlayTest, UnlocksShowOnTheGamePageAndInTheNotificationsAcrossARestart) {
    // NOT_PUBLISHED is no achievement of this game. The store passes over it and still takes the
    // rest of the delivery, so a single unknown name does not cost the player the known one. A
    // null version is accepted as well.
    ASSERT_EQ(call("POST", "/v1/me/progress",
                   R"({"achievements":["FIRST_LIGHT","NOT_PUBLISHED"],"product":"lanterna",)"
                   R"("progress":{},"scores":{"best":[5,7]},"version":null})")
                  .status,
              204);
    restart();
    const Json progress = mine("lanterna");
    ASSERT_EQ(progress["achievements"].size(), 1u);
    EXPECT_EQ(progress["achievements"][0]["id"], "FIRST_LIGHT");
    // The clock has not moved since the delivery, so its present time is also the time of the
    // unlock, kept across the restart.
    EXPECT_EQ(progress["achievements"][0]["unlocked_at"], base::time::now_rfc3339(*clock));

    const Reply all = client.get(url("/v1/products/lanterna/achievements?lang=en"));
    ASSERT_EQ(all.status, 200);
    EXPECT_EQ(Json::parse(all.body)["points"], 10);

    const Json notifications = Json::parse(call("GET", "/v1/me/notifications?lang=en").body);
    // The newest notification comes first. Its count is 1 and not 2, as the unknown name in the
    // delivery is not counted.
    const auto& newest = notifications["items"][0];
    EXPECT_EQ(newest["kind"], "achievement");
    EXPECT_EQ(newest["count"], 1);
    EXPECT_EQ(newest["params"]["game"], "lanterna");
}

}  // namespace
}  // namespace vestrilo::test
