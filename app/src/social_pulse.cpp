// The friends activity poller (social_pulse.hpp).
#include "vestrilo/app/social_pulse.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/core/api.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/core/http.hpp>

#include "vestrilo/app/commands.hpp"
#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace {

namespace log = base::log;
using base::json::Value;

constexpr std::string_view kTarget = "vestrilo_launcher_lib::social";

// The member `key` of an object; none for anything else or a missing key.
const Value* member(const Value& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// A value of another type counts as absent, like a missing key.
std::optional<std::string> text_at(const Value& value, std::string_view key) {
    const Value* found = member(value, key);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// An integer that fits 64 signed bits; a fraction or a larger number counts as absent.
std::optional<std::int64_t> integer_at(const Value& value, std::string_view key) {
    const Value* found = member(value, key);
    if (found == nullptr) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto number = found->get<std::uint64_t>();
        // Tested before the cast: 9223372036854775807 is kept, while 9223372036854775808 counts as
        // absent instead of turning negative.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    return std::nullopt;
}

const Value* array_at(const Value& value, std::string_view key) {
    const Value* found = member(value, key);
    return found != nullptr && found->is_array() ? found : nullptr;
}

// Older than the window: `now - at > window`, said without a subtraction that could overflow
// on a time far in the past (`now` is never negative and the window is small).
bool too_old(std::int64_t now_ms, std::optional<std::int64_t> at, std::int64_t window_ms) {
    // With now at 100000 and a window of 60000, an item at 40000 is kept and one at 39999 is too
    // old. A missing time counts as 0, which is too old as soon as now exceeds the window.
    return at.value_or(0) < now_ms - window_ms;
}

// The person's display name, else the friend code, else "".
std::string person_name(const Value& person) {
    if (auto name = text_at(person, "name")) return std::move(*name);
    return text_at(person, "code").value_or("");
}

// Clamped at zero for a clock set before the epoch, which keeps the promise that too_old relies
// on.
std::int64_t now_in_ms(const App& app) {
    const auto since = app.links.clock->wall_now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return std::max<std::int64_t>(ms, 0);
}

// `api_call` with the account's token; none (and nothing sent) without a token.
core::Result<core::ApiCallReply> call(App& app, const std::string& token, core::http::Method method,
                                      const std::string& path,
                                      const std::optional<Value>& body = std::nullopt) {
    return core::api_call(app.api, method, path, token, body);
}

// The list and the preferences, when both answer 200.
struct ListRead {
    Value list;
    Value prefs;
};
// All or nothing: if either call fails or answers another status, none is returned. The cycle then
// leaves its marker alone and reads again next time.
std::optional<ListRead> read_list(App& app, const std::string& token) {
    const auto path =
        "/v1/me/notifications?" + base::encoding::form_encode_pairs({{"lang", ui_language(app)}});
    auto list = call(app, token, core::http::Method::get, path);
    // The preferences are asked whatever the list answered, as the API expects both together.
    auto prefs = call(app, token, core::http::Method::get, "/v1/me/notifications/prefs");
    if (!list || list->status != 200 || !prefs || prefs->status != 200) return std::nullopt;
    return ListRead{std::move(list->body), std::move(prefs->body)};
}

// A missing or malformed list gives an empty result, which means that no kind is switched off.
std::vector<std::string> system_off_of(const Value& prefs) {
    std::vector<std::string> off;
    if (const Value* entries = array_at(prefs, "system_off")) {
        for (const auto& entry : *entries) {
            if (entry.is_string()) off.push_back(entry.get<std::string>());
        }
    }
    return off;
}

// Names outside these four give none, and notices_from_list passes such items over.
std::optional<SocialKind> kind_named(std::string_view kind) {
    if (kind == "friend_request") return SocialKind::friend_request;
    if (kind == "friend_message") return SocialKind::friend_message;
    if (kind == "challenge") return SocialKind::challenge;
    if (kind == "friend_accepted") return SocialKind::friend_accepted;
    return std::nullopt;
}

}  // namespace

// Builds notices from the unread items and records them in `seen`, which the caller keeps between
// cycles. The order of the tests matters: items that are read or switched off leave no trace in
// `seen`, while those dropped for age or an unknown kind are remembered and not weighed again.
std::vector<SocialNotice> notices_from_list(std::set<std::string>& seen, const Value& list,
                                            const std::vector<std::string>& system_off,
                                            std::int64_t now_ms, std::int64_t window_ms) {
    std::vector<SocialNotice> notices;
    if (const Value* items = array_at(list, "items")) {
        for (const auto& item : *items) {
            const auto id = text_at(item, "id");
            const auto kind = text_at(item, "kind");
            if (!id || !kind) continue;
            const Value* read = member(item, "read");
            // Only an explicit false counts as unread; a missing or non-boolean flag skips the
            // item.
            if (read == nullptr || !read->is_boolean() || read->get<bool>()) continue;
            // Stands before the insert, so if the kind is switched on again, an item that is still
            // unread and recent can yet give a notice.
            if (std::ranges::find(system_off, *kind) != system_off.end()) continue;
            const auto count = integer_at(item, "count").value_or(1);
            // The count is part of the key: "n1" with count 1 is stored as "n1:1", and when the
            // count grows to 2, "n1:2" is new and gives another notice. A missing count is taken
            // as 1.
            if (!seen.insert(*id + ":" + std::to_string(count)).second) continue;
            if (too_old(now_ms, integer_at(item, "at"), window_ms)) continue;
            const auto social_kind = kind_named(*kind);
            if (!social_kind) continue;
            SocialNotice notice{*social_kind, {}, {}};
            if (const Value* actor = member(item, "actor")) notice.name = person_name(*actor);
            const Value* params = member(item, "params");
            if (*social_kind == SocialKind::friend_message && params != nullptr) {
                notice.extra = text_at(*params, "msg").value_or("");
            } else if (*social_kind == SocialKind::challenge && params != nullptr) {
                auto game = text_at(*params, "game_title");
                // Prefers the title, then the "game" value, then an empty text.
                notice.extra = game ? std::move(*game) : text_at(*params, "game").value_or("");
            }
            notices.push_back(std::move(notice));
        }
    }
    // Drops the whole set, this call's keys included; the notices already gathered are not
    // affected.
    if (seen.size() > kSeenListLimit) seen.clear();
    return notices;
}

// Does the same work from the pulse reply's own sections, where the section decides the kind and
// neither a read flag nor the preferences are consulted. The keys are bare ids, while
// notices_from_list adds a count, although the cycle passes both functions the same set.
std::vector<SocialNotice> notices_from_pulse(std::set<std::string>& seen, const Value& pulse,
                                             std::int64_t now_ms, std::int64_t window_ms) {
    struct Section {
        std::string_view key;
        SocialKind kind;
        std::string_view extra;  // the item's key for the notice's extra, "" for none
    };
    constexpr std::array<Section, 3> kSections = {{
        {"requests", SocialKind::friend_request, ""},
        {"messages", SocialKind::friend_message, "msg"},
        {"challenges", SocialKind::challenge, "game"},
    }};
    std::vector<SocialNotice> notices;
    std::set<std::string> ids;  // every id of this reply's sections
    for (const auto& section : kSections) {
        const Value* items = array_at(pulse, section.key);
        if (items == nullptr) continue;
        for (const auto& item : *items) {
            auto id = text_at(item, "id");
            if (!id) continue;
            // Copied before the move below, and also for ids seen earlier, so that the trimming at
            // the end knows all that this reply still lists.
            ids.insert(*id);
            if (!seen.insert(std::move(*id)).second) continue;
            if (too_old(now_ms, integer_at(item, "at"), window_ms)) continue;
            SocialNotice notice{section.kind, person_name(item), {}};
            if (!section.extra.empty()) notice.extra = text_at(item, section.extra).value_or("");
            notices.push_back(std::move(notice));
        }
    }
    if (seen.size() > kSeenPulseLimit) {
        // Keeps the ids still listed, so they do not give a second notice. If the limit were 3, a
        // set of a, b, c and d with a reply naming c and d would shrink to c and d.
        std::erase_if(seen, [&ids](const std::string& key) { return !ids.contains(key); });
    }
    return notices;
}

// Runs one round: sends the pulse, passes the reply to the page, then gathers notices from the
// full list or, failing that, from the reply itself. Nothing is sent unless the account is signed
// in and has a valid token.
void social_pulse_cycle(App& app, Desktop& desktop) {
    const auto sign_in = app.sign_in.with([](const core::SignIn& s) { return s.state; });
    if (sign_in != core::SignInState::online && sign_in != core::SignInState::offline) return;
    const auto token = app.session->valid_access_token();
    if (!token) return;

    // One answer for the whole cycle: whichever running game the registry names first.
    const auto running = app.running_games.running_games();
    Value body = Value::object();
    body["playing"] = running.empty() ? Value() : Value(running.front());
    auto pulse = call(app, *token, core::http::Method::post, "/v1/me/social/pulse", body);
    if (!pulse) {
        log::debug(kTarget, "amici: impulso non riuscito",
                   {log::field("error", core::error_text(pulse.error()))});
        return;
    }
    if (pulse->status != 200) {
        log::debug(kTarget, "amici: impulso rifiutato", {log::field("st", pulse->status)});
        return;
    }
    // Comes before the marker test and the running-game test, so the page gets each accepted reply
    // even when no notice follows.
    desktop.emit("amici", json_value(pulse->body).text);

    const auto now = now_in_ms(app);
    std::vector<SocialNotice> notices;
    // The test is whether "latest" is present as an integer, not its value, so 0 also takes this
    // branch. A reply without it falls back to the sections below.
    if (const Value* counts = member(pulse->body, "notifications");
        const auto latest = counts != nullptr ? integer_at(*counts, "latest") : std::nullopt) {
        // An unchanged marker saves both list requests. Any difference, even a smaller number,
        // causes a new read.
        const bool same =
            app.social.latest.with([&](std::int64_t& marker) { return marker == *latest; });
        if (same) return;
        auto read = read_list(app, *token);
        if (!read) {
            log::debug(kTarget, "notifiche: elenco non letto");
            return;
        }
        // Moved only after both answers are in; set earlier, it would make the next cycle skip a
        // list that was not read.
        app.social.latest.with([&](std::int64_t& marker) { marker = *latest; });
        auto off = system_off_of(read->prefs);
        notices = app.social.seen.with([&](std::set<std::string>& seen) {
            return notices_from_list(seen, read->list, off, now, kNoticeWindowMs);
        });
        // Stored after the notices are built, because the move empties `off`.
        app.notification_prefs.with(
            [&](std::vector<std::string>& prefs) { prefs = std::move(off); });
    } else {
        notices = app.social.seen.with([&](std::set<std::string>& seen) {
            return notices_from_pulse(seen, pulse->body, now, kNoticeWindowMs);
        });
    }
    // A player in a game is not interrupted; what was seen meanwhile stays seen.
    if (!running.empty()) return;
    // The surplus is dropped, not kept for later, as its items are already in `seen`. The first
    // ones in reply order remain.
    if (notices.size() > kNoticesPerCycle) notices.resize(kNoticesPerCycle);
    for (const auto& notice : notices)
        app.links.notices->notify(app, desktop, Social{notice}, "");
}

void run_social_pulses(App& app, Desktop& desktop, Waiter& waiter,
                       const base::runtime::CancelToken& stop) {
    base::runtime::Notify never;  // nothing cuts a pause short
    (void)waiter.wait(kPulseFirstWait, never, stop);
    while (!stop.is_cancelled()) {
        // The try sits inside the loop, so a cycle that throws is logged and the next one still
        // follows after the usual pause.
        try {
            social_pulse_cycle(app, desktop);
        } catch (const std::exception& failure) {
            log::warn(kTarget, "amici: giro interrotto", {log::field("error", failure.what())});
        }
        (void)waiter.wait(kPulsePeriod, never, stop);
    }
}

void social_pulse_task(std::shared_ptr<App> app, std::shared_ptr<Desktop> desktop,
                       base::runtime::Runtime& /*runtime*/) {
    // The shared pointers held by this call keep both objects alive for as long as the loop uses
    // its references.
    run_social_pulses(*app, *desktop, system_waiter(), {});
}

}  // namespace vestrilo::app
