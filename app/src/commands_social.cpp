// The `amici` command: the page reaches the API's friends features through the launcher, which
// alone holds the account's token. The page names a method, a path and a body; the launcher
// checks the call against the allow-list (social_call.hpp), adds the token and hands back the
// API's status and body for the page to read. The token never leaves this side: it goes only
// into the request's Authorization header, and neither the reply nor any error text carries it.
#include <optional>
#include <string>
#include <utility>

#include <vestrilo/core/api.hpp>
#include <vestrilo/core/command_error.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/core/http.hpp>

#include "vestrilo/app/commands.hpp"
#include "vestrilo/app/social_call.hpp"

namespace vestrilo::app {

namespace {

using core::http::Method;

// The allow-list has admitted the method already, so one of the four is there.
Method method_of(std::string_view method) {
    if (method == "GET") return Method::get;
    if (method == "PUT") return Method::put;
    if (method == "POST") return Method::post;
    return Method::del;
}

CommandResult failed(core::Error error) {
    return tl::unexpected(core::command_error_from(std::move(error)));
}

}  // namespace

CommandResult amici(CommandContext& context, const std::string& method, const std::string& path,
                    const std::optional<base::json::Value>& body) {
    App& app = *context.app;
    if (!is_allowed_social_call(method, path)) {
        // Made here rather than by `command_error_from`, which reads a "forbidden" text that
        // mentions an e-mail as the API's "confirm your e-mail" refusal: a refused path such as
        // "/v1/me/email" would otherwise tell the user to confirm an address.
        return tl::unexpected(
            core::CommandError{"forbidden", "chiamata non ammessa: " + method + " " + path});
    }
    const auto token = app.session->valid_access_token();
    if (!token) return failed(token.error());
    std::optional<base::json::Value> sent;
    if (body && !body->is_null()) sent = *body;
    auto reply = core::api_call(app.api, method_of(method), path, *token, sent);
    if (!reply) return failed(std::move(reply.error()));
    if (method == "PUT" && path.starts_with(kNotificationPrefsPath) && reply->status < 300)
        app.social.latest.with([](std::int64_t& latest) { latest = 0; });
    base::json::Value answer = base::json::Value::object();
    answer["status"] = reply->status;
    answer["body"] = std::move(reply->body);
    return json_value(answer);
}

}  // namespace vestrilo::app
