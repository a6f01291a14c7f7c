/*
 * Runs the social side of the store for signed-in accounts, from friends and messages to nicknames
 * and notifications. mount ties each path to a handler through route, which checks the account,
 * takes mutex_, fetches or creates the account's record, runs the handler and saves the whole
 * state. That state is one JSON tree, data_, with built-in players, accounts and a shared counter
 * for ids. People are named by code, and handlers such as accept write to both accounts' records
 * under the one lock. Built-in players have no such record, so their side of an action is skipped
 * or simulated.
 */
#include "social.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <regex>
#include <utility>

#include <vestrilo/base/crypto.hpp>

#include "api_reply.hpp"
#include "artwork.hpp"

namespace vestrilo::devstore {

namespace {

using Json = nlohmann::json;

constexpr std::string_view kSocialFile = "social.json";
constexpr std::size_t kMaxFriends = 200;
constexpr std::size_t kPageSize = 20;
// A pulse counts as presence for 120,000 ms. social compares strictly, so an account whose last
// pulse is exactly that old is offline.
constexpr std::int64_t kOnlineWindowMs = 2 * 60 * 1000;
constexpr std::array<std::string_view, 6> kQuickMessages = {"hi",      "play",  "gg",
                                                            "rematch", "later", "thanks"};
constexpr std::array<std::string_view, 4> kReportReasons = {"name", "spam", "cheating", "other"};
constexpr std::array<std::string_view, 3> kPresences = {"auto", "dnd", "invisible"};
// The kinds set_prefs accepts. The "account" kind that record_locked uses for the nickname
// reminder is not among them, so it cannot be listed in system_off.
constexpr std::array<std::string_view, 6> kNotificationKinds = {
    "friend_request", "friend_accepted", "friend_message", "challenge", "achievement", "news"};
// Names no player may take, and words no name may hold.
constexpr std::array<std::string_view, 5> kReserved = {"admin", "vestrilo", "moderator", "support",
                                                       "staff"};
// Searched for anywhere inside the lowered name, whereas a kReserved entry must equal the whole of
// it: "admin2" is not reserved, but "xIdiot7" is blocked. Entries must be in lower case to match.
constexpr std::array<std::string_view, 2> kBlockedWords = {"idiot", "stupid"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, const Json& value) {
    // The type test has to come first: get<std::string>() throws on a number or null, and values
    // from request bodies arrive here unchecked.
    return value.is_string() &&
           std::find(list.begin(), list.end(), value.get<std::string>()) != list.end();
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The players the store has besides its accounts, and what they were last seen doing.
Json roster() {
    // Used only when the saved state has no players yet; after that the saved copy counts, and a
    // change here does not reach it. "status" is fixed for these players, and "playing" may be
    // absent, which social tests for.
    return {{"AURA-4821",
             {{"name", "Aurora"},
              {"avatar", "avatar-2"},
              {"status", "playing"},
              {"playing", "orbita"},
              {"activity", Json::array({{{"game", "orbita"}, {"score", 12}},
                                        {{"game", "lanterna"}, {"score", nullptr}}})}}},
            {"BRUN-1735",
             {{"name", "Bruno"},
              {"avatar", "avatar-3"},
              {"status", "online"},
              {"activity", Json::array({{{"game", "lanterna"}, {"score", nullptr}}})}}},
            {"CARL-9052",
             {{"name", "Carla"},
              {"avatar", "avatar-4"},
              {"status", "offline"},
              {"activity", Json::array()}}}};
}

bool contains(const Json& list, const Json& value) {
    // Compares whole values, so it suits lists of plain codes (friends, blocked) and of ids.
    // Entries of incoming and outgoing are objects and need has_request.
    return std::find(list.begin(), list.end(), value) != list.end();
}

template <std::size_t N>
Json list_of(const std::array<std::string_view, N>& list) {
    Json out = Json::array();
    for (const auto entry : list)
        out.push_back(std::string(entry));
    return out;
}

// Serves both shapes of list: friends and blocked hold plain codes, incoming and outgoing hold
// objects with a code. Every match goes, and a list without the code stays as it is, so callers
// need not test first.
void erase_code(Json& list, const std::string& code) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Json& entry) {
                                  return entry.is_string() ? entry == code
                                                           : entry.value("code", "") == code;
                              }),
               list.end());
}

// For lists of objects only: value() throws on a plain string entry.
bool has_request(const Json& list, const std::string& code) {
    return std::any_of(list.begin(), list.end(),
                       [&](const Json& entry) { return entry.value("code", "") == code; });
}

}  // namespace

SocialApi::SocialApi(const DataFolder& folder, const Catalogue& catalogue,
                     const OpenIdProvider& provider, std::shared_ptr<const base::time::Clock> clock)
    : folder_(folder),
      catalogue_(catalogue),
      provider_(provider),
      clock_(std::move(clock)),
      data_(folder.load_or(kSocialFile, Json::object())) {
    // Each part is filled in on its own, so a saved state that lacks one gets it without losing
    // the others. The methods below read these three keys without testing for them.
    if (!data_.contains("players")) data_["players"] = roster();
    if (!data_.contains("accounts")) data_["accounts"] = Json::object();
    if (!data_.contains("seq")) data_["seq"] = 0;
}

