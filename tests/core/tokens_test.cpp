#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/json.hpp>
#include <vestrilo/core/tokens.hpp>

namespace vestrilo::core {
namespace {

TEST(TokenResponseRecord, TakesFourKeysAndRefusesWhatIsNotWhatTheyMean) {
    struct Case {
        const char* name;
        std::string body;
        bool readable;
        std::optional<std::uint64_t> expires_in = std::nullopt;
    };
    const Case cases[] = {
        {"access token only", R"({"access_token":"a"})", true},
        {"all four", R"({"access_token":"a","expires_in":900,"id_token":"i","refresh_token":"r"})",
         true, 900},
        {"token_type and scope ignored",
         R"({"access_token":"a","token_type":"Bearer","scope":"openid","expires_in":60})", true,
         60},
        {"keys in another order, lower-case bearer",
         R"({"token_type":"bearer","refresh_token":"r","expires_in":5,"access_token":"a"})", true,
         5},
        {"fields of other specifications ignored",
         R"({"access_token":"a","issued_token_type":"x","authorization_details":[{"t":1}],)"
         R"("refresh_expires_in":1800,"not-before-policy":0,"session_state":"s"})",
         true},
        {"optional keys null",
         R"({"access_token":"a","expires_in":null,"id_token":null,"refresh_token":null})", true},
        {"largest expires_in", R"({"access_token":"a","expires_in":18446744073709551615})", true,
         18446744073709551615ULL},
        {"access token missing", R"({"expires_in":60})", false},
        {"access token null", R"({"access_token":null})", false},
        {"expires_in as a string of digits", R"({"access_token":"a","expires_in":"60"})", false},
        {"expires_in negative", R"({"access_token":"a","expires_in":-1})", false},
        {"expires_in fractional", R"({"access_token":"a","expires_in":60.5})", false},
        {"expires_in written with an exponent", R"({"access_token":"a","expires_in":6e1})", false},
        {"expires_in beyond 64 bits", R"({"access_token":"a","expires_in":18446744073709551616})",
         false},
        {"key given twice", R"({"access_token":"a","access_token":"b"})", false},
        {"refresh token not a string", R"({"access_token":"a","refresh_token":5})", false},
        {"trailing text", R"({"access_token":"a"} {})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = base::json::read<TokenResponse>(std::string_view(c.body));
        ASSERT_EQ(reply.has_value(), c.readable);
        if (reply) {
            EXPECT_EQ(reply->expires_in, c.expires_in);
        }
    }
}

TEST(OAuthErrorRecord, MissingKeysAreEmptyAndNullIsUnreadable) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<OAuthError> expected;
    };
    const Case cases[] = {
        {"both", R"({"error":"invalid_grant","error_description":"scaduto"})",
         OAuthError{"invalid_grant", "scaduto"}},
        {"error only", R"({"error":"invalid_request"})", OAuthError{"invalid_request", ""}},
        {"neither", R"({"detail":"x"})", OAuthError{"", ""}},
        {"error null", R"({"error":null})", std::nullopt},
        {"description not a string", R"({"error":"e","error_description":3})", std::nullopt},
        {"key given twice", R"({"error":"a","error":"b"})", std::nullopt},
        {"trailing text", R"({"error":"a"}x)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = base::json::read<OAuthError>(std::string_view(c.body));
        EXPECT_EQ(read ? std::optional<OAuthError>(*read) : std::nullopt, c.expected);
    }
}

TEST(RefreshGrantBody, ListsThePairsInOrderWithTheFormEncoding) {
    const auto body = refresh_grant_body("a b+c/d=é~*", "100000000000000001");
    EXPECT_EQ(body.content_type(), "application/x-www-form-urlencoded");
    EXPECT_EQ(body.data(),
              "grant_type=refresh_token&refresh_token=a+b%2Bc%2Fd%3D%C3%A9%7E*"
              "&client_id=100000000000000001");
}

}  // namespace
}  // namespace vestrilo::core
