/*
 * Checks how an Error is rendered: its code, its text, its diagnostic form and the CommandError it
 * turns into. One table feeds a single loop, which reads the error three times and then moves it
 * into the conversion, so the conversion has to stay last. The remaining tests cover escaping in
 * diagnostics, the JSON shape of a CommandError, and how a transport failure loses its address
 * before it becomes an Offline error.
 */
#include "vestrilo/core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "vestrilo/core/command_error.hpp"

namespace vestrilo::core {
namespace {

// One error with the renderings expected of it. The views point at string literals, which outlive
// the test.
struct Case {
    const char* name;
    Error error;
    std::string_view code;          // error_code
    // Differs from code where the conversion looks into the text: a Forbidden that mentions
    // "email" in lower case becomes email_unverified, while "Email missing" stays forbidden.
    std::string_view command_code;  // command_error_from(...).code
    // Expected of error_text and, unchanged, of the CommandError's message.
    std::string text;
    std::string diagnostic;
};

// Returned by value, so the loop owns the errors and may move from them. Empty arguments have rows
// because the fixed wording around them must not shift: status 302 without a message still ends in
// "(302): ", trailing space included, and a launcher without a version leaves two spaces in a row.
std::vector<Case> cases() {
    // The io rows use the delimiter ~ because "(os error 28)" followed by a quote would end a
    // plain raw string too early. ENOSPC turns the code from io into no_space, yet the text keeps
    // the context and the system's message, unlike Error::no_space, which gives byte counts.
    return {
        {"offline", Error::offline("timeout"), "offline", "offline",
         "connessione non riuscita: timeout", R"(Offline("timeout"))"},
        {"unauthorized", Error::unauthorized(), "unauthorized", "unauthorized",
         "serve un nuovo accesso", "Unauthorized"},
        {"forbidden shows its text alone", Error::forbidden("vietato"), "forbidden", "forbidden",
         "vietato", R"(Forbidden("vietato"))"},
        {"forbidden about the e-mail", Error::forbidden("verify your email first"), "forbidden",
         "email_unverified", "verify your email first", R"(Forbidden("verify your email first"))"},
        {"forbidden with a capital Email stays forbidden", Error::forbidden("Email missing"),
         "forbidden", "forbidden", "Email missing", R"(Forbidden("Email missing"))"},
        {"forbidden empty", Error::forbidden(""), "forbidden", "forbidden", "", R"(Forbidden(""))"},
        {"not found", Error::not_found("gioco"), "not_found", "not_found", "non trovato: gioco",
         R"(NotFound("gioco"))"},
        {"too many requests", Error::too_many_requests(), "too_many_requests", "too_many_requests",
         "troppe richieste, riprova tra poco", "TooManyRequests"},
        {"server", Error::server(418, "teiera"), "server", "server",
         "risposta inattesa del server (418): teiera",
         R"(Server { status: 418, message: "teiera" })"},
        {"server with an empty message", Error::server(302, ""), "server", "server",
         "risposta inattesa del server (302): ", R"(Server { status: 302, message: "" })"},
        {"verification", Error::verification("firma"), "verification", "verification",
         "verifica non riuscita: firma", R"(Verification("firma"))"},
        {"rollback", Error::rollback("1.0.0"), "rollback", "rollback",
         "rifiutata una versione piu' vecchia: 1.0.0", R"(Rollback("1.0.0"))"},
        {"auth", Error::auth("scaduto"), "auth", "auth", "accesso non riuscito: scaduto",
         R"(Auth("scaduto"))"},
        {"no space as plain integers", Error::no_space(1048576, 0), "no_space", "no_space",
         "spazio insufficiente: servono 1048576 byte, liberi 0",
         "NoSpace { needed: 1048576, available: 0 }"},
        {"running", Error::running(), "running", "running", "il gioco e' in esecuzione", "Running"},
        {"launcher too old", Error::launcher_obsoleto("0.9.0"), "launcher_obsoleto",
         "launcher_obsoleto", "serve il launcher 0.9.0 o piu' recente",
         R"(LauncherObsoleto("0.9.0"))"},
        {"launcher too old without a version", Error::launcher_obsoleto(""), "launcher_obsoleto",
         "launcher_obsoleto", "serve il launcher  o piu' recente", R"(LauncherObsoleto(""))"},
        {"cancelled", Error::cancelled(), "cancelled", "cancelled", "operazione annullata",
         "Cancelled"},
        {"saves code is not the alternative's name", Error::salvataggi("troppi file"), "saves",
         "saves", "troppi file", R"(Salvataggi("troppi file"))"},
        {"saves empty", Error::salvataggi(""), "saves", "saves", "", R"(Salvataggi(""))"},
        {"config", Error::config("chiave \"x\""), "config", "config",
         "configurazione: chiave \"x\"", R"(Config("chiave \"x\""))"},
        {"io on a full disk keeps the io text", Error::io_errno("scrittura di state.json", ENOSPC),
         "no_space", "no_space", "scrittura di state.json: No space left on device (os error 28)",
         R"~(Io { context: "scrittura di state.json", source: "No space left on device (os error 28)" })~"},
        {"io on a missing file", Error::io_errno("lettura", ENOENT), "io", "io",
         "lettura: No such file or directory (os error 2)",
         R"~(Io { context: "lettura", source: "No such file or directory (os error 2)" })~"},
        {"io with a text of its own",
         Error::io("archivio", IoFailure::custom(std::errc::invalid_argument, "zip rotto")), "io",
         "io", "archivio: zip rotto", R"~(Io { context: "archivio", source: "zip rotto" })~"},
    };
}

TEST(Error, CodesTextsAndDiagnostics) {
    // The reference must not be const: std::move on a const error would quietly copy it.
    for (auto& c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_code(c.error), c.code);
        EXPECT_EQ(error_text(c.error), c.text);
        EXPECT_EQ(error_diagnostic(c.error), c.diagnostic);
        // Consumes the error, so the checks that read c.error come first. c.text is a separate
        // string and is still good for the message check.
        const auto command = command_error_from(std::move(c.error));
        EXPECT_EQ(command.code, c.command_code);
        EXPECT_EQ(command.message, c.text);
    }
}