std::int64_t SocialApi::now_ms() const {
    return std::chrono::floor<std::chrono::milliseconds>(clock_->wall_now())
        .time_since_epoch()
        .count();
}

std::string SocialApi::next_id_locked() {
    // One counter serves the requests, messages, challenges, reports and notifications of all
    // accounts, so later ids are larger and no two are equal. The first is "1". data_ must be
    // saved afterwards, or a number could be given out again after a restart.
    data_["seq"] = data_["seq"].get<std::int64_t>() + 1;
    return std::to_string(data_["seq"].get<std::int64_t>());
}

bool SocialApi::known_code_locked(const std::string& code) const {
    return data_["players"].contains(code) || !account_of_code_locked(code).empty();
}

std::string SocialApi::account_of_code_locked(const std::string& code) const {
    // Walks over all accounts; an empty result means that no account holds the code. Callers read
    // that as "no second record to update", which is also what they get for a built-in player.
    for (const auto& [sub, record] : data_["accounts"].items()) {
        if (record.value("code", "") == code) return sub;
    }
    return "";
}

std::string SocialApi::fresh_code_locked() {
    static constexpr std::string_view kLetters = "ABCDEFGHJKLMNPQRSTUVWXYZ";
    for (;;) {
        std::array<std::uint8_t, 8> random{};
        (void)base::crypto::random_bytes(random);
        std::string code;
        for (std::size_t i = 0; i < 4; ++i)
            code += kLetters[random[i] % kLetters.size()];
        code += '-';
        for (std::size_t i = 4; i < 8; ++i)
            code += static_cast<char>('0' + random[i] % 10);
        // Draws again until neither a built-in player nor an account has the code, since
        // account_of_code_locked stops at the first holder it finds.
        if (!known_code_locked(code)) return code;
    }
}

Json SocialApi::person_locked(const std::string& code) const {
    if (data_["players"].contains(code)) {
        const auto& player = data_["players"][code];
        return {{"code", code}, {"name", player["name"]}, {"avatar", player["avatar"]}};
    }
    const std::string sub = account_of_code_locked(code);
    // A code nobody holds still gives an entry, with a null name and the default avatar, so a list
    // that carries it can be answered. An account's name is null too until it has set a nickname.
    if (sub.empty()) return {{"code", code}, {"name", nullptr}, {"avatar", "avatar-1"}};
    const auto& record = data_["accounts"][sub];
    return {{"code", code}, {"name", record["nickname"]}, {"avatar", record["avatar"]}};
}

void SocialApi::notify_locked(Json& me, const std::string& kind, const Json& params,
                              const std::string& actor, std::int64_t count) {
    // id and seq are the same number, once as text and once as an integer for comparing. Appending
    // keeps the list in rising order of seq, which the paging in notifications depends on.
    const std::string id = next_id_locked();
    me["notifications"].push_back({{"seq", std::stoll(id)},
                                   {"id", id},
                                   {"kind", kind},
                                   {"read", false},
                                   {"count", count},
                                   {"at", now_ms()},
                                   {"actor", actor},
                                   {"params", params}});
}

void SocialApi::notify(const std::string& sub, const std::string& kind, const Json& params,
                       const std::string& actor, std::int64_t count) {
    // For callers outside the handlers: it takes the lock and saves by itself. Handlers already
    // hold mutex_ and route saves after them, so they use notify_locked. A sub not seen before
    // gets its record here.
    const std::lock_guard lock(mutex_);
    notify_locked(record_locked(sub), kind, params, actor, count);
    folder_.save(kSocialFile, data_);
}

// The reference points into data_, so it may be used only while mutex_ is held. A new account does
// not start empty: it has one friend, and a request, an unread message and a challenge from
// built-in players, these three with their notifications.
Json& SocialApi::record_locked(const std::string& sub) {
    auto& accounts = data_["accounts"];
    if (accounts.contains(sub)) return accounts[sub];
    const std::int64_t now = now_ms();
    Json me = {{"code", fresh_code_locked()}, {"avatar", "avatar-1"},
               {"presence", "auto"},          {"share_activity", true},
               {"nickname", nullptr},         {"friends", Json::array({"AURA-4821"})},
               {"incoming", Json::array()},   {"outgoing", Json::array()},
               {"blocked", Json::array()},    {"messages", Json::array()},
               {"challenges", Json::array()}, {"notifications", Json::array()},
               {"system_off", Json::array()}, {"reports", Json::array()},
               {"playing", nullptr},          {"pulse_at", 0}};
    me["incoming"].push_back({{"code", "BRUN-1735"}, {"id", next_id_locked()}, {"at", now}});
    me["messages"].push_back({{"id", next_id_locked()},
                              {"with", "AURA-4821"},
                              {"msg", "play"},
                              {"mine", false},
                              {"read", false},
                              {"at", now}});
    me["challenges"].push_back({{"id", next_id_locked()},
                                {"with", "AURA-4821"},
                                {"game", "orbita"},
                                {"mine", false},
                                {"new", true},
                                {"at", now},
                                {"me", nullptr},
                                {"them", {{"score", 12}}}});
    // In an empty store the request, message and challenge above take ids 1 to 3 and these four
    // notifications 4 to 7. The first pulse then reports latest 7 and unread 3, because the last
    // one, of kind "account", is not counted.
    notify_locked(me, "friend_request", Json::object(), "BRUN-1735", 1);
    notify_locked(me, "friend_message", {{"msg", "play"}}, "AURA-4821", 1);
    notify_locked(me, "challenge", {{"game", "orbita"}, {"game_title", "Orbita"}}, "AURA-4821", 1);
    // set_nickname looks for this kind and this code in params to mark the reminder read, so the
    // two places must change together.
    notify_locked(me, "account", {{"code", "nickname"}}, "", 1);
    accounts[sub] = std::move(me);
    return accounts[sub];
}

