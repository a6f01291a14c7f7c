// The native end of the bridge: one message handler per view, in the bridge's own script world.
//
// Every call is checked before anything else sees it: the view must show a document of the
// application's origin (the committed address, not the one being loaded), and the message
// must have the relay's form. Then a name in the shell's namespace goes to the permission list
// and the shell's own operations; every other name to the application's handler.
//
// Answers. WebKit's reply can only reject with a text, so every answer resolves the relay's
// promise with {ok, result} or {ok: false, error} and the page script turns the second into a
// rejection. The reply and the JSCContext it answers in are kept referenced until the answer
// goes out, and the answer is only ever given on the main thread.
#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/text.hpp>

#include "gtk/bridge_script.hpp"
#include "gtk/core.hpp"

namespace vestrilo::shell::gtk {

namespace {

constexpr std::string_view kNotOurPage = "call refused: not the launcher's page";
constexpr std::string_view kMalformed = "call refused: malformed call";
constexpr std::string_view kDropped = "call dropped without an answer";

// The references an answer needs. Created and answered on the main thread; should the last
// holder go on another thread after the loop has ended, the references are left to the process
// rather than dropped off the main thread.
class PendingAnswer {
  public:
    PendingAnswer(std::shared_ptr<MainQueue> queue, Ref<WebKitScriptMessageReply> reply,
                  Ref<JSCContext> context)
        : queue_(std::move(queue)), reply_(std::move(reply)), context_(std::move(context)) {}
    ~PendingAnswer() {
        if (!queue_->on_main_thread()) {
            reply_.leak();
            context_.leak();
        }
    }
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;

    void send(const std::string& text) {
        if (!reply_) return;
        // In ASCII, so that neither process holds the text at two bytes a character.
        const std::string ascii = base::text::json_ascii(text);
        const auto value =
            Ref<JSCValue>::adopt(jsc_value_new_string(context_.get(), ascii.c_str()));
        webkit_script_message_reply_return_value(reply_.get(), value.get());
        reply_.reset();
        context_.reset();
        trim_heaps_soon(text.size());
    }

  private:
    std::shared_ptr<MainQueue> queue_;
    Ref<WebKitScriptMessageReply> reply_;
    Ref<JSCContext> context_;
};

class BridgeReply final : public Reply {
  public:
    BridgeReply(std::shared_ptr<MainQueue> queue, std::shared_ptr<PendingAnswer> answer)
        : queue_(std::move(queue)), answer_(std::move(answer)) {}
    ~BridgeReply() override { answer_with(bridge::rejected(bridge::json_string(kDropped))); }
    BridgeReply(const BridgeReply&) = delete;
    BridgeReply& operator=(const BridgeReply&) = delete;

    void resolve(std::string json) override { answer_with(bridge::resolved(json)); }
    void reject(std::string json) override { answer_with(bridge::rejected(json)); }

  private:
    void answer_with(std::string text) {
        if (answered_.exchange(true)) return;
        // Only the one caller that flipped the flag gets here, so moving is race-free.
        std::shared_ptr<PendingAnswer> answer = std::move(answer_);
        if (queue_->on_main_thread()) {
            answer->send(text);
            return;
        }
        queue_->post([answer, text = std::move(text)] { answer->send(text); });
    }

    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<PendingAnswer> answer_;
    std::atomic<bool> answered_{false};
};

void refuse(Reply& reply, std::string_view text) {
    reply.reject(bridge::json_string(text));
}

std::optional<std::string> string_at(JSCValue* array, unsigned index) {
    const auto item = Ref<JSCValue>::adopt(jsc_value_object_get_property_at_index(array, index));
    if (!item || !jsc_value_is_string(item.get())) return std::nullopt;
    const CharPtr text(jsc_value_to_string(item.get()));
    if (!text) return std::nullopt;
    return std::string(text.get());
}

bool granted(const Core& core, std::string_view command) {
    for (const std::string& permission : core.config.permissions) {
        if (permission == command) return true;
    }
    return false;
}

void hand_to_application(Core& core, const std::string& command, std::string_view kind,
                         std::string data, const std::shared_ptr<Reply>& reply) {
    IpcCall call;
    call.command = command;
    call.window_label = core.config.window.label;
    call.reply = reply;
    if (kind == "bytes") {
        gsize length = 0;
        const std::unique_ptr<guchar, GFree> bytes(g_base64_decode(data.c_str(), &length));
        call.payload = BytesPayload{std::vector<std::uint8_t>(bytes.get(), bytes.get() + length)};
    } else {
        call.payload = JsonPayload{std::move(data)};
    }

    bool taken = false;
    if (core.invoke) {
        try {
            taken = core.invoke(std::move(call));
        } catch (const std::exception& error) {
            base::log::error(
                kLogTarget, "comando fallito con un'eccezione",
                {base::log::field("command", command), base::log::field("error", error.what())});
            refuse(*reply, "call failed: " + command);
            return;
        } catch (...) {
            refuse(*reply, "call failed: " + command);
            return;
        }
    }
    if (!taken) refuse(*reply, "Command " + command + " not found");
}

gboolean on_message(WebKitUserContentManager* /*manager*/, JSCValue* value,
                    WebKitScriptMessageReply* message_reply, gpointer data) {
    Core& core = *static_cast<Core*>(data);
    auto answer = std::make_shared<PendingAnswer>(
        core.queue, Ref<WebKitScriptMessageReply>::share(message_reply),
        Ref<JSCContext>::share(jsc_value_get_context(value)));
    const std::shared_ptr<Reply> reply = std::make_shared<BridgeReply>(core.queue, answer);

    if (core.view == nullptr || !is_app_origin(core, core.committed_uri)) {
        base::log::warn(kLogTarget, "chiamata rifiutata: pagina estranea",
                        {base::log::field("uri", core.committed_uri)});
        refuse(*reply, kNotOurPage);
        return TRUE;
    }
    std::optional<std::string> command, kind, payload;
    if (jsc_value_is_array(value)) {
        command = string_at(value, 0);
        kind = string_at(value, 1);
        payload = string_at(value, 2);
    }
    if (!command || !kind || !payload || (*kind != "json" && *kind != "bytes")) {
        refuse(*reply, kMalformed);
        return TRUE;
    }

    if (is_shell_operation(*command)) {
        if (!granted(core, *command)) {
            refuse(*reply, "Command " + *command + " not allowed by ACL");
        } else if (*kind != "json") {
            refuse(*reply, "invalid args for command " + *command + ": expected a JSON object");
        } else {
            run_shell_operation(core, *command, *payload, reply);
        }
        return TRUE;
    }
    hand_to_application(core, *command, *kind, std::move(*payload), reply);
    return TRUE;
}

}  // namespace

void install_bridge(Core& core, WebKitUserContentManager* manager) {
    const std::string page(bridge::page_script(core.config.video_base, core.config.cdn_base));
    const std::string relay(bridge::relay_script());
    const auto page_script = Ref<WebKitUserScript>::adopt(
        webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    const auto relay_script = Ref<WebKitUserScript>::adopt(webkit_user_script_new_for_world(
        relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge::kWorld, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, relay_script.get());
    webkit_user_content_manager_add_script(manager, page_script.get());

    // Connected before the handler exists, so that no message can arrive unheard.
    const std::string signal =
        std::string("script-message-with-reply-received::") + bridge::kHandler;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), &core);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            manager, bridge::kHandler, bridge::kWorld)) {
        base::log::error(kLogTarget, "gestore dei messaggi della pagina non registrato");
    }
}

}  // namespace vestrilo::shell::gtk
