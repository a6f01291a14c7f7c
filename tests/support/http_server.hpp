// A scripted HTTP/1.1 server on 127.0.0.1 for integration tests: it stands in
// for the store API, the content network and the account service, so the
// launcher's real HTTP client (libcurl) talks to real sockets instead of a mock.
//
// What a test may rely on:
//  * The server listens from construction on a port the kernel picked and is
//    stopped and joined in the destructor, even when replies are held at a gate
//    that is never opened: no thread, socket or connection outlives it.
//  * Every complete request is answered in the order it arrived on its
//    connection; keep-alive is honoured, so libcurl's connection reuse can be
//    observed (HttpRequest::connection, connections_accepted()).
//  * A request is logged before its handler runs, so once wait_for_requests()
//    returns the request's headers and body can be examined even if its reply
//    is still held back.
//  * Gate::wait_until_reached() returns only after the server has stopped at
//    the hold point (before the status line, or after exactly the first K body
//    bytes went out), which lets a test act "while the reply hangs" without
//    sleeping.
//  * A malformed request gets an error status (400, or 413/431/501/505 where
//    those say more) and the connection is closed; a client that
//    disconnects at any moment only ends its own connection.
//  * Handlers run on the connection's thread; they may change routes, and a
//    handler that throws fails the running test and answers 500.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vestrilo/base/files.hpp>

namespace vestrilo::test {

// How long the fixture's own waits block before giving up. It only keeps a
// broken test from hanging the suite; no test should come near it.
inline constexpr std::chrono::milliseconds kDeadlockGuard{std::chrono::seconds{20}};

// Header fields in arrival order with their original spelling; look-ups ignore
// case, as HTTP field names do.
class HeaderMap {
  public:
    using Field = std::pair<std::string, std::string>;

    HeaderMap() = default;
    HeaderMap(std::initializer_list<Field> fields);

    // Appends a field even if one of that name exists (Set-Cookie and friends).
    void add(std::string name, std::string value);
    // Replaces every field of that name by one.
    void set(std::string name, std::string value);
    // Removes every field of that name; returns how many there were.
    std::size_t remove(std::string_view name);

    [[nodiscard]] bool contains(std::string_view name) const;
    // The first value of that name.
    [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
    // The first value of that name, or "" when missing.
    [[nodiscard]] std::string value(std::string_view name) const;
    [[nodiscard]] std::vector<std::string> get_all(std::string_view name) const;

    [[nodiscard]] std::size_t size() const noexcept { return fields_.size(); }
    [[nodiscard]] bool empty() const noexcept { return fields_.empty(); }
    [[nodiscard]] auto begin() const noexcept { return fields_.begin(); }
    [[nodiscard]] auto end() const noexcept { return fields_.end(); }

  private:
    std::vector<Field> fields_;
};

// Case-insensitive ASCII comparison, the rule for field names and tokens.
[[nodiscard]] bool iequals(std::string_view a, std::string_view b) noexcept;

// Decodes %XX escapes; with plus_is_space, '+' becomes ' ' (form encoding).
// Malformed escapes are kept as they are.
[[nodiscard]] std::string percent_decode(std::string_view text, bool plus_is_space = false);

struct HttpRequest {
    std::string method;
    std::string target;   // as on the request line, e.g. "/v1/items?page=2"
    std::string path;     // target up to '?', not decoded
    std::string query;    // after '?', not decoded; "" when there is none
    std::string version;  // "HTTP/1.1" or "HTTP/1.0"
    HeaderMap headers;
    std::string body;  // de-chunked when it came chunked

    // 1-based, in accept order: equal values mean the same TCP connection.
    std::uint64_t connection = 0;
    // 1-based position of this request on its connection.
    std::uint64_t sequence_on_connection = 0;

    [[nodiscard]] std::string header(std::string_view name) const { return headers.value(name); }
    // The first query parameter of that name, form-decoded.
    [[nodiscard]] std::optional<std::string> query_param(std::string_view name) const;
    // Every query parameter, form-decoded, in order.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> query_params() const;
};

// A latch the test opens to let held replies go on. Share it between the
// response script and the test with std::make_shared<Gate>().
class Gate {
  public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() = default;

