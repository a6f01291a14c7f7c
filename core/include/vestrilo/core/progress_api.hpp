// The delivery of one product's pending progress to the API: POST "/v1/me/progress".
//
// The body is one JSON object whose keys come in byte order: "achievements" (the ids, in set
// order), "product", "progress" (each key mapped to an array holding its one value), "scores"
// (each board to its values in stored order), "ticket" (the session ticket's 36-character
// form, the key left out when none is kept: never null) and "version" (null when unknown).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/json.hpp>

#include "vestrilo/core/api.hpp"
#include "vestrilo/core/error.hpp"
#include "vestrilo/core/in_attesa.hpp"
#include "vestrilo/core/uuid.hpp"

namespace vestrilo::core {

[[nodiscard]] base::json::Value progress_body(std::string_view product,
                                              const std::optional<std::string>& version,
                                              const std::optional<Uuid>& ticket,
                                              const Progressi& progressi);

// Success for a 2xx reply (its body unread); otherwise the error of `api_request`.
[[nodiscard]] Result<void> post_progress(const ApiClient& api, std::string_view token,
                                         std::string_view product,
                                         const std::optional<std::string>& version,
                                         const std::optional<Uuid>& ticket,
                                         const Progressi& progressi);

// What becomes of an entry after its delivery.
enum class DeliveryOutcome {
    delivered,  // 2xx: removed
    refused,    // 403, 404, 410 and the other 4xx but 401, 426, 429: removed
    kept,       // no reply, 401, 426, 429, 5xx, anything else: offered again later
};

[[nodiscard]] DeliveryOutcome delivery_outcome(const Result<void>& result);

}  // namespace vestrilo::core
