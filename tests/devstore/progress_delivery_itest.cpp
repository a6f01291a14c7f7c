// The launcher's progress delivery against the development store: the record it keeps, the
// body it builds and the outcome it reads, meeting the store's own checks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include <vestrilo/core/api.hpp>
#include <vestrilo/core/in_attesa.hpp>
#include <vestrilo/core/progress_api.hpp>

#include "core/core_fixture.hpp"
#include "devstore/devstore_fixture.hpp"

namespace vestrilo::test {
namespace {

using Json = nlohmann::json;
using core::DeliveryOutcome;

class ProgressToTheStore : public DevStoreTest {
  protected:
    core::ApiClient api{test::url(running->store().origin() + "/"),
                        *core::http::make_http_client({})};

    // On failure the test is marked as failed and a default Uuid is returned, so the caller can go
    // on without dereferencing an empty reply.
    core::Uuid ticket(const std::string& token, std::string_view slug) {
        const auto reply = core::api_get_json<core::TicketReply>(
            api, core::http::Method::post, "/v1/me/products/" + std::string(slug) + "/ticket",
            token, std::nullopt);
        EXPECT_TRUE(reply) << (reply ? "" : core::error_text(reply.error()));
        return reply ? reply->ticket : core::Uuid{};
    }
};

TEST_F(ProgressToTheStore, TakenWithItsTicketRefusedForAForeignOne) {
    // Three entries for one account are gathered in the launcher's pending record and then sent
    // one by one, so record, body and outcome are tested together: one is taken, two are refused
    // for different reasons.
    const std::string token = access_token();
    core::InAttesa pending;
    core::Progressi orbits;
    orbits.progress["ORBITS"] = 3;
    orbits.scores["best"] = {5, 7};
    core::add_progress(pending, std::string("sub"), "orbita", std::string("1.0.0"), orbits);
    core::store_ticket(pending, "sub", "orbita", {ticket(token, "orbita"), 0}, 0);
    core::Progressi light;
    light.achievements.insert("FIRST_LIGHT");
    core::add_progress(pending, std::string("sub"), "lanterna", std::nullopt, light);
    // The ticket of another product: the store refuses it for good.
    core::store_ticket(pending, "sub", "lanterna", {ticket(token, "orbita"), 0}, 0);
    // No ticket is stored for this one; the unknown product is reason enough for the refusal.
    core::add_progress(pending, std::string("sub"), "nessuno", std::nullopt, light);

    std::vector<DeliveryOutcome> outcomes;
    // A refusal does not stop the loop: orbita comes last in key order and must still be delivered
    // after two refused entries.
    for (const auto& entry : core::pending_for_account(pending, "sub")) {
        const auto result =
            core::post_progress(api, token, entry.product, entry.version,
                                core::ticket_for(pending, "sub", entry.product), entry.progressi);
        outcomes.push_back(core::delivery_outcome(result));
    }
    // In key order: lanterna (a foreign ticket), nessuno (no such product), orbita.
    EXPECT_EQ(outcomes,
              (std::vector<DeliveryOutcome>{DeliveryOutcome::refused, DeliveryOutcome::refused,
                                            DeliveryOutcome::delivered}));

    const Reply reply = call("GET", "/v1/me/products/orbita/progress?lang=it");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json progress = Json::parse(reply.body);
    // The counter of 3 arrived through the launcher's own body, and the store reads it as it reads
    // the hand-written one: value 3 against a goal of 1.
    EXPECT_EQ(progress["progress"][0], Json({{"id", "FIRST_ORBIT"}, {"max", 1}, {"value", 3}}));
    // FIRST_LIGHT is a real achievement of lanterna, so the empty list shows that the foreign
    // ticket kept the whole delivery from being recorded.
    EXPECT_EQ(
        Json::parse(call("GET", "/v1/me/products/lanterna/progress?lang=it").body)["achievements"]
            .size(),
        0U);
}

TEST_F(ProgressToTheStore, WithoutAValidTokenTheEntryIsKept) {
    core::Progressi light;
    light.achievements.insert("FIRST_LIGHT");
    // Product and achievement exist and no ticket is sent, so the bad token is what fails here.
    const auto result =
        core::post_progress(api, "not-a-token", "lanterna", std::nullopt, std::nullopt, light);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<core::errors::Unauthorized>());
    // Unlike a foreign ticket or an unknown product, a bad token says nothing about the entry
    // itself. It must stay pending, or progress would be lost because a sign-in had run out.
    EXPECT_EQ(core::delivery_outcome(result), DeliveryOutcome::kept);
}

}  // namespace
}  // namespace vestrilo::test
