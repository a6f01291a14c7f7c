// Usage data the launcher sends, and the consents behind it:
//   POST /v1/telemetry      one batch {build_version, events: [{name, occurred_at, props}],
//                           install_id, product}, with the bearer token when the events are
//                           the signed-in account's and without one otherwise: 204
//   POST /v1/me/consents    {document_version, granted, kind}: the account's decision, 204
// The weekly hardware report is the event "launcher.hardware" of a batch; the store keeps the
// latest one of each installation apart, as a store's hardware survey would.
//
// A batch of the wrong form (not at most 50 events, an event without a name, an occurred_at
// that is not RFC 3339, props that are not an object, an install_id that is not a UUID) is 400
// with the API's error body: the answer that makes the launcher drop the batch for good. A
// token that is there but not valid is 401, as everywhere else; a missing one is fine.
//
// State: "telemetry.json" (the latest 1,000 events, each with the batch's install, product,
// build version and the account when a token came), "hardware.json" (the latest hardware
// report of each installation) and "consents.json" (per account and kind the latest decision,
// and every decision in order). Written under this API's one mutex.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include <vestrilo/base/time.hpp>

#include "data_folder.hpp"
#include "openid.hpp"

namespace vestrilo::devstore {

class TelemetryApi {
  public:
    // The references must outlive the API.
    TelemetryApi(const DataFolder& folder, const OpenIdProvider& provider,
                 std::shared_ptr<const base::time::Clock> clock);

    void mount(httplib::Server& server);

  private:
    void batch(const httplib::Request& request, httplib::Response& response);
    void consent(const Account& account, const nlohmann::json& body, httplib::Response& response);

    const DataFolder& folder_;
    const OpenIdProvider& provider_;
    std::shared_ptr<const base::time::Clock> clock_;

    std::mutex mutex_;
    nlohmann::json events_;    // [event], oldest first
    nlohmann::json hardware_;  // {install_id: {"at", "props"}}
    nlohmann::json consents_;  // {sub: {"latest": {kind: decision}, "history": [decision]}}
};

}  // namespace vestrilo::devstore
