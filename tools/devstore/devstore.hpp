// The development store: one loopback HTTP server, in one process, that plays the account
// service (openid.hpp), the store API (store_api.hpp, play.hpp, saves.hpp, telemetry.hpp,
// social.hpp) and the content network (content.hpp) for the launcher built with the
// development configuration. It is a test and demo tool beside the launcher and never part of it.
//
// Everything it keeps across restarts lives in the data folder (data_folder.hpp); a new folder
// starts with the demo account and a fresh signing key. It listens on 127.0.0.1 only, on the
// port asked for or, for 0, on one the system picks; the issuer and every address it hands out
// is "http://127.0.0.1:{port}", so a store restarted on another port signs its earlier tokens
// with the same key but names another issuer, and a launcher must sign in again.
//
// Each request is logged on standard error as "{method} {path} {status}", the path without its
// query, which is where the OAuth parameters travel.
//
// Threads: `run` serves on httplib's thread pool until `stop`, which any thread may call.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <vestrilo/base/time.hpp>

#include "accounts.hpp"
#include "catalogue.hpp"
#include "content.hpp"
#include "data_folder.hpp"
#include "openid.hpp"
#include "play.hpp"
#include "saves.hpp"
#include "social.hpp"
#include "store_api.hpp"
#include "telemetry.hpp"
#include "token_signer.hpp"

namespace vestrilo::devstore {

// The launcher's client id in the development configuration.
inline constexpr std::string_view kDevClientId = "100000000000000001";

struct Options {
    std::filesystem::path data;
    // The products (catalogue.hpp); the source tree's catalogue.json unless told otherwise.
    std::filesystem::path catalogue{VESTRILO_DEVSTORE_CATALOGUE};
    // The published demo builds (content.hpp); the build folder's unless told otherwise.
    std::filesystem::path content{VESTRILO_DEVSTORE_CONTENT};
    std::uint16_t port = 0;
    std::string client_id{kDevClientId};
    // What each account may keep in cloud saves (saves.hpp).
    std::uint64_t saves_quota = kDefaultSavesQuota;
    std::shared_ptr<const base::time::Clock> clock = std::make_shared<base::time::SystemClock>();
    bool log_requests = true;
};

class DevStore {
  public:
    // Opens the data folder and binds the port; `DataError` or std::runtime_error
    // "port {port} on 127.0.0.1 is taken" when it cannot.
    explicit DevStore(Options options);
    DevStore(const DevStore&) = delete;
    DevStore& operator=(const DevStore&) = delete;

    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
    // "http://127.0.0.1:{port}": the issuer, and the root of every other address.
    [[nodiscard]] const std::string& origin() const noexcept { return origin_; }

    // Serves until `stop`.
    void run();
    // Ends `run`. httplib ignores a stop that comes before its loop began, so this first waits
    // for `run` to have started (or ended): call it only when some thread runs, is about to
    // run or has run it.
    void stop();

    [[nodiscard]] const OpenIdProvider& provider() const noexcept { return provider_; }
    [[nodiscard]] Content& content() noexcept { return content_; }
    [[nodiscard]] SocialApi& social() noexcept { return social_; }

  private:
    Options options_;
    DataFolder folder_;
    Accounts accounts_;
    TokenSigner signer_;
    httplib::Server server_;
    std::uint16_t port_;
    std::string origin_;
    OpenIdProvider provider_;
    Catalogue catalogue_;
    Content content_;
    StoreApi api_;
    SocialApi social_;
    PlayApi play_;
    SavesApi saves_;
    TelemetryApi telemetry_;
    std::atomic<bool> ran_{false};
};

}  // namespace vestrilo::devstore
