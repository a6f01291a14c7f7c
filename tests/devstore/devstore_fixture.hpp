// The development store running in the test's own process, over a sandbox folder, with a
// fake clock, and the plain libcurl client that talks to it.
//
// What a test may rely on:
//  * `RunningStore` serves from construction (a request made at once waits in the listen
//    queue at worst) and is stopped and joined in its destructor. Two stores one after the
//    other over the same folder are a restart.
//  * `authorize_pairs` is the authorization request the launcher makes, built by the
//    launcher's own code (core/sign_in.hpp) for a listener on `kListenerPort`.
//  * `DevStoreTest` starts a store over its sandbox; `submit` opens the sign-in page and sends
//    its form back as a browser would, `code` gets a code for the demo account that way, and
//    `token` posts a grant.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/json.hpp>
#include <vestrilo/core/sign_in.hpp>
#include <vestrilo/core/tokens.hpp>

#include "devstore.hpp"
#include "support/curl_client.hpp"
#include "support/fake_clock.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::test {

class RunningStore {
  public:
    RunningStore(const std::filesystem::path& data, std::shared_ptr<FakeClock> clock,
                 std::uint64_t saves_quota = devstore::kDefaultSavesQuota)
        : store_(options(data, std::move(clock), saves_quota)), thread_([this] { store_.run(); }) {}
    ~RunningStore() {
        store_.stop();
        thread_.join();
    }
    RunningStore(const RunningStore&) = delete;
    RunningStore& operator=(const RunningStore&) = delete;

    [[nodiscard]] devstore::DevStore& store() noexcept { return store_; }
    [[nodiscard]] std::string url(std::string_view path) const {
        return store_.origin() + std::string(path);
    }

  private:
    static devstore::Options options(const std::filesystem::path& data,
                                     std::shared_ptr<FakeClock> clock, std::uint64_t saves_quota) {
        devstore::Options options;
        options.data = data;
        options.clock = std::move(clock);
        options.saves_quota = saves_quota;
        options.log_requests = false;
        return options;
    }

    devstore::DevStore store_;
    std::thread thread_;
};

inline constexpr std::uint16_t kListenerPort = 49152;

inline std::string redirect_uri(std::uint16_t port = kListenerPort) {
    return "http://127.0.0.1:" + std::to_string(port) + "/auth/callback";
}

using Pairs = std::map<std::string, std::string>;

// The query of an address, as pairs (a repeated name keeps its last value).
inline Pairs query_of(std::string_view address) {
    Pairs pairs;
    const auto mark = address.find('?');
    if (mark == std::string_view::npos) return pairs;
    for (auto& [name, value] : base::encoding::form_decode_pairs(address.substr(mark + 1)))
        pairs[name] = value;
    return pairs;
}

// The pairs of the launcher's authorization request.
inline Pairs authorize_pairs(std::string_view authorization_endpoint, std::string_view verifier,
                             std::string_view state = "s-1", std::string_view nonce = "n-1") {
    const auto address = core::authorization_address(
        authorization_endpoint,
        core::AuthorizationRequest{std::string(devstore::kDevClientId), redirect_uri(),
                                   std::string(state), std::string(nonce),
                                   core::pkce_challenge(verifier), "it"});
    if (!address) throw std::runtime_error("authorization address");
    return query_of(*address);
}

inline std::string form(const Pairs& pairs) {
    const std::vector<std::pair<std::string, std::string>> list(pairs.begin(), pairs.end());
    return base::encoding::form_encode_pairs(list);
}

// A store over the test's sandbox, and the steps of a sign-in by a plain client.
class DevStoreTest : public SandboxTest {
  public:
    DevStoreTest() { running.emplace(sandbox().path("store"), clock); }

    [[nodiscard]] std::string url(std::string_view path) const { return running->url(path); }

    // The request as the launcher makes it, at the store's own authorization endpoint.
    [[nodiscard]] Pairs request() const {
        return authorize_pairs(url("/oauth/authorize"), verifier);
    }

