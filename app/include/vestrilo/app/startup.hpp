// The program's start-up: everything the launcher builds before the window opens, in one fixed
// order on the main thread, and then the hand-over of the main thread to the shell.
//
// The order, and why it is this one:
//    1. logging (`start_logging`), so that every later step can report;
//    2. the application context, built on a thread with an 8 MiB stack;
//    3. the shell application made of it and registered on the session bus (`claim_instance`),
//       before any file of the launcher is read: a later launch finds the running one there
//       and hands its arguments over at once, having read and written nothing. Were it to go
//       on, its first save would put back what it had read over whatever the running launcher
//       saved in between;
//    4. the first deep link of the command line into the process-wide slot (deep_link.hpp);
//    5. the paths of the run (paths.hpp); nothing is created, except the private folders of
//       the temporary fallback;
//    6. the configuration with the trusted studio keys; keys that do not parse stop the start,
//       none at all only warn (a development build installs nothing, but it runs);
//    7. the one HTTP client of the process;
//    8. the local files: "state.json" and "telemetry.json" (the pending deliveries are not
//       part of this version: `App` holds none of them);
//    9. the machine identifier, the credential store built on it and the session around it;
//   10. `App`, with the links to the parts built elsewhere, the job queue over the job runner
//       (job_queue.hpp, job_runner.hpp) among them;
//   11. the first save, so that a first start leaves "state.json" behind before any window;
//   12. the download rate limit from the settings (banda.hpp);
//   13. the rest of the shell: the "media" scheme, the second-instance hand-over, the command
//       dispatcher and the setup hook; then its event loop, which owns the main thread until
//       the last window closes.
// Steps 4 to 12 are `prepare_start`, which needs no window, so tests run them over a sandbox;
// `run` chains the rest, and only a launch that registered as the primary instance (or on its
// own, without a session bus) gets past step 3.
//
// Failures. A step that cannot go on gives a `Fatal` whose message is the whole line for
// standard error ("Unable to install global subscriber: {error}", "cartelle del launcher:
// {error}", ...); `report_fatal` writes it and gives the exit status 101. A core `Error` goes
// into it as its display text, except when the built-in trusted keys do not parse: that is a
// broken build, told in the error's diagnostic form (`core::error_diagnostic`). The HTTP
// client is the one exception: `core::http::build_http_client` ends the process itself. Every
// other trouble (an unreadable state file, no machine identifier, a state that cannot be
// saved) is logged by the part that meets it and start-up goes on.
//
// What outlives `run`: `App` and the runtime stay alive for the background tasks, which are
// never joined; the process ends with the event loop, without an orderly teardown (main.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/runtime.hpp>
#include <vestrilo/base/time.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/overview.hpp>
#include <vestrilo/shell/shell.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/app_context.hpp"
#include "vestrilo/app/deck.hpp"
#include "vestrilo/app/links.hpp"
#include "vestrilo/app/paths.hpp"

