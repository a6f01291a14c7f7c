/*
 * Runs resolve_release and fetch_build against two loopback servers and compares what comes back,
 * as text, with tables of expected results. The serve overloads and the hand-edited bodies set up
 * one answer per source, the call under test runs with or without a token and a known floor, and
 * outcome, fetch_outcome and install_lines flatten the result and the log into strings. Request
 * counts on both servers then show which source was asked. A log capture has to exist before the
 * call whose lines it collects, and routes have to be in place before that call too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/core/release.hpp>
#include <vestrilo/manifest/release_pointer.hpp>

#include "core/release_fixture.hpp"

namespace vestrilo::core {
namespace {

using base::log::Level;
using test::HttpResponse;
using test::PayloadFields;

// Records under any other target are dropped by install_lines, so the expected log lists hold only
// what the resolution itself writes.
constexpr std::string_view kInstallTarget = "vestrilo_launcher_core::install";
// The matrix searches the log lines for this text, so it must be a string that no legitimate
// message contains. The FetchBuild test spells the header out as "Bearer tok-segreto", so a change
// here needs the same change there.
constexpr std::string_view kToken = "tok-segreto";

// The floor every case of the matrix is held to: the API's good build (1.2.0) and the
// pointer's good release (1.3.0) clear it, the API's old build (1.0.0) does not.
const Known kFloor{"1.1.0", "2026-01-15T10:00:00Z", std::string(64, 'a')};

// The prefix records which source won: a build of 1.2.0 taken from the API gives "api 1.2.0",
// while a failure gives the diagnostic form of its error, such as NotFound("nessuna build").
std::string outcome(const Result<ResolvedRelease>& result) {
    if (!result) return error_diagnostic(result.error());
    const char* source = result->source == DownloadSource::api ? "api " : "cdn ";
    return source + result->manifest.version;
}

// There is no source prefix because fetch_build is given the API client alone; success reads "ok
// 1.2.0".
std::string fetch_outcome(const Result<VerifiedBuild>& build) {
    return build ? "ok " + build->manifest.version : error_diagnostic(build.error());
}

// "ERROR risposta dell'API rifiutata slug=... error=..." for the lines of the install target.
std::vector<std::string> install_lines(const base::log::Capture& capture) {
    // Order is kept as logged, since the tests compare whole vectors and so also notice an extra,
    // missing or swapped line.
    std::vector<std::string> lines;
    for (const auto& record : capture.records()) {
        if (record.target != kInstallTarget) continue;
        std::string line(base::log::level_name(record.level));
        line += " " + record.message;
        // Fields follow in the order they were logged, so slug must be logged before error for the
        // expected strings to match.
        for (const auto& [key, value] : record.fields)
            line += " " + key + "=" + value;
        lines.push_back(std::move(line));
    }
    return lines;
}

// The enumerators' positions index kApiNames and kCdnNames through static_cast<int>, so a new one
// needs its name at the same position in the matching array, and its own rows in the matrix.
enum class Api { build, not_found, forbidden, rollback, bad_signature, unavailable, no_token };
enum class Cdn { pointer, not_found, unreadable, other_platform, bad_signature, other_studio };
constexpr std::string_view kApiNames[] = {"build",         "404", "403",     "rollback",
                                          "bad signature", "503", "no token"};
constexpr std::string_view kCdnNames[] = {"pointer",        "404",           "unreadable",
                                          "other platform", "bad signature", "other studio"};

// An envelope whose signature is the studio's over another payload.
manifest::SignedManifest forged(const test::TestKey& key, const PayloadFields& fields) {
    // Only the signature is swapped, so the payload stays readable and the key stays the one that
    // signed it; the refusal is then "firma non valida" and not an unknown key.
    manifest::SignedManifest envelope = key.sign(test::manifest_payload(fields));
    PayloadFields other = fields;
    // Any version other than the one in fields will do: it only makes the second payload's bytes
    // differ. With "9.9.9" in fields as well, both payloads would be equal and the signature would
    // verify.
    other.version = "9.9.9";
    envelope.signature = key.sign(test::manifest_payload(other)).signature;
    return envelope;
}

void serve(test::ReleaseStore& store, Api api) {
    // The API's good version differs from the 1.3.0 of the content network, so the version in a
    // result confirms the source that its prefix names.
    const PayloadFields good{.version = "1.2.0"};
    const PayloadFields old{.version = "1.0.0"};
    switch (api) {
        case Api::build:
            store.serve_build(good);
            break;
        case Api::not_found:
            // The message of the body is what the launcher's error carries, hence the expected
            // NotFound("nessuna build").
            store.serve_build(HttpResponse::json(R"({"message":"nessuna build"})", 404));
            break;
        case Api::forbidden:
            store.serve_build(HttpResponse::json(R"({"message":"non posseduto"})", 403));
            break;
        // Correctly signed and announced, so the floor alone refuses it: 1.0.0 is below the 1.1.0
        // of kFloor.
        case Api::rollback:
            store.serve_build(old);
            break;
        case Api::bad_signature:
            // The announced version equals the manifest's, which leaves the signature as the one
            // thing wrong.
            store.serve_build(HttpResponse::json(
                test::ReleaseStore::build_reply(forged(store.studio, good), "1.2.0")));
            break;
        case Api::unavailable:
            store.serve_build(HttpResponse::status_only(503));
            break;
        case Api::no_token:
            // Since the route exists, a request sent without a token would succeed and show up as
            // "api 1.2.0" instead of passing unnoticed as a fallback.
            store.serve_build(good);  // there, but never to be asked
            break;
    }
}

void serve(test::ReleaseStore& store, Cdn cdn) {
    // Above the floor of 1.1.0, so no content-network case fails for its age.
    const PayloadFields good{.version = "1.3.0"};
    switch (cdn) {
        case Cdn::pointer:
            store.serve_pointer(good);
            break;
        case Cdn::not_found:
            // A reply without a body leaves the error's message empty, which is why the matrix
            // expects NotFound("") here and a worded NotFound from the API.
            store.serve_pointer(HttpResponse::status_only(404));
            break;
        case Cdn::unreadable:
            // The object is 12 characters long and the missing field is noticed at its closing
            // brace, hence "column 12" in the expected text.
            store.serve_pointer(HttpResponse::json(R"({"schema":1})"));
            break;
        case Cdn::other_platform: {
            auto pointer = test::ReleaseStore::pointer_of(store.signed_release(good), good);
            // Changed after the envelope was signed, so the envelope still verifies for linux-x64
            // and only the pointer's own platform is wrong.
            pointer.platform = "linux-arm64";
            store.serve_pointer(HttpResponse::json(test::ReleaseStore::pointer_text(pointer)));
            break;
        }
        case Cdn::bad_signature: {
            // pointer_of takes the digest from this same envelope's payload, so pointer and
            // payload agree and the refusal comes from the signature.
            const auto envelope = forged(store.studio, good);
            store.serve_pointer(HttpResponse::json(
                test::ReleaseStore::pointer_text(test::ReleaseStore::pointer_of(envelope, good))));
            break;
        }
        case Cdn::other_studio: {
            // The signature itself is good, but this key is trusted for kOtherStudioProduct alone
            // and the payload names gioco-uno, so the key counts as unknown.
            const auto envelope = store.other_studio.sign(test::manifest_payload(good));
            store.serve_pointer(HttpResponse::json(
                test::ReleaseStore::pointer_text(test::ReleaseStore::pointer_of(envelope, good))));
            break;
        }
    }
}

// Crosses the seven API answers with the six content-network answers, 42 rows in all. A good
// build, a 404 and a 403 are final and the content network is not asked. A refused build (rollback
// or bad signature) is logged as ERROR and the content network tried; if that fails too, the API's
// refusal is returned. An unavailable API is logged as INFO, and then the content network's own
// error is returned. Without a token nothing is logged and the content network is asked directly.
TEST(ResolveRelease, OutcomeOfEveryApiAnswerWithEveryContentNetworkAnswer) {
    const std::string api_ok = "api 1.2.0";
    const std::string cdn_ok = "cdn 1.3.0";
    const std::string not_found = R"(NotFound("nessuna build"))";
    const std::string forbidden = R"(Forbidden("non posseduto"))";
    const std::string rollback = R"(Rollback("gioco-uno 1.0.0 dopo la 1.1.0"))";
    // Both sources word this refusal alike, so in the rows where both signatures are bad the
    // result cannot tell them apart; the log line and the request counts show the path taken.
    const std::string bad_signature = R"(Verification("firma non valida"))";
    const std::string cdn_not_found = R"(NotFound(""))";
    const std::string unreadable =
        R"(Verification("puntatore illeggibile: missing field `product` at line 1 column 12"))";
    const std::string other_platform =
        R"(Verification("puntatore di un altro prodotto o piattaforma"))";
    // The log carries the error's text for users ("verifica non riuscita: firma non valida"),
    // while results are compared in the diagnostic form (Verification("firma non valida")), so
    // each failure needs two expected strings.
    const std::string refused_line = "ERROR risposta dell'API rifiutata slug=gioco-uno error=";
    const std::string rolled_back =
        refused_line + "rifiutata una versione piu' vecchia: gioco-uno 1.0.0 dopo la 1.1.0";
    const std::string forged_line = refused_line + "verifica non riuscita: firma non valida";
    const std::string unavailable_line =
        "INFO API non disponibile: provo la CDN slug=gioco-uno error=connessione non riuscita: "
        "server 503 Service Unavailable";
    // Each case builds its own store and with it the key, so the id cannot be written into the
    // table; this marker stands in its place until the loop swaps it.
    const std::string other_key = "<other studio>";  // the other studio's key id, filled in below

    struct Case {
        Api api;
        Cdn cdn;
        std::string result;
        // True for exactly the rows whose API answer is a refusal, an outage or no token; it sets
        // the expected request count, 1 or 0.
        bool cdn_asked;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {Api::build, Cdn::pointer, api_ok, false, {}},
        {Api::build, Cdn::not_found, api_ok, false, {}},
        {Api::build, Cdn::unreadable, api_ok, false, {}},
        {Api::build, Cdn::other_platform, api_ok, false, {}},
        {Api::build, Cdn::bad_signature, api_ok, false, {}},
        {Api::build, Cdn::other_studio, api_ok, false, {}},
        {Api::not_found, Cdn::pointer, not_found, false, {}},
        {Api::not_found, Cdn::not_found, not_found, false, {}},
        {Api::not_found, Cdn::unreadable, not_found, false, {}},
        {Api::not_found, Cdn::other_platform, not_found, false, {}},
        {Api::not_found, Cdn::bad_signature, not_found, false, {}},
        {Api::not_found, Cdn::other_studio, not_found, false, {}},
        {Api::forbidden, Cdn::pointer, forbidden, false, {}},
        {Api::forbidden, Cdn::not_found, forbidden, false, {}},
        {Api::forbidden, Cdn::unreadable, forbidden, false, {}},
        {Api::forbidden, Cdn::other_platform, forbidden, false, {}},
        {Api::forbidden, Cdn::bad_signature, forbidden, false, {}},
        {Api::forbidden, Cdn::other_studio, forbidden, false, {}},
        {Api::rollback, Cdn::pointer, cdn_ok, true, {rolled_back}},
        {Api::rollback, Cdn::not_found, rollback, true, {rolled_back}},
        {Api::rollback, Cdn::unreadable, rollback, true, {rolled_back}},
        {Api::rollback, Cdn::other_platform, rollback, true, {rolled_back}},
        {Api::rollback, Cdn::bad_signature, rollback, true, {rolled_back}},
        {Api::rollback, Cdn::other_studio, rollback, true, {rolled_back}},
        {Api::bad_signature, Cdn::pointer, cdn_ok, true, {forged_line}},
        {Api::bad_signature, Cdn::not_found, bad_signature, true, {forged_line}},
        {Api::bad_signature, Cdn::unreadable, bad_signature, true, {forged_line}},
        {Api::bad_signature, Cdn::other_platform, bad_signature, true, {forged_line}},
        {Api::bad_signature, Cdn::bad_signature, bad_signature, true, {forged_line}},
        {Api::bad_signature, Cdn::other_studio, bad_signature, true, {forged_line}},
        {Api::unavailable, Cdn::pointer, cdn_ok, true, {unavailable_line}},
        {Api::unavailable, Cdn::not_found, cdn_not_found, true, {unavailable_line}},
        {Api::unavailable, Cdn::unreadable, unreadable, true, {unavailable_line}},
        {Api::unavailable, Cdn::other_platform, other_platform, true, {unavailable_line}},
        {Api::unavailable, Cdn::bad_signature, bad_signature, true, {unavailable_line}},
        {Api::unavailable, Cdn::other_studio, other_key, true, {unavailable_line}},
        {Api::no_token, Cdn::pointer, cdn_ok, true, {}},
        {Api::no_token, Cdn::not_found, cdn_not_found, true, {}},
        {Api::no_token, Cdn::unreadable, unreadable, true, {}},
        {Api::no_token, Cdn::other_platform, other_platform, true, {}},
        {Api::no_token, Cdn::bad_signature, bad_signature, true, {}},
        {Api::no_token, Cdn::other_studio, other_key, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "api " << kApiNames[static_cast<int>(c.api)] << ", cdn "
                                        << kCdnNames[static_cast<int>(c.cdn)]);
        // A new store for each case keeps request counts at zero and routes empty at the start, so
        // no case sees the previous one's answers.
        test::ReleaseStore store;
        serve(store, c.api);
        serve(store, c.cdn);
        const bool with_token = c.api != Api::no_token;
        // Opened just before the call, so it holds the lines of this case alone.
        const base::log::Capture capture;

        const auto result =
            resolve_release(store.api.api, store.cdn_http(), store.config,
                            with_token ? std::optional<std::string_view>(kToken) : std::nullopt,
                            test::kProduct, kFloor);

        // Puts the id of this store's second key into the message; the other rows pass through
        // unchanged.
        const std::string expected = c.result == other_key
                                         ? R"(Verification("chiave di firma sconosciuta: )" +
                                               store.other_studio.key_id() + R"("))"
                                         : c.result;
        EXPECT_EQ(outcome(result), expected);
        EXPECT_EQ(install_lines(capture), c.log);
        // Exactly one request also rules out a retry: a 503 sends the launcher on to the content
        // network after a single try.
        EXPECT_EQ(store.api.server.count("GET", test::build_path()), with_token ? 1U : 0U);
        EXPECT_EQ(store.cdn.count("GET", test::pointer_path()), c.cdn_asked ? 1U : 0U);
        // The total is checked beside the count for the pointer's path, so a request to some other
        // path of the content network fails the case as well.
        EXPECT_EQ(store.cdn.request_count(), c.cdn_asked ? 1U : 0U);
        if (with_token) {
            EXPECT_EQ(store.api.server.last_request()->header("Authorization"),
                      "Bearer " + std::string(kToken));
        }
        // The token belongs to the API, and both clients share one HTTP handle, so this guards
        // against the header being carried over to the content network.
        if (c.cdn_asked) {
            EXPECT_FALSE(store.cdn.last_request()->headers.contains("Authorization"));
        }
        if (result) {
            EXPECT_EQ(result->manifest.product, test::kProduct);
            // A release from the content network has no build, since a pointer carries no build
            // id; code that uses the build has to allow for its absence.
            EXPECT_EQ(result->build.has_value(), result->source == DownloadSource::api);
            if (result->build) {
                EXPECT_EQ(result->build->manifest, result->manifest);
                EXPECT_EQ(result->build->manifest_sha256, result->manifest_sha256);
                EXPECT_EQ(result->build->build_id, "build-1");
            }
            // The version is enough to rebuild the signed payload because the serve overloads
            // leave the other fields at their defaults. The digest covers the payload's bytes, not
            // the whole envelope.
            const std::string payload =
                test::manifest_payload({.version = result->manifest.version});
            EXPECT_EQ(result->manifest_sha256, test::sha256_hex_of(payload));
        }
        for (const auto& line : install_lines(capture))
            EXPECT_THAT(line, testing::Not(testing::HasSubstr(kToken)));
    }
}

// These failures say nothing about whether the build exists or is owned, so unlike a 404 or 403
// they lead on to the content network, with a single INFO line.
TEST(ResolveRelease, EveryOtherApiFailureFallsBackToTheContentNetwork) {
    struct Case {
        const char* name;
        // When true, the client is pointed at a port that refuses connections and the reply below
        // is not reached.
        bool unreachable;
        HttpResponse reply;
        std::string log;  // "" for a text the client words
    };
    const PayloadFields announced{.version = "1.2.0"};
    const Case cases[] = {
        {"unreachable", true, HttpResponse::status_only(200), ""},
        {"401", false, HttpResponse::status_only(401),
         "INFO API non disponibile: provo la CDN slug=gioco-uno error=serve un nuovo accesso"},
        {"429", false, HttpResponse::status_only(429),
         "INFO API non disponibile: provo la CDN slug=gioco-uno error=troppe richieste, riprova "
         "tra poco"},
        {"500", false, HttpResponse::status_only(500),
         "INFO API non disponibile: provo la CDN slug=gioco-uno error=connessione non riuscita: "
         "server 500 Internal Server Error"},
        {"reply not a build", false, HttpResponse::json(R"({"build_id":"b"})"),
         "INFO API non disponibile: provo la CDN slug=gioco-uno error=risposta inattesa del "
         "server (200): risposta non valida: missing field `version` at line 1 column 16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ReleaseStore store;
        store.serve_pointer({.version = "1.3.0"});
        store.serve_build(c.reply);
        // Kept alive until the call is over, as the client may be using its address.
        const test::RefusedPort refused;
        // Shares the store's HTTP handle and differs at most in its API root, so the unreachable
        // case takes the same path as the others.
        const ApiClient api(c.unreachable ? test::url(refused.url("/")) : store.api.api.api_base(),
                            store.api.api.http());
        const base::log::Capture capture;

        const auto result =
            resolve_release(api, store.cdn_http(), store.config, kToken, test::kProduct, kFloor);

        EXPECT_EQ(outcome(result), "cdn 1.3.0");
        const auto lines = install_lines(capture);
        // An ASSERT, because lines[0] is read next and would be out of range on an empty vector.
        ASSERT_EQ(lines.size(), 1U);
        // The end of a connection error is worded by the HTTP client, so only the launcher's own
        // beginning is compared.
        if (c.log.empty()) {
            EXPECT_THAT(lines[0], testing::StartsWith("INFO API non disponibile: provo la CDN "
                                                      "slug=gioco-uno error=connessione non "
                                                      "riuscita: "));
        } else {
            EXPECT_EQ(lines[0], c.log);
        }
    }
}

TEST(ResolveRelease, ApiVersionDifferentFromTheManifestIsARefusal) {
    test::ReleaseStore store;
    // The manifest is properly signed for 1.4.1 but announced as 1.4.0. There is no floor, and the
    // pointer is not routed, so its 404 leaves the API's refusal as the result.
    store.serve_build(HttpResponse::json(
        test::ReleaseStore::build_reply(store.signed_release({.version = "1.4.1"}), "1.4.0")));
    const base::log::Capture capture;
    const auto result = resolve_release(store.api.api, store.cdn_http(), store.config, kToken,
                                        test::kProduct, std::nullopt);
    EXPECT_EQ(outcome(result), R"(Verification("versione dell'API diversa dal manifest"))");
    EXPECT_EQ(install_lines(capture),
              std::vector<std::string>{"ERROR risposta dell'API rifiutata slug=gioco-uno "
                                       "error=verifica non riuscita: versione dell'API diversa "
                                       "dal manifest"});
}

TEST(ResolveRelease, InvalidSlugReachesNeitherTheApiNorTheContentNetwork) {
    test::ReleaseStore store;
    // Each of these would alter a request path if pasted in, or breaks the rules for a name:
    // "../me" would give /v1/me/builds/../me/linux-x64. Capitals, a single letter and the empty
    // string are refused too.
    for (const std::string slug : {"../me", "Gioco-Uno", "x", "gioco-uno/../../v1/me", ""}) {
        SCOPED_TRACE(slug);
        // The same error with and without a token shows that the name is checked before a source
        // is chosen.
        for (const bool with_token : {true, false}) {
            const auto result =
                resolve_release(store.api.api, store.cdn_http(), store.config,
                                with_token ? std::optional<std::string_view>(kToken) : std::nullopt,
                                slug, std::nullopt);
            EXPECT_EQ(outcome(result),
                      R"(Verification("nome di prodotto non valido: )" + slug + R"("))");
        }
        EXPECT_EQ(
            fetch_outcome(fetch_build(store.api.api, store.config, kToken, slug, std::nullopt)),
            R"(Verification("nome di prodotto non valido: )" + slug + R"("))");
    }
    // One store serves the whole loop, so a single request from any name or either function would
    // show here.
    EXPECT_EQ(store.api.server.request_count(), 0U);
    EXPECT_EQ(store.cdn.request_count(), 0U);
}

// No token is passed, so the pointer alone decides the result. The bodies are cut and pasted from
// one genuine text, which keeps each of them wrong in one respect.
TEST(ResolveRelease, ReadsThePointerStrictly) {
    test::ReleaseStore store;
    const PayloadFields fields{.version = "1.3.0"};
    const auto envelope = store.signed_release(fields);
    const auto pointer = test::ReleaseStore::pointer_of(envelope, fields);
    const std::string text = test::ReleaseStore::pointer_text(pointer);
    const std::string envelope_text = manifest::write_signed_manifest(envelope);
    const std::string digest = test::sha256_hex_of(envelope.payload);
    std::string upper = digest;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The same values by position, in the order the pointer's keys are written; the envelope
    // inside stays an object.
    const std::string array_form = R"([1,"gioco-uno","linux-x64","stable","1.3.0",")" + digest +
                                   R"(",4096,"2026-01-15T12:00:00Z",)" + envelope_text + "]";
    std::string without_released_at = text;
    const std::string released_at = R"("released_at":"2026-01-15T12:00:00Z",)";
    // The key goes together with its trailing comma, so the text remains valid JSON. If the
    // writer's format changes and the key is not found, erase throws rather than leaving the text
    // whole.
    without_released_at.erase(without_released_at.find(released_at), released_at.size());
    std::string upper_text = text;
    upper_text.replace(upper_text.find(digest), digest.size(), upper);
    // Another product's genuine pointer served at this product's address.
    const PayloadFields other{.product = "gioco-due", .version = "1.3.0"};
    const std::string other_product = test::ReleaseStore::pointer_text(
        test::ReleaseStore::pointer_of(store.signed_release(other), other));
    // Another platform's pointer whose signature is not even looked at.
    auto arm = test::ReleaseStore::pointer_of(store.signed_release(fields), fields);
    arm.platform = "linux-arm64";
    arm.signed_manifest.signature = "non firmato";
    const std::string other_platform = test::ReleaseStore::pointer_text(arm);

    struct Case {
        const char* name;
        std::string body;
        std::string result;
    };
    // Columns count from 1. A missing key is reported at the closing brace, so its column is the
    // body's length. For the duplicate, the 18-character start replaces the "{" and shifts the
    // text by 17; adding the 9 characters of "channel" with its quotes gives the column of the
    // closing quote: a key found at index 50 is reported at 50 + 17 + 9 = 76. The schema case
    // relies on schema being the first key written.
    const Case cases[] = {
        {"as written", text, "cdn 1.3.0"},
        {"unknown key ignored", R"({"mirror":{"a":[1,2]},)" + text.substr(1), "cdn 1.3.0"},
        {"array form", array_form, "cdn 1.3.0"},
        {"missing key", without_released_at,
         R"(Verification("puntatore illeggibile: missing field `released_at` at line 1 column )" +
             std::to_string(without_released_at.size()) + R"("))"},
        {"duplicate key", R"({"channel":"beta",)" + text.substr(1),
         R"(Verification("puntatore illeggibile: duplicate field `channel` at line 1 column )" +
             std::to_string(text.find(R"("channel")") + 17 + 9) + R"("))"},
        {"upper-case digest", upper_text,
         R"(Verification("manifest non valido: il puntatore non corrisponde al manifest firmato"))"},
        {"schema 2", R"({"schema":2,)" + text.substr(std::string_view(R"({"schema":1,)").size()),
         R"(Verification("manifest non valido: puntatore con schema 2 non supportato"))"},
        {"another product", other_product,
         R"(Verification("puntatore di un altro prodotto o piattaforma"))"},
        {"another platform, checked before the signature", other_platform,
         R"(Verification("puntatore di un altro prodotto o piattaforma"))"},
        {"not JSON", "<html>",
         R"(Verification("puntatore illeggibile: expected value at line 1 column 1"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Routing the path again replaces the previous body, so one store can serve the whole
        // table.
        store.serve_pointer(HttpResponse::json(c.body));
        const auto result = resolve_release(store.api.api, store.cdn_http(), store.config,
                                            std::nullopt, test::kProduct, std::nullopt);
        EXPECT_EQ(outcome(result), c.result);
        if (result) {
            // The accepted bodies differ only in form and carry the same envelope, so they must
            // give the same digest.
            EXPECT_EQ(result->manifest_sha256, digest);
            EXPECT_FALSE(result->build.has_value());
        }
    }
}

TEST(ResolveRelease, ThePointerAddressFollowsTheContentRoot) {
    test::ReleaseStore store;
    // This is the one route on the content server, so an address built in any other way gets a 404
    // and a NotFound result.
    store.cdn.route("GET", "/cdn/releases/gioco-uno/linux-x64/stable.json",
                    HttpResponse::json(test::ReleaseStore::pointer_text(
                        test::ReleaseStore::pointer_of(store.signed_release()))));
    LauncherConfig config = store.config;
    // A root without its trailing "/" loses its last segment, as every relative reference does.
    for (const std::string root : {"/cdn/", "/cdn/index"}) {
        SCOPED_TRACE(root);
        // Both roots must lead to /cdn/releases/gioco-uno/linux-x64/stable.json: "/cdn/" keeps its
        // last segment, "/cdn/index" drops "index".
        config.cdn_base = test::url(store.cdn.url(root));
        const auto result = resolve_release(store.api.api, store.cdn_http(), config, std::nullopt,
                                            test::kProduct, std::nullopt);
        EXPECT_EQ(outcome(result), "cdn 1.0.0");
    }
}

// The server sends a little more than the bound and then holds the rest back for ever: a
// reader that wanted the whole body would wait for it, one that keeps to the bound answers.
HttpResponse oversized(std::string start) {
    std::string body = std::move(start);
    // Spaces are legal between JSON tokens, so the part up to the bound has no syntax error and
    // the size is the first thing to refuse. The body is 64 KiB and one byte over the bound.
    body.resize(kReleaseBodyLimit + (std::size_t{64} << 10), ' ');
    body += "}";
    // With a bound of 4194304 the server stops after 4227072 bytes: 32 KiB past the bound, enough
    // to notice the excess, and 32 KiB and one byte short of the end.
    const std::size_t sent = kReleaseBodyLimit + (std::size_t{32} << 10);
    return HttpResponse::json(std::move(body)).stall_body_at(sent);
}

// An oversized reply from the API counts as an unexpected answer, logged as INFO, and leads to the
// content network; an oversized pointer is a Verification error, and it is the one returned.
TEST(ResolveRelease, BodiesPastTheBoundAreRefusedWithoutReadingTheRest) {
    test::ReleaseStore store;
    store.serve_build(oversized(R"({"build_id":"b",)"));
    store.serve_pointer(oversized(R"({"schema":1,)"));
    const base::log::Capture capture;

    const auto result = resolve_release(store.api.api, store.cdn_http(), store.config, kToken,
                                        test::kProduct, std::nullopt);

    EXPECT_EQ(outcome(result), R"(Verification("puntatore illeggibile: oltre 4194304 byte"))");
    EXPECT_EQ(install_lines(capture),
              std::vector<std::string>{
                  "INFO API non disponibile: provo la CDN slug=gioco-uno error=risposta inattesa "
                  "del server (200): risposta non valida: corpo oltre 4194304 byte"});

    // A body of exactly the bound is read.
    std::string text =
        test::ReleaseStore::pointer_text(test::ReleaseStore::pointer_of(store.signed_release()));
    // The padding goes before the final "}", so the document stays valid: its length plus (bound
    // minus length) is exactly the bound, which is still accepted.
    text.insert(text.size() - 1, std::string(kReleaseBodyLimit - text.size(), ' '));
    ASSERT_EQ(text.size(), kReleaseBodyLimit);
    store.serve_pointer(HttpResponse::json(text));
    EXPECT_EQ(outcome(resolve_release(store.api.api, store.cdn_http(), store.config, std::nullopt,
                                      test::kProduct, std::nullopt)),
              "cdn 1.0.0");
}

// Calls fetch_build on its own, where each failure goes back to the caller and no fallback hides
// it.
TEST(FetchBuild, ChecksTheReplyTheSignatureTheVersionAndTheFloor) {
    test::ReleaseStore store;
    const auto good = store.signed_release({.version = "1.2.0"});
    const std::string reply = test::ReleaseStore::build_reply(good, "1.2.0");
    std::string without_size = reply;
    const std::string size_key = R"("total_size":4096,)";
    // The comma is removed with the key, so the missing field is the only thing wrong with the
    // reply.
    without_size.erase(without_size.find(size_key), size_key.size());
    struct Case {
        const char* name;
        std::string body;
        std::optional<Known> known;
        std::string result;
    };
    // Where product, platform or key is wrong, the announced "1.0.0" equals the manifest's default
    // version, so a version mismatch cannot be the cause. In the mismatch row the manifest says
    // 1.2.0 and the reply 1.2.1. The rollback row reuses the good reply and raises the floor to
    // 1.3.0.
    const Case cases[] = {
        {"good, no floor", reply, std::nullopt, "ok 1.2.0"},
        {"good, over the floor", reply, kFloor, "ok 1.2.0"},
        {"missing total_size", without_size, std::nullopt,
         R"(Server { status: 200, message: "risposta non valida: missing field `total_size` at line 1 column )" +
             std::to_string(without_size.size()) + R"(" })"},
        {"array form", R"(["build-1","1.2.0",4096,)" + manifest::write_signed_manifest(good) + "]",
         std::nullopt, "ok 1.2.0"},
        {"version mismatch", test::ReleaseStore::build_reply(good, "1.2.1"), std::nullopt,
         R"(Verification("versione dell'API diversa dal manifest"))"},
        {"another product",
         test::ReleaseStore::build_reply(store.signed_release({.product = "gioco-due"}), "1.0.0"),
         std::nullopt,
         R"(Verification("manifest di gioco-due linux-x64 invece di gioco-uno linux-x64"))"},
        {"another platform",
         test::ReleaseStore::build_reply(store.signed_release({.platform = "windows-x64"}),
                                         "1.0.0"),
         std::nullopt,
         R"(Verification("manifest di gioco-uno windows-x64 invece di gioco-uno linux-x64"))"},
        {"another studio's key",
         test::ReleaseStore::build_reply(store.other_studio.sign(test::manifest_payload()),
                                         "1.0.0"),
         std::nullopt,
         R"(Verification("chiave di firma sconosciuta: )" + store.other_studio.key_id() + R"("))"},
        {"rollback", reply, Known{"1.3.0", "2026-01-15T10:00:00Z", std::string(64, 'b')},
         R"(Rollback("gioco-uno 1.2.0 dopo la 1.3.0"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.serve_build(HttpResponse::json(c.body));
        // The store is shared by the cases, so the requests are cleared to let each one expect a
        // count of exactly 1.
        store.api.server.clear_requests();
        const base::log::Capture capture;
        const auto build =
            fetch_build(store.api.api, store.config, kToken, test::kProduct, c.known);
        EXPECT_EQ(fetch_outcome(build), c.result);
        // fetch_build logs nothing under any target, even on refusal; the lines seen in the other
        // tests appear when resolve_release makes the call.
        EXPECT_TRUE(capture.records().empty());
        // An ASSERT, because last_request() is dereferenced below and there must be a request to
        // look at.
        ASSERT_EQ(store.api.server.request_count(), 1U);
        EXPECT_EQ(store.api.server.last_request()->target, test::build_path());
        EXPECT_EQ(store.api.server.last_request()->header("Authorization"), "Bearer tok-segreto");
        if (build) {
            EXPECT_EQ(build->build_id, "build-1");
            // The rows that succeed, the array form included, carry this same envelope, so it must
            // come through unchanged.
            EXPECT_EQ(build->signed_manifest, good);
            EXPECT_EQ(build->manifest_sha256, test::sha256_hex_of(good.payload));
        }
    }
}

}  // namespace
}  // namespace vestrilo::core
