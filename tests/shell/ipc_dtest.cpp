// The bridge between the page and the native side, through the real window: calls and their
// answers, the permission list, callers that must be refused, and events.
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "shell/shell_fixture.hpp"

namespace vestrilo::shell {
namespace {

using nlohmann::json;
using test::js;
using test::page_waits_for;
using test::run_app;
using test::settle;
using test::TestAssets;

struct SeenCall {
    std::string command;
    std::string payload;  // JSON text, or "<n bytes>"
    std::string window_label;
};

class Seen {
  public:
    void add(SeenCall call) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::vector<SeenCall> calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<SeenCall> calls_;
};

// The test commands:
//   echo       resolves with its arguments
//   fail_obj   rejects with a CommandError object
//   fail_text  rejects with a text
//   later      resolves from another thread, with the argument `n`
//   twice      answers three times; the first answer counts
//   drop       takes the call and lets it go unanswered
//   bytes      resolves with the number of bytes given
// Every other name is left to the shell.
InvokeHandler test_handler(Seen& seen) {
    return [&seen](IpcCall call) {
        SeenCall record{call.command, "", call.window_label};
        if (const auto* text = std::get_if<JsonPayload>(&call.payload)) {
            record.payload = text->text;
        } else {
            record.payload =
                "<" + std::to_string(std::get<BytesPayload>(call.payload).bytes.size()) + " bytes>";
        }
        seen.add(record);
        if (call.command == "echo") {
            call.reply->resolve(record.payload);
        } else if (call.command == "fail_obj") {
            call.reply->reject(R"({"code":"io","message":"disco pieno"})");
        } else if (call.command == "fail_text") {
            call.reply->reject(R"("invalid args `slug` for command `fail_text`: missing")");
        } else if (call.command == "later") {
            const std::string n = json::parse(record.payload).at("n").dump();
            std::thread([reply = call.reply, n] { reply->resolve(n); }).detach();
        } else if (call.command == "twice") {
            call.reply->resolve("1");
            call.reply->reject(R"("too late")");
            call.reply->resolve("2");
        } else if (call.command == "drop") {
            // The reply goes with the call.
        } else if (call.command == "bytes") {
            call.reply->resolve(std::to_string(std::get<BytesPayload>(call.payload).bytes.size()));
        } else {
            return false;
        }
        return true;
    };
}

TEST(ShellIpc, CallsAreAnsweredWithResultsAndBothKindsOfFailure) {
    const TestAssets assets(test::basic_pages());
    Application app(test::test_config(assets));
    Seen seen;
    app.set_invoke_handler(test_handler(seen));

    struct Case {
        const char* name;
        const char* expression;
        json expected;
    };
    const Case cases[] = {
        {"result",
         "__VESTRILO__.invoke('echo', {a: 1, b: 'x'})",
         {{"ok", true}, {"value", {{"a", 1}, {"b", "x"}}}}},
        {"no arguments", "__VESTRILO__.invoke('echo')", {{"ok", true}, {"value", json::object()}}},
        {"letters beyond ASCII",
         "__VESTRILO__.invoke('echo', {t: 'pi\\u00f9 \\u201cq\\u201d \\u{1F600}'})",
         {{"ok", true}, {"value", {{"t", "pi\u00f9 \u201cq\u201d \U0001F600"}}}}},
        {"command error",
         "__VESTRILO__.invoke('fail_obj', {})",
         {{"ok", false}, {"error", {{"code", "io"}, {"message", "disco pieno"}}}}},
        {"failure text",
         "__VESTRILO__.invoke('fail_text', {})",
         {{"ok", false}, {"error", "invalid args `slug` for command `fail_text`: missing"}}},
        {"answered from another thread",
         "__VESTRILO__.invoke('later', {n: 5})",
         {{"ok", true}, {"value", 5}}},
        {"answered twice", "__VESTRILO__.invoke('twice', {})", {{"ok", true}, {"value", 1}}},
        {"dropped unanswered",
         "__VESTRILO__.invoke('drop', {})",
         {{"ok", false}, {"error", "call dropped without an answer"}}},
        {"bytes",
         "__VESTRILO__.invoke('bytes', new Uint8Array([1, 2, 3]))",
         {{"ok", true}, {"value", 3}}},
        {"unknown command",
         "__VESTRILO__.invoke('nope', {})",
         {{"ok", false}, {"error", "Command nope not found"}}},
    };

    const int status = run_app(app, [&](Handle& handle) {
        for (const Case& c : cases)
            EXPECT_EQ(settle(handle, c.expression), c.expected) << c.name;
        // The bridge object cannot be replaced by the page.
        EXPECT_EQ(js(handle,
                     "(() => { try { window.__VESTRILO__ = null; } catch (e) {} "
                     "return typeof window.__VESTRILO__.invoke; })()"),
                  "function");
    });
    EXPECT_EQ(status, 0);

    const std::vector<SeenCall> calls = seen.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().command, "echo");
    EXPECT_EQ(json::parse(calls.front().payload), json({{"a", 1}, {"b", "x"}}));
    for (const SeenCall& call : calls)
        EXPECT_EQ(call.window_label, "main") << call.command;
}

TEST(ShellIpc, TheAddressesReachThePageOnTheBridge) {
    const TestAssets assets(test::basic_pages());
    AppConfig config = test::test_config(assets);
    // A quote and a script end inside them stay text.
    config.video_base = "http://127.0.0.1:41234/k3y'</script>/";
    config.cdn_base = "http://127.0.0.1:8080/cdn\\\"/";
    Application app(config);
    const int status = run_app(app, [&](Handle& handle) {
        EXPECT_EQ(js(handle, "window.__VESTRILO__.videoBase"), config.video_base);
        EXPECT_EQ(js(handle, "window.__VESTRILO__.cdnBase"), config.cdn_base);
        EXPECT_EQ(js(handle, "Object.isFrozen(window.__VESTRILO__)"), true);
        EXPECT_EQ(js(handle, "typeof window.__VESTRILO__.invoke"), "function");
    });
    EXPECT_EQ(status, 0);
}

TEST(ShellIpc, ShellOperationsFollowThePermissionList) {
    const TestAssets assets(test::basic_pages());
    AppConfig config = test::test_config(assets);
    config.permissions = {"plugin:app|version", "plugin:event|listen", "plugin:event|unlisten"};
    Application app(config);
    Seen seen;
    app.set_invoke_handler(test_handler(seen));

    struct Case {
        const char* command;
        json expected;
    };
    const Case cases[] = {
        {"plugin:app|version", {{"ok", true}, {"value", "1.2.3"}}},
        {"plugin:app|name",
         {{"ok", false}, {"error", "Command plugin:app|name not allowed by ACL"}}},
        {"plugin:event|emit",
         {{"ok", false}, {"error", "Command plugin:event|emit not allowed by ACL"}}},
        {"plugin:dialog|open",
         {{"ok", false}, {"error", "Command plugin:dialog|open not allowed by ACL"}}},
    };
    run_app(app, [&](Handle& handle) {
        for (const Case& c : cases) {
            EXPECT_EQ(settle(handle, "__VESTRILO__.invoke('" + std::string(c.command) + "', {})"),
                      c.expected)
                << c.command;
        }
    });
    // The shell's own names never reach the application's handler.
    EXPECT_TRUE(seen.calls().empty());
}

TEST(ShellIpc, GrantedShellOperationsAnswerFromTheConfiguration) {
    const TestAssets assets(test::basic_pages());
    const AppConfig config = test::test_config(assets);
    Application app(config);

    struct Case {
        const char* expression;
        json expected;
    };
    const Case cases[] = {
        {"__VESTRILO__.invoke('plugin:app|name', {})", {{"ok", true}, {"value", "Vestrilo Test"}}},
        {"__VESTRILO__.invoke('plugin:app|identifier', {})",
         {{"ok", true}, {"value", config.application_id}}},
        {"__VESTRILO__.invoke('plugin:app|supports_multiple_windows', {})",
         {{"ok", true}, {"value", false}}},
        {"__VESTRILO__.invoke('plugin:app|register_listener', {event: 'x'})",
         {{"ok", true}, {"value", nullptr}}},
        {"__VESTRILO__.invoke('plugin:window|set_focus', {})", {{"ok", true}, {"value", nullptr}}},
        {"__VESTRILO__.invoke('plugin:window|set_focus', {label: 'x'})",
         {{"ok", false}, {"error", "window not found: x"}}},
        {"__VESTRILO__.invoke('plugin:event|listen', {event: 'x'})",
         {{"ok", false},
          {"error",
           "invalid args for command plugin:event|listen: expected `event` (text) and "
           "`handler` (id)"}}},
        {"__VESTRILO__.invoke('plugin:event|emit', 'not an object')",
         {{"ok", false},
          {"error", "invalid args for command plugin:event|emit: expected a JSON object"}}},
    };
    run_app(app, [&](Handle& handle) {
        for (const Case& c : cases)
            EXPECT_EQ(settle(handle, c.expression), c.expected) << c.expression;
        const json version = settle(handle, "__VESTRILO__.invoke('plugin:app|shell_version', {})");
        EXPECT_TRUE(version.value("value", json()).is_string() &&
                    version["value"].get<std::string>().starts_with("vestrilo-shell 2."))
            << version;
    });
}

TEST(ShellIpc, AFrameOfAnotherOriginCannotReachTheBridge) {
    const TestAssets assets(test::basic_pages());
    AppConfig config = test::test_config(assets);
    config.window.page = "framed.html";
    Application app(config);
    Seen seen;
    app.set_invoke_handler(test_handler(seen));
    app.register_scheme("other", [](const SchemeRequest& request) {
        const bool script = request.uri.ends_with(".js");
        SchemeResponse response;
        response.headers = {{"Content-Type", script ? "text/javascript" : "text/html"}};
        response.body = script ? R"js(
const report = { bridge: typeof window.__VESTRILO__, webkit: typeof window.webkit };
try { parent.__VESTRILO__.invoke('echo', { from: 'frame' }); report.parent = 'called'; }
catch (e) { report.parent = e.name; }
try {
  parent.document.dispatchEvent(new CustomEvent('vestrilo:call',
    { detail: JSON.stringify([1, 'echo', 'json', '{"from":"frame"}']) }));
  report.dispatch = 'sent';
} catch (e) { report.dispatch = e.name; }
parent.postMessage(report, '*');
)js"
                               : "<!doctype html><script src=\"frame.js\"></script>";
        request.responder->respond(std::move(response));
    });

