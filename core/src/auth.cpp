#include "vestrilo/core/auth.hpp"

#include <utility>

namespace vestrilo::core {

AuthClient::AuthClient(LauncherConfig config, http::HttpClient http,
                       std::unique_ptr<TokenStore> store,
                       std::shared_ptr<const base::time::Clock> clock)
    : config_(std::move(config)),
      http_(std::move(http)),
      store_(std::move(store)),
      clock_(std::move(clock)) {}

AuthClient::~AuthClient() = default;

std::optional<base::runtime::CancelSource> AuthClient::replace_pending_sign_in(
    base::runtime::CancelSource source) {
    const std::lock_guard lock(pending_mutex_);
    return std::exchange(pending_sign_in_, std::move(source));
}

std::optional<base::runtime::CancelSource> AuthClient::take_pending_sign_in() {
    const std::lock_guard lock(pending_mutex_);
    return std::exchange(pending_sign_in_, std::nullopt);
}

void AuthClient::cancel_pending_sign_in() {
    // Fired outside the slot's mutex: the sign-in's own cancel callbacks may want the slot.
    if (auto source = take_pending_sign_in()) source->cancel();
}

}  // namespace vestrilo::core
