// What a command answers the page when it fails, and what a failed install
// job leaves for its game.
//
// The code is the core error's code with two refinements the page needs to
// say something useful: "email_unverified" for a refusal that is about the
// account's e-mail, and "no_space" for a write that hit a full disk. The
// command layer adds codes of its own ("not_owned", "config", "io", "busy",
// "saves_conflict") by building a `CommandError` directly.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "vestrilo/core/error.hpp"

namespace vestrilo::core {

struct CommandError {
    std::string code;
    std::string message;

    bool operator==(const CommandError&) const = default;
};

CommandError command_error_from(Error&& error);

// {"code": ..., "message": ...}, keys in that order.
nlohmann::json serialize_command_error(const CommandError& error);

}  // namespace vestrilo::core
