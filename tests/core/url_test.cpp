#include "vestrilo/core/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vestrilo::core {
namespace {

std::string outcome(const tl::expected<Url, std::string>& url) {
    return url ? url->text() : "refused: " + url.error();
}

TEST(Url, ParsesAbsoluteWebAddressesOnly) {
    struct Case {
        const char* text;
        const char* parsed;  // nullptr: refused
    };
    for (const auto& c : {
             Case{"https://api.example.com/v1/", "https://api.example.com/v1/"},
             Case{"https://id.example.com", "https://id.example.com/"},
             Case{"https://x.example/a/../b/", "https://x.example/b/"},
             Case{"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
             Case{"api.example.com/", nullptr},
             Case{"https://", nullptr},
             Case{"https://bad host/", nullptr},
             Case{"https://x.example:70000/", nullptr},
             Case{"ftp://x.example/", nullptr},
             Case{"", nullptr},
         }) {
        SCOPED_TRACE(c.text);
        const auto url = Url::parse(c.text);
        if (c.parsed) {
            ASSERT_TRUE(url) << url.error();
            EXPECT_EQ(url->text(), c.parsed);
        } else {
            EXPECT_FALSE(url);
        }
    }
}

TEST(Url, WritesTheStandardsSerialisation) {
    struct Case {
        const char* name;
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"surrounding blanks and controls go", " \x01https://x.example/a \n",
         "https://x.example/a"},
        {"tabs and line breaks go anywhere", "ht\ttps://x.ex\nample/a\rb", "https://x.example/ab"},
        {"no slashes after a special scheme", "https:x.example/a", "https://x.example/a"},
        {"backslashes are slashes", "https:\\\\x.example\\a\\b", "https://x.example/a/b"},
        {"scheme and host lower-cased, default port dropped", "HTTPS://Nebula.Example:443/A b",
         "https://nebula.example/A%20b"},
        {"the default port of http", "http://x.example:80/", "http://x.example/"},
        {"a default port with leading zeros", "https://x.example:0443/", "https://x.example/"},
        {"another port kept", "https://x.example:8443", "https://x.example:8443/"},
        {"an empty port", "https://x.example:/a", "https://x.example/a"},
        {"a host that is not ASCII", "https://b\u00fccher.example/",
         "https://xn--bcher-kva.example/"},
        {"a percent-encoded host that is not ASCII", "https://B%C3%BCcher.example/",
         "https://xn--bcher-kva.example/"},
        {"full-width letters", "https://\uff45\uff58ample.com/", "https://example.com/"},
        {"an ideographic full stop", "https://example\u3002com/", "https://example.com/"},
        {"percent-encoded host letters", "https://x.%65xample/", "https://x.example/"},
        {"path, query and fragment not ASCII", "https://x.example/\u00e9?q=\u00e9#\u00e9",
         "https://x.example/%C3%A9?q=%C3%A9#%C3%A9"},
        {"the path set", "https://x.example/<\"{}^`|>'",
         "https://x.example/%3C%22%7B%7D%5E%60|%3E'"},
        {"the special-query set", "https://x.example/?a='b c'`{}<>",
         "https://x.example/?a=%27b%20c%27`{}%3C%3E"},
        {"the fragment set", "https://x.example/#a 'b'`#", "https://x.example/#a%20'b'%60#"},
        {"a percent sign stays", "https://x.example/%zz%41?%", "https://x.example/%zz%41?%"},
        {"dot segments", "https://x.example/a/./b/../c/%2e%2E/d", "https://x.example/a/d"},
        {"a query right after the host", "https://x.example?q", "https://x.example/?q"},
        {"user and password", "https://u:p@x.example/", "https://u:p@x.example/"},
        {"a user alone", "https://u@x.example/", "https://u@x.example/"},
        {"an empty user information is not written", "https://@x.example/", "https://x.example/"},
        {"the userinfo set, and an earlier @", "https://a@b:c;d=e'@x.example/",
         "https://a%40b:c%3Bd%3De'@x.example/"},
        {"IPv4 in short hex form", "http://0x7f.1/", "http://127.0.0.1/"},
        {"IPv6 compressed", "http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
        {"IPv6 with an IPv4 tail", "http://[::FFFF:1.2.3.4]/", "http://[::ffff:102:304]/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(Url::parse(c.text)), c.written);
    }
}

TEST(Url, GivesTheParsersReason) {
    struct Case {
        const char* name;
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"empty", "", "relative URL without a base"},
        {"no scheme", "x.example/a", "relative URL without a base"},
        {"a special scheme that is not the web's", "ftp://x.example/", "unsupported scheme ftp"},
        {"file", "file:///etc/passwd", "unsupported scheme file"},
        {"an opaque scheme", "javascript:alert(1)", "unsupported scheme javascript"},
        {"no host", "https://", "empty host"},
        {"no host after user information", "https://u@/x", "empty host"},
        {"no host before a port", "https://:443/x", "empty host"},
        {"port too large", "https://x.example:65536/", "invalid port number"},
        {"port not a number", "https://x.example:8x/", "invalid port number"},
        {"IPv4 out of range", "https://1.2.3.256/", "invalid IPv4 address"},
        {"unclosed IPv6", "https://[::1/", "invalid IPv6 address"},
        {"broken IPv6", "https://[::1::2]/", "invalid IPv6 address"},
        {"a blank in the host", "https://bad host/", "invalid domain character"},
        {"a percent-encoded percent sign", "https://x%25y/", "invalid domain character"},
        {"an xn-- label that does not decode", "https://xn--a.example/",
         "invalid international domain name"},
        {"a joiner out of place", "https://a\u200db.example/", "invalid international domain name"},
        {"bytes that are not UTF-8", "https://%FF.example/", "invalid international domain name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(Url::parse(c.text)), "refused: " + c.reason);
    }
}

TEST(Url, HandsOutItsSerialisedParts) {
    const auto url = Url::parse("HTTP://[::1]:8080/a/../b?q#f");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->scheme(), "http");
    EXPECT_EQ(url->host(), "[::1]");
    EXPECT_EQ(url->port(), 8080);
    EXPECT_EQ(url->path(), "/b");
    const auto bare = Url::parse("https://id.example:443");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->port(), std::nullopt);
    EXPECT_EQ(bare->path(), "/");
    EXPECT_EQ(*bare, *Url::parse("https://ID.example/"));
}

TEST(Url, ResolvesReferencesAgainstItself) {
    const auto base = Url::parse("https://id.example/realms/x/?q#f");
    ASSERT_TRUE(base) << base.error();
    struct Case {
        const char* name;
        std::string reference;
        std::string resolved;
    };
    const Case cases[] = {
        {"a relative path replaces the last segment", ".well-known/c",
         "https://id.example/realms/x/.well-known/c"},
        {"an absolute path", "/a", "https://id.example/a"},
        {"another authority", "//other.example/a", "https://other.example/a"},
        {"a query", "?z", "https://id.example/realms/x/?z"},
        {"a fragment keeps the query", "#g", "https://id.example/realms/x/?q#g"},
        {"nothing drops the fragment", "", "https://id.example/realms/x/?q"},
        {"dot-dot", "../y", "https://id.example/realms/y"},
        {"the same scheme without slashes is relative", "https:y", "https://id.example/realms/x/y"},
        {"an absolute address", "http://o.example", "http://o.example/"},
        {"another scheme", "mailto:x@y", "refused: unsupported scheme mailto"},
        {"a broken host", "//[x/", "refused: invalid IPv6 address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(base->resolve(c.reference)), c.resolved);
    }
}

TEST(Url, ResolvesWithinItsOriginOnly) {
    const auto root = Url::parse("https://api.example/v1/");
    ASSERT_TRUE(root) << root.error();
    struct Case {
        const char* name;
        std::string reference;
        std::string resolved;
    };
    const Case cases[] = {
        {"a path below", "me/library", "https://api.example/v1/me/library"},
        {"the same origin spelt otherwise", "HTTPS://API.example:443/x", "https://api.example/x"},
        {"another host", "//api.example.evil/x", "refused: l'indirizzo esce dall'API"},
        {"another port", "https://api.example:8443/", "refused: l'indirizzo esce dall'API"},
        {"another scheme", "http://api.example/", "refused: l'indirizzo esce dall'API"},
        {"an opaque scheme", "javascript:alert(1)", "refused: l'indirizzo esce dall'API"},
        {"an empty user information", "//@api.example/", "refused: l'indirizzo esce dall'API"},
        {"a reason of the parser comes first", "//api.example:99999/",
         "refused: invalid port number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(root->resolve_within_origin(c.reference)), c.resolved);
    }
}

TEST(SplitAuthority, CutsTheWrittenAuthorityWithoutReadingIt) {
    struct Case {
        const char* authority;
        std::optional<std::string> userinfo;
        std::string host;
        std::optional<std::string> port;
    };
    const Case cases[] = {
        {"host", std::nullopt, "host", std::nullopt},
        {"Host.Example:8080", std::nullopt, "Host.Example", "8080"},
        {"u:p@host:1", "u:p", "host", "1"},
        {"a@b@host", "a@b", "host", std::nullopt},
        {"@host", "", "host", std::nullopt},
        {"[::1]:8080", std::nullopt, "[::1]", "8080"},
        {"[::1]", std::nullopt, "[::1]", std::nullopt},
        {"[::1", std::nullopt, "[::1", std::nullopt},
        {"host:", std::nullopt, "host", ""},
        {"h:1:2", std::nullopt, "h", "1:2"},
        {"", std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authority);
        const auto parts = split_authority(c.authority);
        EXPECT_EQ(parts.userinfo, c.userinfo);
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
    }
}

TEST(RedactUrl, KeepsOnlySchemeHostPortAndPath) {
    struct Case {
        const char* name;
        std::string url;
        std::string redacted;
    };
    const Case cases[] = {
        {"query and fragment", "https://cdn.test/objects/ab?sig=secret&exp=1#x",
         "https://cdn.test/objects/ab"},
        {"user information", "https://user:pw@api.test:8443/v1/me?token=t",
         "https://api.test:8443/v1/me"},
        {"no path", "http://127.0.0.1:4000?x=1", "http://127.0.0.1:4000"},
        {"IPv6 with port", "http://[::1]:8080/a?b", "http://[::1]:8080/a"},
        {"not absolute", "/v1/me?token=t", ""},
        {"empty", "", ""},
        {"the scheme lower-cased, the rest as written", "HTTPS://API.Test/V1?x",
         "https://API.Test/V1"},
        {"user information up to the last @", "https://a@b@api.test/x", "https://api.test/x"},
        {"no scheme", "://api.test/x", ""},
        {"no host", "https://user@:443/x", ""},
        {"empty brackets", "http://[]/x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redact_url(c.url), c.redacted);
    }
}

TEST(AddressForms, AreTheWrittenAddressCutAtItsSeams) {
    struct Case {
        const char* url;
        std::vector<std::string> forms;
    };
    const Case cases[] = {
        {"https://u:p@cdn.test:8443/o/ab?sig=s#f",
         {"https://u:p@cdn.test:8443/o/ab?sig=s#f", "https://u:p@cdn.test:8443/o/ab",
          "https://u:p@cdn.test:8443", "cdn.test:8443", "cdn.test"}},
        {"http://[::1]:8080/p",
         {"http://[::1]:8080/p", "http://[::1]:8080", "[::1]:8080", "[::1]", "::1"}},
        {"http://[::1/p", {"http://[::1/p", "http://[::1", "[::1", "[::1", "::1"}},
        {"https://a@b@host/", {"https://a@b@host/", "https://a@b@host", "host", "host"}},
        {"/v1/me?token=t", {"/v1/me?token=t", "/v1/me"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(address_forms(c.url), c.forms);
    }
}

TEST(ReachedPort, IsTheWrittenPortOrTheSchemesDefault) {
    struct Case {
        const char* url;
        const char* port;
    };
    const Case cases[] = {
        {"https://api.test/x", "443"},
        {"HTTP://api.test/x", "80"},
        {"http://api.test:8080/", "8080"},
        {"http://[::1]:9/", "9"},
        {"https://api.test:/x", "443"},
        {"gopher://api.test/", ""},
        {"/v1/x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(reached_port(c.url), c.port);
    }
}

}  // namespace
}  // namespace vestrilo::core
