/*
 * Checks the parts of the API layer that work without a connection: building request addresses,
 * reading error bodies, wording statuses and decoding reply wrappers. The address tests make a
 * client with client_for, pass a path to api_url and compare the outcome, often through
 * config_text, which turns success and failure alike into text. api_url drops leading slashes,
 * resolves the rest against the client's root by the URL standard and refuses a result outside the
 * root's origin. A client is needed only for its root, and no request is sent.
 */
#include <gtest/gtest.h>

#include <string>

#include <vestrilo/base/json.hpp>
#include <vestrilo/core/api.hpp>
#include <vestrilo/core/config.hpp>

namespace vestrilo::core {
namespace {

// The roots used here all end in a slash. Relative resolution replaces whatever follows the last
// slash, so a root with a path needs it to keep its last folder.
ApiClient client_for(std::string_view root) {
    auto base = Url::parse(root);
    EXPECT_TRUE(base.has_value()) << root;
    auto http = http::make_http_client();
    EXPECT_TRUE(http.has_value());
    return ApiClient(std::move(*base), std::move(*http));
}

// Gives each of the three outcomes its own text. A success reads "resolved to ...", so it cannot
// match an expected refusal, and the failure output shows the address that came out.
std::string config_text(const Result<std::string>& result) {
    if (result) return "resolved to " + *result;
    const auto* config = result.error().get_if<errors::Config>();
    return config ? config->text : "not a Config error";
}

// If the slashes stayed, "//v1/home" would name a host called v1 by the URL standard. With them
// removed, all four spellings are the same relative path.
TEST(ApiUrl, DropsEveryLeadingSlashBeforeResolving) {
    const auto api = client_for("https://api.vestrilo.test/");
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"none", "v1/home?lang=it"},
        {"one", "/v1/home?lang=it"},
        {"two", "//v1/home?lang=it"},
        {"three", "///v1/home?lang=it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto url = api_url(api, c.path);
        ASSERT_TRUE(url.has_value()) << config_text(url);
        EXPECT_EQ(*url, "https://api.vestrilo.test/v1/home?lang=it");
    }
}

// After the leading slashes are gone, the remaining text is resolved like a link on a page at the
// root. Absolute addresses are accepted too, provided they end up at the root's own origin.
TEST(ApiUrl, ResolvesByTheUrlStandard) {
    const auto api = client_for("https://api.vestrilo.test/");
    struct Case {
        const char* name;
        std::string path;
        std::string url;
    };
    // Path and query escape different characters: a single quote stays in a path but becomes %27
    // in a query, while backtick and braces are escaped in a path and kept in a query. Encoded
    // dots act as dot segments, so in "v1/%2e/a/%2E%2e/b" the first one vanishes and the second
    // removes "a", leaving "v1/b". Existing escapes such as %2C are not encoded again.
    const Case cases[] = {
        {"two slashes are not another host", "//elsewhere.test/v1/x",
         "https://api.vestrilo.test/elsewhere.test/v1/x"},
        {"slashes only give the root", "///", "https://api.vestrilo.test/"},
        {"empty gives the root", "", "https://api.vestrilo.test/"},
        {"space and non-ASCII in the path", "v1/a b/\u00e9",
         "https://api.vestrilo.test/v1/a%20b/%C3%A9"},
        {"path set", "v1/<\"`{}^>", "https://api.vestrilo.test/v1/%3C%22%60%7B%7D%5E%3E"},
        {"the path set leaves the quote alone", "v1/news/it's",
         "https://api.vestrilo.test/v1/news/it's"},
        {"query set keeps backtick and braces, encodes the quote", "v1/x?q='a b'`{}",
         "https://api.vestrilo.test/v1/x?q=%27a%20b%27`{}"},
        {"already encoded text stays", "v1/x?q=space+war&c=a%2Cb",
         "https://api.vestrilo.test/v1/x?q=space+war&c=a%2Cb"},
        {"dot segments", "v1/./a/../b", "https://api.vestrilo.test/v1/b"},
        {"encoded dot segments", "v1/%2e/a/%2E%2e/b", "https://api.vestrilo.test/v1/b"},
        {"dot-dot above the root", "../../v1/x", "https://api.vestrilo.test/v1/x"},
        {"backslash is a slash", "v1\\products\\x", "https://api.vestrilo.test/v1/products/x"},
        {"one backslash after the slashes is a path", "/\\elsewhere/x",
         "https://api.vestrilo.test/elsewhere/x"},
        {"tabs and line breaks vanish", "v1/\tho\nme\r", "https://api.vestrilo.test/v1/home"},
        {"fragment kept", "v1/x#top", "https://api.vestrilo.test/v1/x#top"},
        {"query only", "?a=1", "https://api.vestrilo.test/?a=1"},
        {"the root's own scheme without slashes is relative", "https:v1/x",
         "https://api.vestrilo.test/v1/x"},
        {"the root's own origin, spelt otherwise", "HTTPS://API.Vestrilo.TEST:443/v1/x",
         "https://api.vestrilo.test/v1/x"},
        {"percent-encoded host letters", "https://api.vestrilo.%74est/v1",
         "https://api.vestrilo.test/v1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto url = api_url(api, c.path);
        ASSERT_TRUE(url.has_value()) << config_text(url);
        EXPECT_EQ(*url, c.url);
    }
}

// Dropping the slash matters most here: resolved as it stands, "/v1/home" would start at the host
// and lose "/api/". In "v1/../x" the dots cancel only "v1", so the result stays below "/api/".
TEST(ApiUrl, ResolvesBelowARootWithAPath) {
    const auto api = client_for("https://store.vestrilo.test/api/");
    EXPECT_EQ(*api_url(api, "/v1/home"), "https://store.vestrilo.test/api/v1/home");
    EXPECT_EQ(*api_url(api, "v1/../x"), "https://store.vestrilo.test/api/x");
}

// The scheme, host and port must equal the root's, and user information is refused even on the
// right host and even when it is empty.
TEST(ApiUrl, RefusesEveryResultOutsideTheApiOrigin) {
    const auto api = client_for("https://api.vestrilo.test/");
    struct Case {
        const char* name;
        std::string path;
        std::string shown;  // the path as the error text shows it
    };
    // Several rows look harmless until the URL parser has cleaned them. "/ \\\\elsewhere.test"
    // loses its slash, then the parser strips the blank, and the two backslashes that remain
    // introduce a host. A tab between backslashes is removed in the same way. The error shows the
    // path as it was passed in, but cut before the query, so "?token=secret#f" does not appear in
    // it.
    const Case cases[] = {
        {"absolute URL", "https://elsewhere.test/x", "https://elsewhere.test/x"},
        {"absolute URL with a token in its query", "https://elsewhere.test/x?token=secret#f",
         "https://elsewhere.test/x"},
        {"two backslashes", "\\\\elsewhere.test\\x", "\\\\elsewhere.test\\x"},
        {"backslash and slash", "\\/elsewhere.test/x", "\\/elsewhere.test/x"},
        {"slash then blank then backslashes", "/ \\\\elsewhere.test", "/ \\\\elsewhere.test"},
        {"tab between backslashes", "\\\t\\elsewhere.test", "\\\t\\elsewhere.test"},
        {"scheme with backslashes", "https:\\\\elsewhere.test", "https:\\\\elsewhere.test"},
        {"other scheme", "http://api.vestrilo.test/v1/x", "http://api.vestrilo.test/v1/x"},
        {"other scheme without slashes", "http:elsewhere.test", "http:elsewhere.test"},
        {"opaque scheme", "javascript:alert(1)", "javascript:alert(1)"},
        {"a word with a colon reads as a scheme", "v1:home", "v1:home"},
        {"other port", "https://api.vestrilo.test:8443/v1", "https://api.vestrilo.test:8443/v1"},
        {"user information", "https://user:pw@api.vestrilo.test/v1",
         "https://user:pw@api.vestrilo.test/v1"},
        {"empty user information", "\\\\@api.vestrilo.test/v1", "\\\\@api.vestrilo.test/v1"},
        {"other host in the root's scheme", "https://api.vestrilo.test.evil/v1",
         "https://api.vestrilo.test.evil/v1"},
        {"three slashes after the scheme name a host", "https:///elsewhere.test",
         "https:///elsewhere.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(config_text(api_url(api, c.path)),
                  "indirizzo " + c.shown + ": l'indirizzo esce dall'API");
    }
}

// An address that cannot be parsed has no origin to compare, so the parser's reason takes the
// place of the usual refusal. The query is cut from the text here as well.
TEST(ApiUrl, GivesTheParsersReasonForAnAddressThatDoesNotParse) {
    const auto api = client_for("https://api.vestrilo.test/");
    struct Case {
        const char* name;
        std::string path;
        std::string text;
    };
    // The numbers lie just past their limits: 65536 is one above the highest port and 256 one
    // above the highest IPv4 part. The %20 in a host is decoded to a space, which a host may not
    // contain.
    const Case cases[] = {
        {"port too large", "https://api.vestrilo.test:65536/x?k=v",
         "indirizzo https://api.vestrilo.test:65536/x: invalid port number"},
        {"port not a number", "https://api.vestrilo.test:44x/",
         "indirizzo https://api.vestrilo.test:44x/: invalid port number"},
        {"empty host", "https://:443/x", "indirizzo https://:443/x: empty host"},
        {"broken IPv6", "https://[::1/x", "indirizzo https://[::1/x: invalid IPv6 address"},
        {"forbidden host character", "https://exa%20mple/x",
         "indirizzo https://exa%20mple/x: invalid domain character"},
        {"IPv4 out of range", "\\\\1.2.3.256/x", "indirizzo \\\\1.2.3.256/x: invalid IPv4 address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(config_text(api_url(api, c.path)), c.text);
    }
}

TEST(ApiUrl, ComparesHostsInTheirSerialisedForm) {
    const auto api = client_for("http://127.0.0.1:8080/");
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"hex and short IPv4 forms", "http://0x7f.1:8080/v1", "http://127.0.0.1:8080/v1"},
        {"octal part", "http://0177.0.0.1:8080/v1", "http://127.0.0.1:8080/v1"},
        {"default port is another port", "http://127.0.0.1/v1", std::nullopt},
        {"IPv6 loopback is another host", "http://[::1]:8080/v1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto url = api_url(api, c.path);
        if (c.url) {
            ASSERT_TRUE(url.has_value()) << config_text(url);
            EXPECT_EQ(*url, *c.url);
        } else {
            EXPECT_FALSE(url.has_value());
        }
    }
    // The root itself is written in a long form here, so this also covers the normalising of the
    // client's side.
    const auto v6 = client_for("http://[0:0::1]:8080/");
    EXPECT_EQ(*api_url(v6, "v1"), "http://[::1]:8080/v1");
    EXPECT_EQ(*api_url(v6, "http://[0000:0:0:0:0:0:0:1]:8080/v1"), "http://[::1]:8080/v1");
}

// A body is taken whole or not at all: one wrong part empties both fields. With
// `{"message":"no","min_version":3}` the readable "no" is lost as well.
TEST(ReadErrorBody, ReadsObjectsAndArraysAndNothingElse) {
    struct Case {
        const char* name;
        std::string body;
        std::string message;
        // Empty when the key is absent, when it is null and when the whole body was rejected.
        std::optional<std::string> min_version;
    };
    // The two keys differ on null: it is accepted for min_version but voids the body for message.
    // In array form the position decides, first the message and then the version. Missing items
    // are left empty, while a third item voids the body.
    const Case cases[] = {
        {"both keys", R"({"message":"no","min_version":"1.2.0"})", "no", "1.2.0"},
        {"message only", R"({"message":"no"})", "no", std::nullopt},
        {"min_version null", R"({"message":"no","min_version":null})", "no", std::nullopt},
        {"extra key ignored", R"({"error":"x","message":"no"})", "no", std::nullopt},
        {"array form", R"(["no","2.0.0"])", "no", "2.0.0"},
        {"short array", R"(["no"])", "no", std::nullopt},
        {"empty array", "[]", "", std::nullopt},
        {"array too long", R"(["no","2.0.0",1])", "", std::nullopt},
        {"message null", R"({"message":null,"min_version":"1.0.0"})", "", std::nullopt},
        {"message a number", R"({"message":5})", "", std::nullopt},
        {"min_version a number", R"({"message":"no","min_version":3})", "", std::nullopt},
        {"duplicate key", R"({"message":"a","message":"b"})", "", std::nullopt},
        {"trailing text", R"({"message":"no"} x)", "", std::nullopt},
        {"empty", "", "", std::nullopt},
        {"HTML", "<html>down</html>", "", std::nullopt},
        {"a string", R"("no")", "", std::nullopt},
        {"null", "null", "", std::nullopt},
        {"not UTF-8", "{\"message\":\"\xff\"}", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = read_error_body(c.body);
        EXPECT_EQ(body.message, c.message);
        EXPECT_EQ(body.min_version, c.min_version);
    }
}

// The same wording appears in the Offline errors for 5xx replies, so a change here changes those
// texts too. A code without a standard phrase, such as 599, gets a placeholder.
TEST(StatusDisplay, GivesDigitsAndTheStandardPhrase) {
    EXPECT_EQ(status_display(503), "503 Service Unavailable");
    EXPECT_EQ(status_display(500), "500 Internal Server Error");
    EXPECT_EQ(status_display(511), "511 Network Authentication Required");
    EXPECT_EQ(status_display(599), "599 <unknown status code>");
    EXPECT_EQ(status_display(103), "103 Early Hints");
    EXPECT_EQ(status_display(425), "425 Too Early");
    // The older wording, as the launcher's texts have always shown it.
    EXPECT_EQ(status_display(422), "422 Unprocessable Entity");
    EXPECT_EQ(status_display(413), "413 Payload Too Large");
}

TEST(ReplyWrappers, NameThemselvesInTheReadersMessages) {
    namespace json = base::json;
    EXPECT_EQ(json::read<ObjectUrlsReply>(R"({"other":1})").error().message,
              "missing field `urls`");
    EXPECT_EQ(json::read<DlcReply>("5").error().message,
              "invalid type: integer `5`, expected struct D");
    // An array is an accepted form for this wrapper, so "[]" fails on its length and not on its
    // type.
    EXPECT_EQ(json::read<TicketReply>("[]").error().message,
              "invalid length 0, expected struct T with 1 elements");
    // The unknown key "n" is ignored, while the missing "urls" above was an error.
    const auto urls = json::read<ObjectUrlsReply>(R"({"urls":{"ab":"https://x/ab?s=1"},"n":2})");
    ASSERT_TRUE(urls.has_value());
    EXPECT_EQ(urls->urls.at("ab"), "https://x/ab?s=1");
    const auto ticket =
        json::read<TicketReply>(R"({"ticket":"0f8fad5b-d9cb-469f-a165-70867728950e"})");
    ASSERT_TRUE(ticket.has_value());
    // The ticket has a type of its own, and text() must give back the string exactly as it was
    // received.
    EXPECT_EQ(ticket->ticket.text(), "0f8fad5b-d9cb-469f-a165-70867728950e");
}

}  // namespace
}  // namespace vestrilo::core
