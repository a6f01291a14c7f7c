// What every endpoint of the store API shares: its JSON replies, its error body, the language
// of a request, the account of a request's bearer token and the JSON body of a request.
//
// The API's error body is {"message": ...}; the launcher shows the message where it shows
// anything. A request that needs an account and carries no valid access token is answered 401
// with "WWW-Authenticate: Bearer" (RFC 6750 section 3).
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "accounts.hpp"
#include "openid.hpp"

namespace vestrilo::devstore {

// `value` as the compact JSON body of a 200 reply (or of `status`).
void json_reply(httplib::Response& response, const nlohmann::json& value, int status = 200);

// The API's error body {"message": ...} with `status`.
void api_error(httplib::Response& response, int status, std::string_view message);

// The language of a request: its `lang` when the store offers it (it, en, de, fr, es), else "en".
[[nodiscard]] std::string_view request_language(const httplib::Request& request);

// The account of the request's access token; none after answering 401.
[[nodiscard]] std::optional<Account> account_or_401(const OpenIdProvider& provider,
                                                    const httplib::Request& request,
                                                    httplib::Response& response);

// The request's body as a JSON object; none after answering 400 when it is not one.
[[nodiscard]] std::optional<nlohmann::json> object_body_or_400(const httplib::Request& request,
                                                               httplib::Response& response);

}  // namespace vestrilo::devstore