void SocialApi::route(httplib::Server& server, const char* method, const std::string& pattern,
                      Handler handler) {
    auto serve = [this, handler](const httplib::Request& request, httplib::Response& response) {
        const auto account = account_or_401(provider_, request, response);
        if (!account) return;
        // Held for the handler and the save alike, so no request sees another's half-made change
        // and two saves cannot overlap. It comes after the account check, so a request that fails
        // there neither waits here nor creates a record.
        const std::lock_guard lock(mutex_);
        (this->*handler)(record_locked(account->sub), account->sub, request, response);
        // Reading changes state too: a first request makes the record, reading the
        // challenges marks them seen.
        folder_.save(kSocialFile, data_);
    };
    const std::string path = "/v1/me/" + pattern;
    // A verb outside these four registers nothing and raises no error, so a new kind of route
    // needs its own line here.
    const std::string_view verb = method;
    if (verb == "GET") server.Get(path, serve);
    if (verb == "PUT") server.Put(path, serve);
    if (verb == "POST") server.Post(path, serve);
    if (verb == "DELETE") server.Delete(path, serve);
}

void SocialApi::mount(httplib::Server& server) {
    // Wider than real codes, which are four letters, a dash and four digits: a made-up one still
    // reaches its handler and gets that handler's 404. The code is taken as sent, without the
    // upper-casing that add_friend does.
    const std::string code = "([A-Za-z0-9-]{1,32})";
    route(server, "GET", "social", &SocialApi::social);
    route(server, "PUT", "social", &SocialApi::set_profile);
    route(server, "POST", "social/code", &SocialApi::new_code);
    route(server, "POST", "social/pulse", &SocialApi::pulse);
    route(server, "POST", "friends", &SocialApi::add_friend);
    route(server, "POST", "friends/" + code + "/accept", &SocialApi::accept);
    route(server, "DELETE", "friends/" + code, &SocialApi::unfriend);
    route(server, "PUT", "blocks/" + code, &SocialApi::block);
    route(server, "DELETE", "blocks/" + code, &SocialApi::unblock);
    route(server, "GET", "messages", &SocialApi::messages);
    route(server, "POST", "messages", &SocialApi::send_message);
    route(server, "POST", "messages/read", &SocialApi::read_messages);
    route(server, "GET", "challenges", &SocialApi::challenges);
    route(server, "POST", "challenges", &SocialApi::challenge);
    route(server, "GET", "feed", &SocialApi::feed);
    route(server, "POST", "reports", &SocialApi::report);
    route(server, "GET", "nickname", &SocialApi::nickname);
    route(server, "GET", "nickname/check", &SocialApi::check_nickname);
    route(server, "PUT", "nickname", &SocialApi::set_nickname);
    route(server, "GET", "notifications", &SocialApi::notifications);
    route(server, "POST", "notifications/read", &SocialApi::read_notifications);
    route(server, "GET", "notifications/prefs", &SocialApi::prefs);
    route(server, "PUT", "notifications/prefs", &SocialApi::set_prefs);
}

void SocialApi::social(Json& me, const std::string&, const httplib::Request& request,
                       httplib::Response& response) {
    const auto lang = request_language(request);
    const std::int64_t now = now_ms();
    Json friends = Json::array();
    for (const auto& code : me["friends"]) {
        Json person = person_locked(code);
        // A built-in player's status is read as stored, while an account's is worked out below
        // from its last pulse. A code that belongs to neither goes out without a status.
        if (data_["players"].contains(code)) {
            const auto& player = data_["players"][code.get<std::string>()];
            person["status"] = player["status"];
            if (player.contains("playing")) {
                const Product* game = catalogue_.find(player["playing"].get<std::string>());
                person["playing_title"] =
                    game != nullptr ? Json(Catalogue::title(*game, lang)) : Json(nullptr);
            }
        } else if (const auto sub = account_of_code_locked(code); !sub.empty()) {
            const auto& other = data_["accounts"][sub];
            // Later tests override earlier ones. With a pulse 90 seconds ago and a game set,
            // "auto" and "dnd" both end as "playing" and "invisible" as "offline". Two minutes
            // after the last pulse all three end as "offline", whatever "playing" still holds.
            const bool seen = now - other.value("pulse_at", std::int64_t{0}) < kOnlineWindowMs;
            std::string status = seen ? "online" : "offline";
            if (other["presence"] == "invisible") status = "offline";
            if (seen && other["presence"] == "dnd") status = "dnd";
            if (seen && other["playing"].is_string() && other["presence"] != "invisible") {
                status = "playing";
                const Product* game = catalogue_.find(other["playing"].get<std::string>());
                if (game != nullptr) person["playing_title"] = Catalogue::title(*game, lang);
            }
            person["status"] = status;
        }
        friends.push_back(std::move(person));
    }
    // Takes both shapes of list and reduces each entry to its code before the lookup.
    const auto persons = [this](const Json& list) {
        Json out = Json::array();
        for (const auto& entry : list)
            out.push_back(person_locked(entry.is_string() ? entry.get<std::string>()
                                                          : entry.value("code", "")));
        return out;
    };
    Json games = Json::array();
    for (const auto& product : catalogue_.products()) {
        if (product.kind == "game")
            games.push_back({{"id", product.slug}, {"title", Catalogue::title(product, lang)}});
    }
    json_reply(response, {{"me",
                           {{"code", me["code"]},
                            {"avatar", me["avatar"]},
                            {"presence", me["presence"]},
                            {"share_activity", me["share_activity"]}}},
                          {"friends", std::move(friends)},
                          {"incoming", persons(me["incoming"])},
                          {"outgoing", persons(me["outgoing"])},
                          {"blocked", persons(me["blocked"])},
                          {"avatars", list_of(kAvatars)},
                          {"messages", list_of(kQuickMessages)},
                          {"games", std::move(games)}});
}

