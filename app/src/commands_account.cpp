// The account commands: signing out.
#include "dispatch_bodies.hpp"
#include "vestrilo/app/build_overview.hpp"
#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

CommandResult sign_out(CommandContext& context) {
    App& app = *context.app;
    // What is still owed to the account goes first, while its session can still sign for it.
    app.links.progress->upload_progress(app);
    app.links.telemetry->flush_telemetry(app);
    app.session->sign_out_session();
    reset_account_data(app, *context.desktop, false);
    return json_overview(build_overview(app));
}

}  // namespace vestrilo::app
