/*
 * Drives the cloud save calls against a loopback HTTP server and checks both what they send and
 * how they read the replies. Requests go from a slug check through the path builder to the server,
 * and replies come back as a record, as raw archive bytes or as an error whose code and text are
 * compared. The record format is also tested without a network, by reading JSON and writing it
 * back. Only the download test touches the disk, where an archive must match its expected digest
 * before the save folder is changed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vestrilo/base/runtime.hpp>

#include "core_fixture.hpp"
#include "support/sandbox.hpp"
#include "support/save_archives.hpp"
#include "vestrilo/core/saves_api.hpp"

namespace vestrilo::core {
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;

constexpr std::string_view kToken = "token-di-prova";
const manifest::Saves kAll{manifest::SaveRoot::home, "g", {}, {}};

// The previous argument is pasted in as raw JSON, so the default gives a literal null and another
// record nests inside. The keys stand in the order the writer uses, because tests compare this
// text with written output character by character.
std::string meta_json(std::string_view sha, std::string_view previous = "null") {
    return R"({"sha256":")" + std::string(sha) +
           R"(","size":10,"files":1,"platform":"linux-x64","version":"1.0.0","saved_at":1767225600,"previous":)" +
           std::string(previous) + "}";
}

// Changes ASCII letters only and leaves the digits of a hex digest alone.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// Joins code and text with one space, so a single comparison pins both.
std::string text_of(const Error& error) {
    return std::string(error_code(error)) + " " + error_text(error);
}

// Gives each test its own server, save folder and backup folder. The save folder "s" and the
// backups under "scorta" lie apart in the sandbox, so a test can tell whether a refused download
// touched either.
class CloudSaveApi : public test::SandboxTest {
  protected:
    // A short read time-out: a client that waited for a body it must not read fails the test
    // with "offline" instead of hanging it.
    test::LoopbackApi loop{http::Timeouts{std::chrono::seconds{5}, std::chrono::seconds{3}}};
    base::runtime::Runtime runtime;
    SaveLocation location{kAll, sandbox().path("s"), sandbox().path("scorta/gioco-uno")};

    // Uses the same slug that names the backup folder in the location and the routes set up by the
    // tests.
    SaveContext context() {
        return SaveContext{loop.api, "gioco-uno", location, "linux-x64", runtime.blocking()};
    }
};

TEST_F(CloudSaveApi, SlugsOutsideTheRuleAreNotFoundBeforeAnyRequest) {
    // The first slug is one character over the limit of 64; the others break the rule with a
    // capital, with no characters at all, with a slash and with a dot. A slash let through would
    // change the request path.
    for (const std::string& slug : {std::string(65, 'a'), std::string("Gioco"), std::string(""),
                                    std::string("a/b"), std::string("a.b")}) {
        SCOPED_TRACE(slug);
        const auto fetched = fetch_cloud_save(loop.api, kToken, slug);
        ASSERT_FALSE(fetched.has_value());
        EXPECT_EQ(text_of(fetched.error()), "not_found non trovato: " + slug);
        EXPECT_FALSE(get_save_file(loop.api, kToken, slug, 0).has_value());
        EXPECT_FALSE(delete_cloud_save(loop.api, kToken, slug).has_value());
        EXPECT_FALSE(put_save(loop.api, kToken, slug, {}, "zip").has_value());
    }
    // Proves that the slug is judged before anything is sent: the four calls made for each slug
    // left no trace on the server.
    EXPECT_EQ(loop.server.request_count(), 0U);
    // Sixty-four characters are still accepted, and so is a slug made of hyphens alone.
    EXPECT_EQ(saves_path(std::string(64, '-')).value(), "/v1/me/saves/" + std::string(64, '-'));
    // The suffix is appended as it stands, so a caller has to pass it with its slash and query
    // already in place.
    EXPECT_EQ(saves_path("a", "/file?slot=1").value(), "/v1/me/saves/a/file?slot=1");
}

TEST_F(CloudSaveApi, TheRecordReadsItsFormsAndRefusesTheRest) {
    struct Case {
        const char* name;
        std::string json;
        // A trailing star on an error means that only the start of the text is compared.
        std::string expected;  // the record written back, or "error: " and the reader's text
    };
    const std::string a(64, 'a');
    const std::string full = meta_json(a);
    // A record may be an object or an array of exactly seven values in field order. In an object,
    // unknown keys are skipped and an absent version or previous is written back as null, whereas
    // a missing platform or a repeated key is an error. The file count must fit 32 bits:
    // 4294967296 is one more than the largest unsigned value.
    const Case cases[] = {
        {"extra keys", R"({"x":[1,{}],)" + full.substr(1), full},
        {"version and previous absent",
         R"({"sha256":")" + a + R"(","size":1,"files":2,"platform":"p","saved_at":-5})",
         R"({"sha256":")" + a +
             R"(","size":1,"files":2,"platform":"p","version":null,"saved_at":-5,"previous":null})"},
        {"array of seven", R"([")" + a + R"(",10,1,"linux-x64","1.0.0",1767225600,null])", full},
        {"missing platform", R"({"sha256":"x","size":1,"files":2,"saved_at":3})",
         "error: missing field `platform`*"},
        {"array of six", R"([")" + a + R"(",10,1,"linux-x64","1.0.0",1767225600])",
         "error: invalid length 6, expected struct SaveMeta with 7 elements*"},
        {"array of eight", R"([")" + a + R"(",10,1,"linux-x64","1.0.0",1,null,null])", "error: *"},
        {"files beyond 32 bits",
         R"({"sha256":"x","size":1,"files":4294967296,"platform":"p","saved_at":3})", "error: *"},
        {"a key twice",
         R"({"sha256":"x","sha256":"y","size":1,"files":2,"platform":"p","saved_at":3})",
         "error: duplicate field `sha256`*"},
        {"more JSON after it", full + " {}", "error: *"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = base::json::read<SaveMeta>(std::string_view(c.json));
        if (c.expected.starts_with("error: ")) {
            ASSERT_FALSE(read.has_value());
            // Drops the 7 characters of "error: " and the final star. For "error: *", 8 characters
            // long, this leaves an empty string, so any error text passes.
            const std::string want = c.expected.substr(7, c.expected.size() - 8);
            EXPECT_EQ(read.error().text().rfind(want, 0), 0U) << read.error().text();
        } else {
            ASSERT_TRUE(read.has_value()) << read.error().text();
            // Comparing the text written back covers the reader and the writer together, including
            // the order of the keys.
            EXPECT_EQ(base::json::write_compact(*read), c.expected);
        }
    }
}

TEST_F(CloudSaveApi, APreviousChainDecodesWholeAndIsWrittenBackWhole) {
    std::string chain = "null";
    // Builds the chain from the inside out: "d" comes first and holds null, and each later record
    // wraps the one before, so "a" ends up outermost.
    for (char c : std::string("dcba"))
        chain = meta_json(std::string(64, c), chain);
    const auto read = base::json::read<SaveMeta>(std::string_view(chain));
    ASSERT_TRUE(read.has_value());
    // Three steps back from "a" pass "b" and "c" and arrive at "d".
    EXPECT_EQ(read->previous->previous->previous->sha256, std::string(64, 'd'));
    EXPECT_EQ(base::json::write_compact(*read), chain);
}

TEST_F(CloudSaveApi, MetadataIsNoneOn404And410AndAnErrorOtherwise) {
    struct Case {
        HttpResponse reply;
        std::string expected;  // "none", "sha" or the error's code and text
    };
    const std::string sha(64, 'e');
    // Statuses 404 and 410 both mean that no save exists, which is an answer and not a failure. A
    // 203 is read like a 200. The message for an unreadable body names 200 even when the server
    // replied 201, so that number is not the status received.
    const Case cases[] = {
        {HttpResponse::json(R"({"message":"nessuno"})", 404), "none"},
        {HttpResponse::status_only(410), "none"},
        {HttpResponse::json(meta_json(sha)), "sha"},
        {HttpResponse::json(meta_json(sha), 203), "sha"},
        {HttpResponse::json("{}", 201),
         "server risposta inattesa del server (200): risposta non valida: missing field `sha256`*"},
        {HttpResponse::json(meta_json(sha) + "x"),
         "server risposta inattesa del server (200): risposta non valida: trailing*"},
        {HttpResponse::status_only(401), "unauthorized *"},
        {HttpResponse::status_only(503), "offline *"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        loop.server.route("GET", "/v1/me/saves/gioco-uno", c.reply);
        const auto fetched = fetch_cloud_save(loop.api, kToken, "gioco-uno");
        if (c.expected == "none") {
            ASSERT_TRUE(fetched.has_value());
            // The outer value says the call succeeded and the inner one whether a save exists;
            // only the inner one is empty here.
            EXPECT_FALSE(fetched->has_value());
        } else if (c.expected == "sha") {
            ASSERT_TRUE(fetched.has_value() && fetched->has_value());
            EXPECT_EQ((*fetched)->sha256, sha);
        } else {
            ASSERT_FALSE(fetched.has_value());
            const auto got = text_of(fetched.error());
            // Takes the star off and compares the rest as a prefix, so the tail of the message may
            // vary.
            EXPECT_EQ(got.rfind(c.expected.substr(0, c.expected.size() - 1), 0), 0U) << got;
        }
    }
    const auto logged = loop.server.last_request();
    EXPECT_EQ(logged->header("Authorization"), "Bearer " + std::string(kToken));
}

// The bound holds with and without an announced length, and the body past it is never read:
// the server stalls two MiB beyond the bound for ever, so a client reading on would time out
// ("offline") instead of refusing.
TEST_F(CloudSaveApi, ADownloadIsBoundedToFiveMiBInTheTransfer) {
    struct Case {
        const char* name;
        std::size_t size;
        // Whether the reply states its length up front. Without that, the client learns the size
        // only by counting what arrives.
        bool announced;
        bool accepted;
    };
    const Case cases[] = {
        {"exactly 5 MiB, announced", kMaxCloudSaveBytes, true, true},
        {"exactly 5 MiB, by close", kMaxCloudSaveBytes, false, true},
        {"one byte more, announced", kMaxCloudSaveBytes + 1, true, false},
        {"one byte more, by close", kMaxCloudSaveBytes + 1, false, false},
        {"far more, announced", 64 * 1024 * 1024, true, false},
        {"far more, chunked", 64 * 1024 * 1024, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = HttpResponse::bytes(std::string(c.size, 'z'), "application/zip");
        // True only for the two 64 MiB cases. The announced one sends no body at all, so the
        // stated length alone must cause the refusal; the chunked one stalls at 5 + 2 = 7 MiB, so
        // the client has to stop by its own count.
        if (c.size > kMaxCloudSaveBytes + 1) {
            reply.stall_body_at(c.announced ? 0 : kMaxCloudSaveBytes + 2 * 1024 * 1024);
            if (!c.announced) reply.use_chunked(64 * 1024);
        } else if (!c.announced) {
            // Without a length the body ends when the connection closes. The accepted case must
            // take that as a complete file, and the other must notice the single byte over the
            // bound.
            reply.end_body_by_close();
        } else if (!c.accepted) {
            // One byte too many, announced: the body never starts, so a client that waits for it
            // gets a time-out and not the size error.
            reply.stall_body_at(0);
        }
        loop.server.route("GET", "/v1/me/saves/gioco-uno/file", reply);
        const auto got = get_save_file(loop.api, kToken, "gioco-uno", 1);
        if (c.accepted) {
            ASSERT_TRUE(got.has_value()) << text_of(got.error());
            EXPECT_EQ(got->size(), c.size);
        } else {
            ASSERT_FALSE(got.has_value());
            // The text tells this refusal from "offline", which is what a stalled read would give.
            EXPECT_EQ(text_of(got.error()), "saves il salvataggio nel cloud e' troppo grande");
        }
        // The slot number given to the call has to reach the server unchanged.
        EXPECT_EQ(loop.server.last_request()->query, "slot=1");
    }
}

TEST_F(CloudSaveApi, ADownloadIsRestoredOnlyWhenItIsTheExpectedArchive) {
    sandbox().write("s/old.sav", "vecchio");
    const auto archive = test::save_zip_of({{"nuovo.sav", "nuovo"}});
    loop.server.route("GET", "/v1/me/saves/gioco-uno/file", HttpResponse::bytes(archive));

    // Tries a digest that does not belong to the archive, then the right one in capitals. Both are
    // refused, so the expected digest has to be given in lowercase hex.
    for (const auto& expected : {std::string(64, '0'), upper(test::sha256_hex(archive))}) {
        const auto refused = download_save_slot(context(), kToken, expected, 0);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(
            text_of(refused.error()),
            "verification verifica non riuscita: il salvataggio scaricato non e' quello atteso");
        // The check comes before any change on disk: the old save is still there, and not even the
        // backup folder has been created.
        EXPECT_EQ(sandbox().list("s"), std::vector<std::string>{"old.sav"});
        EXPECT_FALSE(sandbox().exists("scorta"));
    }

    const auto restored = download_save_slot(context(), kToken, test::sha256_hex(archive), 0);
    ASSERT_TRUE(restored.has_value()) << text_of(restored.error());
    EXPECT_EQ(sandbox().read("s/nuovo.sav"), "nuovo");
    // A restore replaces the folder's content and does not merge into it, so a file missing from
    // the archive disappears.
    EXPECT_FALSE(sandbox().exists("s/old.sav"));
    ASSERT_EQ(restored->files.size(), 1U);
    // The files it replaced are kept as a backup set.
    const auto sets = sandbox().list("scorta/gioco-uno");
    // Guards the front() call below, which is undefined on an empty list.
    ASSERT_FALSE(sets.empty());
    EXPECT_TRUE(sandbox().exists("scorta/gioco-uno/" + sets.front() + "/old.sav"));
}

TEST_F(CloudSaveApi, AnUploadSendsTheArchiveWithItsQueryInOrder) {
    loop.server.route("PUT", "/v1/me/saves/gioco-uno", HttpResponse::status_only(201));
    struct Case {
        SaveUpload upload;
        std::string query;
    };
    // An empty parent is still sent as "parent=", while an absent version leaves its parameter
    // out. In the second case the plus becomes %2B and the space becomes a plus; a plus sent bare
    // would be decoded as a space.
    const Case cases[] = {
        {{"", "linux-x64", 3, std::nullopt}, "parent=&platform=linux-x64&files=3"},
        {{std::string(64, 'b'), "linux-x64", 1, "1.2.0+build 7"},
         "parent=" + std::string(64, 'b') + "&platform=linux-x64&files=1&version=1.2.0%2Bbuild+7"},
    };
    for (const auto& c : cases) {
        auto reply = put_save(loop.api, kToken, "gioco-uno", c.upload, "PK-bytes");
        ASSERT_TRUE(reply.has_value());
        // The reply is handed back with its status, so the caller can tell one outcome from
        // another.
        EXPECT_EQ(reply->status(), 201);
        const auto request = *loop.server.last_request();
        EXPECT_EQ(request.method, "PUT");
        EXPECT_EQ(request.query, c.query);
        EXPECT_EQ(request.header("Content-Type"), "application/zip");
        EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kToken));
        // The body goes out byte for byte; the call does not check that it is a real archive.
        EXPECT_EQ(request.body, "PK-bytes");
    }
}

TEST_F(CloudSaveApi, ADeleteOfNothingIsDone) {
    struct Case {
        HttpResponse reply;
        std::string expected;
    };
    // Deleting a save that is already gone counts as done, so a repeated delete succeeds. A 403
    // keeps its own code, and a 500 is reported as "offline".
    const Case cases[] = {
        {HttpResponse::status_only(204), "ok"},      {HttpResponse::status_only(404), "ok"},
        {HttpResponse::status_only(410), "ok"},      {HttpResponse::status_only(403), "forbidden"},
        {HttpResponse::status_only(500), "offline"},
    };
    for (const auto& c : cases) {
        loop.server.route("DELETE", "/v1/me/saves/gioco-uno", c.reply);
        const auto done = delete_cloud_save(loop.api, kToken, "gioco-uno");
        EXPECT_EQ(done ? "ok" : std::string(error_code(done.error())), c.expected);
    }
}

TEST_F(CloudSaveApi, AnUploadReplyWithoutARecordIsAServerErrorWithItsStatus) {
    const std::string sha(64, 'c');
    // The record sits under the "save" key of the reply and is not the reply itself.
    EXPECT_EQ(
        save_from_reply(201, *base::json::read_value(R"({"save":)" + meta_json(sha) + "}"))->sha256,
        sha);
    // A null record, a missing key, an array around the object and a bare number all lead to the
    // same kind of error, so a caller needs one branch for them.
    for (const char* body : {R"({"save":null})", "{}", R"([{"save":1}])", "3"}) {
        SCOPED_TRACE(body);
        const auto got = save_from_reply(409, *base::json::read_value(body));
        ASSERT_FALSE(got.has_value());
        const auto* server = got.error().get_if<errors::Server>();
        // The lookup gives null when the error is of another kind, so the test must stop here
        // before reading its fields.
        ASSERT_NE(server, nullptr);
        // The status passed in is kept in the error, so a 409 can still be recognised when its
        // body is unreadable.
        EXPECT_EQ(server->status, 409);
        EXPECT_EQ(server->message.rfind("risposta non valida: ", 0), 0U);
    }
}

}  // namespace
}  // namespace vestrilo::core