    // Releases every reply waiting here now and lets later ones pass at once.
    void open();
    // Makes later replies wait again (replies already released go on).
    void close();
    [[nodiscard]] bool is_open() const;

    // Replies currently held here.
    [[nodiscard]] std::size_t waiting() const;
    // How many replies have reached this gate so far, held or not.
    [[nodiscard]] std::size_t reached() const;
    // Blocks until at least n replies have reached the gate; false on timeout.
    [[nodiscard]] bool wait_until_reached(std::size_t n,
                                          std::chrono::milliseconds timeout = kDeadlockGuard) const;

  private:
    friend class GateWaiter;

    // Waiters hand in an eventfd that open() signals, so that a held
    // connection can sleep in poll() and still notice a client hanging up.
    bool enter(int waker_fd);
    void leave(int waker_fd);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool open_ = false;
    std::size_t waiting_ = 0;
    std::size_t reached_ = 0;
    std::vector<int> wakers_;
};

// A response and how to misbehave while sending it. Stall and cut points
// count body bytes whatever the framing (chunk headers are not counted); for
// HEAD and statuses without a body they fall right after the head. The
// builders return *this so that a script reads as one expression:
//   HttpResponse::text("hello").header("ETag", "\"v1\"").stall_body_at(3, gate)
struct HttpResponse {
    int status = 200;
    std::string reason;  // "" → the standard phrase for status
    HeaderMap headers;
    std::string body;  // for HEAD it still sets Content-Length but is not sent

    // Wait before the status line: first head_delay, then until head_gate opens.
    std::chrono::milliseconds head_delay{0};
    std::shared_ptr<Gate> head_gate;

    // Stop after the first stall_at body bytes until stall_gate opens; with no
    // gate, until the client gives up or the server is destroyed.
    std::optional<std::size_t> stall_at;
    std::shared_ptr<Gate> stall_gate;

    // Close the connection after the first cut_at body bytes (the announced
    // Content-Length stays the full size); with reset, abort it with a TCP RST.
    std::optional<std::size_t> cut_at;
    bool cut_with_reset = false;

    // Close the connection without sending a single byte of reply.
    bool no_reply = false;

    // Transfer-Encoding: chunked, in chunks of chunk_size bytes (0 → one chunk).
    bool chunked = false;
    std::size_t chunk_size = 0;

    // Send "Connection: close" and close after this reply.
    bool close_connection = false;
    // Send no Content-Length and mark the end of the body by closing.
    bool length_by_close = false;

    [[nodiscard]] static HttpResponse status_only(int status);
    [[nodiscard]] static HttpResponse text(std::string body, int status = 200,
                                           std::string content_type = "text/plain");
    [[nodiscard]] static HttpResponse json(std::string body, int status = 200);
    [[nodiscard]] static HttpResponse bytes(std::string body,
                                            std::string content_type = "application/octet-stream");

    HttpResponse& header(std::string name, std::string value);
    HttpResponse& delay_head(std::chrono::milliseconds delay);
    HttpResponse& hold_head(std::shared_ptr<Gate> gate);
    HttpResponse& stall_body_at(std::size_t bytes, std::shared_ptr<Gate> gate = nullptr);
    HttpResponse& cut_body_at(std::size_t bytes);
    HttpResponse& reset_body_at(std::size_t bytes);
    HttpResponse& drop_without_reply();
    HttpResponse& use_chunked(std::size_t size = 0);
    HttpResponse& close_after();
    HttpResponse& end_body_by_close();
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;
using RequestPredicate = std::function<bool(const HttpRequest&)>;

// Describes a downloadable file for ranged_file().
struct FileResource {
    std::string content;
    std::string content_type = "application/octet-stream";
    std::string etag;           // sent as ETag and checked against If-Range when set
    std::string last_modified;  // sent as Last-Modified when set
};

// Answers req for a file the way a content network does: 200 with
// Accept-Ranges, or for a single "Range: bytes=a-b" / "a-" / "-n" a 206 with
// Content-Range, or 416 with "Content-Range: bytes */size" when the range
// starts past the end. Multiple ranges, malformed ranges and a failed If-Range
// fall back to the whole file, as RFC 9110 allows. Use it inside a handler
// to add scripting (e.g. a stall) on top.
[[nodiscard]] HttpResponse ranged_file(const HttpRequest& req, const FileResource& file);

// A handler that serves the file with ranged_file().
[[nodiscard]] HttpHandler serve_file(FileResource file);

// A handler that answers with the given responses in turn and repeats the
// last one: "fail twice, then succeed" scripts for retry tests.
[[nodiscard]] HttpHandler respond_in_order(std::vector<HttpResponse> responses);

using RouteId = std::uint64_t;

class HttpServer {
  public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    HttpServer(HttpServer&&) = delete;
    HttpServer& operator=(HttpServer&&) = delete;