void SocialApi::set_profile(Json& me, const std::string&, const httplib::Request& request,
                            httplib::Response& response) {
    const auto body = object_body_or_400(request, response);
    if (!body) return;
    if (body->empty()) return api_error(response, 400, "nothing to change");
    // All keys are checked before the first is written, so a body with a good avatar and a bad
    // presence changes nothing. The test also limits which keys reach the record; without it a
    // body could replace friends or code.
    for (const auto& [key, value] : body->items()) {
        const bool fits = (key == "avatar" && one_of(kAvatars, value)) ||
                          (key == "presence" && one_of(kPresences, value)) ||
                          (key == "share_activity" && value.is_boolean());
        if (!fits) return api_error(response, 400, "avatar, presence or share_activity");
    }
    for (const auto& [key, value] : body->items())
        me[key] = value;
    response.status = 204;
}

void SocialApi::new_code(Json& me, const std::string&, const httplib::Request&,
                         httplib::Response& response) {
    // The record still holds its old code while a new one is drawn, so the two cannot be equal.
    me["code"] = fresh_code_locked();
    json_reply(response, {{"code", me["code"]}});
}

void SocialApi::pulse(Json& me, const std::string&, const httplib::Request& request,
                      httplib::Response& response) {
    const auto body = object_body_or_400(request, response);
    if (!body) return;
    // A missing key reads as null, so a pulse without "playing" clears the game an earlier one
    // set.
    const Json playing = body->value("playing", Json());
    if (!playing.is_null() &&
        (!playing.is_string() || catalogue_.find(playing.get<std::string>()) == nullptr)) {
        return api_error(response, 400, "playing is a product slug or null");
    }
    me["playing"] = playing;
    me["pulse_at"] = now_ms();
    // The store's own players answer a friend request by the next pulse.
    Json still = Json::array();
    for (const auto& request_out : me["outgoing"]) {
        const std::string code = request_out.value("code", "");
        // Requests to accounts stay until one of the two sides settles them. The kept ones go into
        // a new list, because erasing from outgoing inside this loop would invalidate its
        // iterators.
        if (!data_["players"].contains(code)) {
            still.push_back(request_out);
            continue;
        }
        if (!contains(me["friends"], code)) me["friends"].push_back(code);
        notify_locked(me, "friend_accepted", Json::object(), code, 1);
    }
    me["outgoing"] = std::move(still);

    Json requests = Json::array();
    for (const auto& entry : me["incoming"]) {
        Json person = person_locked(entry.value("code", ""));
        requests.push_back({{"id", entry["id"]},
                            {"at", entry["at"]},
                            {"name", person["name"]},
                            {"code", person["code"]}});
    }
    Json messages = Json::array();
    for (const auto& message : me["messages"]) {
        // Nothing is marked here, so the same message comes with each pulse until read_messages
        // runs. The challenges below repeat in the same way until the challenges handler clears
        // "new".
        if (message["mine"] || message["read"]) continue;
        Json person = person_locked(message["with"]);
        messages.push_back({{"id", message["id"]},
                            {"at", message["at"]},
                            {"name", person["name"]},
                            {"code", person["code"]},
                            {"msg", message["msg"]}});
    }
    Json challenges = Json::array();
    for (const auto& challenge : me["challenges"]) {
        if (challenge["mine"] || !challenge["new"]) continue;
        Json person = person_locked(challenge["with"]);
        challenges.push_back({{"id", challenge["id"]},
                              {"at", challenge["at"]},
                              {"name", person["name"]},
                              {"code", person["code"]},
                              {"game", challenge["game"]}});
    }
    std::int64_t latest = 0;
    std::int64_t unread = 0;
    for (const auto& item : me["notifications"]) {
        // latest covers every kind, while unread leaves out "account", as notifications does. With
        // an empty list both are 0.
        latest = std::max(latest, item.value("seq", std::int64_t{0}));
        if (!item["read"] && item["kind"] != "account") ++unread;
    }
    json_reply(response, {{"notifications", {{"latest", latest}, {"unread", unread}}},
                          {"requests", std::move(requests)},
                          {"messages", std::move(messages)},
                          {"challenges", std::move(challenges)}});
}

