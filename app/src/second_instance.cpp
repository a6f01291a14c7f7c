#include <string>

#include <vestrilo/base/json_writer.hpp>

#include "vestrilo/app/deep_link.hpp"
#include "vestrilo/app/links.hpp"
#include "vestrilo/app/startup.hpp"

namespace vestrilo::app {

namespace {
constexpr std::string_view kOpenGame = "open-game";
}  // namespace

void on_second_instance(Desktop& desktop, std::span<const std::string> arguments,
                        std::string_view /*working_folder*/) {
    // The later launch's own path is tried too: a desktop that starts us through a link may
    // hand the link over in any place.
    for (const std::string& argument : arguments) {
        if (auto slug = parse_deep_link(argument)) {
            std::string payload;
            base::json::write_string(payload, *slug);
            desktop.emit(kOpenGame, payload);
            break;
        }
    }
    // Whatever the later launch asked, the user wanted the launcher: bring it to the front.
    if (!desktop.has_window(kMainWindow)) return;
    (void)desktop.unminimize(kMainWindow);
    (void)desktop.show(kMainWindow);
    (void)desktop.set_focus(kMainWindow);
}

}  // namespace vestrilo::app