    run_app(app, [&](Handle& handle) {
        ASSERT_TRUE(page_waits_for(handle, "window.frameReports.length > 0"));
        EXPECT_EQ(js(handle, "window.frameReports[0]"), json({{"bridge", "undefined"},
                                                              {"webkit", "undefined"},
                                                              {"parent", "SecurityError"},
                                                              {"dispatch", "SecurityError"}}));
        // The top frame still calls, and is the only caller the handler ever saw.
        EXPECT_TRUE(test::settled_ok(settle(handle, "__VESTRILO__.invoke('echo', {from: 'top'})")));
    });
    const std::vector<SeenCall> calls = seen.calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(json::parse(calls[0].payload), json({{"from", "top"}}));
}

TEST(ShellIpc, EventsWaitForTheirListenerAndKeepTheirOrder) {
    const TestAssets assets(test::basic_pages());
    Application app(test::test_config(assets));
    const std::shared_ptr<Handle> shell = app.handle();
    shell->emit("early", "0");  // before the loop runs, before any window exists

    run_app(app, [&](Handle& handle) {
        handle.emit("early", "1");
        handle.emit("early", R"({"n":2})");
        handle.emit("unheard", "true");
        ASSERT_EQ(settle(handle,
                         "__VESTRILO__.listen('early', (p) => window.got.push(p))"
                         ".then((stop) => { window.stopEarly = stop; return typeof stop; })"),
                  json({{"ok", true}, {"value", "function"}}));
        ASSERT_TRUE(page_waits_for(handle, "window.got.length === 3"));
        EXPECT_EQ(js(handle, "window.got"), json({0, 1, {{"n", 2}}}));

        // Listened to: delivered at once, whether the native side or the page emits.
        handle.emit("early", "3");
        for (const char* emit :
             {"__VESTRILO__.invoke('plugin:event|emit', {event: 'early', payload: 4})",
              "__VESTRILO__.invoke('plugin:event|emit_to', "
              "{target: 'elsewhere', event: 'early', payload: 'lost'})",
              "__VESTRILO__.invoke('plugin:event|emit_to', "
              "{target: 'main', event: 'early', payload: 5})"}) {
            EXPECT_TRUE(test::settled_ok(settle(handle, emit))) << emit;
        }
        ASSERT_TRUE(page_waits_for(handle, "window.got.length === 6"));
        EXPECT_EQ(js(handle, "window.got.slice(3)"), json({3, 4, 5}));

        // An event nobody listens for is kept up to a limit: the oldest go first.
        for (int i = 0; i < 70; ++i)
            handle.emit("flood", std::to_string(i));
        ASSERT_TRUE(test::settled_ok(settle(
            handle,
            "__VESTRILO__.listen('flood', (p) => (window.flood = window.flood || []).push(p))")));
        ASSERT_TRUE(page_waits_for(handle, "window.flood && window.flood.length === 64"));
        EXPECT_EQ(js(handle, "[window.flood[0], window.flood[63]]"), json({6, 69}));

        // After unlisten nothing more arrives: a later event of another name is the marker.
        js(handle, "window.stopEarly()");
        handle.emit("early", "6");
        ASSERT_TRUE(test::settled_ok(
            settle(handle, "__VESTRILO__.listen('marker', () => window.marked = true)")));
        handle.emit("marker", "null");
        ASSERT_TRUE(page_waits_for(handle, "window.marked === true"));
        EXPECT_EQ(js(handle, "window.got.length"), 6);
    });
}

