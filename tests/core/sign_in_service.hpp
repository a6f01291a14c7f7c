// The account service of a browser sign-in, on the loopback server, for the tests of the flow
// and of the command that runs it.
//
// What a test may rely on:
//  * Discovery as `serve_discovery` serves it, with "/token" as the token endpoint.
//  * "/auth", the authorization page, records the request's query in `authorizations` and
//    redirects (302) to its `redirect_uri` followed by the target `callback` makes of the query;
//    by default a code "c-1" with the request's own state.
//  * "/token" answers every request with the tokens "a-1" (bearer, 900 s) and "r-1" and an ID
//    token of this issuer for account "u-1" ("u@example.com", "Ada"), expiring 600 s after the
//    clock's wall time, whose nonce is the last authorization request's (else `unseen_nonce`).
//    A test routes "/token" again to answer otherwise.
//  * `callback`, `authorizations` and `unseen_nonce` are read and written under `mutex`.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <vestrilo/base/encoding.hpp>

#include "core/core_fixture.hpp"

namespace vestrilo::test {

struct SignInService {
    using Query = std::map<std::string, std::string>;

    SignInService() {
        serve_discovery(server, server.url("/token"));
        server.route("GET", "/auth", [this](const HttpRequest& request) {
            Query query;
            for (auto& [key, value] : request.query_params())
                query[key] = value;
            std::string target;
            {
                const std::lock_guard lock(mutex);
                authorizations.push_back(query);
                target = callback(query);
            }
            return HttpResponse::status_only(302).header("Location",
                                                         query["redirect_uri"] + target);
        });
        server.route("POST", "/token", [this](const HttpRequest&) {
            std::string nonce;
            {
                const std::lock_guard lock(mutex);
                nonce = authorizations.empty() ? unseen_nonce : authorizations.back()["nonce"];
            }
            const auto exp = std::chrono::floor<std::chrono::seconds>(clock->wall_now())
                                 .time_since_epoch()
                                 .count() +
                             600;
            const std::string id_token = signed_id_token(
                key, R"({"iss":")" + server.url("") + R"(","sub":"u-1","aud":")" +
                         std::string(kClientId) + R"(","exp":)" + std::to_string(exp) +
                         R"(,"nonce":")" + nonce + R"(","email":"u@example.com","name":"Ada"})");
            return HttpResponse::json(R"({"access_token":"a-1","token_type":"Bearer",)"
                                      R"("expires_in":900,"refresh_token":"r-1","id_token":")" +
                                      id_token + R"("})");
        });
    }
    SignInService(const SignInService&) = delete;
    SignInService& operator=(const SignInService&) = delete;

    // Replaces what the authorization page sends the browser back with.
    void redirect_with(std::function<std::string(Query&)> make) {
        const std::lock_guard lock(mutex);
        callback = std::move(make);
    }

    HttpServer server;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    TestKey key;

    std::mutex mutex;
    std::vector<Query> authorizations;
    // For a browser that goes straight to the listener without visiting the service.
    std::string unseen_nonce;
    std::function<std::string(Query&)> callback = [](Query& query) {
        return "?code=c-1&state=" + base::encoding::form_encode(query["state"]);
    };
};

}  // namespace vestrilo::test
