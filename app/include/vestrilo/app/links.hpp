// The narrow interfaces through which `App` and its shared helpers reach parts of the launcher
// that are built on their own: the window shell, the signed-in session, the job queue, the
// usage-data queue, the pending progress, the library sync and the desktop notifications.
//
// Each interface holds only what the helpers here call. The part that owns it implements it
// and hands its implementation to `make_app` at start-up; tests hand in recording fakes. None
// of them has a default that would answer in the owner's place: an overview that said
// "credential store fine" or a sign-out that "stopped" jobs without the job queue would be a
// claim the user could take for real, so `make_app` refuses to assemble without them.
//
// All of them are called from any thread (the shell's main loop for inline commands, workers
// for futures and tasks) and must be safe for that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>

#include <vestrilo/core/command_error.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/core/session.hpp>
#include <vestrilo/core/sign_in.hpp>
#include <vestrilo/core/sign_in_page.hpp>
#include <vestrilo/core/uuid.hpp>

namespace vestrilo::app {

struct App;

// The web-view shell as the helpers see it: the handle commands and tasks are given, through
// which events reach every web view of the application. An event that cannot be delivered
// (no window yet, a closed one) is dropped by the sink; the helpers never learn of it.
class EventSink {
  public:
    virtual ~EventSink() = default;
    // `payload` is the event's JSON text.
    virtual void emit(std::string_view event, std::string_view payload) = 0;

  protected:
    EventSink() = default;
    EventSink(const EventSink&) = default;
    EventSink& operator=(const EventSink&) = default;
};

// The label of the launcher's one window: the one the application configuration opens and the
// one commands and tasks show, focus and put in full screen.
inline constexpr std::string_view kMainWindow = "main";

// The application handle as commands and tasks see it: the event sink, the windows by label,
// the desktop opener and the folder picker. Production wraps the shell's handle
// (shell_desktop.hpp); tests pass recording fakes. Window requests answer false or the
// shell's failure text when the window does not exist.
//
// Held by `std::shared_ptr` wherever it is made (start-up, tests): a job's runner task takes a
// share of it when the job is queued (job_queue.hpp), because the task outlives the call that
// queued it.
class Desktop : public EventSink, public std::enable_shared_from_this<Desktop> {
  public:
    [[nodiscard]] virtual bool has_window(std::string_view label) = 0;
    virtual tl::expected<void, std::string> unminimize(std::string_view label) = 0;
    virtual tl::expected<void, std::string> show(std::string_view label) = 0;
    virtual tl::expected<void, std::string> set_focus(std::string_view label) = 0;
    virtual tl::expected<bool, std::string> is_fullscreen(std::string_view label) = 0;
    virtual tl::expected<void, std::string> set_fullscreen(std::string_view label,
                                                           bool fullscreen) = 0;
    // Whether the window is shown, is minimized, and holds the input focus, as the desktop last
    // reported it; the shell's failure text when it cannot say (no such window).
    virtual tl::expected<bool, std::string> is_visible(std::string_view label) = 0;
    virtual tl::expected<bool, std::string> is_minimized(std::string_view label) = 0;
    virtual tl::expected<bool, std::string> is_focused(std::string_view label) = 0;
    // The shell's opener facility: a web address, or a local folder (`folder` true), with the
    // desktop's default handler; the desktop's failure text.
    virtual tl::expected<void, std::string> open_with_desktop(std::string_view target,
                                                              bool folder) = 0;
    // Shows the folder picker on the main thread and blocks the caller until the user answers:
    // the chosen folder's URI, or none when cancelled or not shown. Never called on the main
    // thread.
    [[nodiscard]] virtual std::optional<std::string> pick_folder() = 0;
    // The shell's restart into `program`, the newer launcher just put in place of this one
    // (shell::Handle::restart): in the running program it does not return. Test desktops
    // record it and return.
    virtual void restart_into(const std::filesystem::path& program) = 0;

