#include "support/sandbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace vestrilo::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>{value} : std::nullopt;
}

TEST(Sandbox, IsAFreshEmptyFolderUnderTmpdirAndIsRemovedWithItsContent) {
    Sandbox outer;
    const ScopedEnv tmpdir{"TMPDIR", outer.root().string()};
    fs::path root;
    {
        Sandbox sandbox;
        root = sandbox.root();
        EXPECT_EQ(root.parent_path(), outer.root());
        EXPECT_THAT(root.filename().string(),
                    StartsWith("vestrilo-Sandbox.IsAFreshEmptyFolderUnderTmpdir"));
        EXPECT_TRUE(fs::is_directory(root));
        EXPECT_THAT(sandbox.list(), IsEmpty());
        EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);

        sandbox.write("a/b/c.txt", "deep");
        sandbox.mkdir("empty/inner");
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_THAT(outer.list(), IsEmpty());
}

TEST(Sandbox, TwoSandboxesNeverShareAFolder) {
    const Sandbox first;
    const Sandbox second;
    EXPECT_NE(first.root(), second.root());
}

TEST(Sandbox, FallsBackToTmpWithoutTmpdir) {
    const ScopedEnv no_tmpdir{"TMPDIR", std::nullopt};
    const Sandbox sandbox;
    EXPECT_EQ(sandbox.root().parent_path(), fs::path{"/tmp"});
}

TEST(Sandbox, WriteCreatesParentsAndReadReturnsTheExactBytes) {
    const Sandbox sandbox;
    const std::string binary{"line\r\n\0\xff tail", 13};
    const fs::path written = sandbox.write("games/42/data/blob.bin", binary);

    EXPECT_EQ(written, sandbox.root() / "games/42/data/blob.bin");
    EXPECT_EQ(written, sandbox.path("games/42/data/blob.bin"));
    EXPECT_EQ(sandbox.read("games/42/data/blob.bin"), binary);
    EXPECT_EQ(fs::file_size(written), binary.size());
    EXPECT_TRUE(sandbox.exists("games/42"));
    EXPECT_TRUE(sandbox.exists("games/42/data/blob.bin"));
    EXPECT_FALSE(sandbox.exists("games/43"));

    sandbox.write("games/42/data/blob.bin", "short");
    EXPECT_EQ(sandbox.read("games/42/data/blob.bin"), "short");
    sandbox.write("empty.txt", "");
    EXPECT_EQ(sandbox.read("empty.txt"), "");

    EXPECT_THAT(sandbox.list(), ElementsAre("empty.txt", "games/", "games/42/", "games/42/data/",
                                            "games/42/data/blob.bin"));
    EXPECT_THAT(sandbox.list("games/42"), ElementsAre("data/", "data/blob.bin"));
}

TEST(Sandbox, ReadingAMissingFileThrows) {
    const Sandbox sandbox;
    EXPECT_THROW((void)sandbox.read("missing.txt"), std::runtime_error);
}

TEST(Sandbox, PathsMustStayInside) {
    const Sandbox sandbox;
    EXPECT_EQ(sandbox.path(), sandbox.root());
    EXPECT_EQ(sandbox.path("."), sandbox.root());
    EXPECT_EQ(sandbox.path("a/../b"), sandbox.root() / "b");
    EXPECT_THROW((void)sandbox.path("/etc/passwd"), std::invalid_argument);
    EXPECT_THROW((void)sandbox.path(".."), std::invalid_argument);
    EXPECT_THROW((void)sandbox.path("a/../../x"), std::invalid_argument);
    EXPECT_THROW(sandbox.write("../escape.txt", "x"), std::invalid_argument);
    EXPECT_THROW(sandbox.remove(""), std::invalid_argument);
}

TEST(Sandbox, RemoveDeletesATree) {
    const Sandbox sandbox;
    sandbox.write("keep.txt", "1");
    sandbox.write("drop/a/b.txt", "2");
    EXPECT_TRUE(sandbox.remove("drop"));
    EXPECT_FALSE(sandbox.remove("drop"));
    EXPECT_THAT(sandbox.list(), ElementsAre("keep.txt"));
}

TEST(Sandbox, LinksAreListedAndCountAsExistingEvenWhenDangling) {
    const Sandbox sandbox;
    sandbox.mkdir("real");
    fs::create_directory_symlink(sandbox.path("real"), sandbox.path("link"));
    fs::create_symlink(sandbox.path("nowhere"), sandbox.path("dangling"));
    EXPECT_TRUE(sandbox.exists("dangling"));
    // A link to a folder is an entry, not a folder to descend into.
    EXPECT_THAT(sandbox.list(), ElementsAre("dangling", "link", "real/"));
}

TEST(Sandbox, RemovesFoldersLeftWithoutPermissions) {
    fs::path root;
    {
        const Sandbox sandbox;
        root = sandbox.root();
        sandbox.write("locked/inner/file.txt", "x");
        fs::permissions(sandbox.path("locked/inner"), fs::perms::none);
        fs::permissions(sandbox.path("locked"), fs::perms::owner_read);
    }
    EXPECT_FALSE(fs::exists(root));
}

TEST(Sandbox, KeptOnRequestForPostMortems) {
    Sandbox outer;
    fs::path root;
    {
        const ScopedEnv tmpdir{"TMPDIR", outer.root().string()};
        const ScopedEnv keep{"VESTRILO_KEEP_SANDBOX", "1"};
        const Sandbox sandbox;
        root = sandbox.root();
        sandbox.write("evidence.log", "why it failed");
    }
    EXPECT_EQ(outer.read(root.lexically_relative(outer.root()).string() + "/evidence.log"),
              "why it failed");
}

class SandboxFixture : public SandboxTest {};

TEST_F(SandboxFixture, GivesEachTestItsOwnFolder) {
    EXPECT_TRUE(fs::is_directory(sandbox().root()));
    EXPECT_THAT(sandbox().list(), IsEmpty());
    sandbox().write("config/settings.json", "{}");
    EXPECT_EQ(sandbox().read("config/settings.json"), "{}");
}

TEST(ScopedEnv, SetsAndRestoresAPreviousValue) {
    ASSERT_EQ(::setenv("VESTRILO_TEST_VAR", "before", 1), 0);
    {
        const ScopedEnv override{"VESTRILO_TEST_VAR", "during"};
        EXPECT_EQ(env("VESTRILO_TEST_VAR"), "during");
        {
            const ScopedEnv nested{"VESTRILO_TEST_VAR", std::nullopt};
            EXPECT_EQ(env("VESTRILO_TEST_VAR"), std::nullopt);
        }
        EXPECT_EQ(env("VESTRILO_TEST_VAR"), "during");
    }
    EXPECT_EQ(env("VESTRILO_TEST_VAR"), "before");
    ASSERT_EQ(::unsetenv("VESTRILO_TEST_VAR"), 0);
}

TEST(ScopedEnv, RestoresAbsenceAndKeepsEmptyValuesDistinct) {
    ASSERT_EQ(env("VESTRILO_TEST_UNSET"), std::nullopt);
    {
        const ScopedEnv empty{"VESTRILO_TEST_UNSET", ""};
        EXPECT_EQ(env("VESTRILO_TEST_UNSET"), "");
    }
    EXPECT_EQ(env("VESTRILO_TEST_UNSET"), std::nullopt);
}

TEST(ScopedEnv, RejectsAnInvalidName) {
    EXPECT_THROW(ScopedEnv("BAD=NAME", "x"), std::system_error);
}

}  // namespace
}  // namespace vestrilo::test
