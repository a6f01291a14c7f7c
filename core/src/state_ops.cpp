#include "vestrilo/core/state_ops.hpp"

#include <limits>
#include <utility>

namespace vestrilo::core {

void add_playtime(State& state, std::string_view slug, std::uint64_t seconds,
                  std::string played_at) {
    auto& played = state.playtime[std::string(slug)];
    constexpr auto kMaxSeconds = std::numeric_limits<std::uint64_t>::max();
    played.seconds =
        seconds > kMaxSeconds - played.seconds ? kMaxSeconds : played.seconds + seconds;
    if (played.sessions < std::numeric_limits<std::uint32_t>::max()) ++played.sessions;
    played.last_played = std::move(played_at);
}

void record_play_session(State& state, std::string_view slug, std::uint64_t seconds,
                         const base::time::Clock& clock) {
    add_playtime(state, slug, seconds, base::time::now_rfc3339(clock));
}

std::vector<std::string> new_achievements(State& state, std::string_view slug,
                                          const std::set<std::string>& ids) {
    const std::string key(slug);
    const auto played = state.playtime.find(key);
    const bool played_before = played != state.playtime.end() && played->second.sessions > 1;
    const bool silent = played_before && !state.notified.contains(key);

    auto& seen = state.notified[key];
    std::vector<std::string> fresh;
    for (const auto& id : ids) {
        if (seen.insert(id).second) fresh.push_back(id);
    }
    if (silent) return {};
    return fresh;
}

void bind_prefs_owner(State& state, std::string_view subject) {
    if (state.prefs_owner && *state.prefs_owner == subject) return;
    if (state.prefs_owner) {
        state.library_prefs.hidden.clear();
        state.library_prefs.collections.clear();
        state.notified.clear();
    }
    state.prefs_owner = std::string(subject);
}

LibraryPrefs library_prefs_for_owner(const State& state) {
    if (state.library_owner && state.prefs_owner && *state.library_owner == *state.prefs_owner) {
        return state.library_prefs;
    }
    return {};
}

bool mark_update_notified(State& state, std::string_view slug, std::string_view version) {
    std::erase_if(state.update_notified, [&](const std::string& entry) {
        const auto at = entry.find('@');
        return at == std::string::npos || !state.games.contains(entry.substr(0, at));
    });
    std::string entry;
    entry.reserve(slug.size() + 1 + version.size());
    entry.append(slug).append("@").append(version);
    return state.update_notified.insert(std::move(entry)).second;
}

void clear_account_data(State& state) {
    state.library.clear();
    state.library_owner.reset();
    state.account.reset();
    state.settings.telemetry_synced = false;
}

}  // namespace vestrilo::core
