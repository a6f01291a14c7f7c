#include "accounts.hpp"

#include <sodium.h>

#include <stdexcept>

namespace vestrilo::devstore {

namespace {

constexpr std::string_view kAccountsFile = "accounts.json";

std::string hash_password(std::string_view password) {
    std::string hash(crypto_pwhash_STRBYTES, '\0');
    if (crypto_pwhash_str(hash.data(), password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("crypto_pwhash_str: out of memory");
    }
    hash.resize(hash.find('\0'));
    return hash;
}

nlohmann::json to_json(const Account& account) {
    return {{"sub", account.sub},
            {"username", account.username},
            {"email", account.email},
            {"name", account.name},
            {"password_hash", account.password_hash}};
}

}  // namespace

Accounts::Accounts(const DataFolder& folder) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not initialise");
    const auto stored = folder.load(kAccountsFile);
    if (!stored) {
        accounts_.push_back({"200000000000000001", std::string(kDemoUser), "demo@vestrilo.test",
                             "Demo Player", hash_password(kDemoPassword)});
        accounts_.push_back({"200000000000000002", std::string(kFriendUser), "demo2@vestrilo.test",
                             "Demo Friend", hash_password(kFriendPassword)});
        nlohmann::json list = nlohmann::json::array();
        for (const auto& account : accounts_)
            list.push_back(to_json(account));
        folder.save(kAccountsFile, {{"accounts", list}});
        return;
    }
    try {
        for (const auto& entry : stored->at("accounts")) {
            accounts_.push_back({entry.at("sub"), entry.at("username"), entry.at("email"),
                                 entry.at("name"), entry.at("password_hash")});
        }
    } catch (const nlohmann::json::exception& failure) {
        throw DataError((folder.root() / kAccountsFile).string() + ": " + failure.what());
    }
}

std::optional<Account> Accounts::sign_in(std::string_view username,
                                         std::string_view password) const {
    for (const auto& account : accounts_) {
        if (account.username != username) continue;
        if (crypto_pwhash_str_verify(account.password_hash.c_str(), password.data(),
                                     password.size()) == 0) {
            return account;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Account> Accounts::find(std::string_view sub) const {
    for (const auto& account : accounts_) {
        if (account.sub == sub) return account;
    }
    return std::nullopt;
}

std::vector<std::string> Accounts::subjects() const {
    std::vector<std::string> subjects;
    for (const auto& account : accounts_)
        subjects.push_back(account.sub);
    return subjects;
}

}  // namespace vestrilo::devstore