    [[nodiscard]] std::uint16_t port() const noexcept;
    // "http://127.0.0.1:PORT" + path.
    [[nodiscard]] std::string url(std::string_view path = "/") const;

    // Routing. method "*" matches any method. A HEAD request with no HEAD
    // route is answered by the GET route (its handler sees method "HEAD"),
    // with the GET headers and Content-Length but without the body. When several
    // routes match, an exact path beats a prefix, a longer prefix beats a
    // shorter one, prefixes beat predicates, a named method beats "*", and
    // otherwise the newest route wins. Adding an exact or prefix route for a
    // method and path that already has one replaces it.
    RouteId route(std::string method, std::string path, HttpHandler handler);
    RouteId route(std::string method, std::string path, HttpResponse canned);
    RouteId route_prefix(std::string method, std::string prefix, HttpHandler handler);
    RouteId route_prefix(std::string method, std::string prefix, HttpResponse canned);
    RouteId route_if(RequestPredicate matches, HttpHandler handler);
    // Serves file at path with Range support (GET, and HEAD through it).
    RouteId route_file(std::string path, FileResource file);
    // False when the route was already gone.
    bool remove_route(RouteId id);
    void clear_routes();

    // Request log, in arrival order across all connections.
    [[nodiscard]] std::vector<HttpRequest> requests() const;
    [[nodiscard]] std::vector<HttpRequest> requests_to(std::string_view path) const;
    [[nodiscard]] std::optional<HttpRequest> last_request() const;
    [[nodiscard]] std::size_t request_count() const;
    [[nodiscard]] std::size_t count(std::string_view path) const;
    [[nodiscard]] std::size_t count(std::string_view method, std::string_view path) const;
    void clear_requests();
    // Blocks until the log holds at least n requests; false on timeout.
    [[nodiscard]] bool wait_for_requests(std::size_t n,
                                         std::chrono::milliseconds timeout = kDeadlockGuard) const;

    // Connections.
    [[nodiscard]] std::uint64_t connections_accepted() const;
    [[nodiscard]] std::size_t open_connections() const;
    // Blocks until at least n connections have been accepted in total.
    [[nodiscard]] bool wait_until_accepted(
        std::uint64_t n, std::chrono::milliseconds timeout = kDeadlockGuard) const;
    // Blocks until no connection is open (clients hung up, server closed them).
    [[nodiscard]] bool wait_until_idle(std::chrono::milliseconds timeout = kDeadlockGuard) const;
    // Closes every open connection at once, held or not, as a crashing
    // service would; the server keeps accepting new ones.
    void drop_connections();

    // Stops listening: later connects are refused (the port stays reserved, so
    // nobody else gets it meanwhile). Open connections keep being served.
    void stop_accepting();
    // Listens again on the same port after stop_accepting().
    void resume_accepting();
    [[nodiscard]] bool accepting() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A loopback port on which nothing listens: connects to it are refused for as
// long as the object lives, because the port stays bound (so no other process
// can start listening there in the meantime).
class RefusedPort {
  public:
    RefusedPort();
    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
    [[nodiscard]] std::string url(std::string_view path = "/") const;

  private:
    base::files::UniqueFd fd_;
    std::uint16_t port_ = 0;
};

// A proxy named by the machine's environment must never sit between a client
// and these loopback servers: every test that includes this header bypasses it.
[[maybe_unused]] inline const bool kLoopbackBypassesProxy = [] {
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    return true;
}();

}  // namespace vestrilo::test