// Payloads reach the page as data, whatever text they hold: quotes, backslashes, markup,
// line separators and letters beyond ASCII arrive as written, and bytes that are not UTF-8 as
// replacement characters, not as a lost event.
TEST(ShellIpc, EventTextsArriveAsWritten) {
    const TestAssets assets(test::basic_pages());
    Application app(test::test_config(assets));
    run_app(app, [&](Handle& handle) {
        ASSERT_TRUE(test::settled_ok(
            settle(handle,
                   "__VESTRILO__.listen('text', (p) => (window.texts = window.texts || [])"
                   ".push(p))")));
        // As JSON text: a quoted string with its quotes and backslash escaped.
        const std::string written = R"(più \"q\" \\ </script> \u2028 ${x} `y`)";
        handle.emit("text", "\"" + written + "\"");
        handle.emit("text",
                    "\"a\xff\xfe"
                    "b\"");
        handle.emit("text", R"({"big":")" + std::string(300'000, 'x') + R"("})");
        ASSERT_TRUE(page_waits_for(handle, "window.texts && window.texts.length === 3"));
        EXPECT_EQ(js(handle, "window.texts[0]"), json::parse("\"" + written + "\""));
        EXPECT_EQ(js(handle, "window.texts[1]"), "a\uFFFD\uFFFDb");
        EXPECT_EQ(js(handle, "window.texts[2].big.length"), 300'000);
    });
}

// This process's anonymous memory, in KiB: the shell and WebKit's UI side live in it.
long anonymous_kib() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.starts_with("Anonymous:")) return std::stol(line.substr(10));
    }
    return -1;
}

