/*
 * Drives a running development store through the OpenID sign-in and checks the answers both as a
 * plain HTTP client and through the launcher's own classes. The usual path is a submitted
 * authorization form, a redirect whose Location carries the code, an exchange of that code at the
 * token endpoint, and then use, refresh or revocation of the tokens. The tests share one clock
 * with the store, so expiry is reached by advancing that clock and not by waiting. Codes and
 * refresh tokens are used up by use, which is why the order of the requests matters and why many
 * steps begin with a new sign-in.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include <vestrilo/base/json.hpp>
#include <vestrilo/core/auth.hpp>
#include <vestrilo/core/discovery.hpp>
#include <vestrilo/core/id_token.hpp>
#include <vestrilo/core/tokens.hpp>

#include "core/core_fixture.hpp"
#include "devstore/devstore_fixture.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using OpenIdTest = DevStoreTest;

TEST_F(OpenIdTest, DiscoveryAtTheIssuersRootReadsAsTheLauncherReadsIt) {
    const Reply reply = client.get(url("/.well-known/openid-configuration"));
    ASSERT_EQ(reply.status, 200);
    const auto document = base::json::read<core::Discovery>(std::string_view(reply.body));
    ASSERT_TRUE(document);
    // The issuer goes through the launcher's own comparison, while the endpoints below must be
    // equal character for character.
    EXPECT_TRUE(core::issuer_matches(document->issuer, test::url(running->store().origin())));
    EXPECT_EQ(document->authorization_endpoint, url("/oauth/authorize"));
    EXPECT_EQ(document->token_endpoint, url("/oauth/token"));
    EXPECT_EQ(document->revocation_endpoint, url("/oauth/revoke"));
    // The launcher derives this address from the origin alone, so it has to arrive at the very URL
    // fetched at the top of the test.
    EXPECT_EQ(core::discovery_url(test::url(running->store().origin())),
              url("/.well-known/openid-configuration"));
}

TEST_F(OpenIdTest, SignInExchangeRefreshAndRevocationByAPlainClient) {
    // The client must not follow the redirect: the 302 itself is examined, and its Location is the
    // one place where the code appears.
    const Reply answer = submit(request(), devstore::kDemoUser, devstore::kDemoPassword);
    ASSERT_EQ(answer.status, 302);
    const std::string location = answer.headers.value("Location");
    EXPECT_THAT(location, StartsWith(redirect_uri() + "?code="));
    EXPECT_EQ(query_of(location)["state"], "s-1");

    // The launcher's own check of the ID token, with the sign-in's nonce.
    const auto first = tokens_of(token(exchange(query_of(location)["code"])));
    const auto session =
        core::check_id_token(config_with_issuer(running->store().origin()), first, "n-1", *clock);
    // ASSERT and not EXPECT, because the next lines dereference the session and its claims.
    ASSERT_TRUE(session) << core::error_text(session.error());
    ASSERT_TRUE(session->claims);
    EXPECT_EQ(session->claims->email, "demo@vestrilo.test");
    // The same 900 seconds after which the bearer test below finds the access token dead.
    EXPECT_EQ(first.expires_in, 900u);
    ASSERT_TRUE(first.refresh_token);

    // Rotation: the new token works, the one sent is dead from then on.
    const auto second = tokens_of(token(refresh(*first.refresh_token)));
    ASSERT_TRUE(second.refresh_token);
    EXPECT_NE(*second.refresh_token, *first.refresh_token);
    // The first refresh token was used up one step earlier, so sending it once more has to fail
    // although its replacement was issued normally.
    const Reply replay = token(refresh(*first.refresh_token));
    EXPECT_EQ(replay.status, 400);
    EXPECT_EQ(error_of(replay), "invalid_grant");

    // Revocation (RFC 7009): the token dies, and revoking it again is still a success.
    const Pairs revoke = {{"token", *second.refresh_token},
                          {"token_type_hint", "refresh_token"},
                          {"client_id", std::string(devstore::kDevClientId)}};
    EXPECT_EQ(client.post(url("/oauth/revoke"), form(revoke)).status, 200);
    // The 200 above would not prove that the token died, since revoking a dead token gives 200
    // too. A refused refresh does prove it.
    EXPECT_EQ(error_of(token(refresh(*second.refresh_token))), "invalid_grant");
    EXPECT_EQ(client.post(url("/oauth/revoke"), form(revoke)).status, 200);
}

TEST_F(OpenIdTest, TheLauncherRefreshesAndRevokesThroughItsOwnClient) {
    const auto first = tokens_of(token(exchange(code())));
    // The client gets the refresh token by hand in token_request. It shares the store's clock, so
    // the times in the ID token are judged by the clock that was used to issue them.
    core::AuthClient auth(config_with_issuer(running->store().origin()),
                          *core::http::make_http_client({}), std::make_unique<EmptyStore>(), clock);
    const auto session = auth.token_request(*first.refresh_token);
    ASSERT_TRUE(session) << core::error_text(session.error());
    ASSERT_TRUE(session->claims);
    EXPECT_EQ(session->claims->name, "Demo Player");
    // The refresh above rotated the token, so the live one is in the session; first.refresh_token
    // is already used up.
    ASSERT_TRUE(auth.revoke_refresh_token(*session->refresh_token));
    // For a dead refresh token the store says invalid_grant, as the plain client saw above.
    // AuthClient has to report that as Unauthorized.
    const auto refused = auth.token_request(*session->refresh_token);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is<core::errors::Unauthorized>());
}

TEST_F(OpenIdTest, RefreshTokensAndTheSigningKeySurviveARestart) {
    const auto first = tokens_of(token(exchange(code())));
    const std::string jwks = client.get(url("/oauth/jwks")).body;
    // The old store is destroyed before the new one opens the same directory, so what the new one
    // knows can come only from what was written there.
    running.reset();
    running.emplace(sandbox().path("store"), clock);
    // Compared byte for byte: with a new key, ID tokens signed before the restart could no longer
    // be verified against the published set.
    EXPECT_EQ(client.get(url("/oauth/jwks")).body, jwks);
    EXPECT_TRUE(tokens_of(token(refresh(*first.refresh_token))).refresh_token);
}

TEST_F(OpenIdTest, AccessTokensOpenTheApiUntilTheyExpire) {
    const auto first = tokens_of(token(exchange(code())));
    // The provider is asked directly with a hand-made request, without a round trip over HTTP; the
    // header is all it is given.
    httplib::Request api;
    api.set_header("Authorization", "Bearer " + first.access_token);
    const auto account = running->store().provider().bearer_account(api);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->username, devstore::kDemoUser);

    // The ID token comes in the same answer as the access token, but it tells the client who
    // signed in and must not open the API.
    httplib::Request id_token_instead;
    id_token_instead.set_header("Authorization", "Bearer " + *first.id_token);
    EXPECT_FALSE(running->store().provider().bearer_account(id_token_instead));

    // Exactly the lifetime given in expires_in. The token must be dead at second 900 already, so
    // the end of its life is exclusive.
    clock->advance(std::chrono::seconds{900});
    EXPECT_FALSE(running->store().provider().bearer_account(api));
}

TEST_F(OpenIdTest, AWrongPasswordShowsTheFormAgainAndCancelSaysAccessDenied) {
    const Reply wrong = submit(request(), devstore::kDemoUser, "not-the-password");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_FALSE(wrong.headers.contains("Location"));
    EXPECT_THAT(wrong.body, HasSubstr("Wrong user name or password."));
    // The form shown again has to carry the whole authorization request in its hidden fields. If
    // one were lost, a second try with the right password could not complete the same sign-in.
    EXPECT_EQ(hidden_fields(wrong.body), request());

    // Cancelling needs no credentials: user name and password are empty, and the answer is still a
    // redirect and not the 401 of a failed sign-in.
    const Reply cancel = submit(request(), "", "", "deny");
    ASSERT_EQ(cancel.status, 302);
    const Pairs back = query_of(cancel.headers.value("Location"));
    EXPECT_EQ(back.at("error"), "access_denied");
    EXPECT_EQ(back.at("state"), "s-1");
    EXPECT_FALSE(back.contains("code"));
}

// RFC 8252 section 7.3: the loopback redirect on any port, and nothing else. A refused client
// or redirect URI gets a page of the service; other faults go back to the client.
TEST_F(OpenIdTest, AuthorizationRequestsThatAreRefused) {
    // One row changes one pair of an otherwise valid request, so the outcome can be put down to
    // that pair.
    struct Case {
        const char* name;
        const char* key;
        const char* value;
        int status;         // 200 the form, 400 a page, 302 back to the client
        const char* error;  // the redirect's error, for 302
    };
    const Case cases[] = {
        {"another port", "redirect_uri", "http://127.0.0.1:1/auth/callback", 200, ""},
        {"IPv6 loopback", "redirect_uri", "http://[::1]:50000/auth/callback", 200, ""},
        {"no port", "redirect_uri", "http://127.0.0.1/auth/callback", 200, ""},
        {"unknown client", "client_id", "100000000000000002", 400, ""},
        {"no client", "client_id", "", 400, ""},
        {"another host", "redirect_uri", "http://example.com:80/auth/callback", 400, ""},
        {"localhost", "redirect_uri", "http://localhost:5000/auth/callback", 400, ""},
        {"https", "redirect_uri", "https://127.0.0.1:5000/auth/callback", 400, ""},
        {"another path", "redirect_uri", "http://127.0.0.1:5000/callback", 400, ""},
        {"a query", "redirect_uri", "http://127.0.0.1:5000/auth/callback?x=1", 400, ""},
        {"a fragment", "redirect_uri", "http://127.0.0.1:5000/auth/callback#x", 400, ""},
        {"user information", "redirect_uri", "http://u@127.0.0.1:5000/auth/callback", 400, ""},
        {"another spelling", "redirect_uri", "http://127.000.0.1:5000/auth/callback", 400, ""},
        {"implicit flow", "response_type", "token", 302, "unsupported_response_type"},
        {"no openid scope", "scope", "profile email", 302, "invalid_scope"},
        {"unknown scope", "scope", "openid admin", 302, "invalid_scope"},
        {"no challenge", "code_challenge", "", 302, "invalid_request"},
        {"plain challenge", "code_challenge_method", "plain", 302, "invalid_request"},
    };
    for (const auto& c : cases) {
        Pairs query = request();
        // An empty value in the table overwrites the valid one; the key itself stays in the map.
        query[c.key] = c.value;
        const Reply reply = client.get(url("/oauth/authorize?" + form(query)));
        EXPECT_EQ(reply.status, c.status) << c.name;
        if (c.status == 302) {
            const Pairs back = query_of(reply.headers.value("Location"));
            // The count comes first because at() throws for a missing key. An absent error or
            // state is thus compared as "" and fails under the case's name, and the loop goes on.
            EXPECT_EQ(back.count("error") ? back.at("error") : "", c.error) << c.name;
            EXPECT_EQ(back.count("state") ? back.at("state") : "", "s-1") << c.name;
        } else {
            // Neither the form nor the error page may send the browser on, so a Location here is a
            // failure even if the status is right.
            EXPECT_FALSE(reply.headers.contains("Location")) << c.name;
        }
    }
}

TEST_F(OpenIdTest, CodeExchangesThatAreRefused) {
    struct Case {
        const char* name;
        const char* key;  // the pair changed; "" for none
        const char* value;
        int seconds_later;
        int status;
        const char* error;
    };
    // The wrong verifier has 43 characters, the shortest length PKCE allows, so it fails by its
    // value, while "short" already fails by its length. Both are invalid_grant; a missing verifier
    // is invalid_request, and the unknown client is the one row with 401.
    const Case cases[] = {
        {"another verifier", "code_verifier", "0123456789012345678901234567890123456789abc", 0, 400,
         "invalid_grant"},
        {"a short verifier", "code_verifier", "short", 0, 400, "invalid_grant"},
        {"another redirect URI", "redirect_uri", "http://127.0.0.1:1/auth/callback", 0, 400,
         "invalid_grant"},
        {"an unknown code", "code", "not-a-code", 0, 400, "invalid_grant"},
        {"an expired code", "", "", 61, 400, "invalid_grant"},
        {"no verifier", "code_verifier", "", 0, 400, "invalid_request"},
        {"an unknown client", "client_id", "100000000000000002", 0, 401, "invalid_client"},
        {"another grant", "grant_type", "password", 0, 400, "unsupported_grant_type"},
    };
    for (const auto& c : cases) {
        // A new sign-in for each row, since a failed exchange uses up its code and would spoil the
        // next row.
        Pairs body = exchange(code());
        if (*c.key != '\0') body[c.key] = c.value;
        // The time passes between the issue of the code and its exchange. 61 seconds are too many;
        // the other rows advance by 0, so age plays no part in them.
        clock->advance(std::chrono::seconds{c.seconds_later});
        const Reply reply = token(body);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(error_of(reply), c.error) << c.name;
    }

    // A code is good for one exchange, and the first one takes it even when it fails.
    const Pairs body = exchange(code());
    EXPECT_EQ(token(body).status, 200);
    EXPECT_EQ(error_of(token(body)), "invalid_grant");
    Pairs wrong = exchange(code());
    wrong["code_verifier"] += "x";
    EXPECT_EQ(error_of(token(wrong)), "invalid_grant");
    // With the right verifier back in place, the second refusal can only come from the code having
    // been taken by the failed attempt.
    wrong["code_verifier"] = verifier;
    EXPECT_EQ(error_of(token(wrong)), "invalid_grant");

    // A body that is not a form, and a parameter given twice.
    EXPECT_EQ(error_of(client.post(url("/oauth/token"), "{}", {"Content-Type: application/json"})),
              "invalid_request");
    // A map cannot hold a key twice, so the second grant_type is appended to the finished form,
    // which already has one from exchange(). The answer must blame the request, not choose one of
    // the two values.
    EXPECT_EQ(error_of(client.post(url("/oauth/token"),
                                   form(exchange(code())) + "&grant_type=refresh_token")),
              "invalid_request");
}

TEST_F(OpenIdTest, AnAccessTokenCannotBeRevokedAndSaysSo) {
    const auto first = tokens_of(token(exchange(code())));
    // No token_type_hint is sent, so the store has to recognise the kind of token by itself. It
    // says that it cannot revoke it instead of answering 200 for something it did not do.
    const Reply reply = client.post(
        url("/oauth/revoke"),
        form({{"token", first.access_token}, {"client_id", std::string(devstore::kDevClientId)}}));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(error_of(reply), "unsupported_token_type");
    // The refresh token is a live one, but the client is unknown, and that alone decides the
    // answer.
    EXPECT_EQ(
        client
            .post(url("/oauth/revoke"), form({{"token", *first.refresh_token}, {"client_id", "1"}}))
            .status,
        401);
}

}  // namespace
}  // namespace vestrilo::test
