// The account commands: signing in through the system browser, signing out.
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

#include <vestrilo/core/command_error.hpp>
#include <vestrilo/core/sign_in.hpp>
#include <vestrilo/core/sign_in_page.hpp>

#include "dispatch_bodies.hpp"
#include "vestrilo/app/build_overview.hpp"
#include "vestrilo/app/helpers.hpp"
#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

namespace {

// The sign-in's browser is opened like every other link of the launcher, so that game mode's
// rule and the AppImage's clean environment apply to it too.
class DesktopOpener final : public core::BrowserOpener {
  public:
    DesktopOpener(App& app, Desktop& desktop) : app_(app), desktop_(desktop) {}
    tl::expected<void, std::string> open_external(std::string_view url) override {
        return app::open_external(app_, desktop_, url, false);
    }

  private:
    App& app_;
    Desktop& desktop_;
};

}  // namespace

CommandResult sign_in(CommandContext& context, const LoginTexts& texts) {
    App& app = *context.app;
    Desktop& desktop = *context.desktop;
    const std::string language = ui_language(app);
    const core::SignInPageTexts page{language, texts.title_ok, texts.body_ok, texts.title_error,
                                     texts.body_error};
    DesktopOpener opener(app, desktop);
    auto claims = app.session->sign_in(language, page, opener);
    // A failed sign-in, a cancelled one included, leaves everything as it was.
    if (!claims) return tl::unexpected(core::command_error_from(std::move(claims.error())));

    app.online = true;
    set_sign_in(app, core::SignInState::online, std::move(*claims));
    // The new account has not been told the consent answer yet. Only in memory: the consent
    // sync just below settles the flag.
    app.state.with([](core::State& state) { state.settings.telemetry_synced = false; });
    // The user is in the browser: the launcher comes back in front of it.
    if (desktop.has_window(kMainWindow)) (void)desktop.set_focus(kMainWindow);
    // What follows answers for its own failures; the account is signed in whatever they say.
    (void)app.links.telemetry->sync_consent(app);
    app.links.library->sync_library(app, desktop);
    app.links.jobs->schedule_auto_updates(app, desktop);
    return answer_overview(app);
}

CommandResult sign_out(CommandContext& context) {
    App& app = *context.app;
    // What is still owed to the account goes first, while its session can still sign for it.
    app.links.progress->upload_progress(app);
    app.links.telemetry->flush_telemetry(app);
    app.session->sign_out_session();
    reset_account_data(app, *context.desktop, false);
    return answer_overview(app);
}

}  // namespace vestrilo::app
