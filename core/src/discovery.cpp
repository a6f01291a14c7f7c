#include "vestrilo/core/discovery.hpp"

#include <string>
#include <utility>

#include "auth_http.hpp"
#include "vestrilo/core/api.hpp"
#include "vestrilo/core/auth.hpp"

namespace vestrilo::core {
namespace {

constexpr std::string_view kDocumentPath = ".well-known/openid-configuration";

// What the client says of a 2xx body that is not the document. The reader's own message is
// left out: it would quote the body.
constexpr std::string_view kUndecodable = "error decoding response body";

std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

Error oidc_failure(std::string_view reason) {
    return Error::auth("configurazione OIDC: " + std::string(reason));
}

Result<Discovery> fetch_document(const LauncherConfig& config, const http::HttpClient& client) {
    http::Request request;
    request.method = http::Method::get;
    request.url = discovery_url(config.issuer);
    const std::string url = request.url;
    auto reply = auth_http::send(client, std::move(request));
    if (!reply) return fail(std::move(reply.error()));
    auto checked = check_response(std::move(*reply));
    if (!checked) return fail(std::move(checked.error()));
    auto body = auth_http::read_body(*checked, url);
    if (!body) return fail(oidc_failure(body.error()));
    auto document = base::json::read<Discovery>(std::string_view(*body));
    if (!document) return fail(oidc_failure(kUndecodable));
    if (!issuer_matches(document->issuer, config.issuer))
        return fail(Error::auth("emittente diverso da quello atteso"));
    return std::move(*document);
}

}  // namespace

std::string discovery_url(const Url& issuer) {
    // A relative path against an http(s) base: nothing in it can fail to parse.
    auto document = issuer.resolve(kDocumentPath);
    return document ? document->text() : std::string();
}

bool issuer_matches(std::string_view named, const Url& configured) {
    return without_trailing_slashes(named) == without_trailing_slashes(configured.text());
}

Result<const Discovery*> AuthClient::fetch_discovery() const {
    // The cell's gate admits one fetch at a time; a failed fetch leaves the cell empty and the
    // turn passes to the next waiter, which fetches afresh.
    auto stored = discovery_.get_or_init([this] { return fetch_document(config_, http_); });
    if (!stored) return fail(std::move(stored.error()));
    return static_cast<const Discovery*>(*stored);
}

}  // namespace vestrilo::core