void SocialApi::add_friend(Json& me, const std::string& sub, const httplib::Request& request,
                           httplib::Response& response) {
    const auto body = object_body_or_400(request, response);
    if (!body) return;
    if (!body->contains("code") || !(*body)["code"].is_string())
        return api_error(response, 400, "code is required");
    std::string code = (*body)["code"];
    // Codes are made in upper case, so "aura-4821" typed by hand finds AURA-4821. This has to
    // precede the comparisons below.
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (code == me["code"]) return api_error(response, 400, "that is your own code");
    if (!known_code_locked(code)) return api_error(response, 404, "nobody has this code");
    // Asked before the limit, so an existing friend is confirmed even when the list is full. With
    // 200 friends a new code gets 409 before blocked or the requests are touched.
    if (contains(me["friends"], code)) return json_reply(response, {{"status", "friends"}});
    if (me["friends"].size() >= kMaxFriends) return api_error(response, 409, "your list is full");
    // Asking for someone's friendship lifts one's own block on them.
    erase_code(me["blocked"], code);
    // A request both ways is a friendship.
    if (has_request(me["incoming"], code)) {
        erase_code(me["incoming"], code);
        me["friends"].push_back(code);
        // The other account is brought in line: its outgoing request is settled, the friendship is
        // entered there too and it is told. For a built-in player only this side changes.
        if (const auto other = account_of_code_locked(code); !other.empty()) {
            auto& them = data_["accounts"][other];
            erase_code(them["outgoing"], me["code"]);
            if (!contains(them["friends"], me["code"])) them["friends"].push_back(me["code"]);
            notify_locked(them, "friend_accepted", Json::object(), me["code"], 1);
        }
        return json_reply(response, {{"status", "friends"}});
    }
    // A repeated request adds nothing and sends no second notification, yet gets the same answer.
    if (!has_request(me["outgoing"], code)) {
        me["outgoing"].push_back({{"code", code}, {"at", now_ms()}});
        if (const auto other = account_of_code_locked(code); !other.empty() && other != sub) {
            auto& them = data_["accounts"][other];
            // When the other account has blocked this one, the request stays in outgoing here and
            // nothing arrives there; the answer is "requested" in either case.
            if (!contains(them["blocked"], me["code"])) {
                them["incoming"].push_back(
                    {{"code", me["code"]}, {"id", next_id_locked()}, {"at", now_ms()}});
                notify_locked(them, "friend_request", Json::object(), me["code"], 1);
            }
        }
    }
    json_reply(response, {{"status", "requested"}});
}

void SocialApi::accept(Json& me, const std::string&, const httplib::Request& request,
                       httplib::Response& response) {
    const std::string code = request.matches[1].str();
    // Only a request that came in can be accepted. It leaves incoming at once, so a second call
    // gets 404.
    if (!has_request(me["incoming"], code)) return api_error(response, 404, "no such request");
    erase_code(me["incoming"], code);
    if (!contains(me["friends"], code)) me["friends"].push_back(code);
    // The friendship must stand in both records, since send_message and challenge look only at the
    // sender's own friends list.
    if (const auto other = account_of_code_locked(code); !other.empty()) {
        auto& them = data_["accounts"][other];
        erase_code(them["outgoing"], me["code"]);
        if (!contains(them["friends"], me["code"])) them["friends"].push_back(me["code"]);
        notify_locked(them, "friend_accepted", Json::object(), me["code"], 1);
    }
    response.status = 204;
}

void SocialApi::unfriend(Json& me, const std::string&, const httplib::Request& request,
                         httplib::Response& response) {
    const std::string code = request.matches[1].str();
    // One route ends a friendship, declines a request and withdraws one, depending on which list
    // holds the code. The other account's three lists are cleared of this one as well, without a
    // notification.
    const bool known = contains(me["friends"], code) || has_request(me["incoming"], code) ||
                       has_request(me["outgoing"], code);
    if (!known) return api_error(response, 404, "not a friend nor a request");
    for (const char* list : {"friends", "incoming", "outgoing"})
        erase_code(me[list], code);
    if (const auto other = account_of_code_locked(code); !other.empty()) {
        auto& them = data_["accounts"][other];
        for (const char* list : {"friends", "incoming", "outgoing"})
            erase_code(them[list], me["code"]);
    }
    response.status = 204;
}

void SocialApi::block(Json& me, const std::string&, const httplib::Request& request,
                      httplib::Response& response) {
    const std::string code = request.matches[1].str();
    // An unknown code and one's own get the same 404. Blocking somebody twice leaves a single
    // entry and is answered 204 both times.
    if (!known_code_locked(code) || code == me["code"])
        return api_error(response, 404, "nobody has this code");
    for (const char* list : {"friends", "incoming", "outgoing"})
        erase_code(me[list], code);
    if (!contains(me["blocked"], code)) me["blocked"].push_back(code);
    response.status = 204;
}

