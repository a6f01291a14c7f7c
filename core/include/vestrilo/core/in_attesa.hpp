// The pending deliveries: progress that games reported (achievements, scores, progress
// counters) and the session tickets handed out at launch, kept until the API has taken them,
// and their file "progressi.json" in the launcher folder.
//
// The record lives in `App.pending` behind an asynchronous mutex; every function here works on
// it while the caller holds that mutex, and none of them locks anything itself. Only
// load_pending, save_pending (and the application's persist step on top of it) touch the disk.
//
// Order. Every map and set here orders its keys by the bytes of their UTF-8 text, a proper
// prefix first, so the empty subject (progress recorded while signed out, or taken over from
// the older file layout) sorts before every account. That order is the order of the file's
// members and of the list pending_for_account returns.
//
// The file. Compact JSON, no white space and no line feed at the end:
//   {"per_account":{account:{product:[version|null,{"achievements":[...],"scores":{...},
//    "progress":{...}}]}},"biglietti":{account:{product:{"id":uuid,"preso":seconds}}}}
// with "biglietti" left out while no ticket is kept, so an empty record is exactly
// {"per_account":{}}. It is written only through write_atomic ("progressi.tmp" renamed over it).
// Reading accepts this layout and the older one, a bare map of product to entry without
// accounts, which is taken over under the empty subject; the reading rules are those of
// json.hpp (docs/json.md), with "per_account" required.
//
// A file that cannot be taken in (unreadable, undecodable, neither layout) is logged at WARN
// ("progressi.json illeggibile: riparto da zero", field `error`) and moved aside as
// "progressi.json.rotto" before the empty record is returned: the next save must not write
// over achievements and tickets nobody read. As for "state.json", a refused rename leaves the
// file in place. A missing file is simply an empty record, silently. A link at the path is
// followed, as for "state.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/json.hpp>

#include "vestrilo/core/error.hpp"
#include "vestrilo/core/uuid.hpp"

namespace vestrilo::core {

// Scores kept per board: the last ones.
inline constexpr std::size_t kScoresPerBoard = 20;

// Progress of one product: achievements unlocked, score lists (oldest first) and counters.
struct Progressi {
    std::set<std::string, std::less<>> achievements;
    std::map<std::string, std::vector<std::int64_t>, std::less<>> scores;
    std::map<std::string, std::int64_t, std::less<>> progress;

    [[nodiscard]] bool empty() const noexcept {
        return achievements.empty() && scores.empty() && progress.empty();
    }
    friend bool operator==(const Progressi&, const Progressi&) = default;
};

// Achievements by set union, counters to the larger signed value, score lists appended and cut
// to their last kScoresPerBoard values (a list no merge touches is never shortened).
void merge_progress(Progressi& target, const Progressi& delta);

// One product's pending progress: the version of the game that produced it, if known.
struct Voce {
    std::optional<std::string> version;
    Progressi progressi;

    friend bool operator==(const Voce&, const Voce&) = default;
};

// A session ticket the API issued at launch; `preso` is when it was taken, Unix seconds.
struct Biglietto {
    Uuid id;
    std::int64_t preso = 0;

    friend bool operator==(const Biglietto&, const Biglietto&) = default;
};

template <class T>
using PerAccount = std::map<std::string, std::map<std::string, T, std::less<>>, std::less<>>;

// The whole record. Account keys are subjects; "" holds what no account claimed.
struct InAttesa {
    PerAccount<Voce> per_account;
    PerAccount<Biglietto> biglietti;

    friend bool operator==(const InAttesa&, const InAttesa&) = default;
};

// Tickets younger than this are kept when a new one comes for the same account and product.
inline constexpr std::int64_t kTicketReuseSeconds = 43200;
// Tickets this old or older (or dated after now) are pruned by the next store_ticket.
inline constexpr std::int64_t kTicketLifeSeconds = 86400;

// Prunes expired tickets of every account, then keeps `ticket` for the account and product
// unless a ticket younger than kTicketReuseSeconds is already kept there.
void store_ticket(InAttesa& record, std::string_view account, std::string_view product,
                  const Biglietto& ticket, std::int64_t now);

// The ticket kept for the account and product, of any age.
[[nodiscard]] std::optional<Uuid> ticket_for(const InAttesa& record, std::string_view account,
                                             std::string_view product);
// The same ticket only while the API still honours it: taken at most kTicketLifeSeconds - 1
// seconds before `now` and not after it. A delivery sends this one, because the API refuses
// an expired ticket for good and the progress it came with would be dropped with it.
[[nodiscard]] std::optional<Uuid> live_ticket_for(const InAttesa& record, std::string_view account,
                                                  std::string_view product, std::int64_t now);

// Merges `delta` into the product's entry under the account ("" when none), setting its
// version to `version`. An empty delta changes nothing, not even the version.
void add_progress(InAttesa& record, const std::optional<std::string>& account,
                  std::string_view product, const std::optional<std::string>& version,
                  Progressi delta);

// One pending product, copied out of the record.
struct PendingEntry {
    std::string account;  // the key it is kept under
    std::string product;
    std::optional<std::string> version;
    Progressi progressi;

    friend bool operator==(const PendingEntry&, const PendingEntry&) = default;
};

// The account's entries and then, for any account but "", those kept under "", in key order.
[[nodiscard]] std::vector<PendingEntry> pending_for_account(const InAttesa& record,
                                                            std::string_view account);

// Removes the product's pending progress and its ticket under the account; an account left
// empty leaves both maps.
void remove_delivered(InAttesa& record, std::string_view account, std::string_view product);

// The file's text (see above); cannot fail.
[[nodiscard]] std::string write_pending(const InAttesa& record);
// Decodes the file's text in either layout; the error is the decoding error.
[[nodiscard]] base::json::Result<InAttesa> read_pending(std::string_view text);

// Where an unreadable "progressi.json" is moved aside: "progressi.json.rotto".
[[nodiscard]] std::filesystem::path pending_aside_path(const std::filesystem::path& file);

// The record of the file, or an empty one (see above). Never fails.
[[nodiscard]] InAttesa load_pending(const std::filesystem::path& file);

// Writes the whole record through write_atomic; its error when that fails.
[[nodiscard]] Result<void> save_pending(const InAttesa& record, const std::filesystem::path& file);

}  // namespace vestrilo::core
