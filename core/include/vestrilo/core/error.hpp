// The one failure type of the core library.
//
// Every fallible operation of the core returns `Result<T>`: its value or an
// `Error`. An `Error` holds exactly one of sixteen alternatives; their order
// is the order of the code table and of the diagnostic form, so new ones go at
// the end. The codes are a contract with the page, which shows the text
// stored under "err_" plus the code in the user's language; the Italian
// display texts are what logs show and what reaches the page as a command
// error's message.
//
// Texts never carry a request's address: `error_from_http` strips it, since
// download links are signed and a log line must not hand them out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>
#include <variant>

namespace vestrilo::core {

// An operating-system I/O failure: its error code, and optionally a text of
// its own for failures that did not come from an errno.
struct IoFailure {
    std::error_code code;
    std::string message;  // empty: the operating system's description

    static IoFailure from_errno(int number);
    static IoFailure custom(std::errc kind, std::string message);

    // "No space left on device (os error 28)", or the custom message.
    std::string text() const;
    bool is_storage_full() const;
};

namespace errors {
struct Offline {
    std::string text;
};
struct Unauthorized {};
struct Forbidden {
    std::string text;
};
struct NotFound {
    std::string text;
};
struct TooManyRequests {};
struct Server {
    std::uint16_t status = 0;
    std::string message;
};
struct Verification {
    std::string text;
};
struct Rollback {
    std::string text;
};
struct Auth {
    std::string text;
};
struct NoSpace {
    std::uint64_t needed = 0;
    std::uint64_t available = 0;
};
struct Running {};
struct LauncherObsoleto {  // obsolete launcher: the API asks for a newer one
    std::string min_version;
};
struct Cancelled {};
struct Salvataggi {  // saves: a cloud-save failure, code "saves"
    std::string text;
};
struct Config {
    std::string text;
};
struct Io {
    std::string context;
    IoFailure source;
};
}  // namespace errors

class Error {
  public:
    using Variant = std::variant<errors::Offline, errors::Unauthorized, errors::Forbidden,
                                 errors::NotFound, errors::TooManyRequests, errors::Server,
                                 errors::Verification, errors::Rollback, errors::Auth,
                                 errors::NoSpace, errors::Running, errors::LauncherObsoleto,
                                 errors::Cancelled, errors::Salvataggi, errors::Config, errors::Io>;

    template <class Alternative>
    requires std::is_constructible_v<Variant, Alternative&&> Error(
        Alternative&&
            alternative)  // NOLINT(google-explicit-constructor): an alternative is an Error
        : value_(std::forward<Alternative>(alternative)) {}

    static Error offline(std::string text) { return errors::Offline{std::move(text)}; }
    static Error unauthorized() { return errors::Unauthorized{}; }
    static Error forbidden(std::string text) { return errors::Forbidden{std::move(text)}; }
    static Error not_found(std::string text) { return errors::NotFound{std::move(text)}; }
    static Error too_many_requests() { return errors::TooManyRequests{}; }
    static Error server(std::uint16_t status, std::string message) {
        return errors::Server{status, std::move(message)};
    }
    static Error verification(std::string text) { return errors::Verification{std::move(text)}; }
    static Error rollback(std::string text) { return errors::Rollback{std::move(text)}; }
    static Error auth(std::string text) { return errors::Auth{std::move(text)}; }
    static Error no_space(std::uint64_t needed, std::uint64_t available) {
        return errors::NoSpace{needed, available};
    }
    static Error running() { return errors::Running{}; }
    // obsolete launcher
    static Error launcher_obsoleto(std::string min_version) {
        return errors::LauncherObsoleto{std::move(min_version)};
    }
    static Error cancelled() { return errors::Cancelled{}; }
    // saves
    static Error salvataggi(std::string text) { return errors::Salvataggi{std::move(text)}; }
    static Error config(std::string text) { return errors::Config{std::move(text)}; }
    static Error io(std::string context, IoFailure source) {
        return errors::Io{std::move(context), std::move(source)};
    }
    // An Io error from the current errno or a given error number.
    static Error io_errno(std::string context, int number);

    const Variant& value() const { return value_; }
    template <class Alternative>
    bool is() const {
        return std::holds_alternative<Alternative>(value_);
    }
    template <class Alternative>
    const Alternative* get_if() const {
        return std::get_if<Alternative>(&value_);
    }

  private:
    Variant value_;
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(Error error) {
    return tl::unexpected<Error>(std::move(error));
}

// The code of the error ("offline", "no_space", ...).
std::string_view error_code(const Error& error);
// The Italian display text.
std::string error_text(const Error& error);
// The diagnostic form shown when an unexpected error stops the process:
// `Offline("...")`, `Unauthorized`, `Server { status: 500, message: "..." }`.
std::string error_diagnostic(const Error& error);

// A failure of the HTTP client itself (no connection, name resolution, TLS,
// time-out, body read) as `Offline`, with every trace of the request's
// address removed from the client's text (`remove_address`, url.hpp).
Error error_from_http(std::string_view failure_text, std::string_view url);

}  // namespace vestrilo::core
