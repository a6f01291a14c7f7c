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
    // A 400 or 401 that names no OAuth error is how many services answer a refresh token
    // that is dead, replayed or unknown. Taking it for a passing fault would keep the token
    // stored and start the launcher "offline" at every run, for ever.
    const bool names_no_error = !refusal || refusal->error.empty();
    if ((status == 400 || status == 401) && names_no_error) return fail(Error::unauthorized());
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

http::Body revocation_body(std::string_view refresh_token, std::string_view client_id) {
    return http::Body::form(
        {{"token", refresh_token}, {"token_type_hint", "refresh_token"}, {"client_id", client_id}});
}

namespace {

// Posts a form carrying a token or a grant to an endpoint the discovery document named, without
// a bearer token. Only an absolute address with a host may receive one; anything else is a
// request the client cannot build, `Offline` like a request that could not be sent.
Result<http::Response> post_token_form(const http::HttpClient& client, std::string_view endpoint,
                                       http::Body form, base::runtime::CancelToken cancel = {}) {
    auto parsed = Url::parse(endpoint);
    if (!parsed) return fail(error_from_http(parsed.error(), endpoint));
    http::Request request;
    request.method = http::Method::post;
    request.url = parsed->text();
    request.body = std::move(form);
    request.cancel = std::move(cancel);
    return auth_http::send(client, std::move(request));
}

}  // namespace

Result<TokenResponse> post_grant(const http::HttpClient& client, std::string_view token_endpoint,
                                 http::Body body, base::runtime::CancelToken cancel) {
    auto reply = post_token_form(client, token_endpoint, std::move(body), std::move(cancel));
    if (!reply) return fail(std::move(reply.error()));
    return read_token_response(std::move(*reply));
}

Result<void> AuthClient::revoke_refresh_token(std::string_view refresh_token) const {
    auto discovery = fetch_discovery();
    if (!discovery) return fail(std::move(discovery.error()));
    // A service without the endpoint offers no revocation: nothing to ask.
    if (!(*discovery)->revocation_endpoint) return {};
    auto reply = post_token_form(http_, *(*discovery)->revocation_endpoint,
                                 revocation_body(refresh_token, config_.client_id));
    if (!reply) return fail(std::move(reply.error()));
    // The body of an accepted revocation says nothing worth reading (RFC 7009).
    auto checked = check_response(std::move(*reply));
    if (!checked) return fail(std::move(checked.error()));
    return {};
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
