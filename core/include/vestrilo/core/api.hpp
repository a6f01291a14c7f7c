// The client of the store's REST API: how a path becomes an address, how a request carries the
// account's token, and how an HTTP status becomes the core `Error` that the page shows.
//
// `ApiClient` is the API root with the one shared HTTP client (http.hpp). It is built once at
// start-up and never changes, so every command and task uses it at once without a lock; the
// only shared state these operations touch is the minimum-launcher-version slot of config.hpp,
// which a 426 reply overwrites under that slot's own mutex.
//
// Addresses. `api_url` drops every leading "/" of a path and resolves the rest against the API
// root with `Url::resolve_within_origin` (url.hpp): the URL Standard's reference resolution,
// query included, then the origin check. Resolution alone would let a path leave the API:
// "https://other/x" is absolute, and "\\other\x" is an authority for the http schemes
// (backslashes count as slashes there). Since `api_request` puts the bearer token on whatever
// address comes out, any result whose scheme, host or port differs from the root's, or that
// carries user information, is refused with the same `Config` error as a path that does not
// resolve. A path beginning with "//" is never another host: its slashes are dropped first.
//
// Tokens. The bearer token goes in the header "Authorization: Bearer {}" and nowhere else.
// libcurl does not forward that header when a redirect leads to another host, port or scheme
// (CURLOPT_UNRESTRICTED_AUTH stays off), so a redirecting server cannot send the token on.
// Error texts and log lines name a request by its path without the query: a query may hold a
// signature or a search the user typed.
//
// All of these block the calling thread (a worker of the runtime) while the network works; a
// request can be cancelled through its CancelToken, which fails it with `Cancelled`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/runtime_cancel.hpp>

#include "vestrilo/core/config.hpp"
#include "vestrilo/core/error.hpp"
#include "vestrilo/core/http.hpp"
#include "vestrilo/core/url.hpp"
#include "vestrilo/core/uuid.hpp"

namespace vestrilo::core {

class ApiClient {
  public:
    // The root is a parsed `Url`, so it always serves as a base.
    ApiClient(Url api_base, http::HttpClient http)
        : api_base_(std::move(api_base)), http_(std::move(http)) {}

    [[nodiscard]] const Url& api_base() const noexcept { return api_base_; }
    [[nodiscard]] const http::HttpClient& http() const noexcept { return http_; }

