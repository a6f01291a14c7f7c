/*
 * Builds the core library's error values and turns them into three strings: a short fixed code, an
 * Italian sentence, and a diagnostic form that names the kind and quotes its text fields. The
 * three converters visit the same variant, so a new kind of error needs a branch in each of them
 * before this compiles. An I/O error keeps its cause in an IoFailure, made of an error code and an
 * optional message. The sentence and the diagnostic form take the wording of that cause from
 * IoFailure::text, while the short code asks is_storage_full.
 */
#include "vestrilo/core/error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "vestrilo/base/overloaded.hpp"
#include "vestrilo/base/text.hpp"
#include "vestrilo/core/url.hpp"

namespace vestrilo::core {
namespace {

using base::text::debug_quote;

}  // namespace

// The number goes into the generic category, whose values are errno values, and the message stays
// empty so that text() words the failure from the number.
IoFailure IoFailure::from_errno(int number) {
    return IoFailure{std::error_code(number, std::generic_category()), {}};
}

// The message replaces the system's description in text(), while the code still decides
// is_storage_full(). An empty message has the same effect as none.
IoFailure IoFailure::custom(std::errc kind, std::string message) {
    return IoFailure{std::make_error_code(kind), std::move(message)};
}

// A stored message wins over the code. Without one, an errno-like code is described by the C
// library with its number appended: in the C locale, 2 gives "No such file or directory (os error
// 2)".
std::string IoFailure::text() const {
    if (!message.empty()) return message;
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        char buf[256];
        // GNU strerror_r returns the text, which may not live in buf.
        const char* description = strerror_r(code.value(), buf, sizeof buf);
        return fmt::format("{} (os error {})", description, code.value());
    }
    // Other categories number their errors in their own way, so strerror_r would describe an
    // unrelated errno; the category words its own code instead.
    return code.message();
}

// Comparing with std::errc goes through the error category, so ENOSPC matches whether it was
// stored as a generic or as a system code.
bool IoFailure::is_storage_full() const {
    return code == std::errc::no_space_on_device;
}

Error Error::io_errno(std::string context, int number) {
    return errors::Io{std::move(context), IoFailure::from_errno(number)};
}

// The views refer to string literals, so they stay valid for the whole run and outlive the error
// they were taken from.
std::string_view error_code(const Error& error) {
    return std::visit(
        base::Overloaded{
            [](const errors::Offline&) -> std::string_view { return "offline"; },
            [](const errors::Unauthorized&) -> std::string_view { return "unauthorized"; },
            [](const errors::Forbidden&) -> std::string_view { return "forbidden"; },
            [](const errors::NotFound&) -> std::string_view { return "not_found"; },
            [](const errors::TooManyRequests&) -> std::string_view { return "too_many_requests"; },
            [](const errors::Server&) -> std::string_view { return "server"; },
            [](const errors::Verification&) -> std::string_view { return "verification"; },
            [](const errors::Rollback&) -> std::string_view { return "rollback"; },
            [](const errors::Auth&) -> std::string_view { return "auth"; },
            [](const errors::NoSpace&) -> std::string_view { return "no_space"; },
            [](const errors::Running&) -> std::string_view { return "running"; },
            [](const errors::LauncherObsoleto&) -> std::string_view { return "launcher_obsoleto"; },
            [](const errors::Cancelled&) -> std::string_view { return "cancelled"; },
            [](const errors::Salvataggi&) -> std::string_view { return "saves"; },
            [](const errors::Config&) -> std::string_view { return "config"; },
            [](const errors::Io& e) -> std::string_view {
                // A write that fails on a full disk gets the same code as errors::NoSpace, so
                // callers that branch on the code treat both alike; the sentence and the
                // diagnostic form still tell them apart.
                return e.source.is_storage_full() ? "no_space" : "io";
            },
        },
        error.value());
}

