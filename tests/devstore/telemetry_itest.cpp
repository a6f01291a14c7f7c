/*
 * Posts telemetry batches and consent decisions to the dev store over HTTP, then checks the status
 * codes and the JSON files found in the sandbox. Two builders make well-formed batches and events,
 * and the refusal cases spoil one part of them. Requests made through the fixture's `call` count
 * as the account's own, while those made straight through `client` carry only the headers given to
 * them. The tests that look at stored data call `restart()` before they parse the files, so the
 * order of sending, restarting and reading matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "devstore/devstore_fixture.hpp"

namespace vestrilo::test {
namespace {

using Json = nlohmann::json;

constexpr const char* kInstall = "3f6c2b1a-8d4e-4c1b-9a7f-0e5d2c3b4a19";

// A batch as the launcher's upload writes it: keys in byte order.
Json batch(Json events, Json product = nullptr) {
    // The build version follows the product: a null product gives "0.8.0", and "orbita" gives
    // "1.0.0". The null check has to come before `product` is moved from in the last entry, which
    // holds because braced lists are evaluated from left to right.
    return {{"build_version", product.is_null() ? Json("0.8.0") : Json("1.0.0")},
            {"events", std::move(events)},
            {"install_id", kInstall},
            {"product", std::move(product)}};
}

Json event(std::string name, Json props = Json::object()) {
    return {{"name", std::move(name)},
            {"occurred_at", "2026-12-27T10:00:00Z"},
            {"props", std::move(props)}};
}

class TelemetryTest : public DevStoreTest {
  protected:
    // Without the token the request bypasses `call`, so the content type must be given by hand.
    Reply post_batch(const Json& body, bool with_token) {
        if (with_token) return call("POST", "/v1/telemetry", body.dump());
        return client.post(url("/v1/telemetry"), body.dump(), {"Content-Type: application/json"});
    }
};

TEST_F(TelemetryTest, BatchesWithAndWithoutTheAccountsToken) {
    const Json hardware = {{"cpu", "Demo CPU"}, {"gamepads", 1}, {"os", "linux"}};
    ASSERT_EQ(
        post_batch(batch({event("launcher.start"), event("launcher.hardware", hardware)}), true)
            .status,
        204);
    // The first batch held two events, so this one lands at index 2 of the stored list.
    ASSERT_EQ(post_batch(batch({event("game.start")}, "orbita"), false).status, 204);

    restart();
    const Json kept = Json::parse(sandbox().read("store/telemetry.json"));
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0]["name"], "launcher.start");
    EXPECT_EQ(kept[0]["account"], "200000000000000001");
    EXPECT_EQ(kept[2]["product"], "orbita");
    EXPECT_EQ(kept[2]["account"], nullptr);
    const Json reports = Json::parse(sandbox().read("store/hardware.json"));
    // Hardware reports are looked up by install id, not by account, and hold the props unchanged.
    EXPECT_EQ(reports[kInstall]["props"], hardware);
}

TEST_F(TelemetryTest, BatchesOfAnotherFormAreRefusedWith400) {
    Json many = Json::array();
    // Each event is valid on its own, so only their number can cause the refusal.
    for (int i = 0; i < 51; ++i)
        many.push_back(event("launcher.start"));
    Json bad_time = event("launcher.start");
    bad_time["occurred_at"] = "yesterday";
    Json bad_props = event("launcher.start");
    bad_props["props"] = Json::array();
    Json bad_install = batch({event("launcher.start")});
    bad_install["install_id"] = "install-1";
    struct Case {
        const char* name;
        Json body;
    };
    // `batch({bad_time})` yields a one-element JSON array: nlohmann turns a braced list into an
    // object only when each element is a two-item array that starts with a string.
    const Case cases[] = {
        {"51 events", batch(many)},
        {"no events", batch(Json::array())},
        {"a time that is not RFC 3339", batch({bad_time})},
        {"props that are a list", batch({bad_props})},
        {"an install that is not a UUID", bad_install},
        {"an event without a name", batch({Json{{"occurred_at", "2026-12-27T10:00:00Z"}}})},
    };
    for (const auto& c : cases) {
        const Reply reply = post_batch(c.body, false);
        EXPECT_EQ(reply.status, 400) << c.name;
        EXPECT_TRUE(Json::parse(reply.body).contains("message")) << c.name;
    }
    // The endpoint takes batches with no token, but a wrong token is not treated as a missing one:
    // it gives 401 even though the batch is well formed.
    const Reply forged = client.post(url("/v1/telemetry"), batch({event("x")}).dump(),
                                     {"Authorization: Bearer forged"});
    EXPECT_EQ(forged.status, 401);
}

TEST_F(TelemetryTest, ConsentsAreKeptPerAccountAndKind) {
    const std::string kVersion = "privacy-2026-11-06";
    const auto consent = [&](bool granted) {
        return Json{{"document_version", kVersion}, {"granted", granted}, {"kind", "telemetry"}}
            .dump();
    };
    ASSERT_EQ(call("POST", "/v1/me/consents", consent(true)).status, 204);
    ASSERT_EQ(call("POST", "/v1/me/consents", consent(false)).status, 204);
    struct Case {
        const char* name;
        std::string body;
    };
    // Each body breaks one rule and keeps the other two members valid.
    const Case refused[] = {
        {"another kind", R"({"document_version":"v","granted":true,"kind":"marketing"})"},
        {"no version", R"({"granted":true,"kind":"telemetry"})"},
        {"granted as a text", R"({"document_version":"v","granted":"yes","kind":"telemetry"})"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(call("POST", "/v1/me/consents", c.body).status, 400) << c.name;
    // Unlike telemetry, a consent needs an account, so the same body without a token is refused.
    EXPECT_EQ(client.post(url("/v1/me/consents"), consent(true)).status, 401);

    restart();
    const Json kept = Json::parse(sandbox().read("store/consents.json"))["200000000000000001"];
    EXPECT_EQ(kept["latest"]["telemetry"]["granted"], false);
    EXPECT_EQ(kept["latest"]["telemetry"]["document_version"], kVersion);
    // Only the two accepted decisions are in the history; the refused bodies left no entry, and
    // the later `false` became the latest.
    EXPECT_EQ(kept["history"].size(), 2u);
}

}  // namespace
}  // namespace vestrilo::test
