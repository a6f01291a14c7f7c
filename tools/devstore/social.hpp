// The friends side of the store API, all under "/v1/me/" with the bearer token: the profile
// and friend code, friends and friend requests, blocks and reports, quick messages,
// challenges, the friends' activity feed, the pulse the launcher sends once a minute, the
// account's notifications and their preferences, and the public nickname.
//
//   GET  social?lang=            {me: {code, avatar, presence, share_activity}, friends
//                                (persons with status and playing_title), incoming, outgoing,
//                                blocked, avatars, messages (quick-message keys), games
//                                ({id, title} of the catalogue's games)}
//   PUT  social                  {avatar} | {presence} | {share_activity}: 204
//   POST social/code             a new friend code: 200 {code}
//   POST social/pulse            {playing: slug or null}: 200 {notifications: {latest, unread},
//                                requests, messages, challenges}: the pending friend requests,
//                                unread messages and new challenges, items {id, at, name, code}
//                                (and msg, game)
//   POST friends {code}          200 {status: "friends" | "requested"}; 400 one's own code,
//                                404 nobody, 409 a full list (200 friends)
//   POST friends/{code}/accept   204; DELETE friends/{code}: declines, withdraws or removes, 204
//   PUT, DELETE blocks/{code}    204
//   GET  messages                {items: [{id, msg, mine, read, at, name, code, avatar}]}
//   POST messages {to, msg}      201 {id}: to a friend, a known quick-message key
//   POST messages/read {}        204: every received message read
//   GET  challenges?lang=        {items: [{id, game, game_title, name, code, mine, new, today,
//                                me: {score}, them: {score}}]}; answering marks them seen
//   POST challenges {to, game}   201 {id}: to a friend, on a game of the catalogue
//   GET  feed?lang=              {items: [{code, name, avatar, game, game_title, score, at}]}
//   POST reports {code, reason}  201: reasons "name", "spam", "cheating", "other"
//   GET  nickname                {name: text or null}
//   GET  nickname/check?name=    200 {ok: true} or {ok: false, reason}
//   PUT  nickname {name}         204; 400 {reason: "invalid" | "reserved" | "blocked"};
//                                409 {reason: "taken"}
//   GET  notifications?lang=[&before=N]   {items, next, unread}: 20 a page, newest first; an
//                                item {id (text), kind, read, count, at, actor, params}; `next`
//                                the cursor of the next older page, null on the last
//   POST notifications/read      {ids: [...]} | {news_until: at} | {all: true}: 204
//   GET  notifications/prefs     {kinds, system_off}; PUT {system_off: [kinds]}: 204
// Times are milliseconds since the Unix epoch; `latest` is the newest notification's number,
// 0 for none. A form the store does not take is 400 with the API's error body, a person it
// does not know 404.
//
// The store has players besides its accounts (the "players" of "social.json": Aurora, Bruno,
// Carla); an account's first social request gives it a friend code, Aurora as a friend who is
// playing Orbita, a friend request from Bruno, a message and a challenge from Aurora, and the
// notifications of those. A request to a player who is not an account is accepted by that
// player at the account's next pulse, as a person at the other end would, with a
// "friend_accepted" notification; a request to another account waits for that account.
//
// State: "social.json", written whole after each change under this API's one mutex.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include <vestrilo/base/time.hpp>

#include "catalogue.hpp"
#include "data_folder.hpp"
#include "openid.hpp"

namespace vestrilo::devstore {

class SocialApi {
  public:
    // The references must outlive the API.
    SocialApi(const DataFolder& folder, const Catalogue& catalogue, const OpenIdProvider& provider,
              std::shared_ptr<const base::time::Clock> clock);

    void mount(httplib::Server& server);

    // Adds a notification to the account's list ("achievement", "news", ...); `actor` is a
    // friend code or empty. Any thread.
    void notify(const std::string& sub, const std::string& kind, const nlohmann::json& params,
                const std::string& actor = "", std::int64_t count = 1);

  private:
    using Handler = void (SocialApi::*)(nlohmann::json& me, const std::string& sub,
                                        const httplib::Request& request,
                                        httplib::Response& response);
    // A route whose handler runs on the account's record under the lock, and saves after it.
    void route(httplib::Server& server, const char* method, const std::string& pattern,
               Handler handler);

    void social(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                httplib::Response& response);
    void set_profile(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                     httplib::Response& response);
    void new_code(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                  httplib::Response& response);
    void pulse(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
               httplib::Response& response);
    void add_friend(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                    httplib::Response& response);
    void accept(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                httplib::Response& response);
    void unfriend(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                  httplib::Response& response);
    void block(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
               httplib::Response& response);
    void unblock(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                 httplib::Response& response);
    void messages(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                  httplib::Response& response);
    void send_message(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                      httplib::Response& response);
    void read_messages(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                       httplib::Response& response);
    void challenges(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                    httplib::Response& response);
    void challenge(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                   httplib::Response& response);
    void feed(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
              httplib::Response& response);
    void report(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                httplib::Response& response);
    void nickname(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                  httplib::Response& response);
    void check_nickname(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                        httplib::Response& response);
    void set_nickname(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                      httplib::Response& response);
    void notifications(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                       httplib::Response& response);
    void read_notifications(nlohmann::json& me, const std::string& sub,
                            const httplib::Request& request, httplib::Response& response);
    void prefs(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
               httplib::Response& response);
    void set_prefs(nlohmann::json& me, const std::string& sub, const httplib::Request& request,
                   httplib::Response& response);

    // The account's record, made with its first friends when it has none.
    nlohmann::json& record_locked(const std::string& sub);
    void notify_locked(nlohmann::json& me, const std::string& kind, const nlohmann::json& params,
                       const std::string& actor, std::int64_t count);
    [[nodiscard]] nlohmann::json person_locked(const std::string& code) const;
    // The account whose friend code this is, or "".
    [[nodiscard]] std::string account_of_code_locked(const std::string& code) const;
    [[nodiscard]] bool known_code_locked(const std::string& code) const;
    [[nodiscard]] std::string fresh_code_locked();
    [[nodiscard]] std::string next_id_locked();
    [[nodiscard]] std::int64_t now_ms() const;
    // Why a nickname cannot be had ("invalid", "reserved", "blocked", "taken"), or "".
    [[nodiscard]] std::string nickname_refusal_locked(const std::string& sub,
                                                      const std::string& name) const;

    const DataFolder& folder_;
    const Catalogue& catalogue_;
    const OpenIdProvider& provider_;
    std::shared_ptr<const base::time::Clock> clock_;

    std::mutex mutex_;
    nlohmann::json data_;  // {"players": {code: person}, "accounts": {sub: record}, "seq": n}
};

}  // namespace vestrilo::devstore
