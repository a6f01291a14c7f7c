// The catalogue command against a scripted loopback API: one list request, one platform check
// per product at the same time, and each card marked from its own check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <vestrilo/app/commands.hpp>
#include <vestrilo/base/json.hpp>
#include <vestrilo/core/models.hpp>

#include "app/data/cmdsb/loopback_app.hpp"

namespace vestrilo::app {
namespace {

using test::HttpResponse;
using test::outcome;

// Fixture over the loopback server: `serve_cards` scripts the list and `marks` folds the answer
// into one vector of strings, so a test compares slugs, marks and their order in one go.
class Catalog : public test::LoopbackAppTest {
  protected:
    // `items` is pasted as raw JSON between the brackets, so the caller writes the commas between
    // the cards.
    void serve_cards(const std::string& items) {
        server_.route("GET", "/v1/catalog", HttpResponse::json(R"({"items":[)" + items + "]}"));
    }
    // The marks of the answer, in its order: "true", "false" or "null".
    static std::vector<std::string> marks(const CommandResult& result) {
        std::vector<std::string> found;
        // A failed command or an unreadable answer becomes a single entry holding the error, so
        // the comparison in the test shows what went wrong instead of reading a missing value.
        if (!result) return {outcome(result)};
        const auto cards = base::json::read<std::vector<core::ProductInfo>>(result->text);
        if (!cards) return {cards.error().text()};
        for (const auto& card : *cards) {
            // The mark has three states: the outer test asks whether there is one, the inner one
            // reads it. An unknown mark thus prints as "null" and is not mistaken for "false".
            found.push_back(card.slug + "=" +
                            (card.available ? (*card.available ? "true" : "false") : "null"));
        }
        return found;
    }
};

TEST_F(Catalog, MarksEachCardFromItsOwnCheckInTheApisOrder) {
    // "alpha" arrives with a mark of its own, which its check replaces.
    serve_cards(R"({"slug":"alpha","title":"Alpha","available":true},)"
                R"({"slug":"bravo","title":"Bravo"},{"slug":"charlie","title":"Charlie"},)"
                R"({"slug":"delta","title":"Delta"},{"slug":"echo","title":"Echo"})");
    // The first product's check is answered only once every check has reached the server, so
    // it finishes last; a command that checked one product after the other would never get
    // there. The others are answered after different delays.
    const auto first_held = std::make_shared<test::Gate>();
    server_.route("GET", "/v1/products/alpha/latest",
                  HttpResponse::status_only(404).hold_head(first_held));
    server_.route("GET", "/v1/products/bravo/latest",
                  HttpResponse::json("{}").delay_head(std::chrono::milliseconds(120)));
    // A 503, like the 429 for "echo", says nothing about the product and leaves its mark null,
    // while a 404 or a 410 is a definite "false".
    server_.route("GET", "/v1/products/charlie/latest",
                  HttpResponse::status_only(503).delay_head(std::chrono::milliseconds(60)));
    server_.route("GET", "/v1/products/delta/latest", HttpResponse::status_only(410));
    server_.route("GET", "/v1/products/echo/latest", HttpResponse::status_only(429));

    // The command needs a thread of its own, because this one has to open the gate. A deferred
    // launch would not start before `get()`, and the wait for the requests would find none.
    auto answer = std::async(std::launch::async, [this] { return catalog(context()); });
    // Six requests are the list and the five checks, with alpha's reply still held.
    const bool all_asked = server_.wait_for_requests(6);
    // Opened before the assertion: a failed ASSERT leaves the test, and the future's destructor
    // would then wait for a command still stuck on alpha's reply.
    first_held->open();
    ASSERT_TRUE(all_asked);
    const auto result = answer.get();

    // The replies are released in quite another order, with delta and echo at once, charlie after
    // 60 ms, bravo after 120 ms and alpha last, so the order here can come only from the list.
    EXPECT_THAT(marks(result), testing::ElementsAre("alpha=false", "bravo=true", "charlie=null",
                                                    "delta=false", "echo=null"));
    // Every card in its full compact form, keys in the record's order.
    ASSERT_TRUE(result.has_value());
    EXPECT_THAT(result->text,
                testing::StartsWith(
                    R"([{"slug":"alpha","title":"Alpha","tagline":"","accent_color":null,)"
                    R"("cover":null,"capsule":null,"hero":null,"logo":null,"developer":null,)"
                    R"("controller_support":null,"is_free":false,"status":null,)"
                    R"("description_md":"","screenshots":[],"release_date":null,)"
                    R"("available":false},)"));

    const auto seen = server_.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().target, "/v1/catalog?lang=it&limit=48");
    for (const auto& request : seen) {
        // The command requires a signed-in account, yet neither the list nor the checks carry its
        // token.
        EXPECT_FALSE(request.headers.contains("Authorization")) << request.target;
        if (request.path != "/v1/catalog") {
            EXPECT_EQ(request.query, "platform=linux-x64") << request.target;
        }
    }
}

TEST_F(Catalog, LeavesUnmarkedACardWhoseSlugBreaksTheRuleAndAsksNothingForIt) {
    // What the API sends is read as it is; only the checks refuse to put such a slug in a path.
    serve_cards(R"({"slug":"alpha","title":"Alpha"},{"slug":"Bravo","title":"Bravo"},)"
                R"({"slug":"../me/library?x=","title":"Fuori","available":false},)"
                R"({"slug":"c","title":"Uno"})");
    server_.route_prefix("GET", "/v1/products/", HttpResponse::status_only(404));
    // The third entry is the slug "../me/library?x=" followed by "=null". That card arrived with
    // "available":false, so a card that cannot be checked loses the mark it was sent with. The
    // one-letter slug is refused as well.
    EXPECT_THAT(marks(catalog(context())), testing::ElementsAre("alpha=false", "Bravo=null",
                                                                "../me/library?x==null", "c=null"));
    // One list request and one check for alpha; the prefix route would have answered a check for
    // the other slugs too, and it would be counted here.
    const auto seen = server_.requests();
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[1].target, "/v1/products/alpha/latest?platform=linux-x64");
}

