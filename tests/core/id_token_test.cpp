/*
 * Exercises check_id_token, which turns a token reply into a Session or an Auth error. Payloads
 * are written as JSON text, then either signed through Signer or encoded by hand when the token's
 * outer form is under test, and placed in a reply by reply_with. A fake clock supplies two times:
 * wall time, against which the exp claim is judged, and monotonic time, from which the session's
 * own expiry is counted. Table tests reduce each result to one string with outcome, so success and
 * the exact error are compared alike.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/core/config.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/core/id_token.hpp>

#include "core/core_fixture.hpp"

namespace vestrilo::core {
namespace {

using namespace std::chrono_literals;

using test::b64url;
using test::config_with_issuer;
using test::kClientId;

// ID tokens as an account service signs them, with a key made for the test.
class Signer {
  public:
    // The payload is passed on as raw text, so a test can sign JSON that is malformed or repeats a
    // claim.
    [[nodiscard]] std::string token(std::string_view payload_json) const {
        return test::signed_id_token(key_, payload_json);
    }

  private:
    // Belongs to the Signer, so tokens made by one instance share a key.
    test::TestKey key_;
};

// Floors wall time to whole seconds, the unit of exp. The cases at 300 and 301 seconds rest on
// this being the same second that check_id_token sees, so the clock must not be moved between the
// two.
std::int64_t unix_now(const test::FakeClock& clock) {
    return std::chrono::floor<std::chrono::seconds>(clock.wall_now()).time_since_epoch().count();
}

// Only the ID token varies; nullopt stands for a reply that carries none. The other values are
// fixed because later tests look for them: 900 seconds must reappear in expires_at, and
// "accesso-1" must stay out of error texts.
TokenResponse reply_with(std::optional<std::string> id_token) {
    TokenResponse reply;
    reply.access_token = "accesso-1";
    reply.expires_in = 900;
    reply.id_token = std::move(id_token);
    reply.refresh_token = "rinnovo-1";
    return reply;
}

// Gives "ok" or the diagnostic form of the error, such as Auth("ID token: nonce"), so a row needs
// just one expected string and a wrong kind of error shows up as well as a wrong text.
std::string outcome(const Result<Session>& session) {
    return session ? "ok" : error_diagnostic(session.error());
}

// The expected text names the check that failed: emittente for the issuer, destinatario for the
// audience, scaduto for expiry, nonce, and contenuto for a payload that can't be read. The row
// with two faults, another issuer and an exp one hour past, expects emittente and so pins the
// issuer check ahead of expiry.
TEST(CheckIdToken, JudgesIssuerAudienceExpiryAndNonceInThatOrder) {
    test::FakeClock clock;
    const auto now = unix_now(clock);
    const Signer signer;
    // Ten minutes ahead of the fake clock, so rows about other claims can't fail on expiry. Kept
    // as text because it is pasted into the JSON.
    const std::string exp_ok = std::to_string(now + 600);
    struct Case {
        const char* name;
        const char* issuer;  // configured
        std::string payload;
        // The nonce the caller expects. With nullopt, as on a refresh, the claim isn't compared,
        // and a token with any nonce passes; with a value, a missing or null claim fails just like
        // a different one.
        std::optional<std::string> nonce;
        std::string expected;
    };
    // The arguments are JSON fragments, not plain values: strings bring their own quotes, which
    // lets a row pass a list, a number or null as the audience and 1.7e9 as exp. The extra part
    // must begin with a comma, since it lands straight after exp; passing a second "sub" there
    // makes the repeated claim.
    const auto claims = [&](std::string iss, std::string aud, std::string exp,
                            std::string extra = "") {
        return R"({"iss":)" + iss + R"(,"sub":"utente-7","aud":)" + aud + R"(,"exp":)" + exp +
               extra + "}";
    };
    // The quotes are part of the value, making it a JSON string. The same digits without quotes
    // are a number, which the table expects to be refused.
    const std::string aud = R"("100000000000000001")";
    // Trailing slashes don't count in the issuer, but letter case does. In an audience list the 7
    // is passed over and the matching string after it is still found. Expiry has 300 seconds of
    // tolerance: now - 300 passes, now - 301 doesn't. The 64-bit extremes guard the arithmetic, as
    // exp + 300 would overflow at the top; 9223372036854775808 is one above the largest signed
    // value and so fails while reading, before expiry is judged.
    const Case cases[] = {
        {"bare origin against an issuer without any slash", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", aud, exp_ok), std::nullopt, "ok"},
        {"bare origin against one trailing slash", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid/")", aud, exp_ok), std::nullopt, "ok"},
        {"two trailing slashes against one", "https://id.vestrilo.invalid/realms/x/",
         claims(R"("https://id.vestrilo.invalid/realms/x//")", aud, exp_ok), std::nullopt, "ok"},
        {"two trailing slashes against none", "https://id.vestrilo.invalid/realms/x",
         claims(R"("https://id.vestrilo.invalid/realms/x//")", aud, exp_ok), std::nullopt, "ok"},
        {"issuer in other letter case", "https://id.vestrilo.invalid",
         claims(R"("https://ID.vestrilo.invalid")", aud, exp_ok), std::nullopt,
         R"(Auth("ID token: emittente"))"},
        {"another issuer", "https://id.vestrilo.invalid",
         claims(R"("https://id.altro.invalid")", aud, exp_ok), std::nullopt,
         R"(Auth("ID token: emittente"))"},
        {"audience as a list, client second", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", R"(["altro",7,"100000000000000001"])", exp_ok),
         std::nullopt, "ok"},
        {"audience as a list without the client", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", R"(["altro"])", exp_ok), std::nullopt,
         R"(Auth("ID token: destinatario"))"},
        {"client id written as a number in the list", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", "[100000000000000001]", exp_ok), std::nullopt,
         R"(Auth("ID token: destinatario"))"},
        {"audience as an object", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", R"({"100000000000000001":true})", exp_ok),
         std::nullopt, R"(Auth("ID token: destinatario"))"},
        {"audience null", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", "null", exp_ok), std::nullopt,
         R"(Auth("ID token: destinatario"))"},
        {"another audience as text", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", R"("100000000000000002")", exp_ok),
         std::nullopt, R"(Auth("ID token: destinatario"))"},
        {"expired exactly 300 s ago", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", aud, std::to_string(now - 300)), std::nullopt,
         "ok"},
        {"expired 301 s ago", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", aud, std::to_string(now - 301)), std::nullopt,
         R"(Auth("ID token: scaduto"))"},
        {"exp at the top of 64 bits", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", aud,
                std::to_string(std::numeric_limits<std::int64_t>::max())),
         std::nullopt, "ok"},
        {"exp at the bottom of 64 bits", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", aud,
                std::to_string(std::numeric_limits<std::int64_t>::min())),
         std::nullopt, R"(Auth("ID token: scaduto"))"},
        {"expired and another issuer: the issuer is named", "https://id.vestrilo.invalid",
         claims(R"("https://id.altro.invalid")", aud, std::to_string(now - 3600)), std::nullopt,
         R"(Auth("ID token: emittente"))"},
        {"nonce matches", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", aud, exp_ok, R"(,"nonce":"n-123")"),
         std::string("n-123"), "ok"},
        {"nonce differs", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", aud, exp_ok, R"(,"nonce":"n-124")"),
         std::string("n-123"), R"(Auth("ID token: nonce"))"},
        {"nonce missing when one is expected", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", aud, exp_ok), std::string("n-123"),
         R"(Auth("ID token: nonce"))"},
        {"nonce null when one is expected", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", aud, exp_ok, R"(,"nonce":null)"),
         std::string("n-123"), R"(Auth("ID token: nonce"))"},
        {"any nonce passes a refresh", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", aud, exp_ok, R"(,"nonce":"qualsiasi")"),
         std::nullopt, "ok"},
        {"fractional exp is unreadable", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", aud, "1.7e9"), std::nullopt,
         R"(Auth("ID token: contenuto"))"},
        {"exp beyond 64 bits is unreadable", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", aud, "9223372036854775808"), std::nullopt,
         R"(Auth("ID token: contenuto"))"},
        {"missing sub is unreadable", "https://id.vestrilo.invalid",
         R"({"iss":"https://id.vestrilo.invalid","aud":"100000000000000001","exp":)" + exp_ok + "}",
         std::nullopt, R"(Auth("ID token: contenuto"))"},
        {"repeated claim is unreadable", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", aud, exp_ok, R"(,"sub":"altro")"), std::nullopt,
         R"(Auth("ID token: contenuto"))"},
        {"trailing text is unreadable", "https://id.vestrilo.invalid",
         claims(R"("https://id.vestrilo.invalid")", aud, exp_ok) + " {}", std::nullopt,
         R"(Auth("ID token: contenuto"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row because the configured issuer is part of the case.
        const auto config = config_with_issuer(c.issuer);
        const auto session =
            check_id_token(config, reply_with(signer.token(c.payload)), c.nonce, clock);
        EXPECT_EQ(outcome(session), c.expected);
    }
}

// These tokens are put together by hand, since a signer would yield only well-formed ones. The
// errors tell the stages apart: formato when there is no dot, base64 when the payload doesn't
// decode, contenuto when it decodes to something other than a usable JSON object.
TEST(CheckIdToken, ReadsOnlyThePayloadBetweenTheFirstTwoDots) {
    test::FakeClock clock;
    const auto config = config_with_issuer("https://id.vestrilo.invalid");
    const std::string payload =
        R"({"iss":"https://id.vestrilo.invalid","sub":"s","aud":"100000000000000001","exp":)" +
        std::to_string(unix_now(clock) + 60) + "}";
    struct Case {
        const char* name;
        std::string token;
        std::string expected;
    };
    // Encoded without padding, so the rows that want = signs add them themselves.
    const std::string body = b64url(payload);
    // Without a second dot the payload runs to the end of the token. "AAAAA" is impossible because
    // its fifth character carries 6 bits, less than a byte. "eyJ" carries 18 bits for two bytes,
    // and the 2 left over, the end of J (001001), are 01 instead of zero. An empty payload decodes
    // to nothing, so it fails as contents and not as base64.
    const Case cases[] = {
        {"header.payload without a signature segment", "eyJ9." + body, "ok"},
        {"header. payload. anything", "x." + body + ".y.z", "ok"},
        {"payload padded with one =", "x." + b64url(payload + " ") + "=.sig", "ok"},
        {"payload padded with ==", "x." + b64url(payload + "  ") + "==.sig", "ok"},
        {"no dot at all", body, R"(Auth("ID token: formato"))"},
        {"standard alphabet in the payload", "x." + body + "+/.sig", R"(Auth("ID token: base64"))"},
        {"impossible length", "x.AAAAA.sig", R"(Auth("ID token: base64"))"},
        {"non-zero trailing bits", "x.eyJ.sig", R"(Auth("ID token: base64"))"},
        {"empty payload", "x..sig", R"(Auth("ID token: contenuto"))"},
        {"payload not JSON", "x." + b64url("ciao") + ".sig", R"(Auth("ID token: contenuto"))"},
        {"payload a JSON array", "x." + b64url("[1]") + ".sig", R"(Auth("ID token: contenuto"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(check_id_token(config, reply_with(c.token), std::nullopt, clock)),
                  c.expected);
    }
}

// The session draws on two sources: tokens and lifetime come from the reply, the account claims
// from the payload. The numbers differ on purpose to keep them apart: exp lies 600 seconds ahead,
// while expires_at must follow the reply's 900.
TEST(CheckIdToken, BuildsTheSessionFromTheReplyAndTheClaims) {
    test::FakeClock clock;
    const Signer signer;
    const auto config = config_with_issuer("https://id.vestrilo.invalid");
    // Left without its closing brace so that each row can append further claims; the loop adds the
    // brace.
    const std::string common = R"({"iss":"https://id.vestrilo.invalid","sub":"utente-7",)"
                               R"("aud":"100000000000000001","exp":)" +
                               std::to_string(unix_now(clock) + 600);
    struct Case {
        const char* name;
        std::string extra;
        std::optional<std::string> email;
        // The display name expected: name first, then preferred_username, with null treated as
        // absent, and nullopt when neither gives a value.
        std::optional<std::string> name_claim;
    };
    const Case cases[] = {
        {"name wins over preferred_username",
         R"(,"name":"Giulia Rossi","preferred_username":"giulia","email":"g@example.com")",
         "g@example.com", "Giulia Rossi"},
        {"preferred_username when name is absent", R"(,"preferred_username":"giulia")",
         std::nullopt, "giulia"},
        {"preferred_username when name is null", R"(,"name":null,"preferred_username":"giulia")",
         std::nullopt, "giulia"},
        {"neither", R"(,"email":null)", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id_token = signer.token(common + c.extra + "}");
        auto session = check_id_token(config, reply_with(id_token), std::nullopt, clock);
        // Stops the test on failure, because the lines below dereference the session.
        ASSERT_TRUE(session.has_value()) << error_diagnostic(session.error());
        EXPECT_EQ(session->access_token, "accesso-1");
        EXPECT_EQ(session->refresh_token, "rinnovo-1");
        // The token is kept exactly as received, not rebuilt from its claims.
        EXPECT_EQ(session->id_token, id_token);
        EXPECT_EQ(session->claims, (AccountClaims{"utente-7", c.email, c.name_claim}));
        EXPECT_EQ(session->expires_at, clock.monotonic_now() + 900s);
    }
}

// The expected nonce decides whether a missing ID token is acceptable: without one the call counts
// as a refresh and yields a session with empty claims, with one the same reply is an error.
TEST(CheckIdToken, WithoutAnIdTokenOnlyARefreshSucceeds) {
    test::FakeClock clock;
    const auto config = config_with_issuer("https://id.vestrilo.invalid");

    auto refreshed = check_id_token(config, reply_with(std::nullopt), std::nullopt, clock);
    ASSERT_TRUE(refreshed.has_value());
    EXPECT_FALSE(refreshed->claims.has_value());
    EXPECT_FALSE(refreshed->id_token.has_value());

    EXPECT_EQ(outcome(check_id_token(config, reply_with(std::nullopt), "n-1", clock)),
              R"(Auth("manca l'ID token"))");
}

TEST(CheckIdToken, ExpiryIsMonotonicNowPlusTheLifetimeOrFiveMinutes) {
    test::FakeClock clock;
    const auto config = config_with_issuer("https://id.vestrilo.invalid");
    struct Case {
        const char* name;
        // Absent and zero differ: nullopt falls back to 300 seconds, while 0 is taken literally
        // and the session expires at once.
        std::optional<std::uint64_t> expires_in;
        std::chrono::steady_clock::time_point expected;
    };
    const auto now = clock.monotonic_now();
    // Whole seconds left on the monotonic clock after now.
    const auto room =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::steady_clock::time_point::max() - now)
                                       .count());
    // Lifetimes below room are added as they are; from room upwards the result is
    // time_point::max(). With 10.4 seconds left on the clock room would be 10, so 9 gives now + 9
    // s and 10 gives the maximum. The largest unsigned value also guards the conversion: cast to a
    // signed 64-bit number before the comparison, it would become -1 and put the expiry in the
    // past.
    const Case cases[] = {
        {"given", 3600, now + 3600s},
        {"zero", 0, now},
        {"absent", std::nullopt, now + 300s},
        {"too large for the clock is clamped", std::numeric_limits<std::uint64_t>::max(),
         std::chrono::steady_clock::time_point::max()},
        {"the last whole second that fits", room - 1,
         now + std::chrono::seconds(static_cast<std::int64_t>(room - 1))},
        {"one second more is clamped", room, std::chrono::steady_clock::time_point::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With neither an ID token nor a nonce the call takes the refresh path, so only expires_in
        // affects the outcome.
        auto reply = reply_with(std::nullopt);
        reply.expires_in = c.expires_in;
        const auto session = check_id_token(config, std::move(reply), std::nullopt, clock);
        ASSERT_TRUE(session.has_value());
        EXPECT_EQ(session->expires_at, c.expected);
    }
}

TEST(CheckIdToken, ErrorTextsNeverQuoteTheToken) {
    test::FakeClock clock;
    const auto config = config_with_issuer("https://id.vestrilo.invalid");
    // Both values share the prefix "segreto", so one search finds either of them in the error. The
    // payload decodes but lacks aud and exp, which makes the call fail after the secrets have been
    // read.
    const std::string secret_payload = R"({"iss":"segreto-iss","sub":"segreto-sub"})";
    const auto session = check_id_token(config, reply_with("x." + b64url(secret_payload) + ".y"),
                                        std::nullopt, clock);
    ASSERT_FALSE(session.has_value());
    // Uses error_text, not the error_diagnostic form that outcome compares elsewhere.
    const auto text = error_text(session.error());
    EXPECT_EQ(text.find("segreto"), std::string::npos) << text;
    // The access token comes from reply_with and must not leak either, though it has no part in
    // the failure.
    EXPECT_EQ(text.find("accesso-1"), std::string::npos) << text;
}

}  // namespace
}  // namespace vestrilo::core
