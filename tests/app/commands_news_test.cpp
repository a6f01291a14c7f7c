// Marking news read: the read marker, its save, the overview, and the two locks the command
// takes in the reverse of the usual order.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/app/commands.hpp>
#include <vestrilo/base/json.hpp>
#include <vestrilo/core/news.hpp>
#include <vestrilo/core/state_file.hpp>

#include "dispatch_harness.hpp"

namespace vestrilo::app {
namespace {

// Newest first, as the news task keeps them: three entries a day apart.
std::vector<core::NewsItem> three_entries() {
    // The times are written in different forms: patch-3 at 10:00 with +02:00 is 08:00 UTC, and
    // patch-1 carries a fraction of a second. The tests below lean on this, because comparing the
    // text instead of the instants would put patch-3 after a marker of 2026-01-03T08:00:00Z.
    return core::parse_news(base::json::Value::parse(R"({"items":[
        {"slug":"patch-3","title":"Tre","published_at":"2026-01-03T10:00:00+02:00"},
        {"slug":"patch-2","title":"Due","published_at":"2026-01-02T08:00:00Z"},
        {"slug":"patch-1","title":"Uno","published_at":"2026-01-01T08:00:00.250Z"}]})"));
}

// The application handle, noting at every event whether the emitting thread held the news or
// the state lock. The other requests are not used by this command.
class LockWitness final : public test::QuietDesktop {
  public:
    struct Seen {
        std::string payload;
        bool news_held = false;
        bool state_held = false;
    };

    void emit(std::string_view event, std::string_view payload) override {
        // Other events are dropped, so the size of `seen` is the number of overviews alone.
        if (event != "overview") return;
        // The lock questions have to be asked here, while the command is still on the stack. Asked
        // after it returned, they would say nothing about the moment of the emit. The payload is
        // only a view, so it is copied to outlive the call.
        seen.push_back({std::string(payload), app->news.held_by_this_thread(),
                        app->state.held_by_this_thread()});
    }

    // Not owned. An overview dereferences it, so it has to be set before the witness is put in
    // place as the desktop.
    App* app = nullptr;
    // Grows over all the commands of one test; a test that runs several and counts per command
    // clears it first.
    std::vector<Seen> seen;
};

class MarkNewsRead : public test::CommandTest {
  protected:
    void SetUp() override {
        test_ = &make();
        witness_->app = test_->app.get();
        use_desktop(witness_);
        sign_in();
        test_->app->news.with([](auto& news) { news = three_entries(); });
    }

    // Changes the marker in memory only. A state file saved by an earlier case stays as it was.
    void set_marker(std::optional<std::string> marker) {
        test_->app->state.with([&](core::State& s) { s.settings.news_read_at = marker; });
    }
    std::optional<std::string> marker() {
        return test_->app->state.with([](core::State& s) { return s.settings.news_read_at; });
    }
    // The marker as "state.json" holds it; "no file" when nothing was saved.
    std::string saved_marker() {
        // The three words returned instead of a time cannot be mistaken for a marker, so a failed
        // comparison tells a missing file, an unreadable one and an unset marker apart.
        const auto& file = test_->app->paths.state_file;
        if (!std::filesystem::exists(file)) return "no file";
        const auto loaded = core::load_state(file);
        if (!loaded) return "unreadable";
        return loaded->settings.news_read_at.value_or("null");
    }
    static std::uint64_t unread_in(const std::string& overview) {
        return base::json::Value::parse(overview).at("news_unread").get<std::uint64_t>();
    }