// Every event is handed to WebKit and dropped once it has taken it. WebKit keeps a floating
// argument it is given for good, so a delivery that handed over its own would leave each event
// behind: 40 events of 1 MiB each then grew the process by some 56 MiB.
TEST(ShellIpc, DeliveredEventsAreNotKept) {
    const TestAssets assets(test::basic_pages());
    Application app(test::test_config(assets));
    run_app(app, [&](Handle& handle) {
        ASSERT_TRUE(test::settled_ok(
            settle(handle,
                   "__VESTRILO__.listen('big', (p) => { window.bigs = (window.bigs || 0)"
                   " + (p.length === 1048576 ? 1 : 0); })")));
        const std::string payload = "\"" + std::string(1 << 20, 'x') + "\"";
        handle.emit("big", payload);
        ASSERT_TRUE(page_waits_for(handle, "window.bigs === 1"));
        const long before = anonymous_kib();
        for (int i = 0; i < 40; ++i)
            handle.emit("big", payload);
        ASSERT_TRUE(page_waits_for(handle, "window.bigs === 41"));
        const long grown_kib = anonymous_kib() - before;
        EXPECT_LT(grown_kib, 16 * 1024) << "the events stayed in memory";
    });
}

}  // namespace
}  // namespace vestrilo::shell
