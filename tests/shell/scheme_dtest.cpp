// The page's own origin served from the asset table, and schemes the application registers,
// both read by the page with fetch() in the real window.
#include <mutex>
#include <stdexcept>
#include <thread>

#include "shell/shell_fixture.hpp"

namespace vestrilo::shell {
namespace {

using nlohmann::json;
using test::js;
using test::run_app;
using test::settle;
using test::TestAssets;

// Drives a real page from C++: each test sends JavaScript fetch() calls into the loaded page, gets
// the settled promise back as JSON and compares it. One test checks the page's own origin against
// a small asset table, one a registered scheme whose handler misbehaves on request, and one that a
// handler under the asset scheme's name is not reached. The handlers write to locals of the test,
// which are read after run_app has returned.
constexpr const char* kHash = "'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='";

// The address is pasted unescaped into a single-quoted script string, so it must hold no quote or
// backslash. A header that is absent arrives as null.
std::string fetch_facts(std::string_view address) {
    return "fetch('" + std::string(address) +
           "').then(async (r) => ({ status: r.status, type: r.headers.get('content-type'), "
           "csp: r.headers.get('content-security-policy'), body: await r.text() }))";
}

TEST(ShellSchemes, TheOriginServesTheTableByItsRules) {
    const TestAssets assets(test::basic_pages(), {kHash});
    Application app(test::test_config(assets));

    // The directives of test_policy() in their order, joined with "; ". The table's global hash
    // joins script-src alone, after 'self'.
    const std::string csp =
        "default-src 'self'; script-src 'self' " + std::string(kHash) +
        "; connect-src 'self' tmedia: other:; frame-src other:; img-src 'self' data:";
    // Index 0 is /index.html in basic_pages() itself; the copy inside TestAssets is sorted by path
    // and starts with /about.html.
    const std::string index = test::basic_pages()[0].content;
    struct Case {
        const char* path;
        std::string body;
        std::string_view type;
        bool html;
    };
    // The table has only /about.html and /docs/index.html, so "/about", "/about/" and "/docs" need
    // the name completed. An unknown route gets the index with status 200, not 404, and a query
    // does not change which file is found.
    const Case cases[] = {
        {"/", index, test::kHtml, true},
        {"/index.html", index, test::kHtml, true},
        {"/no/such/route", index, test::kHtml, true},
        {"/about", "<!doctype html><p>about</p>", test::kHtml, true},
        {"/about/", "<!doctype html><p>about</p>", test::kHtml, true},
        {"/docs", "<!doctype html><p>docs</p>", test::kHtml, true},
        {"/app.js", "window.booted = true; window.got = [];\n", test::kJs, false},
        {"/app.js?v=2", "window.booted = true; window.got = [];\n", test::kJs, false},
    };
    run_app(app, [&](Handle& handle) {
        EXPECT_EQ(js(handle, "window.booted"), true);
        for (const Case& c : cases) {
            const json facts = settle(handle, fetch_facts(c.path));
            // ASSERT leaves only this lambda, and run_app still closes the window. It has to come
            // before the reads below, since [] on a const json requires the key to exist.
            ASSERT_TRUE(test::settled_ok(facts)) << c.path << " " << facts;
            const json& got = facts["value"];
            EXPECT_EQ(got["status"], 200) << c.path;
            EXPECT_EQ(got["type"], c.type) << c.path;
            EXPECT_EQ(got["body"], c.body) << c.path;
            EXPECT_EQ(got["csp"], c.html ? json(csp) : json(nullptr)) << c.path;
        }
    });
}

// What the "tmedia" handler was asked.
struct Asked {
    std::mutex mutex;
    std::vector<SchemeRequest> requests;
};

// A tmedia reply is cross-origin for a page of the asset scheme, so without the allow-origin
// header fetch() would reject it.
SchemeResponse text_response(int status, std::string body) {
    return {status,
            {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}},
            std::move(body)};
}

// "tmedia://x/<what>": late (answered from another thread), drop (never answered), twice (two
// answers, the first counts), range (a byte range of "abcdefghij"), throw.
SchemeHandler media_handler(Asked& asked) {
    return [&asked](const SchemeRequest& request) {
        {
            const std::lock_guard lock(asked.mutex);
            // Stored without its responder: a copy kept here would outlive the handler, and "drop"
            // depends on the last one going away.
            asked.requests.push_back({request.uri, request.method, request.headers, nullptr});
        }
        const std::string what = request.uri.substr(request.uri.rfind('/') + 1);
        auto responder = request.responder;
        if (what == "late") {
            // The thread's own copy keeps the responder usable after the handler has returned.
            std::thread([responder] { responder->respond(text_response(200, "late")); }).detach();
        } else if (what == "twice") {
            responder->respond(text_response(200, "first"));
            responder->respond(text_response(200, "second"));
        } else if (what == "range") {
            std::string range;
            for (const auto& [name, value] : request.headers) {
                if (name == "Range") range = value;
            }
            SchemeResponse partial = text_response(206, "cde");
            partial.headers.emplace_back("Content-Range", "bytes 2-4/10");
            // Bytes 2 to 4 inclusive of "abcdefghij" are "cde". A missing or altered Range header
            // gives 400 with the value seen as the body, so the failed comparison shows it.
            responder->respond(range == "bytes=2-4" ? partial : text_response(400, range));
        } else if (what == "throw") {
            throw std::runtime_error("broken handler");
        }
        // "drop": the responder goes away unanswered.
    };
}

TEST(ShellSchemes, ARegisteredSchemeIsAnsweredOnceOnEveryPath) {
    const TestAssets assets(test::basic_pages());
    Application app(test::test_config(assets));
    Asked asked;
    app.register_scheme("tmedia", media_handler(asked));

    run_app(app, [&](Handle& handle) {
        const auto body = [&](std::string_view address, std::string_view init = "{}") {
            return settle(handle, "fetch('" + std::string(address) + "', " + std::string(init) +
                                      ").then(async (r) => [r.status, await r.text()])");
        };
        EXPECT_EQ(body("tmedia://x/late"), json({{"ok", true}, {"value", {200, "late"}}}));
        EXPECT_EQ(body("tmedia://x/twice"), json({{"ok", true}, {"value", {200, "first"}}}));
        EXPECT_EQ(body("tmedia://x/range", "{headers: {Range: 'bytes=2-4'}}"),
                  json({{"ok", true}, {"value", {206, "cde"}}}));
        // A request that is dropped or whose handler throws fails; it never hangs.
        EXPECT_FALSE(test::settled_ok(body("tmedia://x/drop")));
        EXPECT_FALSE(test::settled_ok(body("tmedia://x/throw")));
    });

    const std::lock_guard lock(asked.mutex);
    ASSERT_FALSE(asked.requests.empty());
    // Each body() call waits for its fetch to settle, so the first recorded request is the first
    // one made.
    EXPECT_EQ(asked.requests.front().uri, "tmedia://x/late");
    EXPECT_EQ(asked.requests.front().method, "GET");
}

TEST(ShellSchemes, TheAssetSchemeCannotBeTakenOver) {
    const TestAssets assets(test::basic_pages());
    Application app(test::test_config(assets));
    bool called = false;
    // The name equals asset_scheme in test_config(). A takeover would show twice: "hijacked" as
    // the body, and `called` set.
    app.register_scheme("vestrilo-app", [&called](const SchemeRequest& request) {
        called = true;
        request.responder->respond(text_response(200, "hijacked"));
    });
    run_app(app, [&](Handle& handle) {
        EXPECT_EQ(settle(handle, "fetch('/about').then((r) => r.text())"),
                  json({{"ok", true}, {"value", "<!doctype html><p>about</p>"}}));
    });
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace vestrilo::shell
