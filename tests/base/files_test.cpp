/*
 * Checks reading and replacing files on a real file system: what is refused, which error comes
 * back and what is left on disk afterwards. The fixtures supply a sandbox folder, and the
 * replace_file tests that loop over policies or cases make a fresh one per pass, so no leftover
 * reaches the next. The two outcome overloads flatten a result into one line of text, which lets a
 * table hold an expected success or error as a string. The replacement tests set the default
 * AtomicPolicy against the stricter one from exclusive_private, and the differences show in modes,
 * leftovers and clean-up.
 */
#include "vestrilo/base/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/sandbox.hpp"

namespace vestrilo::base::files {
namespace {

namespace fs = std::filesystem;

// The outcome in one line: the content, or the error's category and text.
std::string outcome(const Result<std::string>& read) {
    // The category name goes in front so that a system error ("generic: ...") cannot pass for one
    // of the module's own refusals ("vestrilo.files: ...").
    if (read) return "ok: " + *read;
    return std::string(read.error().category().name()) + ": " + read.error().message();
}

// Puts the failed step, the file name and the error text in one line, as in "rename file.json: Is
// a directory". Only the last part of the path is used, so expected texts do not depend on where
// the sandbox lies.
std::string outcome(const tl::expected<void, AtomicFailure>& written) {
    if (written) return "ok";
    // Indexed by the numeric value of failure.step, so the order here must match that enumeration;
    // a step added or moved there needs the same change here.
    static constexpr const char* kSteps[] = {"folder", "temporary", "write", "rename"};
    const auto& failure = written.error();
    return std::string(kSteps[static_cast<int>(failure.step)]) + " " +
           failure.path.filename().string() + ": " + failure.code.message();
}

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission bits with setuid, setgid and sticky. A failed lstat gives 0, which
// matches none of the modes expected below.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// F_GETFD changes nothing and fails on a closed descriptor. The kernel reuses numbers, so the
// answer is meaningful only while nothing else has been opened since the close.
bool is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceAndHandsOver) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    {
        // One descriptor passes through three owners in this block. It must still be open while
        // the last one lives and closed once the block ends.
        UniqueFd read_end(pipe_fds[0]);
        UniqueFd moved(std::move(read_end));
        EXPECT_FALSE(read_end.valid());  // NOLINT(bugprone-use-after-move): that is the point
        EXPECT_EQ(moved.get(), pipe_fds[0]);
        UniqueFd assigned;
        assigned = std::move(moved);
        EXPECT_TRUE(assigned);
        EXPECT_TRUE(is_open(pipe_fds[0]));
    }
    EXPECT_FALSE(is_open(pipe_fds[0]));

    UniqueFd write_end(pipe_fds[1]);
    // release gives up ownership without closing, so the reset that follows has nothing to close
    // and the descriptor stays open. Passing it back through reset(handed) makes the object its
    // owner again, and the next reset closes it.
    const int handed = write_end.release();
    EXPECT_FALSE(write_end.valid());
    write_end.reset();
    EXPECT_TRUE(is_open(handed));
    write_end.reset(handed);
    write_end.reset();
    EXPECT_FALSE(is_open(handed));
}

class ReadFile : public test::SandboxTest {};

