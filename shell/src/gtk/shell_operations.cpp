// The shell's own operations of the page, reached only when the permission list grants them.
//
// The application group answers from the configuration. There are no application-level
// listeners on this desktop (nothing is ever sent to them), so registering one succeeds and
// removing one too. The event group drives the event hub; the page's own `emit` reaches the
// page's listeners just as a native event would. `set_focus` raises the window.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "gtk/bridge_script.hpp"
#include "gtk/core.hpp"
#include "vestrilo/shell/operations.hpp"

namespace vestrilo::shell::gtk {

namespace {

using nlohmann::json;

constexpr std::string_view kNamespace = "plugin:";

std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string shell_version() {
    return std::string(kShellVersionPrefix) + std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

// The text of a required string member, none when missing, not a string or empty.
std::optional<std::string> text_of(const json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end() || !found->is_string()) return std::nullopt;
    std::string text = found->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::uint64_t> id_of(const json& args, const char* key) {
    const auto found = args.find(key);
    if (found == args.end() || !found->is_number_unsigned()) return std::nullopt;
    return found->get<std::uint64_t>();
}

std::string payload_of(const json& args) {
    const auto found = args.find("payload");
    return found == args.end() ? std::string("null") : dump(*found);
}

class Operation {
  public:
    Operation(Core& core, std::string_view command, const std::shared_ptr<Reply>& reply)
        : core_(core), command_(command), reply_(reply) {}

    void run(std::string_view args_text) {
        const json args = json::parse(args_text, nullptr, false);
        if (args.is_discarded() || !args.is_object()) {
            return invalid("expected a JSON object");
        }
        if (command_ == operation::kAppName)
            return answer(bridge::json_string(core_.config.product_name));
        if (command_ == operation::kAppVersion)
            return answer(bridge::json_string(core_.config.version));
        if (command_ == operation::kAppIdentifier) {
            return answer(bridge::json_string(core_.config.application_id));
        }
        if (command_ == operation::kAppShellVersion)
            return answer(bridge::json_string(shell_version()));
        if (command_ == operation::kAppPackageType) {
            // Only an AppImage says what it is (its runtime sets APPIMAGE); any other install is
            // not known to the program.
            return answer(std::getenv("APPIMAGE") != nullptr ? "\"appimage\"" : "null");
        }
        if (command_ == operation::kAppRegisterListener ||
            command_ == operation::kAppRemoveListener) {
            return answer("null");
        }
        if (command_ == operation::kAppSupportsMultipleWindows) return answer("false");
        if (command_ == operation::kEventListen) return listen(args);
        if (command_ == operation::kEventUnlisten) return unlisten(args);
        if (command_ == operation::kEventEmit) return emit(args, std::nullopt);
        if (command_ == operation::kEventEmitTo) return emit(args, text_of(args, "target"));
        if (command_ == operation::kWindowSetFocus) return set_focus(args);
        reply_->reject(bridge::json_string("Command " + std::string(command_) + " not found"));
    }

  private:
    void answer(const std::string& json_text) { reply_->resolve(json_text); }
    void invalid(std::string_view why) {
        reply_->reject(bridge::json_string("invalid args for command " + std::string(command_) +
                                           ": " + std::string(why)));
    }

    void listen(const json& args) {
        const auto event = text_of(args, "event");
        const auto id = id_of(args, "handler");
        if (!event || !id) return invalid("expected `event` (text) and `handler` (id)");
        core_.events.listen(*event, *id);
        answer(std::to_string(*id));
    }

    void unlisten(const json& args) {
        const auto event = text_of(args, "event");
        const auto id = id_of(args, "handler");
        if (!event || !id) return invalid("expected `event` (text) and `handler` (id)");
        core_.events.unlisten(*event, *id);
        answer("null");
    }

    // `target`: the window label of emit_to; none for emit (every view).
    void emit(const json& args, const std::optional<std::string>& target) {
        const auto event = text_of(args, "event");
        if (!event) return invalid("expected `event` (text)");
        if (command_ == operation::kEventEmitTo && !target)
            return invalid("expected `target` (a window label)");
        if (!target || *target == core_.config.window.label) {
            core_.events.emit(*event, payload_of(args));
        }
        answer("null");
    }

    void set_focus(const json& args) {
        const std::string label = text_of(args, "label").value_or(core_.config.window.label);
        GtkWindow* window = window_for(core_, label);
        if (window == nullptr) {
            return reply_->reject(bridge::json_string("window not found: " + label));
        }
        gtk_window_present(window);
        answer("null");
    }

    Core& core_;
    std::string_view command_;
    const std::shared_ptr<Reply>& reply_;
};

}  // namespace

bool is_shell_operation(std::string_view command) {
    return command.starts_with(kNamespace);
}

void run_shell_operation(Core& core, std::string_view command, std::string_view args,
                         const std::shared_ptr<Reply>& reply) {
    Operation(core, command, reply).run(args);
}

}  // namespace vestrilo::shell::gtk
