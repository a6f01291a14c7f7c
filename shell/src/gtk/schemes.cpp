// URI schemes of the view: the asset scheme, served from the embedded table, and the schemes the
// application registers (answered by its handlers, possibly later and from another thread).
//
// Every request is finished on every path, because an unfinished one hangs the page's fetch
// forever: an unknown host or a table without an entry document gets 404, a broken table entry
// 500, a handler that throws or drops its responder unanswered fails the request.
//
// Bodies. WebKit reads a response stream to its end whatever length is declared, so the body
// given is the body sent: a range answer (206) must carry exactly the bytes of its range.
//
// Every scheme is registered secure (the page's origin is a secure context and may load from
// the others without mixed-content blocking) and CORS-enabled (fetch() may reach it; a scheme
// answering another origin sends its own Access-Control-Allow-Origin).
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vestrilo/base/log.hpp>

#include "gtk/core.hpp"
#include "vestrilo/shell/assets.hpp"

namespace vestrilo::shell::gtk {

namespace {

GQuark scheme_error_quark() {
    return g_quark_from_static_string("vestrilo-shell-scheme");
}

void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
    auto* body = new std::string(std::move(response.body));
    const auto bytes = std::unique_ptr<GBytes, decltype(&g_bytes_unref)>(
        g_bytes_new_with_free_func(
            body->data(), body->size(),
            [](gpointer text) { delete static_cast<std::string*>(text); }, body),
        &g_bytes_unref);
    const auto stream = Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    const auto answer = Ref<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
        stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                          nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            // The typed setter serves the loader, the header serves fetch(): set both.
            webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
        }
    }
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void fail(WebKitURISchemeRequest* request, const std::string& message) {
    const ErrorPtr error(g_error_new_literal(scheme_error_quark(), 1, message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

SchemeResponse plain(int status, std::string text) {
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text)};
}

bool on_asset_host(const char* uri) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return false;
    const char* host = g_uri_get_host(parsed);
    const bool ours = host != nullptr && std::string_view(host) == kAssetHost;
    g_uri_unref(parsed);
    return ours;
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const Core& core = *static_cast<const Core*>(data);
    if (!on_asset_host(webkit_uri_scheme_request_get_uri(request))) {
        return finish(request, plain(404, "not found"));
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    const Asset* asset = resolve_asset(core.config.assets, path != nullptr ? path : "/");
    if (asset == nullptr) return finish(request, plain(404, "not found"));
    std::optional<std::string> bytes = decompress_asset(*asset);
    if (!bytes) {
        base::log::error(kLogTarget, "risorsa incorporata illeggibile",
                         {base::log::field("path", asset->path)});
        return finish(request, plain(500, "broken asset"));
    }
    SchemeResponse response{200, {{"Content-Type", std::string(asset->mime)}}, std::move(*bytes)};
    if (is_html(*asset)) {
        const std::vector<std::string> hashes = page_script_hashes(core.config.assets, asset->path);
        response.headers.emplace_back("Content-Security-Policy",
                                      content_security_policy(core.config.csp, hashes));
    }
    finish(request, std::move(response));
}

// The request as a responder holds it. Finished on the main thread only; should the last holder
// go elsewhere after the loop has ended, the reference is left to the process.
class PendingRequest {
  public:
    PendingRequest(std::shared_ptr<MainQueue> queue, Ref<WebKitURISchemeRequest> request)
        : queue_(std::move(queue)), request_(std::move(request)) {}
    ~PendingRequest() {
        if (!queue_->on_main_thread()) request_.leak();
    }
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;

    void respond(SchemeResponse response) {
        if (request_) finish(request_.get(), std::move(response));
        request_.reset();
    }
    void fail_with(const std::string& message) {
        if (request_) fail(request_.get(), message);
        request_.reset();
    }

  private:
    std::shared_ptr<MainQueue> queue_;
    Ref<WebKitURISchemeRequest> request_;
};

class Responder final : public SchemeResponder {
  public:
    Responder(std::shared_ptr<MainQueue> queue, std::shared_ptr<PendingRequest> pending)
        : queue_(std::move(queue)), pending_(std::move(pending)) {}
    ~Responder() override { fail("request dropped without an answer"); }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void respond(SchemeResponse response) override {
        if (answered_.exchange(true)) return;
        on_main([pending = std::move(pending_), response = std::move(response)]() mutable {
            pending->respond(std::move(response));
        });
    }
    void fail(std::string message) override {
        if (answered_.exchange(true)) return;
        on_main([pending = std::move(pending_), message = std::move(message)] {
            pending->fail_with(message);
        });
    }

  private:
    template <class Work>
    void on_main(Work work) {
        if (queue_->on_main_thread()) {
            work();
        } else {
            queue_->post(std::function<void()>(std::move(work)));
        }
    }

    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<PendingRequest> pending_;
    std::atomic<bool> answered_{false};
};

struct Registered {
    Core* core;
    const SchemeHandler* handler;
};

std::vector<std::pair<std::string, std::string>> request_headers(WebKitURISchemeRequest* request) {
    std::vector<std::pair<std::string, std::string>> headers;
    SoupMessageHeaders* given = webkit_uri_scheme_request_get_http_headers(request);
    if (given == nullptr) return headers;
    soup_message_headers_foreach(
        given,
        [](const char* name, const char* value, gpointer out) {
            static_cast<std::vector<std::pair<std::string, std::string>>*>(out)->emplace_back(
                name, value);
        },
        &headers);
    return headers;
}

void serve_registered(WebKitURISchemeRequest* request, gpointer data) {
    const auto& registered = *static_cast<const Registered*>(data);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SchemeRequest given;
    given.uri = webkit_uri_scheme_request_get_uri(request);
    given.method = method != nullptr ? method : "GET";
    given.headers = request_headers(request);
    given.responder = std::make_shared<Responder>(
        registered.core->queue,
        std::make_shared<PendingRequest>(registered.core->queue,
                                         Ref<WebKitURISchemeRequest>::share(request)));
    const std::shared_ptr<SchemeResponder> responder = given.responder;
    try {
        (*registered.handler)(std::move(given));
    } catch (const std::exception& error) {
        base::log::error(kLogTarget, "gestore dello schema fallito",
                         {base::log::field("error", error.what())});
        responder->fail("scheme handler failed");
    } catch (...) {
        responder->fail("scheme handler failed");
    }
}

}  // namespace

void register_schemes(Core& core, WebKitWebContext* context) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    const auto allow = [security](const std::string& scheme) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    };

    allow(core.config.asset_scheme);
    webkit_web_context_register_uri_scheme(context, core.config.asset_scheme.c_str(), serve_asset,
                                           &core, nullptr);
    for (const auto& [name, handler] : core.schemes) {
        allow(name);
        webkit_web_context_register_uri_scheme(
            context, name.c_str(), serve_registered, new Registered{&core, &handler},
            [](gpointer data) { delete static_cast<Registered*>(data); });
    }
}

}  // namespace vestrilo::shell::gtk