TEST(Error, DiagnosticEscapesControlCharacters) {
    EXPECT_EQ(error_diagnostic(Error::auth("a\nb\\c\x01")), R"(Auth("a\nb\\c\u{1}"))");
}

TEST(CommandError, SerializesCodeThenMessage) {
    const auto json = serialize_command_error(command_error_from(Error::running()));
    EXPECT_EQ(json.dump(), R"({"code":"running","message":"il gioco e' in esecuzione"})");
    EXPECT_EQ(serialize_command_error(CommandError{"not_owned", "non è tuo"}).dump(-1, ' ', false),
              "{\"code\":\"not_owned\",\"message\":\"non è tuo\"}");
}

// The url tells error_from_http what to cut out of the failure text. The gap closes up as well:
// emptied brackets or backquotes go, and no double space is left behind.
TEST(ErrorFromHttp, NeverCarriesTheAddress) {
    struct HttpCase {
        const char* name;
        std::string_view failure;
        std::string_view url;
        std::string expected;
    };
    // One pass of cutting is not enough. Taking host.example out of "hhost.exampleost.example"
    // leaves "h" and "ost.example", which join into the host again; the row with three pieces
    // needs three rounds. Dropping the empty brackets from "host.ex()ample" also forms the host,
    // so the search has to follow that step too.
    const HttpCase http_cases[] = {
        {"whole signed URL in brackets",
         "error sending request for url (https://cdn.example.org/obj/ab12?sig=SECRET&exp=9)",
         "https://cdn.example.org/obj/ab12?sig=SECRET&exp=9", "error sending request for url"},
        {"host and port of a refused connection",
         "Failed to connect to 127.0.0.1 port 39213 after 0 ms: Couldn't connect to server",
         "http://127.0.0.1:39213/v1/library",
         "Failed to connect to port 39213 after 0 ms: Couldn't connect to server"},
        {"a resolver failure names the host", "Could not resolve host: api.vestrilo.example",
         "https://api.vestrilo.example/v1/store", "Could not resolve host:"},
        {"the URL without its query", "timeout reading https://a.example/x/y",
         "https://a.example/x/y?token=zzz", "timeout reading"},
        {"IPv6 literal", "connect to [::1]:8080 refused; ::1 unreachable", "http://[::1]:8080/p",
         "connect to refused; unreachable"},
        {"a text without the address stays", "Operation timed out after 30001 milliseconds",
         "https://api.vestrilo.example/v1/x", "Operation timed out after 30001 milliseconds"},
        {"a removal that joins two pieces into the host again",
         "Could not resolve host: hhost.exampleost.example", "https://host.example:8443/x",
         "Could not resolve host:"},
        {"three pieces", "unreachable: hhhost.exampleost.exampleost.example",
         "https://host.example/", "unreachable:"},
        {"empty brackets that would join the host", "connect to host.ex()ample refused",
         "https://host.example/", "connect to refused"},
        {"backquotes that would join the host", "for `https://a.example/x` and a.ex``ample",
         "https://a.example/x", "for and"},
    };
    for (const auto& c : http_cases) {
        SCOPED_TRACE(c.name);
        const auto error = error_from_http(c.failure, c.url);
        // Stops the test here on another alternative, since get_if below is dereferenced without a
        // check.
        ASSERT_TRUE(error.is<errors::Offline>());
        EXPECT_EQ(error.get_if<errors::Offline>()->text, c.expected);
        // Looks at the rendered text too, not just at the stored field, for the signature in the
        // first row's query.
        EXPECT_EQ(error_text(error).find("SECRET"), std::string::npos);
    }
}

}  // namespace
}  // namespace vestrilo::core
