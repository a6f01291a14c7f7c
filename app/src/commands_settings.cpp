// The user's settings, the usage-data consent and the library folder.
//
// Each command changes `State.settings` under the state lock, releases it, saves and emits the
// overview, then replies with a fresh one; a save or emission happens on every call, also when
// nothing changed, so the page always ends on the state as stored. Values the page may send
// wrongly are never an error: an unknown language is ignored, a download limit is clamped, an
// impossible update window switches the window off.
//
// `set_telemetry` is the one command that waits on the network (the consent sync, the
// hardware report, the upload); it holds no lock of `App` across those waits, and its reply
// comes after them. The answer itself is in "state.json" before the first request goes out.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <vestrilo/base/runtime.hpp>
#include <vestrilo/core/banda.hpp>
#include <vestrilo/core/overview.hpp>

#include "folder_uri.hpp"
#include "vestrilo/app/commands.hpp"
#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace {

constexpr std::array<std::string_view, 5> kLanguages = {"it", "en", "de", "fr", "es"};
constexpr std::uint8_t kHoursPerDay = 24;
constexpr std::string_view kLibraryFolderName = "Vestrilo Games";

bool is_accepted_language(std::string_view lang) {
    for (const auto accepted : kLanguages) {
        if (lang == accepted) return true;
    }
    return false;
}

std::optional<core::Finestra> checked_window(const core::Finestra& window) {
    if (window.dalle < kHoursPerDay && window.alle < kHoursPerDay && window.dalle != window.alle) {
        return window;
    }
    return std::nullopt;
}

// Applies the present keys in their fixed order; true when the language changed. Runs under
// the state lock, which is why the limiter's own lock comes after the state's.
bool apply_patch(core::Settings& settings, const SettingsPatch& patch) {
    bool language_changed = false;
    if (patch.lang && is_accepted_language(*patch.lang) && settings.lang != patch.lang) {
        settings.lang = *patch.lang;
        language_changed = true;
    }
    if (patch.auto_update) settings.auto_update = *patch.auto_update;
    if (patch.download_kbps) {
        settings.download_kbps = core::download_limit_from(patch.download_kbps);
        core::set_bandwidth_limit(settings.download_kbps);
    }
    if (patch.update_window) settings.update_window = checked_window(*patch.update_window);
    if (patch.notifications) settings.notifications = *patch.notifications;
    if (patch.cloud_saves) settings.cloud_saves = *patch.cloud_saves;
    if (patch.news_notifications) {
        // Turning news notifications back on must not announce what was published while they
        // were off: without a marker the next news round only places it.
        if (*patch.news_notifications && !settings.news_notifications) {
            settings.news_notified_at.reset();
        }
        settings.news_notifications = *patch.news_notifications;
    }
    return language_changed;
}

// Fetches the library's product texts again, in the language just chosen. The outcome is the
// sync's own business: it logs and keeps `App.online` itself.
void resync_library_task(const std::shared_ptr<App>& app, const std::shared_ptr<Desktop>& desktop) {
    app->links.library->sync_library(*app, *desktop);
}

void spawn_resync(CommandContext& context) {
    (void)context.runtime.workers().spawn(
        [app = context.app, desktop = context.desktop] { resync_library_task(app, desktop); });
}

}  // namespace

CommandResult set_settings(CommandContext& context, const SettingsPatch& patch) {
    const bool language_changed = context.app->state.with(
        [&patch](core::State& state) { return apply_patch(state.settings, patch); });
    persist_state(*context.app);
    JsonText answer = answer_overview(*context.app);
    if (language_changed) spawn_resync(context);
    return answer;
}

CommandResult set_telemetry(CommandContext& context, bool granted) {
    App& app = *context.app;
    update_state(app, [granted](core::State& state) {
        state.settings.telemetry = granted;
        state.settings.telemetry_version = std::string(core::kPrivacyNoticeVersion);
        state.settings.telemetry_synced = false;
    });
    TelemetryLink& telemetry = *app.links.telemetry;
    // A withdrawal drops what was queued under the earlier answer, before the answer is sent;
    // the queue is the telemetry link's, which empties it and writes "telemetry.json".
    if (!granted) telemetry.save_telemetry(app);
    // Sent for both answers: the account must learn of a withdrawal as much as of a grant. A
    // failure leaves `telemetry_synced` false for the next start to retry.
    (void)telemetry.sync_consent(app);
    if (granted) {
        telemetry.send_hardware_report(app);
        telemetry.flush_telemetry(app);
    }
    return answer_overview(app);
}

CommandResult choose_library_dir(CommandContext& context) {
    // No lock is held while the dialog is open: it can stay open for as long as the user likes.
    const std::optional<std::string> picked = context.desktop->pick_folder();
    std::optional<std::filesystem::path> folder;
    if (picked) folder = local_folder_from_uri(*picked);
    if (folder) {
        // Games already installed keep their recorded folders; only later installs go here.
        update_state(*context.app, [&folder](core::State& state) {
            state.settings.library_dir = *folder / kLibraryFolderName;
        });
    }
    return answer_overview(*context.app);
}

}  // namespace vestrilo::app
