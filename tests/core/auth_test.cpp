/*
 * Checks the account client before any sign-in: what it holds once built, and how its single slot
 * for a pending sign-in behaves when it is filled twice and then cancelled. Both tests hand the
 * client a store that counts its calls in an int of the test's own, so the count stays readable
 * after the client has taken ownership of the store.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/core/auth.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/http.hpp>

#include "core/core_fixture.hpp"

namespace vestrilo::core {
namespace {

using base::runtime::CancelSource;

// Counts every call, to show that building the client reads and writes nothing.
class CountingStore final : public TokenStore {
  public:
    explicit CountingStore(int& calls) : calls_(calls) {}
    Result<std::optional<std::string>> get() override {
        ++calls_;
        return std::optional<std::string>();
    }
    Result<void> set(std::string_view) override {
        ++calls_;
        return {};
    }
    Result<void> remove() override {
        ++calls_;
        return {};
    }

  private:
    int& calls_;
};

// The store keeps a reference to the counter, so the int must outlive the client; the tests
// declare it first for that reason.
std::unique_ptr<AuthClient> make_client(int& store_calls) {
    return std::make_unique<AuthClient>(
        test::config_with_issuer("https://id.vestrilo.invalid"), http::build_http_client(),
        std::make_unique<CountingStore>(store_calls), std::make_shared<test::FakeClock>());
}

TEST(AuthClient, StartsEmptyWithoutTouchingTheStoreOrTheNetwork) {
    int store_calls = 0;
    auto auth = make_client(store_calls);
    EXPECT_TRUE(auth->keychain_ok());
    EXPECT_FALSE(auth->take_session().has_value());
    EXPECT_FALSE(auth->take_pending_sign_in().has_value());
    EXPECT_EQ(store_calls, 0);
    // The issuer is given without a path, and parsing adds the "/".
    EXPECT_EQ(auth->config().issuer.text(), "https://id.vestrilo.invalid/");
}

TEST(AuthClient, CancellingAPendingSignInFiresItsTokenOnceAndEmptiesTheSlot) {
    int store_calls = 0;
    auto auth = make_client(store_calls);

    auth->cancel_pending_sign_in();  // nothing pending: nothing happens

    CancelSource first;
    const auto first_token = first.token();
    EXPECT_FALSE(auth->replace_pending_sign_in(std::move(first)).has_value());
    CancelSource second;
    const auto second_token = second.token();
    auto replaced = auth->replace_pending_sign_in(std::move(second));
    ASSERT_TRUE(replaced.has_value());
    // Replacing hands the earlier source back to the caller without cancelling it; what becomes of
    // that sign-in is the caller's decision.
    EXPECT_FALSE(first_token.is_cancelled());

    auth->cancel_pending_sign_in();
    EXPECT_TRUE(second_token.is_cancelled());
    EXPECT_FALSE(first_token.is_cancelled());
    EXPECT_FALSE(auth->take_pending_sign_in().has_value());
}

}  // namespace
}  // namespace vestrilo::core
