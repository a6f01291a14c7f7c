#include "api_reply.hpp"

#include <array>
#include <string>

namespace vestrilo::devstore {

namespace {

constexpr std::array<std::string_view, 5> kLanguages = {"it", "en", "de", "fr", "es"};

}  // namespace

void json_reply(httplib::Response& response, const nlohmann::json& value, int status) {
    response.status = status;
    response.set_content(value.dump(), "application/json");
}

void api_error(httplib::Response& response, int status, std::string_view message) {
    json_reply(response, {{"message", message}}, status);
}

std::string_view request_language(const httplib::Request& request) {
    const std::string lang = request.get_param_value("lang");
    for (const auto offered : kLanguages) {
        if (offered == lang) return offered;
    }
    return "en";
}

std::optional<Account> account_or_401(const OpenIdProvider& provider,
                                      const httplib::Request& request,
                                      httplib::Response& response) {
    auto account = provider.bearer_account(request);
    if (!account) {
        response.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
        api_error(response, 401, "sign in again");
    }
    return account;
}

std::optional<nlohmann::json> object_body_or_400(const httplib::Request& request,
                                                 httplib::Response& response) {
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
        api_error(response, 400, "the body is not a JSON object");
        return std::nullopt;
    }
    return body;
}

}  // namespace vestrilo::devstore
