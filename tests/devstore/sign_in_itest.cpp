#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include <vestrilo/core/auth.hpp>
#include <vestrilo/core/sign_in.hpp>

#include "core/core_fixture.hpp"
#include "devstore/devstore_fixture.hpp"

namespace vestrilo::test {
namespace {

// The launcher's whole browser sign-in (core/sign_in.hpp) against the store: the flow binds
// its listener, opens the store's page in a browser stand-in, which fills the form in as a
// person would and follows the redirect to the listener; the flow then trades the code.
class FormFillingBrowser final : public core::BrowserOpener {
  public:
    FormFillingBrowser(DevStoreTest& test, std::string user, std::string password)
        : test_(test), user_(std::move(user)), password_(std::move(password)) {}
    ~FormFillingBrowser() override {
        if (thread_.joinable()) thread_.join();
    }
    FormFillingBrowser(const FormFillingBrowser&) = delete;
    FormFillingBrowser& operator=(const FormFillingBrowser&) = delete;

    tl::expected<void, std::string> open_external(std::string_view url) override {
        thread_ = std::thread([this, address = std::string(url)] {
            Client browser;
            const Reply page = browser.get(address);
            Pairs answer = DevStoreTest::hidden_fields(page.body);
            answer["username"] = user_;
            answer["password"] = password_;
            answer["action"] = "allow";
            const Reply sent = browser.post(test_.url("/oauth/authorize"), form(answer));
            listener_reply = browser.get(sent.headers.value("Location"));
        });
        return {};
    }

    Reply listener_reply;  // read after the flow returned

  private:
    DevStoreTest& test_;
    std::string user_;
    std::string password_;
    std::thread thread_;
};

using SignInTest = DevStoreTest;

const core::SignInPageTexts kTexts{"it", "Fatto", "Torna al launcher", "Errore", "Riprova"};

TEST_F(SignInTest, TheLaunchersSignInFlowSignsTheDemoAccountIn) {
    auto store_state = std::make_shared<StoreState>();
    auto auth =
        auth_client(running->store().origin(), std::make_unique<MemoryStore>(store_state), clock);
    FormFillingBrowser browser(*this, std::string(devstore::kDemoUser),
                               std::string(devstore::kDemoPassword));
    const auto account = core::sign_in_flow(*auth, "it", kTexts, browser);
    ASSERT_TRUE(account) << core::error_text(account.error());
    EXPECT_EQ(account->email, "demo@vestrilo.test");
    EXPECT_EQ(account->name, "Demo Player");
    {
        const std::lock_guard lock(store_state->mutex);
        EXPECT_TRUE(store_state->token);
    }
    EXPECT_TRUE(auth->valid_access_token());
}

}  // namespace
}  // namespace vestrilo::test
