#include "vestrilo/core/id_token.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include <vestrilo/base/encoding.hpp>

#include "vestrilo/core/discovery.hpp"

namespace vestrilo::core {
namespace {

// Leeway on `exp` for desktops whose clock runs ahead.
constexpr std::int64_t kExpiryLeewaySeconds = 300;
// The lifetime of an access token whose reply does not say.
constexpr std::uint64_t kDefaultLifetimeSeconds = 300;

Error refused(std::string_view word) {
    return Error::auth("ID token: " + std::string(word));
}

// The text between the first and the second "." (or the end); none without any ".".
std::optional<std::string_view> payload_of(std::string_view token) {
    const auto first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    const auto rest = token.substr(first + 1);
    return rest.substr(0, rest.find('.'));
}

bool audience_names_client(const base::json::Value& aud, const LauncherConfig& config) {
    if (aud.is_string()) return aud.get_ref<const std::string&>() == config.client_id;
    if (!aud.is_array()) return false;
    const auto& elements = aud.get_ref<const base::json::Value::array_t&>();
    return audience_matches(elements, config);
}

std::chrono::steady_clock::time_point expiry_after(std::chrono::steady_clock::time_point now,
                                                   std::uint64_t seconds) {
    using Clock = std::chrono::steady_clock;
    const auto room =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
    if (room.count() <= 0 || seconds >= static_cast<std::uint64_t>(room.count()))
        return Clock::time_point::max();
    return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

}  // namespace

bool audience_matches(std::span<const base::json::Value> audiences, const LauncherConfig& config) {
    for (const auto& audience : audiences) {
        if (audience.is_string() && audience.get_ref<const std::string&>() == config.client_id)
            return true;
    }
    return false;
}

Result<Session> check_id_token(const LauncherConfig& config, TokenResponse reply,
                               std::optional<std::string_view> nonce,
                               const base::time::Clock& clock) {
    std::optional<AccountClaims> account;
    if (!reply.id_token) {
        if (nonce) return fail(Error::auth("manca l'ID token"));
    } else {
        const auto payload = payload_of(*reply.id_token);
        if (!payload) return fail(refused("formato"));
        auto unpadded = *payload;
        while (!unpadded.empty() && unpadded.back() == '=')
            unpadded.remove_suffix(1);
        const auto decoded = base::encoding::base64url_decode(unpadded);
        if (!decoded) return fail(refused("base64"));
        auto claims = base::json::read<IdTokenClaims>(std::string_view(*decoded));
        if (!claims) return fail(refused("contenuto"));
        if (!issuer_matches(claims->iss, config.issuer)) return fail(refused("emittente"));
        if (!audience_names_client(claims->aud, config)) return fail(refused("destinatario"));
        // Whole Unix seconds, rounded down, also before 1970. `exp + leeway >= now` is
        // written the other way round so that an `exp` near the top of 64 bits cannot overflow.
        const auto now =
            std::chrono::floor<std::chrono::seconds>(clock.wall_now()).time_since_epoch().count();
        if (claims->exp < now - kExpiryLeewaySeconds) return fail(refused("scaduto"));
        if (nonce && claims->nonce != *nonce) return fail(refused("nonce"));
        auto name = claims->name ? std::move(claims->name) : std::move(claims->preferred_username);
        account = AccountClaims{std::move(claims->sub), std::move(claims->email), std::move(name)};
    }
    Session session;
    session.access_token = std::move(reply.access_token);
    session.refresh_token = std::move(reply.refresh_token);
    session.id_token = std::move(reply.id_token);
    session.claims = std::move(account);
    session.expires_at =
        expiry_after(clock.monotonic_now(), reply.expires_in.value_or(kDefaultLifetimeSeconds));
    return session;
}

}  // namespace vestrilo::core
