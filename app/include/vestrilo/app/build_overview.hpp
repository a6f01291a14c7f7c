// `build_overview`: the only producer of the `Overview`, from the application record.
//
// The emitted "overview" event, the replies of the commands that return the overview, the
// library sync and the automatic updates all read it from here. It reads shared state and
// changes nothing (apart from what the running-games registry's status test reaps).
//
// Locks, in this order (an overview for the page first takes the order's lock, alone and
// briefly, for its number):
//   1. `sign_in`, `launcher_update` and the required-launcher-version slot, one at a time,
//      for the frame; the session's credential-store flag and `online` without a lock;
//   2. `state`, `jobs`, `latest_releases`, `job_errors` together, while the game views are
//      assembled from memory, so the snapshot is consistent; inside the per-game loop,
//      briefly, the running-games registry and `save_alerts`. The state is read in place, not
//      copied: for a large library the copy would cost more than the assembly;
//   3. none while what the status cache could not answer is read from the game folders;
//   4. `news`, alone, for the unread count.
// It cannot fail: a game whose folder cannot be read only shows null where that folder
// mattered (core/overview_build.hpp has the rules of every value). A poisoned lock ends it
// with `LockFailure` ("lock").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/core/overview.hpp>

#include "vestrilo/app/app.hpp"

namespace vestrilo::app {

[[nodiscard]] core::Overview build_overview(App& app);

// The compact text of `build_overview` (core::serialize_overview's bytes), written through the
// game texts `App` keeps between overviews (core::OverviewTexts), so that the games that look
// as they did cost a copy. The record's locks are all released before the text is written;
// the texts' own lock is taken alone. Fails as serialize_overview does.
[[nodiscard]] tl::expected<std::string, std::string> overview_text(App& app);

// An overview for the page: `overview_text` with the overview's number as its first key,
// "order". Overviews are built on several threads at once (commands, the job runners, the
// tasks), so they can reach the page in another order than they were numbered; the page
// keeps the one with the highest number it was handed and ignores the others. An overview is
// numbered before it reads anything, so one numbered after a change shows it; and every change
// is followed by an overview of its own, so the highest shows them all.
//
// Every one is handed over once, as the "overview" event (`emit`) or as a command's answer
// (`answer`), through the order's lock (App::overview_order), which follows what the page will
// end up showing:
//   - an answer always goes: the command's caller waits for it, and the page adopts it;
//   - an event numbered before the page first asked for an overview goes nowhere: the page
//     asks as it starts, its answer is numbered later, and each event costs the page the parse
//     of a whole overview;
//   - an event numbered below the newest handed over is dropped: the page keeps the newer;
//   - an event whose text, number aside, is that of the newest handed over is skipped: the
//     page shows those bytes already, and every event costs the page the memory of a whole
//     overview until it collects it. Only when no overview built before it is still on its
//     way: an older one arriving later would replace the page's and nothing would follow it.
// Dropped unhanded (a failed command), it leaves the order as if it had never been built.
class PageOverview {
  public:
    enum class Use { event, answer };

    // Fails as `overview_text` does.
    [[nodiscard]] static tl::expected<PageOverview, std::string> build(App& app, Use use);

    PageOverview(PageOverview&& other) noexcept;
    PageOverview(const PageOverview&) = delete;
    PageOverview& operator=(const PageOverview&) = delete;
    PageOverview& operator=(PageOverview&&) = delete;
    ~PageOverview();

    [[nodiscard]] std::uint64_t order() const noexcept { return order_; }
    [[nodiscard]] const std::string& text() const noexcept { return text_; }

    // Sends the text as the "overview" event, or drops or skips it as above; true when sent.
    // Holds the order's lock while it hands the text to `events` (which never waits).
    bool emit(EventSink& events);
    // The text, handed over as a command's answer.
    [[nodiscard]] std::string answer();

  private:
    PageOverview(App& app, std::uint64_t order) noexcept : app_(&app), order_(order) {}

    App* app_;  // none once handed over
    std::uint64_t order_;
    std::string text_;
    std::optional<base::crypto::Sha256Digest> body_;
};

}  // namespace vestrilo::app