void SocialApi::unblock(Json& me, const std::string&, const httplib::Request& request,
                        httplib::Response& response) {
    const std::string code = request.matches[1].str();
    if (!contains(me["blocked"], code)) return api_error(response, 404, "not blocked");
    // Only the block goes; a friendship or request that block removed has to be asked for anew.
    erase_code(me["blocked"], code);
    response.status = 204;
}

void SocialApi::messages(Json& me, const std::string&, const httplib::Request&,
                         httplib::Response& response) {
    Json items = Json::array();
    // Messages are appended as they come, so walking backwards puts the newest first. Listing them
    // marks nothing as read.
    for (auto it = me["messages"].rbegin(); it != me["messages"].rend(); ++it) {
        Json person = person_locked((*it)["with"]);
        items.push_back({{"id", (*it)["id"]},
                         {"msg", (*it)["msg"]},
                         {"mine", (*it)["mine"]},
                         {"read", (*it)["read"]},
                         {"at", (*it)["at"]},
                         {"name", person["name"]},
                         {"code", person["code"]},
                         {"avatar", person["avatar"]}});
    }
    json_reply(response, {{"items", std::move(items)}});
}

void SocialApi::send_message(Json& me, const std::string&, const httplib::Request& request,
                             httplib::Response& response) {
    const auto body = object_body_or_400(request, response);
    if (!body) return;
    if (!one_of(kQuickMessages, body->value("msg", Json())))
        return api_error(response, 400, "msg is a quick-message key");
    const Json to = body->value("to", Json());
    // The type test keeps get from throwing when "to" is missing or not text. The code must match
    // an entry of friends exactly.
    if (!to.is_string() || !contains(me["friends"], to.get<std::string>()))
        return api_error(response, 404, "not a friend");
    // Each side keeps its own copy under its own id. If the counter stands at 11, the sender's
    // copy is 12, the friend's 13 and the notification 14, and the answer names 12.
    const std::string id = next_id_locked();
    const std::int64_t now = now_ms();
    me["messages"].push_back({{"id", id},
                              {"with", to},
                              {"msg", (*body)["msg"]},
                              {"mine", true},
                              {"read", true},
                              {"at", now}});
    // A message to a built-in player is kept on the sender's side only, as there is no record to
    // deliver it to.
    if (const auto other = account_of_code_locked(to); !other.empty()) {
        auto& them = data_["accounts"][other];
        them["messages"].push_back({{"id", next_id_locked()},
                                    {"with", me["code"]},
                                    {"msg", (*body)["msg"]},
                                    {"mine", false},
                                    {"read", false},
                                    {"at", now}});
        notify_locked(them, "friend_message", {{"msg", (*body)["msg"]}}, me["code"], 1);
    }
    json_reply(response, {{"id", id}}, 201);
}

void SocialApi::read_messages(Json& me, const std::string&, const httplib::Request&,
                              httplib::Response& response) {
    // Marks the whole list, own messages included, which are stored as read anyway. The
    // friend_message notifications keep their own read state.
    for (auto& message : me["messages"])
        message["read"] = true;
    response.status = 204;
}

void SocialApi::challenges(Json& me, const std::string&, const httplib::Request& request,
                           httplib::Response& response) {
    const auto lang = request_language(request);
    const auto today = std::chrono::floor<std::chrono::days>(clock_->wall_now());
    Json items = Json::array();
    for (auto it = me["challenges"].rbegin(); it != me["challenges"].rend(); ++it) {
        // A reference, because the last step of the loop changes the stored entry. item has copied
        // "new" by then, so this answer still shows true on first sight and the next one shows
        // false.
        auto& challenge = *it;
        Json person = person_locked(challenge["with"]);
        const Product* game = catalogue_.find(challenge["game"].get<std::string>());
        // Both times are cut to whole UTC days. A challenge sent at 23:59 and read at 00:01 has
        // "today" false although only two minutes have passed.
        const auto day =
            std::chrono::floor<std::chrono::days>(std::chrono::system_clock::time_point(
                std::chrono::milliseconds(challenge["at"].get<std::int64_t>())));
        Json item = {{"id", challenge["id"]},
                     {"game", challenge["game"]},
                     {"game_title", game != nullptr ? Json(Catalogue::title(*game, lang)) : Json()},
                     {"name", person["name"]},
                     {"code", person["code"]},
                     {"mine", challenge["mine"]},
                     {"new", challenge["new"]},
                     // A challenge is for the day it was sent on.
                     {"today", day == today}};
        // "me" and "them" start as null in a sent challenge; a null is left out of the item, so a
        // client sees the key only when there is a result.
        if (challenge["me"].is_object()) item["me"] = challenge["me"];
        if (challenge["them"].is_object()) item["them"] = challenge["them"];
        items.push_back(std::move(item));
        challenge["new"] = false;
    }
    json_reply(response, {{"items", std::move(items)}});
}

