/*
 * Finds a newer launcher, shows and notifies it, and installs it on request. The road depends on
 * the APPIMAGE variable: with it, the updater facility supplies a record whose version is checked
 * against its signature; without it, the CDN feed is read and the find is marked manual. Periodic
 * checks and installs share the `facility` mutex, and `app.launcher_update` carries what the page
 * sees, from "available" or "manual" to "installing" and, on failure, "error".
 */
#include "vestrilo/app/aggiornamento.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include <vestrilo/base/log.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/core/http.hpp>
#include <vestrilo/core/launcher_feed.hpp>
#include <vestrilo/core/overview.hpp>

#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace {

namespace log = base::log;

constexpr std::string_view kTarget = "vestrilo_launcher_lib::aggiornamento";
constexpr std::string_view kAlreadyInstalling = "aggiornamento del launcher gia' in corso";

// The process's one updater at work: an install holds `facility` for its whole attempt and
// periodic checks hold it for theirs; `installing` refuses a second install at once instead of
// queueing it behind the first.
struct InstallGuard {
    std::mutex facility;
    std::atomic<bool> installing{false};
};

InstallGuard& install_guard() {
    static InstallGuard guard;
    return guard;
}

// Lets the next install in when the attempt ends, however it ends.
class Installing {
  public:
    // `exchange` returns the earlier value: the first attempt reads false and takes the flag, a
    // second reads true and is refused. The destructor clears the flag only for the attempt that
    // took it, so a refused one cannot open the door while the first still works.
    Installing() : taken_(!install_guard().installing.exchange(true)) {}
    ~Installing() {
        if (taken_) install_guard().installing.store(false);
    }
    Installing(const Installing&) = delete;
    Installing& operator=(const Installing&) = delete;
    [[nodiscard]] bool taken() const noexcept { return taken_; }

  private:
    bool taken_;
};

tl::expected<std::optional<FoundLauncher>, std::string> feed_road(App& app) {
    const core::http::HttpClient client = core::http::build_http_client();
    auto body =
        fetch_feed(client, app.config.cdn_base.text() + std::string(core::kLauncherFeedPath));
    if (!body) return tl::unexpected(std::move(body.error()));
    auto version = core::feed_newer_version(*body, core::kLauncherVersion);
    // An empty optional is a success that found nothing newer; the error side is kept for a feed
    // that could not be fetched.
    if (!version) return std::nullopt;
    return FoundLauncher{std::move(*version), true};
}

tl::expected<std::optional<FoundLauncher>, std::string> facility_road(
    const UpdaterFacility& facility) {
    auto record = facility.check();
    if (!record) return tl::unexpected(std::move(record.error()));
    if (!*record) return std::nullopt;
    // The version is handed on only once it passes against the record's signature and the
    // facility's key. A mismatch is an error of the whole check, so nothing gets announced.
    if (auto named =
            core::check_signed_version((*record)->signature, (*record)->version, facility.key());
        !named) {
        return tl::unexpected(std::move(named.error()));
    }
    return FoundLauncher{(*record)->version, false};
}

// Shows what a check found, and notifies it once per version.
void announce(App& app, Desktop& desktop, const FoundLauncher& found) {
    app.launcher_update.with([&](std::optional<core::LauncherUpdateView>& view) {
        // An install at work owns the view, and a late find must not turn "installing" back into
        // "available". The return leaves only this lambda: the notification step below still runs.
        if (view && view->state == "installing") return;
        log::info(kTarget, "launcher: versione nuova disponibile",
                  {log::field("versione", found.version), log::field("manuale", found.manual)});
        view = core::LauncherUpdateView{found.version, found.manual ? "manual" : "available",
                                        std::nullopt};
    });
    // Comparing and recording happen under one state lock, so two finds of the same version cannot
    // both count as new. With "1.4.0" recorded, finding "1.4.0" again gives false and ends here,
    // while "1.5.0" gives true once. Saving and notifying wait until the lock is free.
    const bool is_new = app.state.with([&](core::State& state) {
        if (state.settings.launcher_notified_version == found.version) return false;
        state.settings.launcher_notified_version = found.version;
        return true;
    });
    if (!is_new) return;
    persist_state(app);
    app.links.notices->notify(app, desktop, LauncherUpdate{found.version, found.manual}, "");
}

// The attempt of `update_launcher`: success restarts, so only a failure comes back.
tl::expected<void, std::string> attempt_update(App& app, Desktop& desktop,
                                               const LauncherUpdateInputs& inputs) {
    // Waits for a periodic check that is under way, then keeps later ones out until the attempt
    // ends. The caller already holds the `installing` flag, so no second install queues here.
    const std::lock_guard facility_in_use(install_guard().facility);
    auto updater = launcher_updater(app, inputs);
    if (!updater) return tl::unexpected(std::move(updater.error()));
    if (!*updater) return tl::unexpected(std::string("aggiornamenti spenti in questa build"));
    const UpdaterFacility& facility = **updater;
    // The record is asked for afresh instead of trusting the view, so the version installed can
    // differ from the one last shown.
    auto record = facility.check();
    if (!record) return tl::unexpected(std::move(record.error()));
    if (!*record) return tl::unexpected(std::string("nessuna versione nuova"));
    // Must stay ahead of the download: a record whose version fails the signature check is never
    // installed.
    if (auto named =
            core::check_signed_version((*record)->signature, (*record)->version, facility.key());
        !named) {
        return tl::unexpected(std::move(named.error()));
    }
    if (auto installed = facility.download_and_install(**record); !installed) {
        return tl::unexpected(std::move(installed.error()));
    }
    log::info(kTarget, "launcher aggiornato: riavvio",
              {log::field("versione", (*record)->version)});
    desktop.restart_into(facility.target());
    return {};
}

}  // namespace

