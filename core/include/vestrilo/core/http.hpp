// The launcher's one HTTP client, on libcurl.
//
// Every request of the launcher's own code goes through an `HttpClient`: the store API, the
// account service, the content network, the media cache. Its settings are fixed here so that
// no caller can weaken them: the user agent "Vestrilo-Launcher/0.1.0 (linux; x86_64)", 15 s to
// connect, and a read time-out of 60 s that bounds the wait for the reply head (counted from
// the start of the request) and every pause between two pieces of a body, but never the
// whole transfer, so a download that keeps receiving data is never cut off. While the request
// body is still going out, the data sent counts as activity, so a slow upload is not mistaken
// for a silent server. HTTP/1.1, "Accept: */*", proxies from the standard environment
// variables (http_proxy, https_proxy, no_proxy: libcurl's own handling), redirects followed
// (at most 10) but only to http and https.
//
// Certificates. Server certificates and host names are always verified, against the public
// root certificates embedded in the binary at build time (Debian's ca-certificates bundle,
// `embedded_ca_bundle`). The operating system's store is not consulted: CURLOPT_CAINFO and
// CURLOPT_CAPATH are cleared, so neither the distribution's file nor OpenSSL's SSL_CERT_FILE /
// SSL_CERT_DIR can add a root that the launcher did not ship with.
//
// Connection pool. libcurl documents that sharing its connection cache between easy handles
// that run on different threads at the same time is not supported; doing it anyway crashes
// under load. So a client owns one transfer thread, which alone drives every transfer of that
// client through one multi handle. The multi handle's easy handles use one share handle
// (CURLSH) for connections, DNS answers and TLS sessions, so a connection opened by one caller
// is reused by the next one, whichever thread it runs on. The share handle's lock callbacks
// give each kind of shared data its own mutex; they matter for the few calls libcurl makes on
// a caller's thread (attaching a new easy handle to the share), since everything else happens
// on the transfer thread. Callers block on their own transfer's mutex and condition variable
// and never touch a curl handle after handing it over. Copies of an `HttpClient` share one
// pool; a second `build_http_client` makes a second, independent one (the launcher update
// check does so on purpose).
//
// Flow control. Body bytes wait in the transfer's buffer until the caller reads them; past
// 1 MiB the transfer is paused (CURL_WRITEFUNC_PAUSE) and resumes when the caller has taken
// the data, so a slow consumer (a disk, a hash) never makes the buffer grow without bound.
// Time spent paused does not count against the read time-out: the silence is ours, not the
// server's.
//
// Cancellation. A request may carry a CancelToken. The progress callback
// (CURLOPT_XFERINFOFUNCTION) polls it on every tick, which is one atomic load, and aborts the
// transfer; a callback registered on the token also wakes the transfer thread, so a
// cancellation takes effect at once even while the server sends nothing. A cancelled request
// fails with `Cancelled`, never with `Offline`, so that the page shows nothing for it.
// Destroying a `Response` before its body is read aborts the transfer the same way and closes
// its connection instead of returning it to the pool half-read.
//
// What never reaches a log or an error text: tokens (the bearer travels in an Authorization
// header that libcurl drops on a redirect to another host, port or scheme), query strings
// (signed download URLs carry their signature there), and addresses. libcurl's verbose output
// stays off. Failure texts are libcurl's own descriptions with every form of the request's
// address removed (the URL asked for, the one a redirect led to, host, port), so a signed link
// or an internal host name cannot leak through a message shown to the user. `redact_url`
// (url.hpp) is the only form in which code may log an address.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/runtime_cancel.hpp>

#include "vestrilo/core/error.hpp"
#include "vestrilo/core/url.hpp"

namespace vestrilo::core::http {

enum class Method : std::uint8_t { get, post, put, del };

// "GET", "POST", "PUT", "DELETE".
std::string_view method_name(Method method);

struct Timeouts {
    // TCP and TLS set-up.
    std::chrono::milliseconds connect{std::chrono::seconds{15}};
    // Silence allowed before the reply head and between two pieces of a body.
    std::chrono::milliseconds read{std::chrono::seconds{60}};
};

struct ClientOptions {
    // Tests shorten these; the launcher always runs with the defaults.
    Timeouts timeouts;
};

// "Vestrilo-Launcher/0.1.0 ({os}; {arch})" with the build target's names ("linux", "x86_64").
// The version is part of the fixed text and does not follow the launcher's own version.
std::string user_agent();

// The PEM bundle compiled into the binary, and how many certificates it holds.
std::string_view embedded_ca_bundle() noexcept;
std::size_t embedded_ca_count() noexcept;

// Header fields in arrival order; look-ups ignore case.
class Headers {
  public:
    using Field = std::pair<std::string, std::string>;