TEST_F(Catalog, SendsNothingUnlessSignedIn) {
    serve_cards(R"({"slug":"alpha","title":"Alpha"})");
    // The list is scripted, so a command that went ahead in either state would get an answer and
    // show up in the request count after the loop.
    for (const auto state : {core::SignInState::checking, core::SignInState::signed_out}) {
        sign_in(state);
        EXPECT_EQ(only_answer("catalog"), test::kUnauthorized);
    }
    EXPECT_EQ(server_.request_count(), 0U);
}

TEST_F(Catalog, AnswersAListOfAnyLengthAndChecksEveryCard) {
    serve_cards("");
    EXPECT_EQ(outcome(catalog(context())), "[]");
    EXPECT_EQ(server_.request_count(), 1U);

    std::string items;
    for (int i = 0; i < 60; ++i) {
        if (i > 0) items += ",";
        items += R"({"slug":"game-)" + std::to_string(i) + R"(","title":"G"})";
    }
    // Sixty cards are more than the limit of 48 in the request, and the command neither cuts the
    // reply nor leaves the surplus unchecked.
    serve_cards(items);
    server_.route_prefix("GET", "/v1/products/", HttpResponse::json("{}"));
    // Drops the request of the empty list above, so the final count is one list plus sixty checks.
    server_.clear_requests();
    const auto found = marks(catalog(context()));
    // Has to stop the test on a mismatch, since the loop below indexes up to 59 and a failed
    // command gives a vector of one.
    ASSERT_EQ(found.size(), 60U);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(found[i], "game-" + std::to_string(i) + "=true");
    EXPECT_EQ(server_.request_count(), 61U);
}

TEST_F(Catalog, FailsAsAWholeOnAnUnreadableListOrAFailedListRequest) {
    struct Case {
        const char* name;
        HttpResponse reply;
        std::string code;
        std::string message_holds;
    };
    // One bad card spoils the whole list. The width 4294967296 is 2^32, one more than an unsigned
    // 32-bit number can hold.
    const Case cases[] = {
        {"a card without a title", HttpResponse::json(R"({"items":[{"slug":"alpha"}]})"), "server",
         "(200): risposta non valida: missing field `title`"},
        {"a null tagline",
         HttpResponse::json(R"({"items":[{"slug":"a1","title":"A","tagline":null}]})"), "server",
         "(200): risposta non valida: "},
        {"a width out of range",
         HttpResponse::json(
             R"({"items":[{"slug":"a1","title":"A","cover":{"url":"u","width":4294967296}}]})"),
         "server", "(200): risposta non valida: "},
        {"no items", HttpResponse::json("{}"), "server",
         "(200): risposta non valida: missing field `items`"},
        {"server down", HttpResponse::status_only(502), "offline", ""},
        {"not found", HttpResponse::status_only(404), "not_found", "non trovato: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clear_requests();
        server_.route("GET", "/v1/catalog", c.reply);
        const auto result = catalog(context());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_THAT(result.error().message, testing::HasSubstr(c.message_holds));
        // The failed list is not asked for again, not even after the 502, and no product is
        // checked.
        EXPECT_EQ(server_.request_count(), 1U);
    }
}

TEST_F(Catalog, SendsTheStoredLanguageUnchecked) {
    serve_cards("");
    set_lang("pt");
    EXPECT_EQ(outcome(catalog(context())), "[]");
    EXPECT_EQ(last_target(), "/v1/catalog?lang=pt&limit=48");

    // Unchecked, but still one value: a stored text cannot add parameters of its own.
    set_lang("en&limit=1000");
    EXPECT_EQ(outcome(catalog(context())), "[]");
    // The "&" and "=" of the stored text arrive as %26 and %3D, so the server still reads one
    // `lang` value and the limit stays 48.
    EXPECT_EQ(last_target(), "/v1/catalog?lang=en%26limit%3D1000&limit=48");

    // With no language stored the request falls back to "en".
    set_lang(std::nullopt);
    EXPECT_EQ(outcome(catalog(context())), "[]");
    EXPECT_EQ(last_target(), "/v1/catalog?lang=en&limit=48");
}

}  // namespace
}  // namespace vestrilo::app
