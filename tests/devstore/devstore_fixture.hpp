// The development store running in the test's own process, over a sandbox folder, with a
// fake clock, and the plain libcurl client that talks to it.
//
// What a test may rely on:
//  * `RunningStore` serves from construction (a request made at once waits in the listen
//    queue at worst) and is stopped and joined in its destructor. Two stores one after the
//    other over the same folder are a restart.
//  * `authorize_query` is the authorization request the launcher makes, built by the
//    launcher's own code (core/sign_in.hpp) for a listener on `kListenerPort`.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/core/sign_in.hpp>

#include "devstore.hpp"
#include "support/curl_client.hpp"
#include "support/fake_clock.hpp"

namespace vestrilo::test {

class RunningStore {
  public:
    RunningStore(const std::filesystem::path& data, std::shared_ptr<FakeClock> clock)
        : store_({data, 0, std::string(devstore::kDevClientId), std::move(clock), false}),
          thread_([this] { store_.run(); }) {}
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

}  // namespace vestrilo::test
