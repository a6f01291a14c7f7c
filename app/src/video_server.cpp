/*
 * Serves the media cache to the page over HTTP from a port of its own. One thread runs the libsoup
 * server and its GLib loop; each request is checked there, paused, and handed to a worker that
 * prepares the reply and posts it back, so answers are written on the loop's thread only. `start`
 * returns once the server listens or has failed. Until `serve_with` supplies a cache, requests
 * that pass the checks get a 503. Destroying the server stops the loop and joins the thread.
 */
#include "vestrilo/app/video_server.hpp"

#include <libsoup/soup.h>

#include <array>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/encoding.hpp>

namespace vestrilo::app {

namespace {

// Sixteen random bytes give 32 hexadecimal characters. None when the random source fails, and
// `start` then refuses to run.
std::optional<std::string> random_token() {
    std::array<std::uint8_t, 16> bytes{};
    if (!base::crypto::random_bytes(bytes)) return std::nullopt;
    return base::encoding::hex_encode(std::span<const std::uint8_t>(bytes));
}

// An unknown peer address, or one that is not an internet address, counts as not loopback. Both
// addresses are borrowed from the message, so neither is released here.
bool from_loopback(SoupServerMessage* message) {
    GSocketAddress* peer = soup_server_message_get_remote_address(message);
    if (peer == nullptr || !G_IS_INET_SOCKET_ADDRESS(peer)) return false;
    GInetAddress* address = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(peer));
    return address != nullptr && g_inet_address_get_is_loopback(address);
}

void answer(SoupServerMessage* message, const MediaReply& reply) {
    soup_server_message_set_status(message, reply.status, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    for (const auto& [name, value] : reply.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    soup_message_headers_set_content_length(headers, static_cast<goffset>(reply.body.size()));
    // libsoup takes its own copy of the body, because `release` may delete the reply right after
    // `deliver` returns.
    soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                             reply.body.data(), reply.body.size());
}

void answer_plain(SoupServerMessage* message, std::uint16_t status) {
    answer(message, media_response(status, "text/plain", {}));
}

// One request waiting for its worker, on the heap until its answer has been handed to the
// server's loop (or that loop's context has gone).
struct Pending {
    SoupServerMessage* message;  // a reference of ours
    gulong on_disconnect = 0;
    bool gone = false;  // the peer left; read and written on the server's loop only
    // Filled by the worker before it posts `deliver`, and read only after that, so it needs no
    // lock.
    MediaReply reply;
};

}  // namespace

// The server's handler and thread hold a plain pointer to this object, so it must stay at one
// address and outlive the thread; the destructor's join sees to that.
struct VideoServer::Impl {
    base::runtime::WorkerPool* workers = nullptr;
    std::string token;
    std::string origin;

    GMainContext* context = nullptr;  // a reference of ours
    GMainLoop* loop = nullptr;        // made and run on `thread`
    std::thread thread;

    std::mutex mutex;
    std::shared_ptr<const MediaCache> cache;  // guarded by mutex

    ~Impl() {
        if (loop != nullptr) {
            // Posted, not called directly: `start` can return just before the thread enters
            // `g_main_loop_run`, and a quit made before the run would be lost. Posted, it waits in
            // the context until the loop picks it up.
            g_main_context_invoke(
                context,
                [](gpointer data) -> gboolean {
                    g_main_loop_quit(static_cast<GMainLoop*>(data));
                    return G_SOURCE_REMOVE;
                },
                loop);
        }
        // The join comes before the releases, since the thread uses the loop and the context to
        // its last step.
        if (thread.joinable()) thread.join();
        if (loop != nullptr) g_main_loop_unref(loop);
        if (context != nullptr) g_main_context_unref(context);
    }

    // Runs on the server's loop, so it must not block on the media. The checks go from peer (403)
    // to token (404), method (405) and cache (503); a request without the token therefore learns
    // nothing of the later ones.
    void handle(SoupServerMessage* message, std::string_view path) {
        const std::string_view method = soup_server_message_get_method(message);
        if (!from_loopback(message)) return answer_plain(message, 403);
        const std::string prefix = "/" + token + "/";
        // The size test makes `substr` yield exactly the prefix's length and asks for something
        // after it. With token "ab" the prefix is "/ab/": "/ab/x.mp4" passes, while "/ab/" alone
        // gets a 404.
        const bool token_ok =
            path.size() > prefix.size() &&
            base::crypto::constant_time_equal(base::crypto::bytes_of(path.substr(0, prefix.size())),
                                              base::crypto::bytes_of(prefix));
        if (!token_ok) return answer_plain(message, 404);
        if (method != "GET" && method != "HEAD") return answer_plain(message, 405);
        std::shared_ptr<const MediaCache> serving;
        {
            const std::lock_guard lock(mutex);
            // A copy of the pointer keeps this cache alive for the worker, even if `serve_with`
            // replaces it meanwhile, and frees the lock before the slow part.
            serving = cache;
        }
        if (!serving) return answer_plain(message, 503);

        // A Range value that is not usable is ignored, and the request is served as if it had
        // none. It is copied because the worker must not touch the message.
        std::optional<std::string> range;
        if (const char* value = soup_message_headers_get_one(
                soup_server_message_get_request_headers(message), "Range");
            value != nullptr && usable_header_value(value)) {
            range = value;
        }
        auto* pending =
            new Pending{static_cast<SoupServerMessage*>(g_object_ref(message)), 0, false, {}};
        pending->on_disconnect = g_signal_connect(
            message, "disconnected", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                static_cast<Pending*>(data)->gone = true;
            }),
            pending);
        // Without the pause libsoup would send the response as soon as this handler returns,
        // before the worker has filled it. `deliver` undoes it.
        soup_server_message_pause(message);
        // Swaps the token prefix for the media one: "/ab/x.mp4" becomes `kMediaAddressPrefix`
        // followed by "x.mp4", the form `serve_media` is given.
        std::string uri =
            std::string(kMediaAddressPrefix) + std::string(path.substr(prefix.size()));
        // The worker may finish after the server is gone (the process ending): its own
        // reference keeps the loop's context valid to post to, though nobody runs it then.
        std::shared_ptr<GMainContext> loop_context(g_main_context_ref(context),
                                                   &g_main_context_unref);
        const bool taken =
            workers->spawn([pending, serving, uri = std::move(uri), range = std::move(range),
                            loop_context = std::move(loop_context)] {
                pending->reply = serve_media(*serving, uri, range);
                g_main_context_invoke_full(loop_context.get(), G_PRIORITY_DEFAULT, &Impl::deliver,
                                           pending, &Impl::release);
            });
        // No worker will post the answer, so both steps run by hand, in the same order; this is
        // already the loop's thread.
        if (!taken) {
            pending->reply = media_response(503, "text/plain", {});
            deliver(pending);
            release(pending);
        }
    }

    // On the server's loop: the answer, unless the peer has left meanwhile.
    static gboolean deliver(gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        if (!pending->gone) {
            answer(pending->message, pending->reply);
            soup_server_message_unpause(pending->message);
        }
        // Removing the source makes GLib call `release`, so nothing is freed here.
        return G_SOURCE_REMOVE;
    }

    // After `deliver`, or in its place when the loop has ended and its context goes, so that
    // a request in flight at the end leaves nothing behind.
    static void release(gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        // Disconnected before the delete: the message may outlive our reference, and a later
        // "disconnected" signal would write to freed memory.
        g_signal_handler_disconnect(pending->message, pending->on_disconnect);
        g_object_unref(pending->message);
        delete pending;
    }
};

