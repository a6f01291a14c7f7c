#include "vestrilo/core/tokens.hpp"

#include <string>
#include <utility>

#include "auth_http.hpp"
#include "vestrilo/core/api.hpp"
#include "vestrilo/core/auth.hpp"
#include "vestrilo/core/id_token.hpp"

namespace vestrilo::core {
namespace {

// What the client says of a 2xx body that is not a token reply. The reader's own message is
// left out: it could quote the body, and the body holds tokens.
constexpr std::string_view kUndecodable = "error decoding response body";

Error server_reply_failure(std::string_view reason) {
    return Error::auth("risposta del server: " + std::string(reason));
}

}  // namespace

Result<TokenResponse> read_token_response(http::Response reply) {
    const auto status = reply.status();
    if (status >= 200 && status <= 299) {
        auto body = reply.read_to_end();
        if (!body) {
            const auto* offline = body.error().get_if<errors::Offline>();
            // No request address is at hand here; the client's texts carry none (http.hpp).
            return fail(server_reply_failure(offline != nullptr ? offline->text
                                                                : error_text(body.error())));
        }
        auto response = base::json::read<TokenResponse>(std::string_view(*body));
        if (!response) return fail(server_reply_failure(kUndecodable));
        return std::move(*response);
    }
    // An outage, not a verdict on the token: the body is not worth reading.
    if (status >= 500 && status <= 599)
        return fail(Error::offline("server " + status_display(status)));

    auto body = reply.read_to_end();
    std::optional<OAuthError> refusal;
    if (body) {
        if (auto read = base::json::read<OAuthError>(std::string_view(*body)))
            refusal = std::move(*read);
    }
    if (!refusal) refusal = OAuthError{status_display(status), ""};
    if (refusal->error == "invalid_grant") return fail(Error::unauthorized());
    return fail(Error::auth(refusal->error + " " + refusal->error_description));
}

http::Body refresh_grant_body(std::string_view refresh_token, std::string_view client_id) {
    return http::Body::form({{"grant_type", "refresh_token"},
                             {"refresh_token", refresh_token},
                             {"client_id", client_id}});
}

http::Body code_grant_body(std::string_view code, std::string_view redirect_uri,
                           std::string_view client_id, std::string_view code_verifier) {
    return http::Body::form({{"grant_type", "authorization_code"},
                             {"code", code},
                             {"redirect_uri", redirect_uri},
                             {"client_id", client_id},
                             {"code_verifier", code_verifier}});
}

Result<TokenResponse> post_grant(const http::HttpClient& client, std::string_view token_endpoint,
                                 http::Body body, base::runtime::CancelToken cancel) {
    // Only an absolute address with a host may receive a grant; anything else is a request the
    // client cannot build.
    auto parsed = Url::parse(token_endpoint);
    if (!parsed) return fail(error_from_http(parsed.error(), token_endpoint));

    http::Request request;
    request.method = http::Method::post;
    request.url = parsed->text();
    request.body = std::move(body);
    request.cancel = std::move(cancel);
    auto reply = auth_http::send(client, std::move(request));
    if (!reply) return fail(std::move(reply.error()));
    return read_token_response(std::move(*reply));
}

Result<Session> AuthClient::token_request(std::string_view refresh_token) const {
    auto discovery = fetch_discovery();
    if (!discovery) return fail(std::move(discovery.error()));
    auto response = post_grant(http_, (*discovery)->token_endpoint,
                               refresh_grant_body(refresh_token, config_.client_id));
    if (!response) return fail(std::move(response.error()));
    // A service that does not rotate refresh tokens leaves them out of the reply; the one
    // that was sent stays valid.
    if (!response->refresh_token) response->refresh_token = std::string(refresh_token);
    return check_id_token(config_, std::move(*response), std::nullopt, *clock_);
}

}  // namespace vestrilo::core
