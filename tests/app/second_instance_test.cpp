/*
 * A second launch is played against a desktop double that records events and window requests. Each
 * row hands `on_second_instance` the arguments and the open windows, then checks that the first
 * usable link went out as one event and that the main window, if there is one, was brought
 * forward.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <vestrilo/app/deep_link.hpp>
#include <vestrilo/app/startup.hpp>

#include "app_fixture.hpp"

namespace vestrilo::app {
namespace {

using Request = test::FakeDesktop::Request;

TEST(SecondInstance, RaisesTheFirstDeepLinkAndBringsTheWindowForward) {
    // The order is part of the expectation: the window is unminimized, then shown, and takes the
    // focus last.
    const std::vector<Request> raised{
        {"unminimize", "main", false}, {"show", "main", false}, {"focus", "main", false}};
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> windows;
        std::optional<std::string> event_payload;  // of the one "open-game" event, if any
        std::vector<Request> requests;
    };
    // In the third row "Nebula" with its capital is passed over, so the next link counts, without
    // its trailing slashes. A link behind "--open=" is not a link, since the word does not begin
    // with the scheme.
    const Case cases[] = {
        {"no arguments at all", {}, {"main"}, std::nullopt, raised},
        {"only the program path", {"/usr/bin/vestrilo-launcher"}, {"main"}, std::nullopt, raised},
        {"two links: the first one counts",
         {"/usr/bin/vestrilo-launcher", "--qualcosa", "vestrilo://game/Nebula",
          "vestrilo://game/nebula-rift//", "vestrilo://game/altro-gioco"},
         {"main"},
         R"("nebula-rift")",
         raised},
        {"options are words like any other, even one that carries a link",
         {"/usr/bin/vestrilo-launcher", "--class=Foo", "--gapplication-service", "--display=:99",
          "--open=vestrilo://game/altro-gioco", "vestrilo://game/nebula-rift"},
         {"main"},
         R"("nebula-rift")",
         raised},
        {"a link in the program path's place is tried too",
         {"vestrilo://game/primo-gioco", "vestrilo://game/secondo"},
         {"main"},
         R"("primo-gioco")",
         raised},
        {"no window: the event goes out, nothing is raised",
         {"vestrilo-launcher", "vestrilo://game/nebula-rift"},
         {},
         R"("nebula-rift")",
         {}},
        {"no window and no link: nothing at all", {"vestrilo-launcher"}, {}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fills the slot of the first launch. Taking the value at the end of the row proves it
        // untouched and empties the slot for the next.
        store_pending_deep_link("dal-primo-avvio");
        test::FakeDesktop desktop;
        desktop.windows = c.windows;

        on_second_instance(desktop, c.arguments, "/home/ada");

        const auto events = desktop.events();
        if (c.event_payload) {
            ASSERT_EQ(events.size(), 1U);
            EXPECT_EQ(events[0].name, "open-game");
            EXPECT_EQ(events[0].payload, *c.event_payload);
        } else {
            EXPECT_TRUE(events.empty());
        }
        EXPECT_EQ(desktop.requests(), c.requests);
        // A later launch's link never goes through the slot of the first one.
        EXPECT_EQ(take_deep_link(), "dal-primo-avvio");
    }
}

}  // namespace
}  // namespace vestrilo::app
