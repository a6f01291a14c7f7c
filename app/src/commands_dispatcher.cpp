// The commands that live in the dispatcher: the overview, the deep link of the first launch,
// pausing and cancelling a job, and cancelling a sign-in. All run inline on the main thread and
// none waits: the job queue's stop and the sign-in's cancellation only signal the threads that
// do the work.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dispatch_bodies.hpp"
#include "vestrilo/app/build_overview.hpp"
#include "vestrilo/app/deep_link.hpp"
#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace {

CommandResult stop(CommandContext& context, std::string_view slug, bool cancel) {
    App& app = *context.app;
    if (auto stopped = app.links.jobs->stop_job(app, *context.desktop, slug, cancel); !stopped) {
        return tl::unexpected(std::move(stopped.error()));
    }
    return json_null();
}

}  // namespace

CommandResult overview(CommandContext& context) {
    return answer_overview(*context.app);
}

CommandResult take_deep_link(CommandContext& /*context*/) {
    const std::optional<std::string> slug = app::take_deep_link();
    return slug ? json_string(*slug) : json_null();
}

CommandResult pause(CommandContext& context, const std::string& slug) {
    return stop(context, slug, false);
}

CommandResult cancel(CommandContext& context, const std::string& slug) {
    return stop(context, slug, true);
}

CommandResult cancel_sign_in(CommandContext& context) {
    context.app->session->cancel_pending_sign_in();
    return json_null();
}

}  // namespace vestrilo::app
