// What the account-service code shares about its requests: a failure of the HTTP client
// becomes text only after the request's address is taken out of it, as everywhere else in
// the launcher (error.hpp).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "vestrilo/core/error.hpp"
#include "vestrilo/core/http.hpp"

namespace vestrilo::core::auth_http {

// The client's description of a failure, free of the address.
inline std::string client_description(std::string_view failure_text, std::string_view url) {
    const Error stripped = error_from_http(failure_text, url);
    const auto* offline = stripped.get_if<errors::Offline>();
    return offline != nullptr ? offline->text : std::string();
}

// Sends a request; a failure before the reply head is `Offline` with the client's text, free
// of the address (`Cancelled` stays itself).
inline Result<http::Response> send(const http::HttpClient& client, http::Request request) {
    const std::string url = request.url;
    auto reply = client.send(std::move(request));
    if (!reply) {
        if (const auto* offline = reply.error().get_if<errors::Offline>())
            return fail(error_from_http(offline->text, url));
        return fail(std::move(reply.error()));
    }
    return reply;
}

// The whole body, or the client's description of why it could not be read.
inline tl::expected<std::string, std::string> read_body(http::Response& reply,
                                                        std::string_view url) {
    auto body = reply.read_to_end();
    if (body) return std::move(*body);
    if (const auto* offline = body.error().get_if<errors::Offline>())
        return tl::unexpected(client_description(offline->text, url));
    return tl::unexpected(error_text(body.error()));
}

}  // namespace vestrilo::core::auth_http
