// The commands whose work is not in this version: their arguments and account checks are
// already those of the finished commands, and then they refuse with "config".
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <vestrilo/core/state.hpp>

#include "dispatch_harness.hpp"

namespace vestrilo::app {
namespace {

using test::json_payload;
using test::kUnauthorized;
using test::rejected_code;
using test::resolved;

test::Answer unavailable(std::string_view command) {
    return rejected_code(
        "config", std::string(command) + ": non disponibile in questa versione del launcher");
}

struct Case {
    const char* command;
    const char* payload;
    test::Answer signed_out;
    test::Answer signed_in;  // with "gioco" in the account's library
};

class UnavailableCommands : public test::CommandTest {
  protected:
    void SetUp() override {
        auto state = test::empty_state();
        state.library.push_back(core::LibraryEntry{"gioco", "Gioco", std::nullopt});
        state.library_owner = "account-1";
        state.account = core::Account{"Ada", "ada@example.org", "account-1"};
        make(std::move(state));
    }
};

TEST_F(UnavailableCommands, MakeTheirChecksThenRefuse) {
    const Case cases[] = {
        {"saves_status", R"({"slug":"gioco"})", kUnauthorized, unavailable("saves_status")},
        {"saves_resolve", R"({"slug":"gioco","choice":"cloud"})", kUnauthorized,
         unavailable("saves_resolve")},
        {"saves_delete", R"({"slug":"gioco"})", kUnauthorized, unavailable("saves_delete")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(only_answer(c.command, json_payload(c.payload)), c.signed_out);
    }
    sign_in();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(only_answer(c.command, json_payload(c.payload)), c.signed_in);
    }
}

TEST_F(UnavailableCommands, ProductCommandsRefuseAProductNotInTheLibrary) {
    sign_in();
    const auto not_owned =
        rejected_code("not_owned", "altro non e' nella libreria di questo account");
    for (const char* command : {"play", "saves_status", "saves_resolve", "saves_delete"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(only_answer(command, json_payload(R"({"slug":"altro","choice":"local"})")),
                  not_owned);
    }
    // The library belongs to another account than the one signed in.
    test().app->state.with([](core::State& s) { s.library_owner = "account-2"; });
    EXPECT_EQ(only_answer("play", json_payload(R"({"slug":"gioco"})")),
              rejected_code("not_owned", "gioco non e' nella libreria di questo account"));
}

}  // namespace
}  // namespace vestrilo::app