    // The hidden fields of the sign-in page, as a browser would send them back.
    static Pairs hidden_fields(const std::string& page) {
        static const std::regex kHidden(
            R"re(<input type="hidden" name="([^"]+)" value="([^"]*)">)re");
        Pairs fields;
        for (std::sregex_iterator it(page.begin(), page.end(), kHidden), end; it != end; ++it)
            fields[(*it)[1]] = (*it)[2];
        return fields;
    }

    // Opens the sign-in page and submits its form: the reply to the submission.
    Reply submit(const Pairs& query, std::string_view user, std::string_view password,
                 std::string_view action = "allow") {
        const Reply page = client.get(url("/oauth/authorize?" + form(query)));
        EXPECT_EQ(page.status, 200) << page.body;
        Pairs answer = hidden_fields(page.body);
        EXPECT_EQ(answer, query);
        answer["username"] = user;
        answer["password"] = password;
        answer["action"] = action;
        return client.post(url("/oauth/authorize"), form(answer));
    }

    // A code for the demo account, through the page.
    std::string code() {
        const Reply reply = submit(request(), devstore::kDemoUser, devstore::kDemoPassword);
        EXPECT_EQ(reply.status, 302);
        return query_of(reply.headers.value("Location"))["code"];
    }

    Reply token(const Pairs& body) { return client.post(url("/oauth/token"), form(body)); }

    // Stops the store and starts it again over the same folder, on another port: a new issuer,
    // so `call` signs in again.
    void restart(std::uint64_t saves_quota = devstore::kDefaultSavesQuota) {
        running.reset();
        running.emplace(sandbox().path("store"), clock, saves_quota);
        auth_header.clear();
    }

    // The demo account's access token, through the sign-in page and the code exchange.
    std::string access_token() { return tokens_of(token(exchange(code()))).access_token; }

    // A request of any method with the demo account's token (signed in on first use), a body
    // when one is given and the headers added.
    Reply call(std::string_view method, std::string_view path,
               const std::optional<std::string>& body = std::nullopt,
               std::vector<std::string> headers = {}) {
        if (auth_header.empty()) auth_header = "Authorization: Bearer " + access_token();
        headers.push_back(auth_header);
        if (body && !std::any_of(headers.begin(), headers.end(), [](const std::string& h) {
                return h.starts_with("Content-Type:");
            })) {
            headers.emplace_back("Content-Type: application/json");
        }
        const std::string method_text(method);
        return client.perform(
            url(path),
            [&](CURL* h) {
                curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_text.c_str());
                if (body) {
                    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
                    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                                     static_cast<curl_off_t>(body->size()));
                }
            },
            headers);
    }

    Pairs exchange(const std::string& code) const {
        return {{"grant_type", "authorization_code"},
                {"code", code},
                {"redirect_uri", redirect_uri()},
                {"client_id", std::string(devstore::kDevClientId)},
                {"code_verifier", verifier}};
    }

    static Pairs refresh(const std::string& refresh_token) {
        return {{"grant_type", "refresh_token"},
                {"refresh_token", refresh_token},
                {"client_id", std::string(devstore::kDevClientId)}};
    }

    static core::TokenResponse tokens_of(const Reply& reply) {
        EXPECT_EQ(reply.status, 200) << reply.body;
        auto read = base::json::read<core::TokenResponse>(std::string_view(reply.body));
        if (!read) throw std::runtime_error("token reply does not read");
        return *read;
    }

    static std::string error_of(const Reply& reply) {
        auto read = base::json::read<core::OAuthError>(std::string_view(reply.body));
        return read ? read->error : "(unreadable: " + reply.body + ")";
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::optional<RunningStore> running;
    Client client;
    std::string auth_header;  // the header `call` sends, once signed in
    std::string verifier = core::random_token(32);
};

}  // namespace vestrilo::test
