// Steps 3 and 13 of the start-up (startup.hpp), the shell's registration on the session bus
// and, for the primary instance, the rest of the shell and its event loop; and `run`, the whole
// sequence over the process's own environment and embedded front end. Kept apart from the
// other steps because it needs the GTK shell and the assets, which the builds without a
// desktop leave out.
#include <memory>
#include <utility>

#include <vestrilo/base/log.hpp>

#include "vestrilo/app/dispatch.hpp"
#include "vestrilo/app/embedded_assets.hpp"
#include "vestrilo/app/media_protocol.hpp"
#include "vestrilo/app/setup.hpp"
#include "vestrilo/app/shell_desktop.hpp"
#include "vestrilo/app/startup.hpp"
#include "vestrilo/app/video_server.hpp"

namespace vestrilo::app {

namespace {

constexpr std::string_view kMediaScheme = "media";
constexpr std::string_view kLogTarget = "vestrilo_launcher_lib::media";

}  // namespace

std::unique_ptr<VideoServer> start_videos(AppContext& context, base::runtime::WorkerPool& workers) {
    auto videos = VideoServer::start(workers);
    if (!videos) {
        base::log::warn(kLogTarget, "server dei video non avviato",
                        {base::log::field("error", videos.error())});
        return nullptr;
    }
    allow_video_origin(context, (*videos)->origin(), (*videos)->base());
    return std::move(*videos);
}

tl::expected<ShellInstance, Fatal> claim_instance(AppContext context) {
    auto application = std::make_unique<shell::Application>(std::move(context.shell));
    auto instance = application->register_instance();
    if (!instance) return tl::unexpected(Fatal{"avvio del launcher: " + instance.error()});
    return ShellInstance{std::move(application), *instance};
}

int run_shell(const Prepared& prepared, shell::Application& application,
              const std::vector<std::string>& arguments, base::runtime::Runtime& runtime,
              const ShellHooks& hooks, VideoServer* videos) {
    auto desktop = std::make_shared<ShellDesktop>(application.handle());

    const std::shared_ptr<const MediaCache>& media = prepared.media;
    application.register_scheme(std::string(kMediaScheme),
                                media_protocol(media, runtime.workers()));
    if (videos != nullptr) videos->serve_with(media);
    application.on_second_instance([desktop](shell::Handle& /*handle*/,
                                             const std::vector<std::string>& later_arguments,
                                             const std::string& working_folder) {
        on_second_instance(*desktop, later_arguments, working_folder);
    });
    shell::InvokeHandler commands =
        [dispatcher = Dispatcher{prepared.app, desktop, runtime}](shell::IpcCall call) {
            return invoke_handler(dispatcher, std::move(call));
        };
    if (hooks.wrap_invoke) commands = hooks.wrap_invoke(std::move(commands));
    application.set_invoke_handler(std::move(commands));
    application.set_setup([app = prepared.app, desktop, &runtime, after = hooks.after_setup](
                              shell::Handle& handle) -> tl::expected<void, std::string> {
        auto ready = setup(app, desktop, runtime);
        if (ready && after) after(handle);
        return ready;
    });
    return application.run(arguments);
}

int run(std::vector<std::string> arguments) {
    StartInputs inputs;
    if (auto logging = start_logging(*inputs.environment); !logging) {
        return report_fatal(logging.error());
    }
    // Made before any part that uses it, and static: the background tasks run on it until the
    // process ends, after this function has returned (main.cpp ends the process at once).
    static base::runtime::Runtime runtime;
    inputs.runtime = &runtime;

    auto context =
        build_context(embedded_assets(), inputs.settings.value_or(core::build_settings()));
    if (!context) return report_fatal(context.error());
    const auto videos = start_videos(*context, runtime.workers());
    auto claimed = claim_instance(std::move(*context));
    if (!claimed) return report_fatal(claimed.error());
    // The running launcher owns the files; this launch only hands its arguments over.
    if (claimed->instance == shell::Instance::remote) return claimed->application->run(arguments);

    auto prepared = prepare_start(inputs, arguments);
    if (!prepared) return report_fatal(prepared.error());
    return run_shell(*prepared, *claimed->application, arguments, runtime, {}, videos.get());
}

}  // namespace vestrilo::app
