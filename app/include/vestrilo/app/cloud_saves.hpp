// Cloud saves as the launcher keeps them: the per-game sync records and alerts, the save status
// the saves commands answer with, the upload, the check before a launch and the upload after a
// session (the real `SavesLink`). The decisions that need only the network are in
// core/saves_sync.hpp; this layer reads and writes `App` around them.
//
// Sync records. `State.saves` maps a product to its `Allineato` {cloud, impronta}: the cloud
// save the local saves were last aligned with and their fingerprint then. The map belongs to
// one account, `State.saves_owner`: `aligned_for` and `record_aligned` first compare the owner
// with the signed-in account's subject (read before the state lock) and drop every record when
// they differ (none and none count as equal), so one account's records never decide about
// another's saves. `record_aligned` saves "state.json"; a binding done by `aligned_for` is
// written by the next save of anyone.
//
// Alerts. `App.save_alerts` holds at most one alert per game, in memory only: "conflict" (both
// sides changed; only a choice of the user, a successful upload, a restore before a launch or
// `saves_delete` removes it), "full", "too_big", "pending" (the upload after a session found no
// network, no authorisation or a rate limit; the session watcher retries those games).
// `clear_save_alert` removes any alert but "conflict".
//
// The guard. Every operation below that restores, uploads or deletes holds the product's guard
// (save_guards.hpp) for its whole work; those marked "the caller holds the guard" expect it held.
//
// Logs (target "vestrilo_launcher_lib"): WARN "salvataggi: spazio nel cloud finito" {slug,
// messaggio}; WARN "salvataggi non mandati al cloud" {slug, error}. Tokens never appear.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/json.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/core/overview.hpp>
#include <vestrilo/core/saves_api.hpp>
#include <vestrilo/core/state.hpp>

#include "vestrilo/app/links.hpp"

namespace vestrilo::base::runtime {
class BlockingPool;
}  // namespace vestrilo::base::runtime

namespace vestrilo::app {

struct App;

// The product's sync record (a copy), after binding the records to the signed-in account.
[[nodiscard]] std::optional<core::Allineato> aligned_for(App& app, std::string_view slug);
// Binds, stores {cloud, impronta} for the product, then saves the state.
void record_aligned(App& app, std::string_view slug, std::string cloud, std::string impronta);
// `Settings.cloud_saves`.
[[nodiscard]] bool cloud_saves_enabled(App& app);
// The product's alert becomes `alert`; none removes it.
void set_save_alert(App& app, std::string_view slug, std::optional<core::SaveAlert> alert);
// Removes the product's alert unless it is "conflict".
void clear_save_alert(App& app, std::string_view slug);

// The status of one game's cloud saves, as the saves commands answer it; key order as here.
struct SaveStatus {
    bool declared = false;  // the game has a save location
    bool enabled = false;   // Settings.cloud_saves
    std::string state = "undeclared";
    std::optional<core::SaveMeta> cloud;
    std::uint64_t local_files = 0;
    std::uint64_t local_bytes = 0;
    std::optional<std::int64_t> local_modified;
    std::optional<std::string> dir;    // the save folder's display text
    std::optional<std::string> alert;  // the game's alert when the computation began

    friend bool operator==(const SaveStatus&, const SaveStatus&) = default;
};

// Never fails: "undeclared" (no save location), then "too_big" (the scan failed, whatever the
// reason), then "off", then "offline" (no token, or the metadata request failed), then the
// comparison of the cloud record C, the sync record R and the scan (n files, fingerprint fp):
//   no C:  n = 0 "empty"; no R "to_upload"; fp = R.impronta "synced"; else "to_upload"
//   C, no R:  n = 0 "to_download"; else "conflict"
//   C, R.cloud != C.sha256:  n = 0 or fp = R.impronta "to_download"; else "conflict"
//   C, R.cloud = C.sha256:   n = 0 or fp = R.impronta "synced"; else "to_upload"
[[nodiscard]] SaveStatus save_status(App& app, base::runtime::BlockingPool& pool,
                                     std::string_view slug);
// Compact JSON, nine keys in order, absent values null.
[[nodiscard]] std::string serialize_save_status(const SaveStatus& status);

// Sends the game's saves when they changed since its record (without `parent`), or over the
// cloud save `parent` names ("" for none: a first upload). Success also when there is no save
// location or nothing to send, and for a conflict or a full cloud, which only set the alert;
// the error of every failure ("too_big" set for a `Salvataggi` one from the sending). The
// caller holds the guard.
[[nodiscard]] core::Result<void> upload_saves(App& app, base::runtime::BlockingPool& pool,
                                              std::string_view slug,
                                              std::optional<std::string> version,
                                              std::optional<std::string> parent);

// The saves of `slot` restored into the save folder if they are `expected_sha256`; the folder's
// saves afterwards. `NotFound` with the slug without a save location. Records and alerts are
// the caller's. The caller holds the guard and has made sure the game does not run.
[[nodiscard]] core::Result<core::LocalSaves> restore_cloud_save(App& app,
                                                                base::runtime::BlockingPool& pool,
                                                                std::string_view slug,
                                                                std::string_view expected_sha256,
                                                                std::uint8_t slot);

// The launcher's `SavesLink`: scans, packing and restores on `pool`, which must outlive it.
class CloudSaves final : public SavesLink {
  public:
    explicit CloudSaves(base::runtime::BlockingPool& pool) : pool_(pool) {}

    // Under the guard: nothing with cloud saves off or no save location; a game that runs by
    // now is `Running` (its saves are not touched); then the token, the record and
    // core::reconcile_before_launch. Restored: record written, alert removed. Conflict: alert
    // "conflict".
    SavesCheck check_saves_before_launch(App& app, std::string_view slug) override;
    // Under the guard, with cloud saves on: upload_saves without a parent; a failure is logged,
    // and "pending" set when it is `Offline`, `Unauthorized` or `TooManyRequests`.
    void upload_saves_after_session(App& app, std::string_view slug,
                                    std::optional<std::string> installed_version) override;

  private:
    base::runtime::BlockingPool& pool_;
};

}  // namespace vestrilo::app

template <>
struct vestrilo::base::json::Record<vestrilo::app::SaveStatus> {
    using T = vestrilo::app::SaveStatus;
    static constexpr std::string_view name = "SaveStatus";
    static constexpr auto fields = std::make_tuple(
        json::required("declared", &T::declared), json::required("enabled", &T::enabled),
        json::required("state", &T::state), json::required("cloud", &T::cloud),
        json::required("local_files", &T::local_files),
        json::required("local_bytes", &T::local_bytes),
        json::required("local_modified", &T::local_modified), json::required("dir", &T::dir),
        json::required("alert", &T::alert));
};