void SocialApi::challenge(Json& me, const std::string&, const httplib::Request& request,
                          httplib::Response& response) {
    const auto body = object_body_or_400(request, response);
    if (!body) return;
    const Json game = body->value("game", Json());
    // find needs text, so any other value becomes a null product first. The kind test then refuses
    // products that are in the catalogue but are not games.
    const Product* product = game.is_string() ? catalogue_.find(game.get<std::string>()) : nullptr;
    if (product == nullptr || product->kind != "game")
        return api_error(response, 400, "game is a game of the store");
    const Json to = body->value("to", Json());
    if (!to.is_string() || !contains(me["friends"], to.get<std::string>()))
        return api_error(response, 404, "not a friend");
    const std::string id = next_id_locked();
    // Taken once for both copies, so the two sides agree on the day that challenges compares with.
    const std::int64_t now = now_ms();
    me["challenges"].push_back({{"id", id},
                                {"with", to},
                                {"game", game},
                                {"mine", true},
                                {"new", false},
                                {"at", now},
                                {"me", nullptr},
                                {"them", nullptr}});
    if (const auto other = account_of_code_locked(to); !other.empty()) {
        auto& them = data_["accounts"][other];
        them["challenges"].push_back({{"id", next_id_locked()},
                                      {"with", me["code"]},
                                      {"game", game},
                                      {"mine", false},
                                      {"new", true},
                                      {"at", now},
                                      {"me", nullptr},
                                      {"them", nullptr}});
        notify_locked(them, "challenge", {{"game", game}}, me["code"], 1);
    }
    json_reply(response, {{"id", id}}, 201);
}

void SocialApi::feed(Json& me, const std::string&, const httplib::Request& request,
                     httplib::Response& response) {
    const auto lang = request_language(request);
    const std::int64_t now = now_ms();
    Json items = Json::array();
    std::int64_t minutes = 0;
    for (const auto& code : me["friends"]) {
        // Activity is stored for built-in players only, so friends with accounts add nothing to
        // the feed.
        if (!data_["players"].contains(code)) continue;
        const auto& player = data_["players"][code.get<std::string>()];
        Json person = person_locked(code);
        for (const auto& activity : player["activity"]) {
            const Product* game = catalogue_.find(activity["game"].get<std::string>());
            // The times are made up from the position: each entry lies 35 minutes further back,
            // counted on across friends, which keeps the list newest first without sorting. With
            // only Aurora's initial two entries, orbita is put 35 and lanterna 70 minutes before
            // now, at each request anew.
            minutes += 35;
            items.push_back(
                {{"code", code},
                 {"name", person["name"]},
                 {"avatar", person["avatar"]},
                 {"game", activity["game"]},
                 {"game_title", game != nullptr ? Json(Catalogue::title(*game, lang)) : Json()},
                 {"score", activity["score"]},
                 {"at", now - minutes * 60 * 1000}});
        }
    }
    json_reply(response, {{"items", std::move(items)}});
}

void SocialApi::report(Json& me, const std::string&, const httplib::Request& request,
                       httplib::Response& response) {
    const auto body = object_body_or_400(request, response);
    if (!body) return;
    if (!one_of(kReportReasons, body->value("reason", Json())))
        return api_error(response, 400, "reason is name, spam, cheating or other");
    const Json code = body->value("code", Json());
    if (!code.is_string() || !known_code_locked(code.get<std::string>()))
        return api_error(response, 404, "nobody has this code");
    // Kept in the reporter's own record; the reported player's data is not changed and no
    // notification is sent.
    me["reports"].push_back({{"code", code}, {"reason", (*body)["reason"]}, {"at", now_ms()}});
    json_reply(response, {{"id", next_id_locked()}}, 201);
}

// Returns the reason for refusing the name, or an empty string when it may be used. The first
// reason found wins, so a malformed name never reaches the search for a holder.
std::string SocialApi::nickname_refusal_locked(const std::string& sub,
                                               const std::string& name) const {
    // One first character and 2 to 23 more make 3 to 24 in all: "Bo" is too short and "-ana"
    // starts wrongly. Being static, the expression is compiled once.
    static const std::regex kForm("^[A-Za-z0-9][A-Za-z0-9_.-]{2,23}$");
    if (!std::regex_match(name, kForm)) return "invalid";
    const std::string low = lowered(name);
    if (one_of(kReserved, Json(low))) return "reserved";
    for (const auto word : kBlockedWords) {
        if (low.find(word) != std::string::npos) return "blocked";
    }
    for (const auto& [code, player] : data_["players"].items()) {
        if (lowered(player.value("name", "")) == low) return "taken";
    }
    for (const auto& [other, record] : data_["accounts"].items()) {
        // The account's own nickname is passed over, so it can be kept or change case, say from
        // "ana" to "Ana". Accounts that have not chosen yet hold null, on which get would throw.
        if (other != sub && record["nickname"].is_string() &&
            lowered(record["nickname"].get<std::string>()) == low) {
            return "taken";
        }
    }
    return "";
}

void SocialApi::nickname(Json& me, const std::string&, const httplib::Request&,
                         httplib::Response& response) {
    json_reply(response, {{"name", me["nickname"]}});
}

void SocialApi::check_nickname(Json&, const std::string& sub, const httplib::Request& request,
                               httplib::Response& response) {
    // The same check as in set_nickname, so both give the same reasons. Nothing is held for the
    // caller: a name that is free now may be taken when set_nickname runs.
    const std::string refusal = nickname_refusal_locked(sub, request.get_param_value("name"));
    if (refusal.empty()) return json_reply(response, {{"ok", true}});
    json_reply(response, {{"ok", false}, {"reason", refusal}});
}