    void add(std::string name, std::string value);
    // The first value of that name.
    [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
    [[nodiscard]] const std::vector<Field>& fields() const noexcept { return fields_; }

  private:
    std::vector<Field> fields_;
};

// A request body, already serialised, with its Content-Type.
class Body {
  public:
    Body() = default;  // no body

    // Compact JSON, "application/json".
    [[nodiscard]] static Body json(const base::json::Value& value);
    // application/x-www-form-urlencoded, fields in the order given.
    [[nodiscard]] static Body form(
        std::initializer_list<std::pair<std::string_view, std::string_view>> fields);
    [[nodiscard]] static Body form(std::span<const std::pair<std::string, std::string>> fields);
    [[nodiscard]] static Body bytes(std::string content_type, std::string data);

    [[nodiscard]] bool present() const noexcept { return present_; }
    [[nodiscard]] const std::string& content_type() const noexcept { return content_type_; }
    [[nodiscard]] const std::string& data() const noexcept { return data_; }

  private:
    bool present_ = false;
    std::string content_type_;
    std::string data_;
};

struct Request {
    Method method = Method::get;
    std::string url;
    // Extra fields ("Range", "If-Range", ...). Authorization goes in `bearer`, not here.
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent as "Authorization: Bearer {}" to the URL's own origin only.
    std::optional<std::string> bearer;
    Body body;
    base::runtime::CancelToken cancel;
};

namespace detail {
struct Transfer;
class Engine;
}  // namespace detail

// A reply whose head has arrived; the body is read on demand, so that downloads can stream
// it. Move-only. Destroying it before the end of the body aborts the transfer.
class Response {
  public:
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    Response(const Response&) = delete;
    Response& operator=(const Response&) = delete;
    ~Response();

    [[nodiscard]] std::uint16_t status() const noexcept { return status_; }
    [[nodiscard]] const Headers& headers() const noexcept { return headers_; }

    // The next piece of the body, waiting for it under the read time-out; "" once the body has
    // ended. A failure is `Offline` (connection lost, time-out) or `Cancelled`; after it, or
    // after the end, every further call answers the same.
    [[nodiscard]] Result<std::string> read_some();
    // The rest of the body.
    [[nodiscard]] Result<std::string> read_to_end();
    // The rest of the body when it holds at most `limit` bytes; none as soon as more has
    // arrived, the rest left unread (so that a reply too large to be what the caller expects
    // is never buffered whole; dropping the Response then closes its connection).
    [[nodiscard]] Result<std::optional<std::string>> read_to_end(std::size_t limit);

  private:
    friend class HttpClient;
    Response(std::shared_ptr<detail::Engine> engine, std::shared_ptr<detail::Transfer> transfer,
             std::uint16_t status, Headers headers);

    std::shared_ptr<detail::Engine> engine_;
    std::shared_ptr<detail::Transfer> transfer_;
    std::uint16_t status_ = 0;
    Headers headers_;
};

// A reference-counted handle on one client; copies share its pool and its transfer thread,
// which ends when the last copy and the last of its responses are gone. Safe for concurrent
// use from any number of threads.
class HttpClient {
  public:
    // Blocks until the reply head arrives. Any status is a reply, not a failure. A failure
    // before the head (name resolution, connection, TLS, time-outs, a URL that libcurl will not
    // send) is `Offline` with libcurl's description, or `Cancelled`.
    [[nodiscard]] Result<Response> send(Request request) const;

    [[nodiscard]] const ClientOptions& options() const noexcept;

  private:
    friend tl::expected<HttpClient, std::string> make_http_client(ClientOptions options);
    explicit HttpClient(std::shared_ptr<detail::Engine> engine) : engine_(std::move(engine)) {}

    std::shared_ptr<detail::Engine> engine_;
};

// A client with the given options; the text of the failure when libcurl cannot set one up.
[[nodiscard]] tl::expected<HttpClient, std::string> make_http_client(ClientOptions options = {});

// The launcher's client. A client that cannot be built leaves the process with "client http: "
// and libcurl's text on standard error and exit status 101; with the fixed settings it does
// not happen, and nothing can work without one.
[[nodiscard]] HttpClient build_http_client();

}  // namespace vestrilo::core::http
