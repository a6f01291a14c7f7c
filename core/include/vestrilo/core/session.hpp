// The signed-in session as the launcher keeps it in memory, the account it names, and the
// interface of the store that keeps the refresh token between runs.
//
// Only the refresh token outlives a run. The access token and the ID token live in memory and
// die with the process; at the next start the stored refresh token buys a fresh set. That is why
// the store holds one text and nothing more, and why a `Session` is built in one place only,
// the ID token check (id_token.hpp), which also fixes its expiry.
//
// The expiry is a point on the monotonic clock, not a wall time: the token endpoint says "valid
// for N seconds" and a user or NTP stepping the wall clock must neither keep a dead token alive
// nor throw away a good one.
//
// None of these tokens may reach a log line or an error text. The records have no formatter and
// no JSON form on purpose, so that logging one is a compile error, not a leak.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vestrilo/core/error.hpp"

namespace vestrilo::core {

// The account as the checked ID token gives it.
struct AccountClaims {
    std::string subject;               // `sub`
    std::optional<std::string> email;  // `email`
    // `name`, else `preferred_username`, else none.
    std::optional<std::string> name;

    friend bool operator==(const AccountClaims&, const AccountClaims&) = default;
};

struct Session {
    // Sent as the bearer token of every authenticated request.
    std::string access_token;
    // After a refresh always present: a reply without a new one keeps the token that was sent.
    std::optional<std::string> refresh_token;
    // Kept as it came; nothing reads it after the check.
    std::optional<std::string> id_token;
    // Present exactly when an ID token was checked.
    std::optional<AccountClaims> claims;
    std::chrono::steady_clock::time_point expires_at{};
};

// How the restore at start-up ended (`AuthClient::restore_session`).
struct RestoredSession {
    std::optional<AccountClaims> claims;  // none: the refresh reply carried no ID token
};
struct NoSession {};  // nothing stored, the store failed, or the token was refused
struct RestoreFailed {
    Error error;  // any other failure, such as no network; the token stays stored
};
using RestoreOutcome = std::variant<RestoredSession, NoSession, RestoreFailed>;

// Where the refresh token waits between runs. Implementations are blocking, shared by every
// thread of the run, and called while the session lock of `AuthClient` is held: they must never
// wait for that lock, nor for anything that waits for it.
class TokenStore {
  public:
    virtual ~TokenStore() = default;
    TokenStore(const TokenStore&) = delete;
    TokenStore& operator=(const TokenStore&) = delete;

    // The stored refresh token; none when nothing is stored.
    [[nodiscard]] virtual Result<std::optional<std::string>> get() = 0;
    // Replaces whatever is stored.
    [[nodiscard]] virtual Result<void> set(std::string_view refresh_token) = 0;
    // Forgets the stored token ("delete"; the word is taken in C++). Nothing stored is not an
    // error.
    [[nodiscard]] virtual Result<void> remove() = 0;

  protected:
    TokenStore() = default;
};

}  // namespace vestrilo::core
