/*
 * Table-driven checks of how an issuer's address leads to its OpenID discovery document and of
 * what is accepted back from there. One test pins the address built from a configured issuer, the
 * next compares an issuer named as text with the configured one, and the last decides which JSON
 * bodies can be read into a Discovery. The tests share no state and can run in any order. Rows are
 * announced with SCOPED_TRACE, so a failure names the input that broke.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <vestrilo/base/json.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/discovery.hpp>

#include "core/core_fixture.hpp"

namespace vestrilo::core {
namespace {

using test::url;

// Resolution drops whatever follows the last slash of the issuer's path and then adds the relative
// path. So /realms/x/ keeps x, /realms/x loses it, and an issuer with no path resolves from the
// root. The port survives, while the issuer's query and fragment do not.
TEST(DiscoveryUrl, ResolvesTheDocumentAgainstTheIssuerLikeARelativeReference) {
    struct Case {
        const char* issuer;
        const char* expected;
    };
    const Case cases[] = {
        {"https://id.vestrilo.invalid",
         "https://id.vestrilo.invalid/.well-known/openid-configuration"},
        {"https://id.vestrilo.invalid/",
         "https://id.vestrilo.invalid/.well-known/openid-configuration"},
        {"https://id.vestrilo.invalid:8443",
         "https://id.vestrilo.invalid:8443/.well-known/openid-configuration"},
        {"https://id.vestrilo.invalid/realms/x/",
         "https://id.vestrilo.invalid/realms/x/.well-known/openid-configuration"},
        // Not the issuer with the suffix appended: the last segment is replaced.
        {"https://id.vestrilo.invalid/realms/x",
         "https://id.vestrilo.invalid/realms/.well-known/openid-configuration"},
        {"https://id.vestrilo.invalid/realms/x/?q=1#f",
         "https://id.vestrilo.invalid/realms/x/.well-known/openid-configuration"},
        {"https://id.vestrilo.invalid?q=1",
         "https://id.vestrilo.invalid/.well-known/openid-configuration"},
        {"http://127.0.0.1:4000", "http://127.0.0.1:4000/.well-known/openid-configuration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.issuer);
        EXPECT_EQ(discovery_url(url(c.issuer)), c.expected);
    }
}

// The named side is passed as plain text and the configured side goes through url(). Any number of
// trailing slashes may differ, on either side. A host in capitals, another scheme, a written-out
// :443 or a shorter path counts as a different issuer.
TEST(IssuerMatches, IgnoresTrailingSlashesAndNothingElse) {
    struct Case {
        const char* named;
        const char* configured;
        bool matches;
    };
    const Case cases[] = {
        {"https://id.vestrilo.invalid", "https://id.vestrilo.invalid", true},
        {"https://id.vestrilo.invalid/", "https://id.vestrilo.invalid", true},
        {"https://id.vestrilo.invalid///", "https://id.vestrilo.invalid", true},
        {"https://id.vestrilo.invalid/realms/x", "https://id.vestrilo.invalid/realms/x/", true},
        {"https://id.vestrilo.invalid/realms/x//", "https://id.vestrilo.invalid/realms/x", true},
        {"https://ID.vestrilo.invalid", "https://id.vestrilo.invalid", false},
        {"http://id.vestrilo.invalid", "https://id.vestrilo.invalid", false},
        {"https://id.vestrilo.invalid:443", "https://id.vestrilo.invalid", false},
        {"https://id.vestrilo.invalid/realms", "https://id.vestrilo.invalid/realms/x", false},
        {"", "https://id.vestrilo.invalid", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.named) + " against " + c.configured);
        EXPECT_EQ(issuer_matches(c.named, url(c.configured)), c.matches);
    }
}

TEST(DiscoveryDocument, ReadsFiveKeysUnderTheStrictRules) {
    struct Case {
        const char* name;
        std::string body;
        bool readable;
    };
    // The text has no braces and no trailing comma, so a row can append further keys before it
    // closes the object. That is how the null, unknown and repeated keys get in.
    const std::string required =
        R"("issuer":"https://id.vestrilo.invalid","authorization_endpoint":"https://id.vestrilo.invalid/auth",)"
        R"("token_endpoint":"https://id.vestrilo.invalid/token")";
    const Case cases[] = {
        {"required keys only", "{" + required + "}", true},
        {"optional keys null",
         "{" + required + R"(,"revocation_endpoint":null,"end_session_endpoint":null})", true},
        {"unknown keys ignored",
         "{" + required + R"(,"jwks_uri":"x","scopes_supported":["openid"]})", true},
        {"token_endpoint missing", R"({"issuer":"i","authorization_endpoint":"a"})", false},
        {"issuer null", R"({"issuer":null,"authorization_endpoint":"a","token_endpoint":"t"})",
         false},
        {"key given twice", "{" + required + R"(,"issuer":"again"})", false},
        {"endpoint not a string",
         R"({"issuer":"i","authorization_endpoint":1,"token_endpoint":"t"})", false},
        {"trailing text", "{" + required + "} x", false},
        {"trailing white space", "{" + required + "}\n\t ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base::json::read<Discovery>(std::string_view(c.body)).has_value(), c.readable);
    }
}

}  // namespace
}  // namespace vestrilo::core
