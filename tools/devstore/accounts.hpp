// The store's user accounts, kept in "accounts.json" in the data folder.
//
// A new data folder starts with two accounts, whose names and passwords the README gives: the
// demo account (kDemoUser, kDemoPassword) and a second one (kFriendUser, kFriendPassword), so
// that the friends features can be tried between two people who both use the launcher. Passwords
// are kept only as Argon2id hashes (libsodium's crypto_pwhash_str), so the file is safe to look at
// and to attach to a report.
//
// Immutable after construction; every member may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_folder.hpp"

namespace vestrilo::devstore {

inline constexpr std::string_view kDemoUser = "demo";
inline constexpr std::string_view kDemoPassword = "vestrilo-demo";
inline constexpr std::string_view kFriendUser = "demo2";
inline constexpr std::string_view kFriendPassword = "vestrilo-demo2";

struct Account {
    std::string sub;  // the subject of its tokens: stable, never reused
    std::string username;
    std::string email;
    std::string name;
    std::string password_hash;
};

class Accounts {
  public:
    // Loads the accounts, or writes the two demo accounts into a folder that has none.
    explicit Accounts(const DataFolder& folder);

    // The account with this user name and password; none when either is wrong (which one is
    // not said, so the form cannot be used to find user names).
    [[nodiscard]] std::optional<Account> sign_in(std::string_view username,
                                                 std::string_view password) const;

    [[nodiscard]] std::optional<Account> find(std::string_view sub) const;

    // Every account's subject, in the file's order.
    [[nodiscard]] std::vector<std::string> subjects() const;

  private:
    std::vector<Account> accounts_;
};

}  // namespace vestrilo::devstore
