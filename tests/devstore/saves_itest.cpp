/*
 * Exercises cloud saves over HTTP: upload, reading, download by slot, deletion, refusals and the
 * storage quota. The store keeps two archives per game, the current one in slot 0 and the one
 * before it in slot 1. An upload names as its parent the SHA-256 of the save it replaces, or
 * nothing for the first; if the cloud holds something else, the answer is 409 with the cloud's
 * save. Tests therefore pass the hash of one upload on as the parent of the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <vestrilo/base/crypto.hpp>

#include "devstore/devstore_fixture.hpp"

extern char** environ;

namespace vestrilo::test {
namespace {

using Json = nlohmann::json;

// Cloud saves as the launcher's upload, download and delete requests make them, with archives
// that Python's zipfile writes.
class SavesTest : public DevStoreTest {
  protected:
    // A zip archive of one file holding `text`, as a peer tool writes it.
    std::string archive(const std::string& text) {
        // The file is overwritten by each call, but the bytes are returned, so earlier archives
        // stay intact. The zip entry carries the time of writing, so two calls with the same text
        // may differ; tests make an archive once and reuse its bytes.
        const auto out = sandbox().path("archive.zip");
        const std::string script =
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
            "    z.writestr('orbit.sav', sys.argv[2])\n";
        // The text travels as an argument and is not pasted into the script, so line feeds and
        // quotes need no escaping. After -c, sys.argv[1] is the output path and sys.argv[2] the
        // text.
        std::vector<std::string> args = {"python3", "-c", script, out.string(), text};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawnp looks python3 up in PATH and returns an error number rather than setting
        // errno, hence the comparison with 0.
        EXPECT_EQ(posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        return sandbox().read("archive.zip");
    }

    // The hash covers the whole archive as uploaded, not the file inside it.
    static std::string sha256(const std::string& bytes) {
        return base::crypto::digest_hex(
            base::crypto::sha256(base::crypto::bytes_of(bytes)).value());
    }

    // The launcher's upload: the query in the order parent, platform, files, version.
    Reply put(const std::string& bytes, const std::string& parent,
              const std::string& query_tail = "&platform=linux-x64&files=1&version=1.0.0",
              const std::string& type = "application/zip") {
        // The tail brings its own leading "&", so a test can drop or change a parameter by passing
        // another tail.
        return call("PUT", "/v1/me/saves/orbita?parent=" + parent + query_tail, bytes,
                    {"Content-Type: " + type});
    }
};

TEST_F(SavesTest, UploadReadDownloadAndDeleteAcrossARestart) {
    EXPECT_EQ(call("GET", "/v1/me/saves/orbita").status, 404);
    const std::string first = archive("1\n");
    const Reply uploaded = put(first, "");
    ASSERT_EQ(uploaded.status, 201) << uploaded.body;
    const Json save = Json::parse(uploaded.body)["save"];
    EXPECT_EQ(save["sha256"], sha256(first));
    EXPECT_EQ(save["size"], first.size());
    EXPECT_EQ(save["files"], 1);
    EXPECT_EQ(save["platform"], "linux-x64");
    EXPECT_EQ(save["version"], "1.0.0");
    EXPECT_EQ(save["previous"], nullptr);
    // Sending the same archive again is harmless.
    EXPECT_EQ(put(first, sha256(first)).status, 200);

    const std::string second = archive("2\n");
    // This tail leaves the version out; the store then reports null and does not carry over the
    // 1.0.0 of the save before.
    const Reply replaced = put(second, sha256(first), "&platform=linux-x64&files=1");
    ASSERT_EQ(replaced.status, 201) << replaced.body;
    EXPECT_EQ(Json::parse(replaced.body)["save"]["version"], nullptr);

    restart();
    const Json current = Json::parse(call("GET", "/v1/me/saves/orbita").body);
    EXPECT_EQ(current["sha256"], sha256(second));
    // The second upload moved the first archive from slot 0 to slot 1, and both must still be
    // there after the restart.
    EXPECT_EQ(current["previous"]["sha256"], sha256(first));
    const Reply slot0 = call("GET", "/v1/me/saves/orbita/file?slot=0");
    EXPECT_EQ(slot0.status, 200);
    EXPECT_EQ(slot0.headers.value("Content-Type"), "application/zip");
    EXPECT_EQ(slot0.body, second);
    EXPECT_EQ(call("GET", "/v1/me/saves/orbita/file?slot=1").body, first);
    // Slots are 0 and 1. Asking for 2 is a bad request, not a missing file.
    EXPECT_EQ(call("GET", "/v1/me/saves/orbita/file?slot=2").status, 400);

    EXPECT_EQ(call("DELETE", "/v1/me/saves/orbita").status, 204);
    EXPECT_EQ(call("GET", "/v1/me/saves/orbita").status, 404);
    // Deleting takes the archives along with the record. A second delete finds nothing and answers
    // 404, unlike a repeated token revocation.
    EXPECT_EQ(call("GET", "/v1/me/saves/orbita/file?slot=0").status, 404);
    EXPECT_EQ(call("DELETE", "/v1/me/saves/orbita").status, 404);
}

// Going back to an archive the cloud keeps in slot 1 keeps both files.
TEST_F(SavesTest, AnArchiveThatComesBackKeepsItsFile) {
    const std::string first = archive("1\n");
    const std::string second = archive("2\n");
    ASSERT_EQ(put(first, "").status, 201);
    ASSERT_EQ(put(second, sha256(first)).status, 201);
    // Before this upload the slots hold second and first; after it, first and second. The archive
    // pushed out of slot 1 is the same one that enters slot 0, so dropping the old must not take
    // the new with it.
    ASSERT_EQ(put(first, sha256(second)).status, 201);
    EXPECT_EQ(call("GET", "/v1/me/saves/orbita/file?slot=0").body, first);
    EXPECT_EQ(call("GET", "/v1/me/saves/orbita/file?slot=1").body, second);
}

TEST_F(SavesTest, UploadsTheStoreRefuses) {
    const std::string first = archive("1\n");
    ASSERT_EQ(put(first, "").status, 201);
    const std::string newer = archive("2\n");
    // Four bytes of zip signature and 5242877 more make 5242881, one byte over 5 MiB. The
    // signature lets the size decide, not the check for a zip archive.
    const std::string big = std::string("PK\x03\x04", 4) + std::string(5 * 1024 * 1024 - 3, 'x');
    struct Case {
        const char* name;
        std::string bytes;
        std::string parent;
        std::string tail;
        std::string type;
        long status;
    };
    // A good upload here would be the newer archive with the first one's hash as parent; the rows
    // each break one thing in it. The 64 letters have the length of a hash but match no save.
    const Case cases[] = {
        {"a first upload over a cloud save", newer, "", "&platform=linux-x64&files=1",
         "application/zip", 409},
        {"a parent the cloud no longer holds", newer, std::string(64, 'a'),
         "&platform=linux-x64&files=1", "application/zip", 409},
        {"another content type", newer, sha256(first), "&platform=linux-x64&files=1",
         "application/octet-stream", 415},
        {"no files count", newer, sha256(first), "&platform=linux-x64", "application/zip", 400},
        {"no platform", newer, sha256(first), "&files=1", "application/zip", 400},
        {"not a zip archive", "saves", sha256(first), "&platform=linux-x64&files=1",
         "application/zip", 400},
        {"over 5 MiB", big, sha256(first), "&platform=linux-x64&files=1", "application/zip", 413},
    };
    for (const auto& c : cases) {
        const Reply reply = put(c.bytes, c.parent, c.tail, c.type);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        if (c.status == 409) {
            // The launcher reads the cloud's save out of the refusal.
            EXPECT_EQ(Json::parse(reply.body)["save"]["sha256"], sha256(first)) << c.name;
        } else {
            EXPECT_TRUE(Json::parse(reply.body).contains("message")) << c.name;
        }
    }
    // Sent without an access token, so the 401 comes although the save exists.
    const Reply unsigned_in = client.perform(url("/v1/me/saves/orbita"));
    EXPECT_EQ(unsigned_in.status, 401);
    EXPECT_EQ(call("GET", "/v1/me/saves/nessuno").status, 404);
    // After all these refusals the cloud still holds the first archive, so none of them changed
    // it.
    EXPECT_EQ(Json::parse(call("GET", "/v1/me/saves/orbita").body)["sha256"], sha256(first));
}

TEST_F(SavesTest, AFullCloudIs507WithAMessage) {
    const std::string first = archive("1\n");
    const std::string second = archive("22\n");
    // The quota is set to exactly the first two archives, before anything is uploaded. The texts
    // grow by one character each, so the third archive is larger than the first, and the second
    // and third together go over.
    restart(first.size() + second.size());
    ASSERT_EQ(put(first, "").status, 201);
    // Filling the quota to the last byte is still allowed; the limit itself is inside.
    ASSERT_EQ(put(second, sha256(first)).status, 201) << "both slots within the quota";
    // A third would keep the second and the third: over the quota.
    const Reply full = put(archive("333\n"), sha256(second));
    EXPECT_EQ(full.status, 507);
    EXPECT_EQ(Json::parse(full.body)["message"], "your cloud storage is full");
    // The refused upload left the current save in place, so the player loses nothing when the
    // storage is full.
    EXPECT_EQ(Json::parse(call("GET", "/v1/me/saves/orbita").body)["sha256"], sha256(second));
}

}  // namespace
}  // namespace vestrilo::test