    test::TestApp* test_ = nullptr;
    // Shared with the application handle, so the test can still read what was seen after handing
    // the witness over.
    std::shared_ptr<LockWitness> witness_ = std::make_shared<LockWitness>();
};

TEST_F(MarkNewsRead, MovesTheMarkerForwardSavesItAndShowsTheOverview) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string slug;
        std::string after;  // the marker in memory and on disk
        std::uint64_t unread;
    };
    // The unread count is the number of entries newer than the new marker: with patch-2 read only
    // patch-3 is left, so 1. The marker keeps the entry's offset, but .250Z comes out as .25Z. A
    // stored text that is no time does not hold the marker back.
    const Case cases[] = {
        {"the newest without a marker: all read", std::nullopt, "patch-3",
         "2026-01-03T10:00:00+02:00", 0},
        {"an older one: the newer stay unread", std::nullopt, "patch-2", "2026-01-02T08:00:00Z", 1},
        {"the oldest, fraction kept", std::nullopt, "patch-1", "2026-01-01T08:00:00.25Z", 2},
        {"past an older marker", "2026-01-01T09:00:00Z", "patch-2", "2026-01-02T08:00:00Z", 1},
        {"a marker that is no time", "ieri", "patch-1", "2026-01-01T08:00:00.25Z", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_marker(c.before);
        witness_->seen.clear();
        const auto reply = mark_news_read(context(), c.slug);
        ASSERT_TRUE(reply.has_value()) << reply.error().message;
        EXPECT_EQ(reply->text, "null");
        EXPECT_EQ(marker(), c.after);
        // The file is not removed between cases, but each case ends on another marker than the one
        // before, so a missed save would show as the previous value.
        EXPECT_EQ(saved_marker(), c.after);
        ASSERT_EQ(witness_->seen.size(), 1U);
        EXPECT_EQ(unread_in(witness_->seen[0].payload), c.unread);
    }
}

TEST_F(MarkNewsRead, LeavesBothLocksBeforeSavingAndShowing) {
    ASSERT_TRUE(mark_news_read(context(), "patch-3").has_value());
    ASSERT_EQ(witness_->seen.size(), 1U);
    // These two were noted during the emit; the next two ask again after the command has returned.
    EXPECT_FALSE(witness_->seen[0].news_held);
    EXPECT_FALSE(witness_->seen[0].state_held);
    EXPECT_FALSE(test_->app->news.held_by_this_thread());
    EXPECT_FALSE(test_->app->state.held_by_this_thread());
    EXPECT_FALSE(test_->app->news.poisoned());
    EXPECT_FALSE(test_->app->state.poisoned());
    // Both can be taken again, in either order.
    test_->app->state.with([](core::State&) {});
    test_->app->news.with([](auto&) {});
}

TEST_F(MarkNewsRead, ChangesNothingWhenTheMarkerNeedNotMove) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string slug;
    };
    // In the first case the marker is four hours after patch-2. In the second both sides are 08:00
    // UTC, and an equal instant does not move the marker either. An unknown slug is answered like
    // a success, not with an error.
    const Case cases[] = {
        {"an entry older than the marker", "2026-01-02T12:00:00Z", "patch-2"},
        {"the same instant in another offset", "2026-01-03T08:00:00Z", "patch-3"},
        {"a slug not in the list", std::nullopt, "patch-9"},
        {"a slug compared, never checked", std::nullopt, "../Patch 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_marker(c.before);
        const auto reply = mark_news_read(context(), c.slug);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->text, "null");
        EXPECT_EQ(marker(), c.before);
    }
    // One look after the loop covers all the cases, since nothing here clears the file or the
    // witness.
    EXPECT_EQ(saved_marker(), "no file");
    EXPECT_TRUE(witness_->seen.empty());
}

TEST_F(MarkNewsRead, RefusesWhenNotSignedIn) {
    const auto payload = test::json_payload(R"({"slug":"patch-3"})");
    for (const auto state : {core::SignInState::checking, core::SignInState::signed_out}) {
        sign_in(state);
        EXPECT_EQ(only_answer("mark_news_read", payload), test::kUnauthorized);
    }
    EXPECT_EQ(marker(), std::nullopt);
    EXPECT_EQ(saved_marker(), "no file");
    EXPECT_TRUE(witness_->seen.empty());

    // Offline counts as signed in. The same payload now succeeds, so the refusals above came from
    // the sign-in state and not from the request.
    sign_in(core::SignInState::offline);
    EXPECT_EQ(only_answer("mark_news_read", payload), test::resolved("null"));
    EXPECT_EQ(saved_marker(), "2026-01-03T10:00:00+02:00");
}

}  // namespace
}  // namespace vestrilo::app
