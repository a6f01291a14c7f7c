// Marking a news entry read: the read marker moves forward to the entry's publication time,
// which also marks read everything published before it (core/news.hpp).
//
// Locks. This is the one place that holds `App.news` while it takes `App.state` (the reverse
// of the usual order; app.hpp explains why the two orders cannot meet). Both are held only to
// read the list and the marker and to store the new marker, in one section, so no other
// writer of the marker can slip in between the reading and the writing. Both are released
// before the save and the overview, which take them again themselves: holding either there
// would make the command fail on its own lock instead of answering.
#include <optional>
#include <string>
#include <utility>

#include <vestrilo/core/news.hpp>

#include "vestrilo/app/commands.hpp"
#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

CommandResult mark_news_read(CommandContext& context, const std::string& slug) {
    App& app = *context.app;
    bool moved = false;
    {
        const auto news = app.news.lock();
        const auto state = app.state.lock();
        auto& read_at = state->settings.news_read_at;
        if (auto marker = core::news_read_marker(*news, slug, read_at)) {
            read_at = std::move(*marker);
            moved = true;
        }
    }
    if (moved) {
        persist_state(app);
        emit_overview(app, *context.desktop);
    }
    return json_null();
}

}  // namespace vestrilo::app
