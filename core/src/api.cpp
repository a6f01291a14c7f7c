#include "vestrilo/core/api.hpp"

#include <fmt/format.h>

#include <utility>

#include <vestrilo/base/http_status.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/base/text.hpp>

namespace vestrilo::core {
namespace {

constexpr std::string_view kLogTarget = "vestrilo_launcher_core::api";
// An error reply is read whole; one larger than this says nothing worth keeping and counts
// as having no body, so a misbehaving server cannot make the launcher buffer without bound.
constexpr std::size_t kErrorBodyLimit = std::size_t{1} << 20;

// The body of an error reply, or nothing when it cannot be read or is too large.
std::optional<std::string> read_bounded(http::Response& reply) {
    auto body = reply.read_to_end(kErrorBodyLimit);
    if (!body) return std::nullopt;
    return std::move(*body);
}

// The path as an error text may show it: up to its query or fragment.
std::string_view without_query(std::string_view path) {
    return path.substr(0, path.find_first_of("?#"));
}

bool is_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

Result<http::Response> send(const ApiClient& api, http::Method method, std::string_view path,
                            std::optional<std::string_view> token,
                            const std::optional<base::json::Value>& body,
                            const base::runtime::CancelToken& cancel) {
    return api_send(api, method, path, token, body ? http::Body::json(*body) : http::Body(),
                    cancel);
}

}  // namespace

Result<http::Response> api_send(const ApiClient& api, http::Method method, std::string_view path,
                                std::optional<std::string_view> token, http::Body body,
                                const base::runtime::CancelToken& cancel) {
    auto url = api_url(api, path);
    if (!url) return fail(std::move(url.error()));
    http::Request request;
    request.method = method;
    request.url = *url;
    if (token) request.bearer = std::string(*token);
    request.body = std::move(body);
    request.cancel = cancel;
    auto reply = api.http().send(std::move(request));
    if (!reply) {
        if (const auto* offline = reply.error().get_if<errors::Offline>())
            return fail(error_from_http(offline->text, *url));
        return fail(std::move(reply.error()));
    }
    return reply;
}

Result<std::string> api_url(const ApiClient& api, std::string_view path) {
    std::string_view rest = path;
    while (rest.starts_with('/'))
        rest.remove_prefix(1);
    auto resolved = api.api_base().resolve_within_origin(rest);
    if (!resolved) {
        return fail(Error::config("indirizzo " + std::string(without_query(path)) + ": " +
                                  resolved.error()));
    }
    return resolved->text();
}

ErrorBody read_error_body(std::string_view body) {
    auto read = base::json::read<ErrorBody>(body);
    if (!read) return {};
    return std::move(*read);
}

std::string status_display(std::uint16_t status) {
    const auto phrase = base::reason_phrase(status);
    return fmt::format("{:03} {}", status, phrase.empty() ? "<unknown status code>" : phrase);
}

Result<http::Response> check_response(http::Response reply) {
    const auto status = reply.status();
    if (is_success(status)) return reply;
    const auto text = read_bounded(reply);
    auto body = text ? read_error_body(*text) : ErrorBody{};
    if (status == 426) {
        auto version = body.min_version.value_or("");
        base::log::warn(kLogTarget, "l'API chiede un launcher piu' recente",
                        {{"versione_minima", version}});
        record_required_launcher_version(version);
        return fail(Error::launcher_obsoleto(std::move(version)));
    }
    switch (status) {
        case 401:
            return fail(Error::unauthorized());
        case 403:
            return fail(Error::forbidden(std::move(body.message)));
        case 404:
        case 410:
            return fail(Error::not_found(std::move(body.message)));
        case 429:
            return fail(Error::too_many_requests());
        default:
            break;
    }
    if (status >= 500 && status <= 599)
        return fail(Error::offline("server " + status_display(status)));
    return fail(Error::server(status, std::move(body.message)));
}

Result<http::Response> api_request(const ApiClient& api, http::Method method, std::string_view path,
                                   std::optional<std::string_view> token,
                                   const std::optional<base::json::Value>& body,
                                   const base::runtime::CancelToken& cancel) {
    auto reply = send(api, method, path, token, body, cancel);
    if (!reply) return reply;
    return check_response(std::move(*reply));
}

Error invalid_reply(std::string_view reason) {
    return Error::server(200, "risposta non valida: " + std::string(reason));
}

Result<std::string> api_get_text(const ApiClient& api, http::Method method, std::string_view path,
                                 std::optional<std::string_view> token,
                                 const std::optional<base::json::Value>& body,
                                 const base::runtime::CancelToken& cancel,
                                 std::optional<std::size_t> body_limit) {
    auto reply = api_request(api, method, path, token, body, cancel);
    if (!reply) return fail(std::move(reply.error()));
    const auto unreadable = [](Error error) {
        if (const auto* offline = error.get_if<errors::Offline>())
            return invalid_reply(offline->text);
        return error;
    };
    if (!body_limit) {
        auto text = reply->read_to_end();
        if (!text) return fail(unreadable(std::move(text.error())));
        return text;
    }
    auto text = reply->read_to_end(*body_limit);
    if (!text) return fail(unreadable(std::move(text.error())));
    if (!*text) return fail(invalid_reply(fmt::format("corpo oltre {} byte", *body_limit)));
    return std::move(**text);
}

Result<ApiCallReply> api_call(const ApiClient& api, http::Method method, std::string_view path,
                              std::string_view token, const std::optional<base::json::Value>& body,
                              const base::runtime::CancelToken& cancel) {
    auto reply = send(api, method, path, token, body, cancel);
    if (!reply) return fail(std::move(reply.error()));
    const auto status = reply->status();
    if (status == 401 || status == 426 || (status >= 500 && status <= 599)) {
        auto checked = check_response(std::move(*reply));
        return fail(std::move(checked.error()));
    }
    std::string text;
    if (auto read = reply->read_to_end()) {
        text = base::text::to_valid_utf8(*read);
    } else if (read.error().is<errors::Cancelled>()) {
        return fail(std::move(read.error()));
    }
    auto value = base::json::read_value(std::string_view(text));
    return ApiCallReply{status, value ? std::move(*value) : base::json::Value()};
}

}  // namespace vestrilo::core