VideoServer::VideoServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoServer::~VideoServer() = default;

// Blocks until the thread reports its origin or an error. A token given in the options is used as
// it is; an empty one is replaced by a random one.
tl::expected<std::unique_ptr<VideoServer>, std::string> VideoServer::start(
    base::runtime::WorkerPool& workers, Options options) {
    auto impl = std::make_unique<Impl>();
    impl->workers = &workers;
    if (options.token.empty()) {
        auto token = random_token();
        if (!token) return tl::unexpected(std::string("no random source for the video token"));
        options.token = std::move(*token);
    }
    impl->token = std::move(options.token);
    impl->context = g_main_context_new();
    impl->loop = g_main_loop_new(impl->context, FALSE);

    std::promise<tl::expected<std::string, std::string>> listening;
    auto listened = listening.get_future();
    Impl* raw = impl.get();
    impl->thread = std::thread([raw, bind = std::move(options.bind), &listening] {
        // libsoup attaches its sources to the thread's default context, so this must come before
        // the server listens; otherwise `loop` would never see a request.
        g_main_context_push_thread_default(raw->context);
        SoupServer* server = soup_server_new("server-header", "", nullptr);
        // The null path makes this the handler for every path; `handle` does the sorting.
        soup_server_add_handler(
            server, nullptr,
            +[](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
                GUri* uri = soup_server_message_get_uri(message);
                const char* path = uri != nullptr ? g_uri_get_path(uri) : nullptr;
                static_cast<Impl*>(data)->handle(message, path != nullptr ? path : "");
            },
            raw, nullptr);
        GError* error = nullptr;
        GInetAddress* address = g_inet_address_new_from_string(bind.c_str());
        // Port 0 lets the system choose a free one, which is read back below once the server
        // listens.
        GSocketAddress* socket =
            address != nullptr ? g_inet_socket_address_new(address, 0) : nullptr;
        const bool ok =
            socket != nullptr &&
            soup_server_listen(server, socket, static_cast<SoupServerListenOptions>(0), &error);
        if (socket != nullptr) g_object_unref(socket);
        if (address != nullptr) g_object_unref(address);
        if (!ok) {
            // An address that does not parse never reaches the listen call, so `error` is still
            // null and the text names the address instead.
            listening.set_value(
                tl::unexpected(std::string("video server: ") +
                               (error != nullptr ? error->message : "invalid address " + bind)));
            if (error != nullptr) g_error_free(error);
            g_object_unref(server);
            g_main_context_pop_thread_default(raw->context);
            return;
        }
        GSList* uris = soup_server_get_uris(server);
        const int port = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        const std::string host = bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
        listening.set_value("http://" + host + ":" + std::to_string(port));
        g_main_loop_run(raw->loop);
        soup_server_disconnect(server);
        g_object_unref(server);
        g_main_context_pop_thread_default(raw->context);
    });
    auto origin = listened.get();
    if (!origin) {
        // The thread has returned without running the loop. Clearing `loop` keeps the destructor
        // from posting a quit nobody would run; the context is still released there.
        impl->thread.join();
        g_main_loop_unref(impl->loop);
        impl->loop = nullptr;
        return tl::unexpected(origin.error());
    }
    impl->origin = std::move(*origin);
    return std::unique_ptr<VideoServer>(new VideoServer(std::move(impl)));
}

std::string VideoServer::origin() const {
    return impl_->origin;
}

std::string VideoServer::base() const {
    return impl_->origin + "/" + impl_->token + "/";
}

// May be called while the server is running. Requests already with a worker keep the cache they
// started with, and a null one brings the 503 back.
void VideoServer::serve_with(std::shared_ptr<const MediaCache> cache) {
    const std::lock_guard lock(impl_->mutex);
    impl_->cache = std::move(cache);
}

}  // namespace vestrilo::app
