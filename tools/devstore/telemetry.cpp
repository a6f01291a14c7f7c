/*
 * Takes in usage events and consent decisions, keeps them in memory and writes them through to the
 * data folder. A request is authenticated and its form checked in full before the mutex is taken,
 * so a refused one changes nothing. Under the lock the in-memory JSON is changed first and the
 * whole file is then saved from it. The files are read only at construction, so an edit made to
 * them by hand while the server runs is not seen and is overwritten by the next save.
 */
#include "telemetry.hpp"

#include <utility>

#include <vestrilo/core/uuid.hpp>

#include "api_reply.hpp"

namespace vestrilo::devstore {

namespace {

constexpr std::string_view kEventsFile = "telemetry.json";
constexpr std::string_view kHardwareFile = "hardware.json";
constexpr std::string_view kConsentsFile = "consents.json";
// The refusal text in batch_form_error spells this number out, so the two have to change together.
constexpr std::size_t kMaxBatch = 50;
constexpr std::size_t kEventsKept = 1000;

bool text_or_null(const nlohmann::json& body, const char* key) {
    // The key is tested first because operator[] on a const JSON object must not be given a
    // missing key. Absent, null and text all pass; a number or a list does not.
    return !body.contains(key) || body[key].is_string() || body[key].is_null();
}

// The batch's form; the reason when it is not the launcher's.
std::optional<std::string_view> batch_form_error(const nlohmann::json& body) {
    // The order matters: get<std::string> throws on anything but a string, so presence and type
    // are settled before the UUID is parsed. The checks on each event below follow the same
    // pattern.
    if (!body.contains("install_id") || !body["install_id"].is_string() ||
        !core::Uuid::parse(body["install_id"].get<std::string>())) {
        return "install_id is a UUID";
    }
    if (!text_or_null(body, "product") || !text_or_null(body, "build_version"))
        return "product and build_version are texts or null";
    // A missing list becomes null, which fails is_array and gets the same refusal as a list of the
    // wrong type.
    const auto& events = body.value("events", nlohmann::json());
    if (!events.is_array() || events.empty() || events.size() > kMaxBatch)
        return "events is a list of 1 to 50 events";
    // One bad event refuses the whole batch; the good ones beside it are not stored.
    for (const auto& event : events) {
        if (!event.is_object() || !event.contains("name") || !event["name"].is_string() ||
            event["name"].get<std::string>().empty()) {
            return "every event has a name";
        }
        if (!event.contains("occurred_at") || !event["occurred_at"].is_string() ||
            !base::time::parse_rfc3339(event["occurred_at"].get<std::string>())) {
            return "occurred_at is an RFC 3339 time";
        }
        if (!event.contains("props") || !event["props"].is_object()) return "props is an object";
    }
    return std::nullopt;
}

}  // namespace

TelemetryApi::TelemetryApi(const DataFolder& folder, const OpenIdProvider& provider,
                           std::shared_ptr<const base::time::Clock> clock)
    : folder_(folder),
      provider_(provider),
      clock_(std::move(clock)),
      events_(folder.load_or(kEventsFile, nlohmann::json::array())),
      hardware_(folder.load_or(kHardwareFile, nlohmann::json::object())),
      consents_(folder.load_or(kConsentsFile, nlohmann::json::object())) {}

void TelemetryApi::mount(httplib::Server& server) {
    // The handlers capture this, so the API must stay at its address for as long as the server may
    // call them.
    server.Post("/v1/telemetry", [this](const httplib::Request& request,
                                        httplib::Response& response) { batch(request, response); });
    server.Post("/v1/me/consents",
                [this](const httplib::Request& request, httplib::Response& response) {
                    // The token is checked before the body, so a caller without a valid one gets
                    // 401 whatever was sent.
                    const auto account = account_or_401(provider_, request, response);
                    if (!account) return;
                    if (const auto body = object_body_or_400(request, response))
                        consent(*account, *body, response);
                });
}

void TelemetryApi::batch(const httplib::Request& request, httplib::Response& response) {
    std::optional<Account> account;
    // Without the header the batch is accepted as anonymous and account stays empty. With it the
    // token must be valid: a bad one ends here with 401 and is not downgraded to anonymous.
    if (request.has_header("Authorization")) {
        account = account_or_401(provider_, request, response);
        if (!account) return;
    }
    const auto body = object_body_or_400(request, response);
    if (!body) return;
    if (const auto wrong = batch_form_error(*body)) return api_error(response, 400, *wrong);

    // Held until the files are saved, so two batches cannot interleave their changes or write the
    // same file at once.
    const std::lock_guard lock(mutex_);
    // Read once, so all events of a batch carry the same arrival time, next to the occurred_at the
    // sender gave.
    const std::string received = base::time::now_rfc3339(*clock_);
    bool hardware = false;
    for (const auto& event : (*body)["events"]) {
        // The batch's own fields are copied into each event, because the list keeps no trace of
        // which events arrived together. An absent product, build version or account is stored as
        // null.
        events_.push_back({{"name", event["name"]},
                           {"occurred_at", event["occurred_at"]},
                           {"props", event["props"]},
                           {"product", body->value("product", nlohmann::json())},
                           {"build_version", body->value("build_version", nlohmann::json())},
                           {"install_id", (*body)["install_id"]},
                           {"account", account ? nlohmann::json(account->sub) : nullptr},
                           {"received_at", received}});
        if (event["name"] == "launcher.hardware") {
            // Keyed by installation, so a new report replaces the previous one and the file holds
            // one entry for each install_id.
            hardware_[(*body)["install_id"].get<std::string>()] = {{"at", event["occurred_at"]},
                                                                   {"props", event["props"]}};
            hardware = true;
        }
    }
    // Drops the oldest from the front: 1000 kept and 50 new make 1050, so the first 50 go. The
    // size test is needed because end() - 1000 would lie before begin() in a shorter list.
    if (events_.size() > kEventsKept) events_.erase(events_.begin(), events_.end() - kEventsKept);
    folder_.save(kEventsFile, events_);
    if (hardware) folder_.save(kHardwareFile, hardware_);
    response.status = 204;
}

void TelemetryApi::consent(const Account& account, const nlohmann::json& body,
                           httplib::Response& response) {
    if (!body.contains("kind") || !body["kind"].is_string() || body["kind"] != "telemetry")
        return api_error(response, 400, "kind is \"telemetry\"");
    if (!body.contains("document_version") || !body["document_version"].is_string() ||
        body["document_version"].get<std::string>().empty()) {
        return api_error(response, 400, "document_version names the notice");
    }
    if (!body.contains("granted") || !body["granted"].is_boolean())
        return api_error(response, 400, "granted is true or false");
    // The time is the server's own clock and not a value from the request.
    const nlohmann::json decision = {{"kind", body["kind"]},
                                     {"document_version", body["document_version"]},
                                     {"granted", body["granted"]},
                                     {"at", base::time::now_rfc3339(*clock_)}};
    const std::lock_guard lock(mutex_);
    // A new account starts as null here; the keyed write turns "latest" into an object and
    // push_back turns "history" into a list. A repeated decision overwrites the entry in "latest"
    // but is still appended to "history".
    auto& mine = consents_[account.sub];
    mine["latest"][body["kind"].get<std::string>()] = decision;
    mine["history"].push_back(decision);
    folder_.save(kConsentsFile, consents_);
    response.status = 204;
}

}  // namespace vestrilo::devstore