  protected:
    Desktop() = default;
    Desktop(const Desktop&) = default;
    Desktop& operator=(const Desktop&) = default;
};

// How a session restore ended, as start-up tells the outcomes apart (core/session.hpp).
using core::NoSession;
using core::RestoredSession;
using core::RestoreFailed;
using core::RestoreOutcome;

// The signed-in session (`App.session`), which keeps its tokens behind locks of its own.
class SessionLink {
  public:
    virtual ~SessionLink() = default;
    // False after the last attempt to keep the refresh token in the desktop credential store
    // failed. Read without a lock: a flag kept with the session.
    [[nodiscard]] virtual bool keychain_ok() const = 0;
    // A valid access token for the signed-in account, refreshed when close to its expiry;
    // `Unauthorized` when there is no session to be had (core::AuthClient::valid_access_token).
    [[nodiscard]] virtual core::Result<std::string> valid_access_token() = 0;
    // Signs in through the browser that `opener` starts (core::sign_in_flow): on success the
    // new session is held and its refresh token stored, and the account is returned; on failure
    // the session there was stays. Blocks its worker for the whole sign-in.
    [[nodiscard]] virtual core::Result<core::AccountClaims> sign_in(
        std::string_view language, const core::SignInPageTexts& texts,
        core::BrowserOpener& opener) = 0;
    // Fires the cancellation of the sign-in in progress, if any. Never fails.
    virtual void cancel_pending_sign_in() = 0;
    // The refresh token kept in the credential store; none when nothing is stored.
    [[nodiscard]] virtual core::Result<std::optional<std::string>> stored_refresh_token() = 0;
    // Restores the session from the stored refresh token (a refused token is deleted).
    [[nodiscard]] virtual RestoreOutcome restore_session() = 0;
    // Ends the session: the sign-in in progress cancelled, the session dropped, the refresh
    // token revoked and deleted (core::AuthClient::sign_out_session). Never fails.
    virtual void sign_out_session() = 0;
    // The subject of the session's account claims; none without a session or without claims
    // (core::AuthClient::session_subject). Sends nothing.
    [[nodiscard]] virtual std::optional<std::string> session_subject() = 0;

  protected:
    SessionLink() = default;
    SessionLink(const SessionLink&) = default;
    SessionLink& operator=(const SessionLink&) = default;
};

// The job queue: pause (`cancel` false) or cancel a product's job, running or not; queue one;
// mark its queue entry as automatic or user-requested. Takes the locks it needs itself; the
// caller holds none.
class JobControl {
  public:
    virtual ~JobControl() = default;
    virtual tl::expected<void, core::CommandError> stop_job(App& app, EventSink& events,
                                                            std::string_view slug, bool cancel) = 0;
    // Queues the product and starts its job, unless it has one already (success then).
    virtual tl::expected<void, core::CommandError> enqueue_job(App& app, Desktop& desktop,
                                                               std::string_view slug) = 0;
    // Sets `auto` of the product's first queue entry and saves the state when it changed;
    // nothing without an entry.
    virtual void set_queue_auto(App& app, std::string_view slug, bool automatic) = 0;
    // Starts the queued jobs that are not paused (start-up, after the session restore).
    virtual void resume_queue(App& app, Desktop& desktop) = 0;
    // Queues the updates that may run automatically now (after each library sync).
    virtual void schedule_auto_updates(App& app, Desktop& desktop) = 0;

  protected:
    JobControl() = default;
    JobControl(const JobControl&) = default;
    JobControl& operator=(const JobControl&) = default;
};

// The usage-data queue and its consent, as start-up and the settings commands reach them.
// Each call takes what it needs itself and blocks the calling worker (never the main thread)
// while it talks to the network or the disk.
class TelemetryLink {
  public:
    virtual ~TelemetryLink() = default;
    // Queues one event about `product` at `build_version` (either none when it concerns no
    // product or no build); `properties` is the JSON object text of its properties, keys in
    // order.
    virtual void record_event(App& app, std::string_view name, std::optional<std::string> product,
                              std::optional<std::string> build_version, std::string properties) = 0;
    // Sends the consent answer when it has not been synced yet; the error is the caller's to
    // ignore or report.
    virtual core::Result<void> sync_consent(App& app) = 0;
    // Sends the hardware report once, when consent is given and it was not sent before.
    virtual void send_hardware_report(App& app) = 0;
    // Uploads the queued events now (consent given) and saves the queue.
    virtual void flush_telemetry(App& app) = 0;
    // Saves the queue to "telemetry.json" (after consent is withdrawn and the queue emptied).
    virtual void save_telemetry(App& app) = 0;

  protected:
    TelemetryLink() = default;
    TelemetryLink(const TelemetryLink&) = default;
    TelemetryLink& operator=(const TelemetryLink&) = default;
};

// The delivery of the pending progress (`App.pending`) to the signed-in account: what
// sign-out hands over before the session goes. It authenticates through the session, takes
// the locks it needs itself and handles and logs its own failures; the caller holds none.
class ProgressLink {
  public:
    virtual ~ProgressLink() = default;
    virtual void upload_progress(App& app) = 0;
    // Keeps a session ticket the API issued at a launch, under the account's subject and the
    // product, so that the session's progress can be delivered under it; `taken_at` is the
    // Unix time in whole seconds it was issued (0 before 1970). Waits for `App.pending`;
    // never fails (a failed save is logged where it happens).
    virtual void store_ticket(App& app, std::string account, std::string product, core::Uuid ticket,
                              std::int64_t taken_at) = 0;

