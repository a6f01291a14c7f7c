#include "vestrilo/core/progress_api.hpp"

namespace vestrilo::core {

base::json::Value progress_body(std::string_view product, const std::optional<std::string>& version,
                                const std::optional<Uuid>& ticket, const Progressi& progressi) {
    using Value = base::json::Value;
    Value counters = Value::object();
    for (const auto& [key, value] : progressi.progress)
        counters[key] = Value::array({value});
    Value scores = Value::object();
    for (const auto& [board, values] : progressi.scores)
        scores[board] = values;
    // Value's objects keep their keys in byte order, which is the order the API is sent.
    Value body = {
        {"achievements", progressi.achievements},
        {"product", std::string(product)},
        {"progress", std::move(counters)},
        {"scores", std::move(scores)},
        {"version", version ? Value(*version) : Value(nullptr)},
    };
    if (ticket) body["ticket"] = ticket->text();
    return body;
}

Result<void> post_progress(const ApiClient& api, std::string_view token, std::string_view product,
                           const std::optional<std::string>& version,
                           const std::optional<Uuid>& ticket, const Progressi& progressi) {
    auto reply = api_request(api, http::Method::post, "/v1/me/progress", token,
                             progress_body(product, version, ticket, progressi));
    if (!reply) return fail(std::move(reply.error()));
    return {};
}

DeliveryOutcome delivery_outcome(const Result<void>& result) {
    if (result) return DeliveryOutcome::delivered;
    const auto& error = result.error();
    if (error.is<errors::Forbidden>() || error.is<errors::NotFound>()) {
        return DeliveryOutcome::refused;
    }
    if (const auto* server = error.get_if<errors::Server>();
        server != nullptr && server->status >= 400 && server->status <= 499) {
        return DeliveryOutcome::refused;
    }
    return DeliveryOutcome::kept;
}

}  // namespace vestrilo::core