  private:
    Url api_base_;
    http::HttpClient http_;
};

// The address of an API path, or `Config` "indirizzo {}: {}" with the path as the caller gave
// it (up to any "?") and the reason. Pure.
[[nodiscard]] Result<std::string> api_url(const ApiClient& api, std::string_view path);

// The body of an API error reply. Read as a record: an object with the optional keys
// "message" (a string) and "min_version" (a string or null), or an array [message,
// min_version]; anything else, also a duplicate key or trailing text, counts as absent.
struct ErrorBody {
    std::string message;
    std::optional<std::string> min_version;
};

// What an error reply's body says; absent parts are "" and none.
[[nodiscard]] ErrorBody read_error_body(std::string_view body);

// A reply with a status from 200 to 299 passes untouched, its body unread. Any other reply is
// read whole and mapped: 426 first (logged at WARN "l'API chiede un launcher piu' recente"
// with `versione_minima`; the version, "" when none, replaces the process-wide slot of
// config.hpp; `LauncherObsoleto`), then 401 `Unauthorized`, 403 `Forbidden`, 404 and 410
// `NotFound`, 429 `TooManyRequests`, 500-599 `Offline` "server {status and reason}", and every
// other status `Server` with the status and the body's message.
[[nodiscard]] Result<http::Response> check_response(http::Response reply);

// "503 Service Unavailable"; "599 <unknown status code>" for a status without a standard
// phrase.
[[nodiscard]] std::string status_display(std::uint16_t status);

// One API request. The path is resolved by `api_url` (its `Config` error is returned and
// nothing is sent); a token adds the bearer header; a body goes as compact JSON. A request
// that cannot be sent, or whose reply head does not come within the client's time-outs, fails
// with `Offline` and the client's text, free of the address. The reply then goes through
// `check_response`.
[[nodiscard]] Result<http::Response> api_request(const ApiClient& api, http::Method method,
                                                 std::string_view path,
                                                 std::optional<std::string_view> token,
                                                 const std::optional<base::json::Value>& body,
                                                 const base::runtime::CancelToken& cancel = {});

// `api_request` with a body of any type (an archive, a form) and without the status mapping:
// the reply whatever its status, its body unread, for callers that read statuses the mapping
// would turn into errors. The same address rules and send failures as `api_request`.
[[nodiscard]] Result<http::Response> api_send(const ApiClient& api, http::Method method,
                                              std::string_view path,
                                              std::optional<std::string_view> token,
                                              http::Body body,
                                              const base::runtime::CancelToken& cancel = {});

// `api_request`, then the whole 2xx body. A body that cannot be read (a broken connection, a
// pause longer than the read time-out) is `Server` with status 200 and "risposta non valida:
// {}", whatever the 2xx status was. With `body_limit`, a body of more bytes is that same error
// with "corpo oltre {limit} byte", read no further than the limit.
[[nodiscard]] Result<std::string> api_get_text(const ApiClient& api, http::Method method,
                                               std::string_view path,
                                               std::optional<std::string_view> token,
                                               const std::optional<base::json::Value>& body,
                                               const base::runtime::CancelToken& cancel = {},
                                               std::optional<std::size_t> body_limit = {});

// The `Server` error of a 2xx reply whose body is not what the caller reads.
[[nodiscard]] Error invalid_reply(std::string_view reason);

// `api_request`, then the body decoded as one JSON document of type T (a generic Value, a
// reply wrapper, a record). A body that does not decode is the same `Server` error as one
// that cannot be read, with the JSON reader's message; `body_limit` as for `api_get_text`.
template <class T>
[[nodiscard]] Result<T> api_get_json(const ApiClient& api, http::Method method,
                                     std::string_view path, std::optional<std::string_view> token,
                                     const std::optional<base::json::Value>& body,
                                     const base::runtime::CancelToken& cancel = {},
                                     std::optional<std::size_t> body_limit = {}) {
    auto text = api_get_text(api, method, path, token, body, cancel, body_limit);
    if (!text) return fail(std::move(text.error()));
    auto value = base::json::read<T>(std::string_view(*text));
    if (!value) return fail(invalid_reply(value.error().text()));
    return std::move(*value);
}

// What `api_call` hands back: any status but 401, 426 and 500-599, with the body as JSON (null
// when it is empty, not JSON, or cannot be read; bytes that are not UTF-8 become U+FFFD first).
struct ApiCallReply {
    std::uint16_t status = 0;
    base::json::Value body;
};

// The pass-through of the social features: `api_request` with the token always sent, where
// only 401, 426 and 500-599 are errors (as `check_response` maps them) and every other status
// is returned to the caller to read.
[[nodiscard]] Result<ApiCallReply> api_call(const ApiClient& api, http::Method method,
                                            std::string_view path, std::string_view token,
                                            const std::optional<base::json::Value>& body,
                                            const base::runtime::CancelToken& cancel = {});

// Reply wrappers: replies that arrive as an object of one key; "struct U", "struct D" and
// "struct T" in the reader's messages.

// POST /v1/me/downloads/objects: content digest to signed download URL.
struct ObjectUrlsReply {
    std::map<std::string, std::string> urls;
    friend bool operator==(const ObjectUrlsReply&, const ObjectUrlsReply&) = default;
};

// GET /v1/me/products/{slug}/dlc: the owned DLC's slugs.
struct DlcReply {
    std::vector<std::string> dlc;
    friend bool operator==(const DlcReply&, const DlcReply&) = default;
};

// POST /v1/me/products/{slug}/ticket: the session ticket.
struct TicketReply {
    Uuid ticket;
    friend bool operator==(const TicketReply&, const TicketReply&) = default;
};

}  // namespace vestrilo::core

template <>
struct vestrilo::base::json::Record<vestrilo::core::ErrorBody> {
    using T = vestrilo::core::ErrorBody;
    static constexpr std::string_view name = "ErrorBody";
    static constexpr auto fields = std::make_tuple(json::field("message", &T::message),
                                                   json::field("min_version", &T::min_version));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::ObjectUrlsReply> {
    using T = vestrilo::core::ObjectUrlsReply;
    static constexpr std::string_view name = "U";
    static constexpr auto fields = std::make_tuple(json::required("urls", &T::urls));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::DlcReply> {
    using T = vestrilo::core::DlcReply;
    static constexpr std::string_view name = "D";
    static constexpr auto fields = std::make_tuple(json::required("dlc", &T::dlc));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::TicketReply> {
    using T = vestrilo::core::TicketReply;
    static constexpr std::string_view name = "T";
    static constexpr auto fields = std::make_tuple(json::required("ticket", &T::ticket));
};