// Forbidden and Salvataggi hand their text through unchanged, so whoever builds them supplies the
// whole wording. The other kinds that carry text put a fixed Italian prefix before it.
std::string error_text(const Error& error) {
    return std::visit(
        base::Overloaded{
            [](const errors::Offline& e) {
                return fmt::format("connessione non riuscita: {}", e.text);
            },
            [](const errors::Unauthorized&) { return std::string("serve un nuovo accesso"); },
            [](const errors::Forbidden& e) { return e.text; },
            [](const errors::NotFound& e) { return fmt::format("non trovato: {}", e.text); },
            [](const errors::TooManyRequests&) {
                return std::string("troppe richieste, riprova tra poco");
            },
            [](const errors::Server& e) {
                return fmt::format("risposta inattesa del server ({}): {}", e.status, e.message);
            },
            [](const errors::Verification& e) {
                return fmt::format("verifica non riuscita: {}", e.text);
            },
            [](const errors::Rollback& e) {
                return fmt::format("rifiutata una versione piu' vecchia: {}", e.text);
            },
            [](const errors::Auth& e) { return fmt::format("accesso non riuscito: {}", e.text); },
            [](const errors::NoSpace& e) {
                return fmt::format("spazio insufficiente: servono {} byte, liberi {}", e.needed,
                                   e.available);
            },
            [](const errors::Running&) { return std::string("il gioco e' in esecuzione"); },
            [](const errors::LauncherObsoleto& e) {
                return fmt::format("serve il launcher {} o piu' recente", e.min_version);
            },
            [](const errors::Cancelled&) { return std::string("operazione annullata"); },
            [](const errors::Salvataggi& e) { return e.text; },
            [](const errors::Config& e) { return fmt::format("configurazione: {}", e.text); },
            [](const errors::Io& e) { return fmt::format("{}: {}", e.context, e.source.text()); },
        },
        error.value());
}

std::string error_diagnostic(const Error& error) {
    return std::visit(
        base::Overloaded{
            [](const errors::Offline& e) { return "Offline(" + debug_quote(e.text) + ")"; },
            [](const errors::Unauthorized&) { return std::string("Unauthorized"); },
            [](const errors::Forbidden& e) { return "Forbidden(" + debug_quote(e.text) + ")"; },
            [](const errors::NotFound& e) { return "NotFound(" + debug_quote(e.text) + ")"; },
            [](const errors::TooManyRequests&) { return std::string("TooManyRequests"); },
            [](const errors::Server& e) {
                // Doubled braces are how fmt prints a literal one: status 503 comes out as "Server
                // { status: 503, message: ... }".
                return fmt::format("Server {{ status: {}, message: {} }}", e.status,
                                   debug_quote(e.message));
            },
            [](const errors::Verification& e) {
                return "Verification(" + debug_quote(e.text) + ")";
            },
            [](const errors::Rollback& e) { return "Rollback(" + debug_quote(e.text) + ")"; },
            [](const errors::Auth& e) { return "Auth(" + debug_quote(e.text) + ")"; },
            [](const errors::NoSpace& e) {
                return fmt::format("NoSpace {{ needed: {}, available: {} }}", e.needed,
                                   e.available);
            },
            [](const errors::Running&) { return std::string("Running"); },
            [](const errors::LauncherObsoleto& e) {
                return "LauncherObsoleto(" + debug_quote(e.min_version) + ")";
            },
            [](const errors::Cancelled&) { return std::string("Cancelled"); },
            [](const errors::Salvataggi& e) { return "Salvataggi(" + debug_quote(e.text) + ")"; },
            [](const errors::Config& e) { return "Config(" + debug_quote(e.text) + ")"; },
            [](const errors::Io& e) {
                // The source is shown through text(), so a custom message hides the numeric code
                // here too.
                return fmt::format("Io {{ context: {}, source: {} }}", debug_quote(e.context),
                                   debug_quote(e.source.text()));
            },
        },
        error.value());
}

// The result is Offline whatever the failure text says. The URL is passed to remove_address before
// the text is stored, because error_text and error_diagnostic both print the stored text.
Error error_from_http(std::string_view failure_text, std::string_view url) {
    return errors::Offline{remove_address(failure_text, url)};
}

}  // namespace vestrilo::core