void SocialApi::set_nickname(Json& me, const std::string& sub, const httplib::Request& request,
                             httplib::Response& response) {
    const auto body = object_body_or_400(request, response);
    if (!body) return;
    const Json name = body->value("name", Json());
    const std::string refusal =
        nickname_refusal_locked(sub, name.is_string() ? name.get<std::string>() : "");
    // A name somebody else holds is 409; one that breaks a rule is 400. Either way the record
    // keeps its old nickname.
    if (refusal == "taken") return json_reply(response, {{"reason", refusal}}, 409);
    if (!refusal.empty()) return json_reply(response, {{"reason", refusal}}, 400);
    me["nickname"] = name;
    // The reminder to choose one has done its work.
    for (auto& item : me["notifications"]) {
        if (item["kind"] == "account" && item["params"].value("code", "") == "nickname")
            item["read"] = true;
    }
    response.status = 204;
}

void SocialApi::notifications(Json& me, const std::string&, const httplib::Request& request,
                              httplib::Response& response) {
    // Without "before" the newest page is wanted, and this bound lies above any seq the counter
    // reaches.
    std::int64_t before = INT64_MAX;
    if (request.has_param("before")) {
        try {
            before = std::stoll(request.get_param_value("before"));
        } catch (const std::exception&) {
            return api_error(response, 400, "before is a number");
        }
    }
    Json items = Json::array();
    std::int64_t unread = 0;
    Json next = nullptr;
    const auto& list = me["notifications"];
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        // Counted ahead of both skips below, so unread covers the whole list and does not depend
        // on the page. That is also why a full page goes on with continue and does not break off.
        if (!(*it)["read"] && (*it)["kind"] != "account") ++unread;
        // The bound is exclusive, so no item comes twice. With seq 1 to 45 the first page holds 45
        // to 26 and next is 26; before=26 gives 25 to 6 and next 6; before=6 gives 5 to 1 and a
        // null next.
        if ((*it)["seq"].get<std::int64_t>() >= before) continue;
        if (items.size() == kPageSize) {
            next = items.back()["seq"];  // an older one remains: the next page starts below
            continue;
        }
        Json item = {{"id", (*it)["id"]},     {"kind", (*it)["kind"]},
                     {"read", (*it)["read"]}, {"count", (*it)["count"]},
                     {"at", (*it)["at"]},     {"params", (*it)["params"]},
                     {"seq", (*it)["seq"]}};
        // An entry without an actor goes out without the key, since person_locked would answer
        // with a nameless person.
        if (const std::string actor = (*it)["actor"]; !actor.empty())
            item["actor"] = person_locked(actor);
        items.push_back(std::move(item));
    }
    // Removed only now, because next is read from the last item while the loop runs.
    for (auto& item : items)
        item.erase("seq");
    json_reply(response, {{"items", std::move(items)}, {"next", next}, {"unread", unread}});
}

void SocialApi::read_notifications(Json& me, const std::string&, const httplib::Request& request,
                                   httplib::Response& response) {
    const auto body = object_body_or_400(request, response);
    if (!body) return;
    // Passes over "account" items whichever form the body takes; the nickname reminder is marked
    // read by set_nickname.
    const auto mark = [&me](auto&& which) {
        for (auto& item : me["notifications"]) {
            if (item["kind"] != "account" && which(item)) item["read"] = true;
        }
    };
    // The first form that applies wins: with "all" true the other keys are not looked at, and with
    // "all" false they are.
    if (body->value("all", false) == true) {
        mark([](const Json&) { return true; });
    } else if (body->contains("news_until") && (*body)["news_until"].is_number_integer()) {
        const std::int64_t until = (*body)["news_until"];
        // The bound is inclusive and in milliseconds, like "at". Other kinds stay as they are.
        mark([until](const Json& item) { return item["kind"] == "news" && item["at"] <= until; });
    } else if (body->contains("ids") && (*body)["ids"].is_array()) {
        const Json& ids = (*body)["ids"];
        // Ids are stored as text, so the body must send "12" and not 12. Ids that match nothing
        // are passed over, and the answer is still 204.
        mark([&ids](const Json& item) { return contains(ids, item["id"]); });
    } else {
        return api_error(response, 400, "ids, news_until or all");
    }
    response.status = 204;
}

void SocialApi::prefs(Json& me, const std::string&, const httplib::Request&,
                      httplib::Response& response) {
    json_reply(response,
               {{"kinds", list_of(kNotificationKinds)}, {"system_off", me["system_off"]}});
}

void SocialApi::set_prefs(Json& me, const std::string&, const httplib::Request& request,
                          httplib::Response& response) {
    const auto body = object_body_or_400(request, response);
    if (!body) return;
    const Json off = body->value("system_off", Json());
    // A missing key reads as null and is refused by the array test. An empty array passes, which
    // is how the list is cleared.
    if (!off.is_array() || !std::all_of(off.begin(), off.end(), [](const Json& kind) {
            return one_of(kNotificationKinds, kind);
        })) {
        return api_error(response, 400, "system_off lists notification kinds");
    }
    // Replaces the whole list, so the body must name each kind that is to stay on it. prefs hands
    // it back; notify_locked records a notification whatever it holds.
    me["system_off"] = off;
    response.status = 204;
}

}  // namespace vestrilo::devstore
