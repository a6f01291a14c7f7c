// What the core tests of the API and of the account service share: an API client whose root is
// a loopback server, a launcher configuration whose account service is the issuer a test
// names, token stores, an `AuthClient` over them, the discovery document a loopback account
// service serves, ID tokens signed by a key made for the test, and a wait for what other
// threads bring about.
//
// What a test may rely on:
//  * `LoopbackApi` is a real HTTP client (the launcher's time-outs unless the test gives
//    shorter ones) whose API root is its own loopback server's "/".
//  * `config_with_issuer` has API and content roots on hosts that never resolve
//    ("*.vestrilo.invalid"), the client identifier `kClientId`, the platform "linux-x64" and no
//    trusted keys; `url` throws on a text that does not parse, so a typo fails the test loudly.
//  * `auth_client` talks through a real HTTP client with 2 s time-outs.
//  * `EmptyStore` holds nothing and accepts everything. `MemoryStore` keeps its token and its
//    counters in a `StoreState` the test holds while the client owns the store; each call can
//    be made to fail with a given error.
//  * `serve_discovery` routes "/.well-known/openid-configuration" on the server: the server's
//    own origin as the issuer, "/auth" on it as the authorization endpoint, the given token
//    endpoint, and the revocation endpoint when one is given.
//  * `b64url` is RFC 4648 section 5 without padding, by libsodium rather than the launcher's own
//    encoder; `signed_id_token` signs "header.payload" with EdDSA as an account service does.
//  * `eventually` gives up after the suite's deadlock guard (support/http_server.hpp).
#pragma once

#include <sodium.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <vestrilo/core/api.hpp>
#include <vestrilo/core/auth.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/core/http.hpp>
#include <vestrilo/core/tokens.hpp>

#include "support/fake_clock.hpp"
#include "support/http_server.hpp"
#include "support/signing.hpp"

namespace vestrilo::test {

inline constexpr std::string_view kClientId = "100000000000000001";

inline core::Url url(std::string_view text) {
    auto parsed = core::Url::parse(text);
    if (!parsed) throw std::runtime_error(parsed.error());
    return *parsed;
}

struct LoopbackApi {
    explicit LoopbackApi(core::http::Timeouts timeouts = {})
        : api(url(server.url("/")), *core::http::make_http_client({timeouts})) {}

    HttpServer server;
    core::ApiClient api;
};

inline core::LauncherConfig config_with_issuer(std::string_view issuer) {
    return core::LauncherConfig{url("https://api.vestrilo.invalid/"),
                                url("https://cdn.vestrilo.invalid/"),
                                url(issuer),
                                std::string(kClientId),
                                "linux-x64",
                                {}};
}

// For clients that never read a stored token.
class EmptyStore final : public core::TokenStore {
  public:
    core::Result<std::optional<std::string>> get() override { return std::optional<std::string>(); }
    core::Result<void> set(std::string_view) override { return {}; }
    core::Result<void> remove() override { return {}; }
};

struct StoreState {
    std::mutex mutex;
    std::optional<std::string> token;
    std::optional<core::Error> get_fails;
    std::optional<core::Error> set_fails;
    std::optional<core::Error> remove_fails;
    int gets = 0;
    int sets = 0;
    int removes = 0;
};

class MemoryStore final : public core::TokenStore {
  public:
    explicit MemoryStore(std::shared_ptr<StoreState> state) : state_(std::move(state)) {}

    core::Result<std::optional<std::string>> get() override {
        const std::lock_guard lock(state_->mutex);
        ++state_->gets;
        if (state_->get_fails) return core::fail(*state_->get_fails);
        return state_->token;
    }
    core::Result<void> set(std::string_view token) override {
        const std::lock_guard lock(state_->mutex);
        ++state_->sets;
        if (state_->set_fails) return core::fail(*state_->set_fails);
        state_->token = std::string(token);
        return {};
    }
    core::Result<void> remove() override {
        const std::lock_guard lock(state_->mutex);
        ++state_->removes;
        if (state_->remove_fails) return core::fail(*state_->remove_fails);
        state_->token.reset();
        return {};
    }

  private:
    std::shared_ptr<StoreState> state_;
};

inline std::unique_ptr<core::AuthClient> auth_client(std::string_view issuer,
                                                     std::unique_ptr<core::TokenStore> store,
                                                     std::shared_ptr<FakeClock> clock) {
    using namespace std::chrono_literals;
    return std::make_unique<core::AuthClient>(
        config_with_issuer(issuer), *core::http::make_http_client({core::http::Timeouts{2s, 2s}}),
        std::move(store), std::move(clock));
}

inline std::string discovery_document(
    std::string_view issuer, std::string_view token_endpoint,
    std::optional<std::string_view> revocation_endpoint = std::nullopt) {
    std::string document = R"({"issuer":")" + std::string(issuer) +
                           R"(","authorization_endpoint":")" + std::string(issuer) +
                           R"(/auth","token_endpoint":")" + std::string(token_endpoint) + "\"";
    if (revocation_endpoint)
        document += R"(,"revocation_endpoint":")" + std::string(*revocation_endpoint) + "\"";
    return document + "}";
}

inline void serve_discovery(HttpServer& server, std::string_view token_endpoint,
                            std::optional<std::string_view> revocation_endpoint = std::nullopt) {
    server.route("GET", "/.well-known/openid-configuration",
                 HttpResponse::json(
                     discovery_document(server.url(""), token_endpoint, revocation_endpoint)));
}

inline std::string b64url(std::string_view bytes) {
    std::string out(
        sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.size() - 1);
    return out;
}

// The launcher does not verify the signature; a real one keeps the tokens honest anyway.
inline std::string signed_id_token(const TestKey& key, std::string_view payload_json) {
    const std::string input = b64url(R"({"alg":"EdDSA","typ":"JWT"})") + "." + b64url(payload_json);
    const auto signature = key.sign_message(input);
    return input + "." +
           b64url(
               std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
}

template <class Condition>
bool eventually(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + kDeadlockGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vestrilo::test