  protected:
    ProgressLink() = default;
    ProgressLink(const ProgressLink&) = default;
    ProgressLink& operator=(const ProgressLink&) = default;
};

// The cloud-save check before a launch: whether the game may start on the saves it finds
// (nothing to do, or the cloud saves were brought down), must not (the saves on this computer
// and in the cloud both changed; the check has set the game's "conflict" alert), or could not
// be made (any `Error`: no token, no network), which the caller logs and starts anyway. It
// takes the locks it needs itself; the caller holds none.
struct SavesGoOn {
    friend bool operator==(SavesGoOn, SavesGoOn) = default;
};
struct SavesConflict {
    friend bool operator==(SavesConflict, SavesConflict) = default;
};
using SavesCheck = std::variant<SavesGoOn, SavesConflict, core::Error>;

class SavesLink {
  public:
    virtual ~SavesLink() = default;
    [[nodiscard]] virtual SavesCheck check_saves_before_launch(App& app, std::string_view slug) = 0;
    // After a game's session has ended (and on the session watcher's retries): sends the game's
    // saves to the cloud when cloud saves are on for it. `installed_version` is the version of
    // the product's install record, none without one. Never fails: it keeps the outcome in the
    // game's save alert and logs its own failures.
    virtual void upload_saves_after_session(App& app, std::string_view slug,
                                            std::optional<std::string> installed_version) = 0;

  protected:
    SavesLink() = default;
    SavesLink(const SavesLink&) = default;
    SavesLink& operator=(const SavesLink&) = default;
};

// The account library's synchronisation (library, product cards, latest releases). It keeps
// `App.online` up to date itself and absorbs every failure of its own (it logs what is worth
// logging), so it answers nothing: its callers run it and go on.
class LibraryLink {
  public:
    virtual ~LibraryLink() = default;
    virtual void sync_library(App& app, Desktop& desktop) = 0;

  protected:
    LibraryLink() = default;
    LibraryLink(const LibraryLink&) = default;
    LibraryLink& operator=(const LibraryLink&) = default;
};

// The desktop notifications the launcher sends, in the order of their tags: a job that
// installed a version, an update that can be installed, achievements unlocked in a session, a
// news item or a digest of several, a newer launcher, and a friend's activity.
struct Installed {
    std::string name;        // the game's title
    std::string version;     // the version now installed
    bool is_update = false;  // another version was installed before

    friend bool operator==(const Installed&, const Installed&) = default;
};
struct UpdateAvailable {
    std::string name;     // the game's title
    std::string version;  // the version that can be installed

    friend bool operator==(const UpdateAvailable&, const UpdateAvailable&) = default;
};
struct Achievements {
    std::string game;         // the game's title
    std::uint64_t count = 0;  // achievements unlocked

    friend bool operator==(const Achievements&, const Achievements&) = default;
};
struct News {
    std::string title;                         // the news item's title
    std::optional<std::string> product_title;  // the game it is about, if any
    bool is_event = false;

    friend bool operator==(const News&, const News&) = default;
};
struct NewsDigest {
    std::uint64_t count = 0;  // unread items
    std::string first_title;  // the newest item's title

    friend bool operator==(const NewsDigest&, const NewsDigest&) = default;
};
struct LauncherUpdate {
    std::string version;
    bool manual = false;  // the new launcher must be installed by hand

    friend bool operator==(const LauncherUpdate&, const LauncherUpdate&) = default;
};
// What a friend did, as the activity poller reports it.
enum class SocialKind : std::uint8_t {
    friend_request = 0,
    friend_message = 1,
    challenge = 2,
    friend_accepted = 3,
};
struct SocialNotice {
    SocialKind kind = SocialKind::friend_request;
    std::string name;   // the person
    std::string extra;  // the quick-message code, the challenge's game, or empty

    friend bool operator==(const SocialNotice&, const SocialNotice&) = default;
};
struct Social {
    SocialNotice notice;

    friend bool operator==(const Social&, const Social&) = default;
};
using Notification = std::variant<Installed, UpdateAvailable, Achievements, News, NewsDigest,
                                  LauncherUpdate, Social>;

// Shows a desktop notification, about a product when `slug` is not empty, unless the
// account's preferences switch its kind off or the main window has the focus. Takes what it
// needs itself; the caller holds no lock. Never fails towards the caller.
class NotificationLink {
  public:
    virtual ~NotificationLink() = default;
    virtual void notify(App& app, Desktop& desktop, const Notification& notification,
                        std::string_view slug) = 0;

  protected:
    NotificationLink() = default;
    NotificationLink(const NotificationLink&) = default;
    NotificationLink& operator=(const NotificationLink&) = default;
};

}  // namespace vestrilo::app
