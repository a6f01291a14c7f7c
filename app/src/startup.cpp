// Step 1 and steps 4 to 12 of the start-up (startup.hpp): everything of the launcher's own
// before the window.
#include "vestrilo/app/startup.hpp"

#include <cstdio>
#include <utility>

#include <vestrilo/base/text.hpp>
#include <vestrilo/core/banda.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/game_folder.hpp>
#include <vestrilo/core/http.hpp>
#include <vestrilo/core/in_attesa.hpp>
#include <vestrilo/core/state_file.hpp>

#include "vestrilo/app/cloud_saves.hpp"
#include "vestrilo/app/deep_link.hpp"
#include "vestrilo/app/helpers.hpp"
#include "vestrilo/app/job_queue.hpp"
#include "vestrilo/app/job_runner.hpp"
#include "vestrilo/app/keychain.hpp"
#include "vestrilo/app/library_sync.hpp"
#include "vestrilo/app/media.hpp"
#include "vestrilo/app/notifiche.hpp"
#include "vestrilo/app/progress_delivery.hpp"
#include "vestrilo/app/session_link.hpp"
#include "vestrilo/app/telemetry.hpp"

namespace vestrilo::app {

namespace {

// A variable as text: none when it is unset or not valid UTF-8.
std::optional<std::string> text_variable(const Environment& environment, std::string_view name) {
    auto value = environment.variable(name);
    if (!value || !base::text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

std::optional<std::string> text_file(const FileReader& files, std::string_view path) {
    auto content = files.read(std::filesystem::path(path));
    if (!content || !base::text::is_valid_utf8(*content)) return std::nullopt;
    return content;
}

Fatal fatal(std::string_view what, const core::Error& error) {
    return Fatal{std::string(what) + ": " + core::error_text(error)};
}

core::Result<core::LauncherConfig> launcher_config(const StartInputs& inputs) {
    return core::build_launcher_config(inputs.settings.value_or(core::build_settings()));
}

// The pool the install jobs hash on: the runtime's that start-up was given, else one of the
// process's own, made at the first start that needs it and never destroyed, like the
// program's (its threads start only when a job hashes).
base::runtime::BlockingPool& job_blocking_pool(const StartInputs& inputs) {
    if (inputs.runtime != nullptr) return inputs.runtime->blocking();
    static auto& own = *std::make_unique<base::runtime::Runtime>().release();
    return own.blocking();
}

}  // namespace

int report_fatal(const Fatal& fatal) {
    std::fprintf(stderr, "%s\n", fatal.message.c_str());
    std::fflush(stderr);
    return kFatalExitStatus;
}

base::log::Config log_config(const Environment& environment) {
    const auto filter = text_variable(environment, "VL_LOG");
    const auto no_color = text_variable(environment, "NO_COLOR");
    return base::log::config_from(
        filter ? std::optional<std::string_view>(*filter) : std::nullopt,
        no_color ? std::optional<std::string_view>(*no_color) : std::nullopt);
}

tl::expected<void, Fatal> start_logging(const Environment& environment) {
    if (auto installed = base::log::install(log_config(environment)); !installed) {
        return tl::unexpected(Fatal{"Unable to install global subscriber: " + installed.error()});
    }
    return {};
}

std::string machine_id(const FileReader& files) {
    for (const std::string_view file : {kMachineIdFile, kDbusMachineIdFile}) {
        if (auto content = text_file(files, file)) return std::string(base::text::trim(*content));
    }
    return {};
}

tl::expected<Prepared, Fatal> prepare_start(const StartInputs& inputs,
                                            std::span<const std::string> arguments) {
    // 4. The deep link waits for the page, which asks for it once it has loaded.
    store_pending_deep_link(first_deep_link(arguments));

    // 5. Paths. Only the temporary fallback can refuse (another user's folder in /tmp).
    auto paths = prepare_app_paths(*inputs.environment);
    if (!paths) return tl::unexpected(fatal("cartelle del launcher", paths.error()));

    // 6. Configuration.
    // Built-in keys that do not parse are a broken build, not a user's trouble: the error goes
    // out in its diagnostic form, which names the alternative, for whoever made the build.
    auto config = launcher_config(inputs);
    if (!config) {
        return tl::unexpected(
            Fatal{"chiavi fidate incluse nel launcher: " + core::error_diagnostic(config.error())});
    }
    if (config->trusted_keys.empty()) base::log::warn(kStartLogTarget, kNoTrustedKey);

    // 7. The one HTTP client; it ends the process itself when libcurl cannot make one.
    core::http::HttpClient http = core::http::build_http_client();

    // 8. The state, or a fresh one in its place, and the usage-data queue.
    auto state = core::load_state(paths->state_file);
    if (!state) return tl::unexpected(fatal("stato del launcher", state.error()));
    // A queue that cannot be read starts empty; it never stops the start.
    auto telemetry = std::make_shared<core::TelemetryQueue>(
        core::load_telemetry(paths->telemetry_file, inputs.clock->wall_now()));

    // The pending deliveries, or an empty record (an unreadable file is moved aside first).
    auto pending = std::make_shared<core::InAttesa>(core::load_pending(paths->pending_file));

    // 9. The credential store, keyed by this machine, inside the session.
    auto keychain = std::make_unique<Keychain>(access_file(*paths), machine_id(*inputs.files));
    auto session =
        std::make_shared<AccountSession>(*config, http, std::move(keychain), inputs.clock);

    // The media cache, shared by the page's media scheme, its video server and the
    // notifications' product pictures.
    auto media =
        std::make_shared<const MediaCache>(paths->media_cache_dir, http, config->cdn_base.text());

    // 10. The record of the run.
    AppParts parts{
        .config = std::move(*config),
        .http = std::move(http),
        .session = std::move(session),
        .paths = std::move(*paths),
        .state = std::move(*state),
        .telemetry = std::move(telemetry),
        .pending = std::move(pending),
        .links = {.clock = inputs.clock,
                  .machine = &core::system_machine(),
                  .jobs = std::make_shared<JobQueue>(job_runner(job_blocking_pool(inputs))),
                  .telemetry = std::make_shared<TelemetryService>(),
                  .library = std::make_shared<LibrarySync>(),
                  .progress = std::make_shared<PendingProgress>(),
                  .notices = DesktopNotifications::for_desktop(
                      notifications_cache_dir(path_roots(*inputs.environment)),
                      job_blocking_pool(inputs), media_cache_fetch(media)),
                  .saves = std::make_shared<CloudSaves>(job_blocking_pool(inputs)),
                  .sessione = inputs.sessione ? *inputs.sessione : detect_deck()},
    };
    auto app = make_app(std::move(parts));
    if (!app) return tl::unexpected(fatal("avvio del launcher", app.error()));

    // 11. A first start leaves its fresh state behind before anything else can go wrong.
    persist_state(**app);

    // 12. The limiter's lock may be taken under the state's (banda.hpp).
    (*app)->state.with([](const core::State& state) {
        core::set_bandwidth_limit(core::download_limit_from(state.settings.download_kbps));
    });

    return Prepared{std::move(*app), std::move(media)};
}

}  // namespace vestrilo::app