namespace vestrilo::app {

class VideoServer;
class MediaCache;

inline constexpr int kFatalExitStatus = 101;
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kStartLogTarget = "vestrilo_launcher_lib";
inline constexpr std::string_view kNoTrustedKey =
    "nessuna chiave fidata: nessun gioco potra' essere installato";
inline constexpr std::string_view kMachineIdFile = "/etc/machine-id";
inline constexpr std::string_view kDbusMachineIdFile = "/var/lib/dbus/machine-id";

// A start-up that cannot go on. `message` is the line for standard error, the error included.
struct Fatal {
    std::string message;
};

// Writes the message and a line feed to standard error; returns kFatalExitStatus.
int report_fatal(const Fatal& fatal);

// What start-up reads of the machine. The defaults are the process's own; tests replace them.
struct StartInputs {
    const Environment* environment = &system_environment();
    const FileReader* files = &system_files();  // the machine-identifier files
    // Replaces the settings built into the launcher (core/config.hpp): the store's addresses,
    // the account service, the trusted keys. The texts it views must outlive prepare_start.
    std::optional<core::BuildSettings> settings;
    std::shared_ptr<const base::time::Clock> clock = std::make_shared<base::time::SystemClock>();
    // The session kind (sessione); none asks `detect_deck` (once per process).
    std::optional<core::Sessione> sessione;
    // The runtime whose blocking pool the install jobs hash on; it must outlive every job (the
    // program's does). None: a pool of start-up's own, kept for the rest of the process.
    base::runtime::Runtime* runtime = nullptr;
};

// The logging configuration of VL_LOG and NO_COLOR (base/log.hpp has the rules). A value that
// is not valid UTF-8 counts as unset: VL_LOG falls back on the default filter, NO_COLOR leaves
// colour on.
[[nodiscard]] base::log::Config log_config(const Environment& environment);

// Installs the process-wide logger with `log_config`. Refused when one is installed already:
// "Unable to install global subscriber: {error}".
[[nodiscard]] tl::expected<void, Fatal> start_logging(const Environment& environment);

// The machine identifier: the whole text of "/etc/machine-id", else of
// "/var/lib/dbus/machine-id" (a file that cannot be read or is not valid UTF-8 passes the turn),
// trimmed of white space at both ends; "" when neither serves. Logs nothing.
[[nodiscard]] std::string machine_id(const FileReader& files);

// What the steps before the shell made.
struct Prepared {
    std::shared_ptr<App> app;
    // The media cache of the run: the page's pictures and videos and the notifications'
    // product pictures come from the same files and the same fetches.
    std::shared_ptr<const MediaCache> media;
};

// Steps 4 to 12 (see the top of this file); `arguments` are the process arguments, the program
// path first. The slot of the first deep link is replaced even when no argument holds one. It
// writes "state.json": in the program only a launch that registered as the primary instance, or
// on its own without a session bus, gets here (`run`).
// Fatal texts: "cartelle del launcher: {error}" (the temporary fallback is not safe to use),
// "chiavi fidate incluse nel launcher: {diagnostic form}" (`Config("chiave fidata: ...")`),
// "stato del launcher: {error}" (no random
// source for a fresh state), "avvio del launcher: {error}" (`App` could not be assembled).
[[nodiscard]] tl::expected<Prepared, Fatal> prepare_start(const StartInputs& inputs,
                                                          std::span<const std::string> arguments);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it. Fails with the
// system's text ("Invalid argument", ...) when the thread cannot be made; `work` must not
// throw.
[[nodiscard]] tl::expected<void, std::string> run_with_stack(std::size_t stack_bytes,
                                                             const std::function<void()>& work);

// The application context around `assets`, built on a thread with kContextStackBytes of stack.
// Fatal texts: "unable to create thread with 8MiB stack: {error}", and "il contesto generato
// dell'applicazione non si e' potuto creare: {error}" when building it fails on that thread.
[[nodiscard]] tl::expected<AppContext, Fatal> build_context(
    shell::AssetTable assets, const core::BuildSettings& settings = core::build_settings());

// The loopback server of the page's videos (video_server.hpp), listening, with its origin
// allowed by `context`'s security policy and its address given to the page. Started before the
// shell is made, since the policy names its origin; without it (a WARN line, none returned) the
// launcher runs all the same and only the trailers do not play.
[[nodiscard]] std::unique_ptr<VideoServer> start_videos(AppContext& context,
                                                        base::runtime::WorkerPool& workers);

// What a caller of `run_shell` may add, to watch the program from outside; production passes
// none.
struct ShellHooks {
    // Called on the main thread right after the setup hook succeeded.
    std::function<void(shell::Handle&)> after_setup;
    // Given the command handler, returns the one the shell is to call instead (which passes
    // each call on to the given one, say, after wrapping its reply).
    std::function<shell::InvokeHandler(shell::InvokeHandler)> wrap_invoke;
};

// The shell application of this launch and what registering it made of the launch.
struct ShellInstance {
    std::unique_ptr<shell::Application> application;
    shell::Instance instance = shell::Instance::primary;
};

// Step 3: builds the shell application from `context` and registers it on the session bus
// (shell::Application::register_instance). A shell that cannot be built, no display or a
// refused registration, is fatal: "avvio del launcher: {the shell's text}", with nothing of
// the launcher's read or written.
[[nodiscard]] tl::expected<ShellInstance, Fatal> claim_instance(AppContext context);

// Step 13, for an `application` registered as the primary instance or on its own: registers
// the "media" scheme, `on_second_instance`, `invoke_handler` over {App, the shell's desktop,
// `runtime`} and the setup hook, and runs the event loop until it ends. Returns the loop's exit
// status. `runtime` must outlive every background task, which in practice means the process.
// `videos`, when given, serves the page's videos from the same media cache as the scheme.
int run_shell(const Prepared& prepared, shell::Application& application,
              const std::vector<std::string>& arguments, base::runtime::Runtime& runtime,
              const ShellHooks& hooks = {}, VideoServer* videos = nullptr);

// The whole start-up over the process's own environment, files and embedded front end; the
// exit status of the process (kFatalExitStatus after a fatal failure, reported on standard
// error). Of `arguments` only the first deep link is read: no option, and neither GTK nor
// GLib sees them (shell.hpp). A later launch, registered as remote at step 3, hands all of
// them to the running one and returns 0 once that one has taken them. Defined apart from the
// rest, with the shell and the assets it needs, so that the steps above link without them.
int run(std::vector<std::string> arguments);

// A later launch handed its `arguments` (its program path first, tried like the others) and
// working folder (ignored) over: the first argument that is a deep link raises "open-game" with
// its slug as a JSON string, then window "main", when it exists, is un-minimized, shown and
// focused, in that order. The deep-link slot is not touched. Ignores every failure.
void on_second_instance(Desktop& desktop, std::span<const std::string> arguments,
                        std::string_view working_folder);

}  // namespace vestrilo::app
