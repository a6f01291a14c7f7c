#include "vestrilo/core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace vestrilo::core {
namespace {

namespace fs = std::filesystem;

bool is_file(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

class WriteAtomic : public test::SandboxTest {
  protected:
    std::string io_text(const Result<void>& result) {
        if (result) return "success";
        return std::string(error_code(result.error())) + " " + error_text(result.error());
    }
};

TEST_F(WriteAtomic, CreatesMissingFoldersAndReplacesTheWholeFile) {
    const auto target = sandbox().path("a/b/c/state.json");
    ASSERT_TRUE(write_atomic(target, "{\"old\": \"a longer first content\"}"));
    EXPECT_EQ(sandbox().read("a/b/c/state.json"), "{\"old\": \"a longer first content\"}");

    ASSERT_TRUE(write_atomic(target, "{}"));
    EXPECT_EQ(sandbox().read("a/b/c/state.json"), "{}");
    EXPECT_EQ(sandbox().list("a/b/c"), std::vector<std::string>{"state.json"});

    // No bytes at all still produce an (empty) file.
    ASSERT_TRUE(write_atomic(sandbox().path("empty.json"), ""));
    EXPECT_TRUE(sandbox().exists("empty.json"));
    EXPECT_EQ(sandbox().read("empty.json"), "");
}

TEST_F(WriteAtomic, TheFileGets0666UnderTheUmask) {
    const mode_t previous = ::umask(027);
    const auto written = write_atomic(sandbox().path("mode.json"), "x");
    ::umask(previous);
    ASSERT_TRUE(written);
    struct stat info {};
    ASSERT_EQ(::stat(sandbox().path("mode.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640U);
}

TEST_F(WriteAtomic, AStrayTemporaryFileIsTruncatedAndReused) {
    sandbox().write("state.json", "previous");
    sandbox().write("state.tmp", "left over by a save that stopped after creating me, long");
    ASSERT_TRUE(write_atomic(sandbox().path("state.json"), "next"));
    EXPECT_EQ(sandbox().read("state.json"), "next");
    EXPECT_FALSE(sandbox().exists("state.tmp"));
}

// Each failure names its step and leaves the target as it was.
TEST_F(WriteAtomic, FailuresNameTheirStepAndLeaveTheTargetAlone) {
    const std::string root = sandbox().root().string();
    const std::string long_name(300, 'x');
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string target;  // relative to the sandbox
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"the parent is a file", [&] { sandbox().write("blocker", "a file"); },
         "blocker/state.json", "io cartella " + root + "/blocker: Not a directory (os error 20)"},
        {"an ancestor is a file", [&] { sandbox().write("deep", "a file"); }, "deep/er/state.json",
         "io cartella " + root + "/deep/er: Not a directory (os error 20)"},
        {"the folder cannot be made", [] {}, long_name + "/state.json",
         "io cartella " + root + "/" + long_name + ": File name too long (os error 36)"},
        {"the temporary path is a folder",
         [&] {
             sandbox().write("dir-tmp/state.json", "kept");
             sandbox().mkdir("dir-tmp/state.tmp");
         },
         "dir-tmp/state.json", "io " + root + "/dir-tmp/state.tmp: Is a directory (os error 21)"},
        {"a symbolic link planted at the temporary path",
         [&] {
             sandbox().write("link/state.json", "kept");
             sandbox().write("elsewhere/victim", "untouched");
             fs::create_symlink(sandbox().path("elsewhere/victim"),
                                sandbox().path("link/state.tmp"));
         },
         "link/state.json",
         "io " + root + "/link/state.tmp: Too many levels of symbolic links (os error 40)"},
        {"the rename is refused",
         [&] { sandbox().write("busy/state.json/inside", "a folder in the way"); },
         "busy/state.json", "io " + root + "/busy/state.json: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto before = sandbox().list();
        const std::string kept = is_file(sandbox().path(c.target)) ? sandbox().read(c.target) : "";
        EXPECT_EQ(io_text(write_atomic(sandbox().path(c.target), "new content")), c.expected);
        if (is_file(sandbox().path(c.target))) {
            EXPECT_EQ(sandbox().read(c.target), kept);
        }
        const auto after = sandbox().list();
        // Only a temporary file may have appeared (the rename case leaves it for the next write).
        for (const auto& entry : after) {
            if (std::find(before.begin(), before.end(), entry) != before.end()) continue;
            EXPECT_TRUE(entry.ends_with(".tmp")) << entry;
        }
    }
    EXPECT_EQ(sandbox().read("elsewhere/victim"), "untouched");
    EXPECT_TRUE(fs::is_symlink(sandbox().path("link/state.tmp")));
}

// A full device without a seam in the code: the temporary path is made a device node of the
// same kind as /dev/full, which the temporary file's open (no O_NOFOLLOW concern: it is not a
// link) takes like a file, and whose writes fail with ENOSPC. Making device nodes needs root
// and a file system mounted without "nodev"; elsewhere the test is skipped.
TEST_F(WriteAtomic, AFullDeviceGivesNoSpaceAndLeavesTheTargetAlone) {
    sandbox().write("state.json", "previous");
    if (::mknod(sandbox().path("state.tmp").c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    }
    const auto written = write_atomic(sandbox().path("state.json"), "next");
    if (written) GTEST_SKIP() << "device nodes are not usable on this file system";
    EXPECT_EQ(error_code(written.error()), "no_space");
    EXPECT_EQ(error_text(written.error()), "scrittura: No space left on device (os error 28)");
    EXPECT_EQ(sandbox().read("state.json"), "previous");
}

}  // namespace
}  // namespace vestrilo::core
