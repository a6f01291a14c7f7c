// Runs the real shell inside a test: the Application on the test's main thread (GTK wants the
// thread that runs its loop to stay the same), the test body on a worker thread that starts
// once the page has loaded and closes the window when it is done, which ends the loop.
//
// Each test builds its own small asset table (brotli-compressed here, as the build would) and
// its own configuration with an application identifier of its own, so that tests in one
// process never meet on the bus. The policy of the test pages admits fetch() to the page's own
// origin and to the test schemes, and frames of the "other" scheme, which the launcher's own
// policy does not.
#pragma once

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <vestrilo/shell/operations.hpp>
#include <vestrilo/shell/shell.hpp>
#include <vestrilo/shell/testing.hpp>

namespace vestrilo::shell::test {

struct PageFile {
    std::string path;
    std::string mime;
    std::string content;
};

// An asset table that owns its bytes.
class TestAssets {
  public:
    explicit TestAssets(std::vector<PageFile> files, std::vector<std::string> global_hashes = {})
        : files_(std::move(files)), hash_text_(std::move(global_hashes)) {
        std::sort(files_.begin(), files_.end(),
                  [](const PageFile& a, const PageFile& b) { return a.path < b.path; });
        compressed_.reserve(files_.size());
        for (const PageFile& file : files_) {
            std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(file.content.size()) + 16);
            std::size_t size = out.size();
            const bool ok = BrotliEncoderCompress(
                BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                file.content.size(), reinterpret_cast<const std::uint8_t*>(file.content.data()),
                &size, out.data());
            EXPECT_TRUE(ok) << file.path;
            out.resize(size);
            compressed_.push_back(std::move(out));
        }
        for (std::size_t i = 0; i < files_.size(); ++i) {
            assets_.push_back(
                Asset{files_[i].path, files_[i].mime, compressed_[i], files_[i].content.size()});
        }
        for (const std::string& hash : hash_text_)
            hashes_.push_back(hash);
    }
    TestAssets(const TestAssets&) = delete;
    TestAssets& operator=(const TestAssets&) = delete;

    [[nodiscard]] AssetTable table() const { return AssetTable{assets_, hashes_, {}}; }

  private:
    std::vector<PageFile> files_;
    std::vector<std::string> hash_text_;
    std::vector<std::vector<std::uint8_t>> compressed_;
    std::vector<Asset> assets_;
    std::vector<std::string_view> hashes_;
};

inline constexpr std::string_view kHtml = "text/html; charset=utf-8";
inline constexpr std::string_view kJs = "text/javascript; charset=utf-8";

// A page whose only script is /app.js (admitted by 'self'), plus the pages the tests fetch.
inline std::vector<PageFile> basic_pages() {
    return {
        {"/index.html", std::string(kHtml),
         "<!doctype html><html><head><meta charset=\"utf-8\"><title>t</title>"
         "<script src=\"/app.js\"></script></head><body>"
         "<a id=\"ext\" href=\"https://example.com/linked?a=1\">out</a></body></html>"},
        {"/app.js", std::string(kJs), "window.booted = true; window.got = [];\n"},
        {"/about.html", std::string(kHtml), "<!doctype html><p>about</p>"},
        {"/docs/index.html", std::string(kHtml), "<!doctype html><p>docs</p>"},
        {"/framed.html", std::string(kHtml),
         "<!doctype html><html><head><script src=\"/framed.js\"></script></head><body>"
         "<iframe id=\"f\" src=\"other://x/frame.html\"></iframe></body></html>"},
        {"/framed.js", std::string(kJs),
         "window.frameReports = [];\n"
         "window.addEventListener('message', (e) => window.frameReports.push(e.data));\n"},
    };
}

inline std::vector<CspDirective> test_policy() {
    return {
        {"default-src", {"'self'"}},
        {"script-src", {"'self'"}},
        {"connect-src", {"'self'", "tmedia:", "other:"}},
        {"frame-src", {"other:"}},
        {"img-src", {"'self'", "data:"}},
    };
}

inline std::vector<std::string> all_shell_operations() {
    return {shell::kShellOperations.begin(), shell::kShellOperations.end()};
}

inline std::string unique_application_id(std::string_view suite) {
    static std::atomic<int> next{0};
    return "org.vestrilo.test." + std::string(suite) + ".p" + std::to_string(getpid()) + "n" +
           std::to_string(next++);
}

inline AppConfig test_config(const TestAssets& assets, std::string_view suite = "Shell") {
    AppConfig config;
    config.application_id = unique_application_id(suite);
    config.product_name = "Vestrilo Test";
    config.version = "1.2.3";
    config.asset_scheme = "vestrilo-app";
    config.window.title = "Vestrilo Test";
    config.window.background = Rgba{10, 21, 40, 255};
    config.csp = test_policy();
    config.permissions = all_shell_operations();
    config.assets = assets.table();
    return config;
}

// Runs `app` until `body` (on a worker, after the first load) returns; returns run's status.
inline int run_app(Application& app, const std::function<void(Handle&)>& body,
                   const std::vector<std::string>& arguments = {"shell-test"}) {
    std::thread worker;
    app.set_setup([&worker, &body](Handle& handle) -> tl::expected<void, std::string> {
        worker = std::thread([&handle, &body] {
            if (testing::wait_for_first_load(handle)) {
                body(handle);
            } else {
                ADD_FAILURE() << "the page did not load";
            }
            testing::close_windows(handle);
        });
        return {};
    });
    const int status = app.run(arguments);
    if (worker.joinable()) worker.join();
    return status;
}

// The value of a page expression as JSON; a failure to evaluate fails the test.
inline nlohmann::json js(Handle& handle, std::string_view expression) {
    auto text = testing::evaluate(handle, expression);
    if (!text) {
        ADD_FAILURE() << "evaluating `" << expression << "`: " << text.error();
        return nullptr;
    }
    return nlohmann::json::parse(*text);
}

// How the promise of `expression` settles: {"ok":true,"value":...} or {"ok":false,"error":...}.
// A function value comes back as the text "function".
inline nlohmann::json settle(Handle& handle, std::string_view expression) {
    // A function cannot leave the page; its type stands for it.
    return js(handle, "(async () => { try { const v = await (" + std::string(expression) +
                          "); return { ok: true, value: typeof v === 'function' ? 'function' : v };"
                          " } catch (e) { return { ok: false, error: e }; } })()");
}

// Whether a `settle` result is a success; false for anything else, a failed evaluation included.
inline bool settled_ok(const nlohmann::json& settled) {
    return settled.is_object() && settled.contains("ok") && settled["ok"] == true;
}

// Waits in the page until `condition` (an expression) holds; false after the test's wait.
inline bool page_waits_for(Handle& handle, std::string_view condition) {
    const auto done = testing::evaluate(
        handle, "new Promise((resolve) => { const check = () => (" + std::string(condition) +
                    ") ? resolve(true) : setTimeout(check, 5); check(); })");
    return done && *done == "true";
}

}  // namespace vestrilo::shell::test
