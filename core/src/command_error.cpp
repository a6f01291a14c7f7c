#include "vestrilo/core/command_error.hpp"

namespace vestrilo::core {

CommandError command_error_from(Error&& error) {
    std::string code(error_code(error));
    if (const auto* forbidden = error.get_if<errors::Forbidden>()) {
        // Case-sensitive on purpose: the account service words this refusal
        // in lower case, and other refusals may mention "Email" as a field.
        if (forbidden->text.find("email") != std::string::npos) code = "email_unverified";
    }
    return CommandError{std::move(code), error_text(error)};
}

nlohmann::json serialize_command_error(const CommandError& error) {
    return nlohmann::json{{"code", error.code}, {"message", error.message}};
}

}  // namespace vestrilo::core