// What is not a plain file of a bounded size is refused at once: a FIFO would otherwise wait
// for a writer for ever and a link to /dev/zero would fill the memory.
TEST_F(ReadFile, ReadsARegularFileAndRefusesEverythingElse) {
    sandbox().write("plain", "contenuto");
    sandbox().write("empty", "");
    // These two files sit on either side of the bound of 16 that the loop passes: 16 bytes must be
    // read and 17 refused, so the bound is inclusive.
    sandbox().write("at-the-bound", std::string(16, 'x'));
    sandbox().write("over-the-bound", std::string(17, 'x'));
    sandbox().mkdir("folder");
    ASSERT_EQ(::mkfifo(sandbox().path("fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", sandbox().path("zero"));
    fs::create_symlink(sandbox().path("plain"), sandbox().path("link"));
    fs::create_symlink(sandbox().path("fifo"), sandbox().path("link-to-fifo"));
    fs::create_symlink(sandbox().path("nowhere"), sandbox().path("dangling"));
    struct Case {
        const char* name;
        std::string path;
        Links links;
        std::string expected;
    };
    // With Links::refuse the link itself is the error, whatever it points to. With Links::follow
    // the target is judged instead, so the same "zero" link moves from a system error to "not a
    // regular file", and a dangling link reports a missing file.
    const Case cases[] = {
        {"a file", "plain", Links::refuse, "ok: contenuto"},
        {"an empty file", "empty", Links::refuse, "ok: "},
        {"exactly the bound", "at-the-bound", Links::refuse, "ok: " + std::string(16, 'x')},
        {"one byte over the bound", "over-the-bound", Links::refuse,
         "vestrilo.files: file larger than allowed"},
        {"missing", "missing", Links::refuse, "generic: No such file or directory"},
        {"a folder", "folder", Links::refuse, "generic: Is a directory"},
        {"a FIFO", "fifo", Links::refuse, "vestrilo.files: not a regular file"},
        {"a link to /dev/zero", "zero", Links::refuse,
         "generic: Too many levels of symbolic links"},
        {"a link to /dev/zero, followed", "zero", Links::follow,
         "vestrilo.files: not a regular file"},
        {"a link to a file", "link", Links::refuse, "generic: Too many levels of symbolic links"},
        {"a link to a file, followed", "link", Links::follow, "ok: contenuto"},
        {"a link to a FIFO, followed", "link-to-fifo", Links::follow,
         "vestrilo.files: not a regular file"},
        {"a dangling link, followed", "dangling", Links::follow,
         "generic: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(read_file(sandbox().path(c.path), 16, c.links)), c.expected);
    }
}

TEST_F(ReadFile, ErrorsKeepTheSystemsKinds) {
    sandbox().mkdir("folder");
    const auto missing = read_file(sandbox().path("missing"), 16);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    // Checked separately because a code from the system category would also compare equal to the
    // std::errc value above, yet would print another category name in outcome.
    EXPECT_EQ(missing.error().category(), std::generic_category());
    EXPECT_EQ(read_file(sandbox().path("folder"), 16).error(), std::errc::is_a_directory);
    sandbox().write("big", "0123456789");
    // One error has to match both the portable condition and the module's own Refusal, so callers
    // can test for either.
    EXPECT_EQ(read_file(sandbox().path("big"), 4).error(), std::errc::file_too_large);
    EXPECT_EQ(read_file(sandbox().path("big"), 4).error(), Refusal::too_large);
}

// A file that is larger than its size at the open: /proc reports 0 for its files, so the bound
// can only be kept while reading, which is also how a file that grows is caught.
TEST_F(ReadFile, KeepsTheBoundWhileReading) {
    const auto whole = read_file("/proc/self/status", 1 << 20, Links::follow);
    ASSERT_TRUE(whole) << whole.error().message();
    // A precondition for the last check: unless the file holds more than 64 bytes, a bound of 64
    // would not be exceeded.
    ASSERT_GT(whole->size(), 64u);
    EXPECT_NE(whole->find("Name:"), std::string::npos);
    EXPECT_EQ(outcome(read_file("/proc/self/status", 64, Links::follow)),
              "vestrilo.files: file larger than allowed");
}

// The content is a run of counted numbers, "0,1,2,...", so a block that is lost, repeated or out
// of order changes the text, which a single repeated character would hide. The bound passed is the
// exact size, which must be enough.
TEST_F(ReadFile, ReadsFilesLargerThanOneRead) {
    std::string content;
    for (int i = 0; content.size() < 300 * 1024; ++i)
        content += std::to_string(i) + ",";
    sandbox().write("large", content);
    EXPECT_EQ(read_file(sandbox().path("large"), content.size()), content);
}

TEST_F(ReadFile, ChunksCoverTheFileInOrder) {
    const std::string content = "abcdefghij";
    sandbox().write("chunks", content);
    auto file = open_regular_file(sandbox().path("chunks"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->size, content.size());
    // Four bytes against ten of content force three reads of 4, 4 and 2 bytes. The callback copies
    // each chunk because the next read overwrites the buffer, and the last chunk must cover only
    // the bytes read, not the whole buffer.
    std::uint8_t buffer[4];
    std::vector<std::string> chunks;
    const auto total = read_chunks(file->fd.get(), buffer, Interrupted::fail, [&](auto chunk) {
        chunks.emplace_back(chunk.begin(), chunk.end());
    });
    ASSERT_TRUE(total);
    EXPECT_EQ(*total, content.size());
    EXPECT_EQ(chunks, (std::vector<std::string>{"abcd", "efgh", "ij"}));
}

TEST(TemporaryPath, FollowsTheNamingRule) {
    struct Case {
        const char* target;
        TemporaryName naming;
        const char* temporary;
    };
    constexpr auto replaced = TemporaryName::extension_replaced;
    constexpr auto appended = TemporaryName::suffix_appended;
    // Replacing follows the extension rules of fs::path. Only the last extension goes, so
    // "archive.tar.gz" becomes "archive.tar.tmp"; a leading dot starts no extension, so ".hidden"
    // gains ".tmp"; a trailing dot counts as an extension and is replaced. Appending leaves the
    // whole name in place.
    for (const auto& c : {
             Case{"/d/state.json", replaced, "/d/state.tmp"},
             Case{"/d/.staging.json", replaced, "/d/.staging.tmp"},
             Case{"/d/ready.json", replaced, "/d/ready.tmp"},
             Case{"/d/archive.tar.gz", replaced, "/d/archive.tar.tmp"},
             Case{"/d/noext", replaced, "/d/noext.tmp"},
             Case{"/d/.hidden", replaced, "/d/.hidden.tmp"},
             Case{"/d/trailing.", replaced, "/d/trailing.tmp"},
             Case{"state.json", replaced, "state.tmp"},
             Case{"/d/accesso.bin", appended, "/d/accesso.bin.tmp"},
             Case{"/d/embedded_assets.cpp", appended, "/d/embedded_assets.cpp.tmp"},
             Case{"noext", appended, "noext.tmp"},
         }) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(temporary_path(c.target, c.naming), fs::path(c.temporary));
    }
}

class ReplaceFile : public test::SandboxTest {
  protected:
    // The strict counterpart of AtomicPolicy{}: the file gets mode 0600, folders get 0700, and the
    // temporary file must be newly created instead of reused. private_folder also tightens a
    // parent folder that already exists, as ModesFollowThePolicy checks.
    static AtomicPolicy exclusive_private() {
        AtomicPolicy policy;
        policy.temporary = TemporaryName::suffix_appended;
        policy.creation = AtomicPolicy::Creation::exclusive;
        policy.mode = 0600;
        policy.exact_mode = true;
        policy.folder_mode = 0700;
        policy.private_folder = true;
        policy.sync_folder = true;
        return policy;
    }
};

TEST_F(ReplaceFile, WritesTheWholeContentThroughTheTemporarySibling) {
    for (const auto& policy : {AtomicPolicy{}, exclusive_private()}) {
        SCOPED_TRACE(policy.creation == AtomicPolicy::Creation::exclusive ? "exclusive"
                                                                          : "replace");
        const test::Sandbox s;
        const auto target = s.path("a/b/file.json");
        // The first content is longer than the second, so a write that did not truncate would
        // leave a tail behind "{}". The target's folders do not exist yet, so this call also has
        // to make them.
        ASSERT_EQ(outcome(replace_file(target, "{\"old\": \"a longer first content\"}", policy)),
                  "ok");
        ASSERT_EQ(outcome(replace_file(target, "{}", policy)), "ok");
        EXPECT_EQ(s.read("a/b/file.json"), "{}");
        // The listing holds the target alone, which shows that the temporary sibling is gone after
        // a success.
        EXPECT_EQ(s.list("a/b"), std::vector<std::string>{"file.json"});
        ASSERT_EQ(outcome(replace_file(s.path("empty"), "", policy)), "ok");
        EXPECT_EQ(s.read("empty"), "");
    }
}

TEST_F(ReplaceFile, ModesFollowThePolicy) {
    // The umask belongs to the whole process, so it is restored before the first assertion; an
    // ASSERT that failed earlier would return and leave 027 to later tests. Under it 0666 becomes
    // 0640 and 0777 becomes 0750.
    const mode_t previous = ::umask(027);
    const auto shared = replace_file(sandbox().path("shared/state.json"), "x", AtomicPolicy{});
    sandbox().mkdir("open");
    // Set explicitly because the umask would have trimmed the mode given at creation, and the
    // folder has to start out open for the later check to mean anything.
    fs::permissions(sandbox().path("open"), fs::perms(0755));
    const auto secret = replace_file(sandbox().path("open/accesso.bin"), "x", exclusive_private());
    const auto fresh =
        replace_file(sandbox().path("new/deeper/accesso.bin"), "x", exclusive_private());
    ::umask(previous);
    ASSERT_EQ(outcome(shared), "ok");
    ASSERT_EQ(outcome(secret), "ok");
    ASSERT_EQ(outcome(fresh), "ok");
    EXPECT_EQ(mode_of(sandbox().path("shared/state.json")), 0640u);  // 0666 under the umask
    EXPECT_EQ(mode_of(sandbox().path("shared")), 0750u);             // 0777 under the umask
    EXPECT_EQ(mode_of(sandbox().path("open/accesso.bin")), 0600u);
    EXPECT_EQ(mode_of(sandbox().path("open")), 0700u);  // closed again although it existed
    EXPECT_EQ(mode_of(sandbox().path("new")), 0700u);
    EXPECT_EQ(mode_of(sandbox().path("new/deeper")), 0700u);
}

// A leftover temporary file: reused by the replacing policy, removed first by the exclusive
// one. A link planted under the temporary name never receives the bytes.
TEST_F(ReplaceFile, ALeftoverTemporaryIsReusedOrRemovedAndALinkIsNeverWrittenThrough) {
    sandbox().write("elsewhere/victim", "untouched");
    struct Case {
        const char* name;
        AtomicPolicy policy;
        bool link;  // the leftover is a link to elsewhere/victim
        std::string expected;
    };
    // The two policies part on the planted link. The replacing one refuses to open it, fails at
    // the temporary step and leaves "previous" in the target. The exclusive one removes the link
    // itself and creates a new file under that name.
    const Case cases[] = {
        {"replace, a stray file", AtomicPolicy{}, false, "ok"},
        {"replace, a planted link", AtomicPolicy{}, true,
         "temporary file.tmp: Too many levels of symbolic links"},
        {"exclusive, a stray file", exclusive_private(), false, "ok"},
        {"exclusive, a planted link", exclusive_private(), true, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::Sandbox s;
        s.write("file.json", "previous");
        const auto temporary = temporary_path(s.path("file.json"), c.policy.temporary);
        if (c.link) {
            fs::create_symlink(sandbox().path("elsewhere/victim"), temporary);
        } else {
            // Longer than "next", so reusing the file without truncating it would leave old bytes
            // in the result.
            s.write(temporary.filename().string(), "left over by a write that stopped, long");
        }
        EXPECT_EQ(outcome(replace_file(s.path("file.json"), "next", c.policy)), c.expected);
        EXPECT_EQ(s.read("file.json"), c.expected == "ok" ? "next" : "previous");
        if (c.expected == "ok") {
            // symlink_status looks at the name itself; a plain exists would follow a link and
            // could call a dangling one absent.
            EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
        }
    }
    // The victim lives in the fixture's sandbox, outside the one made per case, so this single
    // check covers all the rows.
    EXPECT_EQ(sandbox().read("elsewhere/victim"), "untouched");
}

// Each failure names its step and the path it concerns; the target stays as it was, and only
// the exclusive policy cleans its temporary file up.
TEST_F(ReplaceFile, FailuresNameTheirStep) {
    struct Case {
        const char* name;
        std::function<void(const test::Sandbox&)> arrange;
        std::string target;
        AtomicPolicy policy;
        std::string expected;
        // Whether something exists under the temporary name afterwards. In the rows where a folder
        // blocks that name it is the folder, which must survive under either policy.
        bool temporary_left;
    };
    // The path named is the one the step was working on: with "deep" a file, making "deep/er"
    // fails and "er" is reported. In the rename rows the new content is already written and a
    // folder occupies the target, so the replacing policy leaves file.tmp behind while the
    // exclusive one removes its own.
    const Case cases[] = {
        {"the parent is a file", [](const test::Sandbox& s) { s.write("blocker", "a file"); },
         "blocker/file.json", AtomicPolicy{}, "folder blocker: Not a directory", false},
        {"an ancestor is a file", [](const test::Sandbox& s) { s.write("deep", "a file"); },
         "deep/er/file.json", AtomicPolicy{}, "folder er: Not a directory", false},
        {"the temporary path is a folder",
         [](const test::Sandbox& s) { s.write("t/file.tmp/inside", "x"); }, "t/file.json",
         AtomicPolicy{}, "temporary file.tmp: Is a directory", true},
        {"the temporary path is a folder, exclusive",
         [](const test::Sandbox& s) { s.write("t/file.json.tmp/inside", "x"); }, "t/file.json",
         exclusive_private(), "temporary file.json.tmp: File exists", true},
        {"the rename is refused",
         [](const test::Sandbox& s) { s.write("busy/file.json/inside", "a folder in the way"); },
         "busy/file.json", AtomicPolicy{}, "rename file.json: Is a directory", true},
        {"the rename is refused, exclusive",
         [](const test::Sandbox& s) { s.write("busy/file.json/inside", "a folder in the way"); },
         "busy/file.json", exclusive_private(), "rename file.json: Is a directory", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::Sandbox s;
        c.arrange(s);
        EXPECT_EQ(outcome(replace_file(s.path(c.target), "new content", c.policy)), c.expected);
        const auto temporary = temporary_path(s.path(c.target), c.policy.temporary);
        // When a parent is a regular file, symlink_status reports "not found" instead of throwing,
        // so the first two rows can share this check.
        EXPECT_EQ(fs::exists(fs::symlink_status(temporary)), c.temporary_left);
    }
}

TEST(WriteAll, ReportsAFullDeviceAsItCame) {
    // Linux's /dev/full accepts an open for writing and fails each write with "no space on
    // device", so the error path runs without filling a disk.
    const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!full) GTEST_SKIP() << "no /dev/full here";
    const auto written = write_all(full.get(), "bytes");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::no_space_on_device);
}

TEST_F(ReplaceFile, OverwriteInPlaceChangesOnlyAnExistingRegularFile) {
    sandbox().write("file", "a longer previous content");
    // A shorter and then a longer content check both directions: the old tail must be cut off, and
    // the file must be able to grow.
    ASSERT_TRUE(overwrite_in_place(sandbox().path("file"), "short"));
    EXPECT_EQ(sandbox().read("file"), "short");
    ASSERT_TRUE(overwrite_in_place(sandbox().path("file"), "now longer than before"));
    EXPECT_EQ(sandbox().read("file"), "now longer than before");

    sandbox().write("elsewhere", "untouched");
    fs::create_symlink(sandbox().path("elsewhere"), sandbox().path("link"));
    ASSERT_EQ(::mkfifo(sandbox().path("fifo").c_str(), 0600), 0);
    sandbox().mkdir("folder");
    // None of the four is an existing regular file. The FIFO has no reader, so an ordinary open
    // for writing would block; the call has to return with an error instead.
    for (const char* refused : {"missing", "link", "fifo", "folder"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(overwrite_in_place(sandbox().path(refused), "x"));
    }
    // Refusing is not enough: the failed calls must not have created the missing file or written
    // through the link.
    EXPECT_FALSE(sandbox().exists("missing"));
    EXPECT_EQ(sandbox().read("elsewhere"), "untouched");
}

TEST_F(ReplaceFile, MakeFoldersMakesEveryMissingAncestor) {
    ASSERT_TRUE(make_folders(sandbox().path("a/b/c"), 0755));
    EXPECT_TRUE(fs::is_directory(sandbox().path("a/b/c")));
    ASSERT_TRUE(make_folders(sandbox().path("a/b/c"), 0755));  // there already
    sandbox().write("file", "x");
    // A regular file under the wanted name is an error, unlike the existing folder above, which
    // counts as success. The error is the same whether the file is the last part of the path or an
    // ancestor.
    EXPECT_EQ(make_folders(sandbox().path("file"), 0755).error(), std::errc::not_a_directory);
    EXPECT_EQ(make_folders(sandbox().path("file/below"), 0755).error(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace vestrilo::base::files
