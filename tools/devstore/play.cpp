/*
 * Keeps play records and session tickets as two JSON documents in memory, read once at
 * construction, changed by requests and saved whole before the reply goes out. Requests that
 * concern an account resolve the bearer token first, then look the product up in the catalogue,
 * then, where ownership matters, ask the library, so 401 comes before 404 and 404 before 403. A
 * ticket issued by ticket() may accompany later calls of deliver(), which merges counters and
 * scores and derives unlocks from them. mine() reads that merged record back against the
 * catalogue's declarations, while achievements() needs the catalogue alone and takes no lock.
 */
#include "play.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <vestrilo/core/uuid.hpp>

#include "api_reply.hpp"

namespace vestrilo::devstore {

namespace {

constexpr std::string_view kProgressFile = "progress.json";
constexpr std::string_view kTicketsFile = "tickets.json";
// In seconds, the unit of now_unix(): 86400.
constexpr std::int64_t kTicketLifetime = 24 * 60 * 60;
// The limit applies to each score board separately, not to a product as a whole.
constexpr std::size_t kScoresKept = 20;

// Signed and unsigned integers pass, but 3.0 does not, being a float in JSON terms. An empty list
// passes too, so a caller that reads the first element must check the size itself.
bool is_int_array(const nlohmann::json& value) {
    return value.is_array() && std::all_of(value.begin(), value.end(), [](const auto& entry) {
               return entry.is_number_integer();
           });
}

// The delivery's form; the reason when it is not the launcher's.
std::optional<std::string_view> delivery_form_error(const nlohmann::json& body) {
    // deliver() reads the body without further type checks, so each type it relies on has to be
    // established here. The first violation found decides the message.
    if (!body.contains("product") || !body["product"].is_string()) return "product is required";
    // An absent key counts as an empty list, so a delivery may leave achievements out; an explicit
    // null is refused because it is not an array.
    const auto& achievements = body.value("achievements", nlohmann::json::array());
    if (!achievements.is_array() || !std::all_of(achievements.begin(), achievements.end(),
                                                 [](const auto& id) { return id.is_string(); })) {
        return "achievements is a list of ids";
    }
    for (const char* key : {"progress", "scores"}) {
        const auto& map = body.value(key, nlohmann::json::object());
        if (!map.is_object()) return "progress and scores are objects";
        for (const auto& [name, values] : map.items()) {
            if (!is_int_array(values)) return "progress and scores map names to lists of integers";
        }
    }
    // Scores may list any number of values, but a counter needs exactly one: deliver() reads
    // values[0], which must exist. {"kills": [7]} passes, while {"kills": []} and {"kills": [7,
    // 8]} are refused.
    const auto progress = body.value("progress", nlohmann::json::object());
    for (const auto& [name, values] : progress.items()) {
        if (values.size() != 1) return "a progress counter carries one value";
    }
    // Just the type is tested here. A string that does not parse as a UUID gets past this point
    // and is refused with 403 in deliver(), like an unknown ticket.
    if (body.contains("ticket") && !body["ticket"].is_string()) return "ticket is a UUID";
    if (body.contains("version") && !body["version"].is_string() && !body["version"].is_null())
        return "version is a text or null";
    return std::nullopt;
}

// Returns a reference into the product, valid as long as the product is. A product without
// declarations yields a shared static empty array, so callers can loop without a special case and
// the reference never dangles.
const nlohmann::json& declared(const Product& product) {
    static const nlohmann::json kNone = nlohmann::json::array();
    const auto found = product.source.find("achievements");
    return found != product.source.end() ? *found : kNone;
}

}  // namespace

PlayApi::PlayApi(const DataFolder& folder, const Catalogue& catalogue, const StoreApi& library,
                 const OpenIdProvider& provider, std::string cdn_root,
                 std::shared_ptr<const base::time::Clock> clock, Unlocked unlocked)
    : folder_(folder),
      catalogue_(catalogue),
      library_(library),
      provider_(provider),
      cdn_root_(std::move(cdn_root)),
      clock_(std::move(clock)),
      unlocked_(std::move(unlocked)) {
    progress_ = folder_.load_or(kProgressFile, nlohmann::json::object());
    tickets_ = folder_.load_or(kTicketsFile, nlohmann::json::object());
}

// Whole seconds of the injected clock's wall time, rounded down. Wall time rather than a steady
// clock is needed because issue times are saved to a file and compared again after a restart.
std::int64_t PlayApi::now_unix() const {
    return std::chrono::floor<std::chrono::seconds>(clock_->wall_now()).time_since_epoch().count();
}

void PlayApi::mount(httplib::Server& server) {
    // The capture group admits lower-case letters, digits and hyphens, so a path with any other
    // character in the slug does not match the route and never reaches the handler.
    server.Get(R"(/v1/me/products/([a-z0-9-]+)/dlc)",
               [this](const httplib::Request& request, httplib::Response& response) {
                   const auto account = account_or_401(provider_, request, response);
                   if (!account) return;
                   const std::string base = request.matches[1].str();
                   // An unknown base is told apart from a known one without owned DLC: the first
                   // gets 404, the second an empty list.
                   if (catalogue_.find(base) == nullptr)
                       return api_error(response, 404, "no such product");
                   nlohmann::json dlc = nlohmann::json::array();
                   for (const auto& product : catalogue_.products()) {
                       if (product.kind == "dlc" && product.source.value("base", "") == base &&
                           library_.owns(*account, product.slug)) {
                           dlc.push_back(product.slug);
                       }
                   }
                   json_reply(response, {{"dlc", std::move(dlc)}});
               });
    server.Post(R"(/v1/me/products/([a-z0-9-]+)/ticket)",
                [this](const httplib::Request& request, httplib::Response& response) {
                    const auto account = account_or_401(provider_, request, response);
                    if (account) ticket(*account, request.matches[1].str(), response);
                });
    // The account is settled before the body is parsed, so a request that fails on both counts is
    // answered for its token.
    server.Post("/v1/me/progress",
                [this](const httplib::Request& request, httplib::Response& response) {
                    const auto account = account_or_401(provider_, request, response);
                    if (!account) return;
                    const auto body = object_body_or_400(request, response);
                    if (body) deliver(*account, *body, response);
                });
    server.Get(R"(/v1/products/([a-z0-9-]+)/achievements)",
               [this](const httplib::Request& request, httplib::Response& response) {
                   const Product* product = catalogue_.find(request.matches[1].str());
                   if (product == nullptr) return api_error(response, 404, "no such product");
                   json_reply(response, achievements(*product, request_language(request)));
               });
    server.Get(R"(/v1/me/products/([a-z0-9-]+)/progress)",
               [this](const httplib::Request& request, httplib::Response& response) {
                   const auto account = account_or_401(provider_, request, response);
                   if (!account) return;
                   const Product* product = catalogue_.find(request.matches[1].str());
                   if (product == nullptr) return api_error(response, 404, "no such product");
                   json_reply(response, mine(*account, *product, request_language(request)));
               });
}

// The checks and the random id come before the lock, so a refused request neither waits for the
// mutex nor touches the file.
void PlayApi::ticket(const Account& account, const std::string& slug, httplib::Response& response) {
    if (catalogue_.find(slug) == nullptr) return api_error(response, 404, "no such product");
    if (!library_.owns(account, slug)) return api_error(response, 403, "not in your library");
    const auto id = core::Uuid::new_v4();
    if (!id) return api_error(response, 500, "no random source");
    const std::int64_t now = now_unix();
    const std::lock_guard lock(mutex_);
    // Expired tickets are pruned here, when a new one is issued, and erase() returns the next
    // iterator so the walk survives removals. A ticket issued at 1000 is dropped once now reaches
    // 87400. An entry without "issued" counts as issued at 0 and goes as well.
    for (auto it = tickets_.begin(); it != tickets_.end();) {
        it = now - it->value("issued", std::int64_t{0}) >= kTicketLifetime ? tickets_.erase(it)
                                                                           : std::next(it);
    }
    tickets_[id->text()] = {{"sub", account.sub}, {"product", slug}, {"issued", now}};
    folder_.save(kTicketsFile, tickets_);
    json_reply(response, {{"ticket", id->text()}}, 201);
}

// Nothing is modified until the form, the product, the ownership and the ticket have all passed,
// so a refused delivery leaves no trace. Counters are merged before unlocks are decided, because a
// counter's new value may itself unlock an achievement.
void PlayApi::deliver(const Account& account, const nlohmann::json& body,
                      httplib::Response& response) {
    if (const auto wrong = delivery_form_error(body)) return api_error(response, 400, *wrong);
    const std::string slug = body["product"];
    const Product* product = catalogue_.find(slug);
    if (product == nullptr) return api_error(response, 404, "no such product");
    if (!library_.owns(account, slug)) return api_error(response, 403, "not in your library");

    // A unique_lock, since it has to be released by hand before the callback below. It covers the
    // ticket lookup, the merge and the save, so two deliveries cannot interleave or write their
    // states out of order.
    std::unique_lock lock(mutex_);
    if (body.contains("ticket")) {
        // Parsing and writing the UUID again gives the form under which ticket() stored the key,
        // so the lookup does not depend on how the client spelled it.
        const auto parsed = core::Uuid::parse(body["ticket"].get<std::string>());
        const auto found = parsed ? tickets_.find(parsed->text()) : tickets_.end();
        // The end test must come first, as the others dereference the iterator. Age is tested
        // again because pruning happens only when a ticket is issued. A valid ticket is not used
        // up: it serves further deliveries until it expires.
        if (found == tickets_.end() || found->value("sub", "") != account.sub ||
            found->value("product", "") != slug ||
            now_unix() - found->value("issued", std::int64_t{0}) >= kTicketLifetime) {
            return api_error(response, 403, "unknown session ticket");
        }
    }
    // operator[] creates missing levels as null, which the checks below turn into objects. The
    // references stay valid while sibling keys are added because nlohmann::json keeps objects in a
    // std::map by default.
    auto& entry = progress_[account.sub][slug];
    if (!entry.is_object()) entry = nlohmann::json::object();
    auto& unlocked = entry["unlocked"];
    auto& counters = entry["counters"];
    auto& scores = entry["scores"];
    if (!unlocked.is_object()) unlocked = nlohmann::json::object();
    if (!counters.is_object()) counters = nlohmann::json::object();
    if (!scores.is_object()) scores = nlohmann::json::object();

    // Named, not temporaries: items() does not keep the value it walks alive.
    const auto progress = body.value("progress", nlohmann::json::object());
    const auto reported_scores = body.value("scores", nlohmann::json::object());
    for (const auto& [key, values] : progress.items()) {
        const std::int64_t value = values[0];
        // The reported value is its own default, so a new counter starts there, even below zero.
        // With 7 stored, a report of 5 leaves 7 and a report of 9 makes it 9.
        counters[key] = std::max(counters.value(key, value), value);
    }
    for (const auto& [board, values] : reported_scores.items()) {
        auto& kept = scores[board];
        if (!kept.is_array()) kept = nlohmann::json::array();
        for (const auto& value : values)
            kept.push_back(value);
        // Drops from the front, where the oldest values are: 18 kept plus 5 new make 23, so the
        // first 3 go.
        if (kept.size() > kScoresKept) kept.erase(kept.begin(), kept.end() - kScoresKept);
    }
    const std::string now = base::time::now_rfc3339(*clock_);
    std::size_t fresh = 0;
    const auto& ids = body.value("achievements", nlohmann::json::array());
    // Walking the declarations rather than the reported ids is what leaves unknown ids out and
    // counts an id reported twice once.
    for (const auto& achievement : declared(*product)) {
        const std::string id = achievement.at("id");
        const bool reported = std::find(ids.begin(), ids.end(), id) != ids.end();
        const std::string counter = achievement.value("counter", "");
        // Tests the merged counter, so progress from earlier deliveries counts too. With max 10
        // and 10 already stored, a report of 4 still satisfies it. Without a declared max, a value
        // of 1 is enough.
        const bool counted =
            !counter.empty() && counters.contains(counter) &&
            counters[counter].get<std::int64_t>() >= achievement.value("max", std::int64_t{1});
        // An id already present keeps its first unlock time and does not add to fresh, so a
        // repeated delivery announces nothing new.
        if ((reported || counted) && !unlocked.contains(id)) {
            unlocked[id] = now;
            ++fresh;
        }
    }
    folder_.save(kProgressFile, progress_);
    // The callback runs without the mutex, so it may take its own locks or call back into this API
    // without a deadlock.
    lock.unlock();
    if (fresh > 0 && unlocked_) unlocked_(account.sub, *product, fresh);
    response.status = 204;
}

// The points here are the sum over the whole declared list, hidden achievements included, whereas
// mine() adds up the unlocked ones.
nlohmann::json PlayApi::achievements(const Product& product, std::string_view lang) const {
    // The achievements have no pictures of their own: the product's logo stands for each.
    const std::string icon = cdn_root_ + product.slug + "/logo.png";
    nlohmann::json items = nlohmann::json::array();
    std::int64_t points = 0;
    for (const auto& achievement : declared(product)) {
        const auto& texts = texts_in(achievement, lang);
        points += achievement.value("points", std::int64_t{0});
        items.push_back({{"id", achievement.at("id")},
                         {"title", texts.value("title", "")},
                         {"description", texts.value("description", "")},
                         {"hidden", achievement.value("hidden", false)},
                         {"icon_url", icon},
                         {"icon_locked_url", icon},
                         {"percent", nullptr},
                         {"points", achievement.value("points", 0)}});
    }
    return {{"items", std::move(items)}, {"points", points}};
}

nlohmann::json PlayApi::mine(const Account& account, const Product& product,
                             std::string_view lang) const {
    // Held until the reply is built, because entry, unlocked and counters point into progress_,
    // which a delivery on another thread may change.
    const std::lock_guard lock(mutex_);
    static const nlohmann::json kEmpty = nlohmann::json::object();
    const auto by_account = progress_.find(account.sub);
    const nlohmann::json* entry = &kEmpty;
    // The contains() test is required: operator[] on a const json must not be given a missing key,
    // and here it cannot insert one.
    if (by_account != progress_.end() && by_account->contains(product.slug))
        entry = &(*by_account)[product.slug];
    const auto& unlocked = entry->contains("unlocked") ? (*entry)["unlocked"] : kEmpty;
    const auto& counters = entry->contains("counters") ? (*entry)["counters"] : kEmpty;
    nlohmann::json unlocks = nlohmann::json::array();
    nlohmann::json progress = nlohmann::json::array();
    std::int64_t points = 0;
    for (const auto& achievement : declared(product)) {
        const std::string id = achievement.at("id");
        const auto& texts = texts_in(achievement, lang);
        if (unlocked.contains(id)) {
            points += achievement.value("points", std::int64_t{0});
            unlocks.push_back({{"id", id},
                               {"unlocked_at", unlocked[id]},
                               {"title", texts.value("title", "")},
                               {"description", texts.value("description", "")},
                               {"icon_url", cdn_root_ + product.slug + "/logo.png"}});
        }
        // Counter progress is listed whether or not the achievement is unlocked, with 0 when
        // nothing was reported. The value is not capped, so 14 stored against a max of 10 is sent
        // as 14.
        const std::string counter = achievement.value("counter", "");
        if (!counter.empty()) {
            progress.push_back({{"id", id},
                                {"value", counters.value(counter, std::int64_t{0})},
                                {"max", achievement.value("max", 1)}});
        }
    }
    return {{"achievements", std::move(unlocks)},
            {"progress", std::move(progress)},
            {"points", points}};
}

}  // namespace vestrilo::devstore