// Has three outcomes: an error when the set-up fails, an empty optional when APPIMAGE is not set,
// and otherwise a ready facility. A check answers the empty case by reading the feed, an install
// by failing.
tl::expected<std::optional<UpdaterFacility>, std::string> launcher_updater(
    App& app, const LauncherUpdateInputs& inputs) {
    const auto appimage = inputs.environment->variable("APPIMAGE");
    if (!appimage) return std::nullopt;
    auto facility =
        UpdaterFacility::set_up(inputs.settings, app.http, std::filesystem::path(*appimage),
                                std::string(core::kLauncherVersion));
    if (!facility) return tl::unexpected(std::move(facility.error()));
    return std::optional<UpdaterFacility>(std::move(*facility));
}

// Takes no lock of its own; the periodic cycle holds `facility` around the call.
tl::expected<std::optional<FoundLauncher>, std::string> check_launcher_update(
    App& app, const LauncherUpdateInputs& inputs) {
    auto updater = launcher_updater(app, inputs);
    if (!updater) return tl::unexpected(std::move(updater.error()));
    if (!*updater) return feed_road(app);
    return facility_road(**updater);
}

void launcher_update_cycle(App& app, Desktop& desktop, const LauncherUpdateInputs& inputs) {
    // Only tries the lock: while an install holds it, this round skips its check instead of
    // waiting, and still sends the overview.
    std::unique_lock facility_in_use(install_guard().facility, std::try_to_lock);
    if (facility_in_use.owns_lock()) {
        auto found = check_launcher_update(app, inputs);
        // The answer is already in `found`, so the lock goes before the slower saving and
        // notifying. An install may start from here on, which is why `announce` looks for
        // "installing".
        facility_in_use.unlock();
        if (!found) {
            log::warn(kTarget, "launcher: controllo aggiornamenti",
                      {log::field("error", found.error())});
        } else if (*found) {
            announce(app, desktop, **found);
        }
    }
    emit_overview(app, desktop);
}

void run_launcher_updates(App& app, Desktop& desktop, const LauncherUpdateInputs& inputs,
                          Waiter& waiter, const base::runtime::CancelToken& stop) {
    base::runtime::Notify never;  // nothing cuts a pause short
    (void)waiter.wait(kLauncherUpdateDelay, never, stop);
    // The results of the waits are ignored because cancellation is noticed here: a stop during the
    // first delay means no check is made at all. A standard exception costs one round only, since
    // it is logged and the loop goes on to its next pause.
    while (!stop.is_cancelled()) {
        try {
            launcher_update_cycle(app, desktop, inputs);
        } catch (const std::exception& failure) {
            log::warn(kTarget, "launcher: controllo aggiornamenti",
                      {log::field("error", failure.what())});
        }
        (void)waiter.wait(kLauncherUpdatePeriod, never, stop);
    }
}

// The shared pointers are held by value, which keeps the app and the desktop alive for as long as
// the loop runs.
void launcher_update_task(std::shared_ptr<App> app, std::shared_ptr<Desktop> desktop,
                          base::runtime::Runtime& /*runtime*/) {
    run_launcher_updates(*app, *desktop, LauncherUpdateInputs{}, system_waiter(), {});
}

CommandResult update_launcher_with(CommandContext& context, const LauncherUpdateInputs& inputs) {
    App& app = *context.app;
    Desktop& desktop = *context.desktop;
    if (!app.running_games.running_games().empty()) {
        return tl::unexpected(core::command_error_from(core::Error::running()));
    }
    // Lives until the function returns, so the flag also covers the writing of the "error" view,
    // and a new attempt cannot have its "installing" overwritten by this one's failure.
    const Installing installing;
    if (!installing.taken()) {
        return tl::unexpected(
            core::CommandError{"launcher_update", std::string(kAlreadyInstalling)});
    }
    // Both views written below replace the old one whole, so the shown version is saved first. A
    // view of "1.5.0" goes from "available" to "installing" and, on failure, to "error", with
    // "1.5.0" throughout; without a view the version is empty.
    const std::string previous =
        app.launcher_update.with([](const std::optional<core::LauncherUpdateView>& view) {
            return view ? view->version : std::string();
        });
    app.launcher_update.with([&](std::optional<core::LauncherUpdateView>& view) {
        view = core::LauncherUpdateView{previous, "installing", std::nullopt};
    });
    // Sent before the attempt, which blocks through the download, so that the page can show
    // "installing" meanwhile.
    emit_overview(app, desktop);

    auto attempted = attempt_update(app, desktop, inputs);
    if (attempted) return json_null();  // only a test desktop's restart comes back
    log::error(kTarget, "aggiornamento del launcher non riuscito",
               {log::field("error", attempted.error())});
    // Copies the error text; the return below moves it away and so has to come last.
    app.launcher_update.with([&](std::optional<core::LauncherUpdateView>& view) {
        view = core::LauncherUpdateView{previous, "error", attempted.error()};
    });
    emit_overview(app, desktop);
    return tl::unexpected(core::CommandError{"launcher_update", std::move(attempted.error())});
}

CommandResult update_launcher(CommandContext& context) {
    return update_launcher_with(context, LauncherUpdateInputs{});
}

}  // namespace vestrilo::app
