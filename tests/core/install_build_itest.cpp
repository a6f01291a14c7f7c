/*
 * Runs install_build from end to end against a loopback server and a sandbox folder, checking what
 * ends up on disk, what was downloaded and what was reported. A test signs a manifest with build,
 * which also makes the content available to the server, may lay out an earlier state of the game
 * folder, and then calls run. The installer works through .cache, .staging and .staging.json
 * before it switches the result into app. Hooks on served objects and on progress let a test
 * interfere at a chosen moment. Request counts and reports add up over the runs of one test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/runtime_blocking_pool.hpp>
#include <vestrilo/core/install.hpp>
#include <vestrilo/manifest/signature.hpp>

#include "core/core_fixture.hpp"
#include "support/sandbox.hpp"
#include "support/signing.hpp"
#include "vestrilo/core/install_build.hpp"

namespace vestrilo::core {
namespace {

namespace fs = std::filesystem;
using test::sha256_hex_of;

// The executable flag decides the mode expected after installation: 0755 with it, 0644 without.
struct FileSpec {
    std::string path;
    std::string content;
    bool executable = false;
};
using Files = std::vector<FileSpec>;

// Free space as the test says; no process anywhere, or, once `working_in` is set, one
// process (pid 42) working in that folder.
class SpaceProbe final : public MachineProbe {
  public:
    std::optional<std::uint64_t> available_bytes(const fs::path&) const override {
        const std::lock_guard hold(mutex);
        // Counted so that a test can prove the space check was skipped, not merely passed.
        ++asked;
        return available;
    }
    std::optional<std::vector<std::string>> process_entries() const override {
        const std::lock_guard hold(mutex);
        // With no folder set the answer is an empty list, not an absent one: the listing worked
        // and nothing is running.
        if (working_in.empty()) return std::vector<std::string>{};
        return std::vector<std::string>{"42"};
    }
    std::optional<std::string> process_link(std::uint32_t pid,
                                            std::string_view link) const override {
        const std::lock_guard hold(mutex);
        // Only the working directory of process 42 can be read; other links and processes give
        // none.
        if (pid != 42 || link != "cwd" || working_in.empty()) return std::nullopt;
        return working_in.string();
    }
    // Differs from 42, so the process working in the folder cannot be taken for the installer
    // itself.
    std::uint32_t own_pid() const override { return 1; }

    // The folder must exist, because canonical throws otherwise. It resolves links, as the system
    // does for a process's working directory. An empty path means that nobody works there any
    // more.
    void work_in(const fs::path& folder) {
        const std::lock_guard hold(mutex);
        working_in = folder.empty() ? fs::path() : fs::canonical(folder);
    }

    // Mutable because the const overrides lock it, as they also count into asked.
    mutable std::mutex mutex;
    std::optional<std::uint64_t> available;  // none: no statistics, no check
    mutable int asked = 0;
    fs::path working_in;
};

// The number tells whether two paths are one file; the link count tells how many names that file
// has.
struct Inode {
    std::uint64_t number = 0;
    std::uint64_t links = 0;
};

Inode inode_of(const fs::path& path) {
    struct stat info {};
    // lstat looks at a link itself, not its target. A failure is recorded without stopping the
    // test, and the caller then gets zeros.
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return {static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_nlink)};
}

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // Drops the file type bits and keeps the permissions with the setuid, setgid and sticky bits,
    // so 0644 compares directly.
    return info.st_mode & 07777;
}

// Sizes and digests are computed from the content, so the manifest describes exactly what the test
// declares.
std::string payload_of(std::string_view version, const Files& files) {
    std::vector<test::PayloadFile> listed;
    for (const auto& file : files)
        listed.push_back(
            {file.path, file.content.size(), sha256_hex_of(file.content), file.executable});
    return test::files_payload(version, listed);
}

// The sizes are 18, 11, 16 and 0 bytes, 45 together, and the sums in the tests rest on them. Tests
// also replace the content of entries 0 and 1 by index, so the order matters.
const Files kVersion1 = {
    {"bin/gioco", "gioco versione uno", true},
    {"data/livello-1.pak", "livello uno"},
    {"data/comune.pak", "contenuto comune"},
    {"data/vuoto.cfg", ""},
};

// The loopback server as the API's link endpoint and the content network, serving the
// content of every file the test declares, with a hook on each object served.
class InstallBuildTest : public test::SandboxTest {
  protected:
    InstallBuildTest() {
        // Picks each run of 64 hex digits out of the request body without parsing it and answers
        // with one address per digest. A digest nobody declared gets an address too and fails
        // later with 404.
        api.server.route("POST", "/v1/me/downloads/objects", [this](const test::HttpRequest& req) {
            static const std::regex digest("[0-9a-f]{64}");
            std::string urls;
            for (std::sregex_iterator at(req.body.begin(), req.body.end(), digest), end; at != end;
                 ++at) {
                if (!urls.empty()) urls += ',';
                urls += "\"" + at->str() + "\":\"" + api.server.url("/cdn/" + at->str()) + "\"";
            }
            return test::HttpResponse::json(R"({"urls":{)" + urls + "}}");
        });
        api.server.route_prefix("GET", "/cdn/", [this](const test::HttpRequest& req) {
            // Cuts off "/cdn/", five characters, which leaves the digest that is the key into
            // content.
            const std::string sha = req.path.substr(5);
            // Called before the lock is taken, so a hook may use members guarded by the mutex
            // without blocking itself.
            if (on_object) on_object(sha);
            const std::lock_guard hold(mutex);
            const auto found = content.find(sha);
            if (found == content.end()) return test::HttpResponse::status_only(404);
            test::FileResource object;
            object.content = found->second;
            // Answers range requests, which lets a partly downloaded object continue from where it
            // stopped.
            return test::ranged_file(req, object);
        });
    }

    VerifiedBuild build(std::string_view version, const Files& files) {
        {
            // Content is added and never removed, so the objects of several builds in one test can
            // be fetched side by side. The lock ends before the signing.
            const std::lock_guard hold(mutex);
            for (const auto& file : files)
                content[sha256_hex_of(file.content)] = file.content;
        }
        auto envelope = key.sign(payload_of(version, files));
        // The manifest is read back from the signed payload, so the parsed form and the signed
        // form cannot differ.
        auto read = manifest::read_manifest(envelope.payload);
        if (!read) throw std::runtime_error(read.error().text());
        // Has to be computed before the envelope is moved into the result.
        std::string digest = manifest::signed_manifest_sha256(envelope);
        return {"build-" + std::string(version), std::move(envelope), std::move(*read),
                std::move(digest)};
    }

    // An installed version laid out as a finished switch leaves it.
    void install_directly(const VerifiedBuild& installed, const Files& files) {
        // The modes are whatever the sandbox gives new files, so checks on a tree laid out here
        // pass false for modes.
        for (const auto& file : files)
            sandbox().write("gioco/app/" + file.path, file.content);
        // The manifest lies beside app, not in it, and describes the installed build even when a
        // test passes other content for the files.
        sandbox().write("gioco/manifest.json",
                        manifest::write_signed_manifest(installed.signed_manifest));
    }

    JobContext context() {
        JobContext made;
        made.api = &api.api;
        made.tokens = [] {
            return Result<std::string>("token-di-prova");
        };
        made.progress = [this](const JobProgress& progress) {
            // The hook runs first and outside the lock, so it acts before the report is stored and
            // may take the mutex itself.
            if (on_progress) on_progress(progress);
            const std::lock_guard hold(mutex);
            reports.push_back(progress);
        };
        made.cancel = cancel.token();
        // Read at each call, so a test can start or stop the game in the middle of a run.
        made.is_running = [this] {
            return game_running.load();
        };
        return made;
    }

    // Can be called repeatedly on the same folder to play a second attempt. Each call gets a new
    // context, but the reports and the server's log are not cleared.
    Result<InstallOutcome> run(const VerifiedBuild& target) {
        return install_build(context(), folder(), target, blocking, machine);
    }

    fs::path folder() { return sandbox().path("gioco"); }
    std::size_t object_requests(const std::string& file_content) const {
        return api.server.count("/cdn/" + sha256_hex_of(file_content));
    }
    // Leaves out the requests for addresses, which go to another path.
    std::size_t content_requests() const {
        std::size_t total = 0;
        for (const auto& request : api.server.requests()) {
            if (request.path.starts_with("/cdn/")) ++total;
        }
        return total;
    }
    // The game folder's own entries, sorted.
    std::vector<std::string> entries() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder()))
            names.push_back(entry.path().filename().string());
        // Directory order is unspecified. Hidden names are included, so a result of just app and
        // manifest.json proves that .cache, .staging and the other working files are gone.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The files of `files` in "app" with their content, and with their modes unless the test
    // laid them there itself.
    void expect_installed(const Files& files, bool modes = true) {
        // Looks only for the listed files; a leftover that should not be there has to be checked
        // by the test itself.
        for (const auto& file : files) {
            SCOPED_TRACE(file.path);
            EXPECT_EQ(sandbox().read("gioco/app/" + file.path), file.content);
            if (!modes) continue;
            EXPECT_EQ(mode_of(sandbox().path("gioco/app/" + file.path)),
                      file.executable ? 0755 : 0644);
        }
    }

    test::LoopbackApi api;
    test::TestKey key;
    base::runtime::BlockingPool blocking{{.name = "vl-test-hash", .threads = 2}};
    SpaceProbe machine;
    base::runtime::CancelSource cancel;
    std::atomic<bool> game_running{false};
    std::function<void(const std::string&)> on_object;
    std::function<void(const JobProgress&)> on_progress;
    // Guards content and reports, which server handlers and progress callbacks touch.
    std::mutex mutex;
    std::map<std::string, std::string> content;  // digest -> bytes
    std::vector<JobProgress> reports;
};

// Joins code and message so that one comparison covers both.
std::string described(const Error& error) {
    return std::string(error_code(error)) + ": " + error_text(error);
}

TEST_F(InstallBuildTest, AFirstInstallFetchesPlacesAndVerifiesEveryFile) {
    const auto target = build("1.0.0", kVersion1);
    const auto outcome = run(target);
    ASSERT_TRUE(outcome.has_value()) << described(outcome.error());

    // The empty file adds nothing. On a first install the total, fetched and network sizes are
    // therefore the same 45.
    const std::uint64_t bytes = 18 + 11 + 16;
    EXPECT_EQ(*outcome, (InstallOutcome{"1.0.0", std::nullopt, bytes, bytes, bytes}));
    EXPECT_EQ(entries(), (std::vector<std::string>{"app", "manifest.json"}));
    expect_installed(kVersion1);
    EXPECT_EQ(sandbox().read("gioco/manifest.json"),
              manifest::write_signed_manifest(target.signed_manifest));
    EXPECT_EQ(object_requests(""), 0U) << "an empty file is never downloaded";
    EXPECT_EQ(content_requests(), 3U);

    // Preparing once, then the downloads, then assembly, then verification.
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (JobProgress{0, 0, JobPhase::preparing}));
    std::vector<JobPhase> phases;
    for (const auto& report : reports) {
        // Neighbouring reports of one phase are folded into one, so a phase that came back later
        // would show up as an extra entry.
        if (phases.empty() || phases.back() != report.phase) phases.push_back(report.phase);
    }
    EXPECT_EQ(phases, (std::vector<JobPhase>{JobPhase::preparing, JobPhase::downloading,
                                             JobPhase::installing, JobPhase::verifying}));
    EXPECT_EQ(reports.back(), (JobProgress{bytes, bytes, JobPhase::verifying}));
    const auto installing = std::count_if(reports.begin(), reports.end(), [](const auto& r) {
        return r.phase == JobPhase::installing;
    });
    EXPECT_EQ(installing, 2) << "0 of 4 at the start, then after the entry of index 0";
}

TEST_F(InstallBuildTest, AnUnchangedUpdateLinksEveryFileAndDownloadsNothing) {
    const auto installed = build("1.0.0", kVersion1);
    install_directly(installed, kVersion1);
    // Noted before the run, because the switch removes the old tree from app.
    std::map<std::string, Inode> before;
    for (const auto& file : kVersion1)
        before[file.path] = inode_of(sandbox().path("gioco/app/" + file.path));
    machine.available = 0;  // would refuse any download

    const auto outcome = run(build("1.1.0", kVersion1));
    ASSERT_TRUE(outcome.has_value()) << described(outcome.error());
    // The 45 bytes count as installed although nothing was fetched.
    EXPECT_EQ(*outcome, (InstallOutcome{"1.1.0", "1.0.0", 45, 0, 0}));
    EXPECT_EQ(api.server.request_count(), 0U);
    EXPECT_EQ(machine.asked, 0) << "no download, no free-space check";
    expect_installed(kVersion1);
    for (const auto& file : kVersion1) {
        SCOPED_TRACE(file.path);
        if (file.content.empty()) continue;  // created afresh
        const Inode after = inode_of(sandbox().path("gioco/app/" + file.path));
        EXPECT_EQ(after.number, before[file.path].number) << "the same file, linked over";
        // While both versions exist the file has two names; a count of 1 shows that the old tree
        // was really deleted.
        EXPECT_EQ(after.links, 1U) << "the previous version is gone";
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"app", "manifest.json"}));
}

TEST_F(InstallBuildTest, SharedContentIsDownloadedOnceThenCopiedAndRenamed) {
    const Files files = {
        {"bin/gioco", "gioco", true},
        {"data/primo.pak", "stesso contenuto"},
        {"data/secondo.pak", "stesso contenuto"},
    };
    const auto outcome = run(build("1.0.0", files));
    ASSERT_TRUE(outcome.has_value()) << described(outcome.error());
    // Both copies count towards the installed size, 5 + 16 + 16 = 37, but the shared object is
    // fetched once, 5 + 16 = 21.
    EXPECT_EQ(outcome->files_bytes, 5U + 16 + 16);
    EXPECT_EQ(outcome->fetched_bytes, 5U + 16);
    EXPECT_EQ(object_requests("stesso contenuto"), 1U);
    expect_installed(files);
    // Two files with equal content must not be one inode, or a change to one would alter the
    // other.
    EXPECT_NE(inode_of(sandbox().path("gioco/app/data/primo.pak")).number,
              inode_of(sandbox().path("gioco/app/data/secondo.pak")).number);
}

TEST_F(InstallBuildTest, AStagedFileThatDoesNotMatchIsFetchedAgain) {
    const auto target = build("1.0.0", kVersion1);
    // An earlier attempt of the same build left a damaged file of the right size.
    sandbox().write("gioco/.staging.json", manifest::write_signed_manifest(target.signed_manifest));
    // "livello XXX" has the 11 bytes of "livello uno", so the size check keeps it in the first
    // round and only the digest check finds it out.
    sandbox().write("gioco/.staging/data/livello-1.pak", "livello XXX");
    const base::log::Capture logs;

    const auto outcome = run(target);
    ASSERT_TRUE(outcome.has_value()) << described(outcome.error());
    expect_installed(kVersion1);
    EXPECT_EQ(object_requests("livello uno"), 1U) << "only in the second round";
    EXPECT_EQ(logs.field_of("file non corrispondente: si riscarica", "path"), "data/livello-1.pak");
    EXPECT_TRUE(logs.contains(base::log::Level::warn, "file non corrispondente: si riscarica"));
    EXPECT_EQ(outcome->fetched_bytes, 18U + 16 + 11) << "round one, then round two";
}

TEST_F(InstallBuildTest, ThreeRoundsOfMismatchesFailTheInstall) {
    const auto target = build("1.0.0", kVersion1);
    // Whatever is placed, the launcher file is damaged before it is verified.
    on_progress = [this](const JobProgress& progress) {
        if (progress.phase != JobPhase::installing) return;
        // The first installing report comes before anything is placed, hence the check for
        // existence. The next one follows entry 0, which is this file.
        const fs::path staged = folder() / ".staging/bin/gioco";
        if (fs::exists(staged)) {
            // Removed first, so the write creates a new file and leaves alone any other name the
            // placed one might have. The 18 bytes keep the size right, so only the digest is
            // wrong.
            fs::remove(staged);
            sandbox().write("gioco/.staging/bin/gioco", std::string(18, 'x'));
        }
    };
    const auto outcome = run(target);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(
        described(outcome.error()),
        "verification: verifica non riuscita: i file scaricati non corrispondono al manifest");
    EXPECT_EQ(object_requests("gioco versione uno"), 3U) << "once per round";
    EXPECT_TRUE(sandbox().exists("gioco/.staging.json")) << "left for the next attempt";
    // A failed verification never reaches the switch, so no app folder appears.
    EXPECT_FALSE(sandbox().exists("gioco/app"));
}

TEST_F(InstallBuildTest, AKeptFileDamagedInTheLiveVersionIsDownloaded) {
    const auto installed = build("1.0.0", kVersion1);
    // The installed manifest still promises "livello uno"; only the disk differs. The installer
    // must not pass the file on to the next version on the word of that manifest.
    Files damaged = kVersion1;
    damaged[1].content = "livello XXX";  // same size, other content
    install_directly(installed, damaged);
    Files next = kVersion1;
    next[0].content = "gioco versione due";

    const auto outcome = run(build("2.0.0", next));
    ASSERT_TRUE(outcome.has_value()) << described(outcome.error());
    expect_installed(next);
    EXPECT_EQ(object_requests("livello uno"), 1U);
    EXPECT_EQ(object_requests("contenuto comune"), 0U);
    // The new launcher file has 18 bytes and the damaged one 11. The undamaged 16-byte file comes
    // from the live version.
    EXPECT_EQ(outcome->fetched_bytes, 18U + 11);
}

TEST_F(InstallBuildTest, AStagingOfAnotherBuildIsEmptiedAndItsCacheReused) {
    const auto other = build("0.9.0", {{"bin/gioco", "vecchio", true}});
    const auto target = build("1.0.0", kVersion1);
    sandbox().write("gioco/.staging.json", manifest::write_signed_manifest(other.signed_manifest));
    sandbox().write("gioco/.staging/bin/gioco", "vecchio");
    sandbox().write("gioco/.staging/data/avanzo.pak", "avanzo");
    // Objects are named by digest, so a finished one suits whichever build needs that content,
    // while staged files belong to the build named in .staging.json.
    sandbox().write("gioco/.cache/" + sha256_hex_of("contenuto comune"), "contenuto comune");

    const auto outcome = run(target);
    ASSERT_TRUE(outcome.has_value()) << described(outcome.error());
    expect_installed(kVersion1);
    // Had the old staging not been emptied, this file would have moved into app with the rest.
    EXPECT_FALSE(sandbox().exists("gioco/app/data/avanzo.pak"));
    EXPECT_EQ(object_requests("contenuto comune"), 0U) << "the finished object was kept";
    EXPECT_EQ(outcome->fetched_bytes, 18U + 11);
}

TEST_F(InstallBuildTest, AStagingOfTheSameBuildIsResumed) {
    const auto target = build("1.0.0", kVersion1);
    sandbox().write("gioco/.staging.json", manifest::write_signed_manifest(target.signed_manifest));
    sandbox().write("gioco/.staging/data/comune.pak", "contenuto comune");
    // The same inode after the run proves that the staged file was moved into app with its folder,
    // not copied or linked anew.
    const Inode staged = inode_of(sandbox().path("gioco/.staging/data/comune.pak"));

    const auto outcome = run(target);
    ASSERT_TRUE(outcome.has_value()) << described(outcome.error());
    expect_installed(kVersion1);
    EXPECT_EQ(object_requests("contenuto comune"), 0U);
    EXPECT_EQ(inode_of(sandbox().path("gioco/app/data/comune.pak")).number, staged.number)
        << "a file staged with its size is not placed again";
}

TEST_F(InstallBuildTest, TheFreeSpaceMustCoverWhatIsMissingPlusTheReserve) {
    // 18 + 11 + 16 bytes to fetch, 4 of them already in a partial object.
    const std::uint64_t required = 18 + 11 + 16 - 4 + kInstallSpaceReserve;
    struct Case {
        const char* name;
        std::uint64_t available;
        std::string expected;
    };
    const Case cases[] = {
        {"exactly enough", required, "ok"},
        {"one byte less", required - 1,
         "no_space: spazio insufficiente: servono " + std::to_string(required) + " byte, liberi " +
             std::to_string(required - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves a finished installation, which would leave nothing to download in
        // the second.
        ASSERT_TRUE(remove_path(folder()));
        // "live" is the true beginning of "livello uno", so the remaining 7 bytes complete it to
        // the right digest.
        sandbox().write("gioco/.cache/" + sha256_hex_of("livello uno") + ".part", "live");
        machine.available = c.available;
        const auto outcome = run(build("1.0.0", kVersion1));
        EXPECT_EQ(outcome ? std::string("ok") : described(outcome.error()), c.expected);
        if (!outcome) continue;
        // The partial object counts as fetched; only its missing bytes came over the network.
        EXPECT_EQ(outcome->fetched_bytes, 18U + 11 + 16);
        EXPECT_EQ(outcome->net_bytes, 18U + 11 + 16 - 4);
    }
}

TEST_F(InstallBuildTest, AGameStartedDuringTheDownloadStopsTheInstallAndKeepsTheObjects) {
    const auto target = build("1.0.0", kVersion1);
    // Set while the first object is being served, after the install has begun. The error therefore
    // comes from a later check, when finished objects are already in the cache.
    on_object = [this](const std::string&) {
        game_running = true;
    };
    const auto stopped = run(target);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(error_code(stopped.error()), "running");
    EXPECT_TRUE(sandbox().exists("gioco/.cache/" + sha256_hex_of("livello uno")));
    EXPECT_FALSE(sandbox().exists("gioco/app"));

    game_running = false;
    on_object = nullptr;
    // The server's count covers the earlier run too, so the second run is measured against this
    // number.
    const std::size_t fetched = content_requests();
    const auto outcome = run(target);
    ASSERT_TRUE(outcome.has_value()) << described(outcome.error());
    EXPECT_EQ(content_requests(), fetched) << "the next attempt downloads nothing";
    // Objects found complete in the cache do not count as fetched, unlike a partial one that had
    // to be finished.
    EXPECT_EQ(outcome->fetched_bytes, 0U);
    expect_installed(kVersion1);
}

TEST_F(InstallBuildTest, AGameStartedAfterTheChecksLeavesTheVersionStagedForRecovery) {
    const auto installed = build("1.0.0", kVersion1);
    install_directly(installed, kVersion1);
    Files next = kVersion1;
    next[0].content = "gioco versione due";
    // The game starts while the new version is verified, after the running checks.
    on_progress = [this](const JobProgress& progress) {
        // The is_running callback stays false here; the game shows only as a process working in
        // app, which the switch itself looks for. The folder exists already, as work_in requires.
        if (progress.phase == JobPhase::verifying) machine.work_in(folder() / "app");
    };
    const auto stopped = run(build("2.0.0", next));
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(error_code(stopped.error()), "running");
    // This file marks a version that is verified and waiting for the switch, while app still holds
    // the old one.
    EXPECT_TRUE(sandbox().exists("gioco/ready.json"));
    expect_installed(kVersion1, false);

    machine.work_in({});
    // Recovery needs no download or manifest from the caller: it finishes the switch from what
    // lies in the folder.
    ASSERT_TRUE(recover_game_dir(folder(), machine));
    expect_installed(next);
    EXPECT_EQ(entries(), (std::vector<std::string>{"app", "manifest.json"}));
}

TEST_F(InstallBuildTest, AssemblyReportsEverySixtyFourthFilePlaced) {
    Files many;
    for (int i = 0; i < 130; ++i)
        many.push_back({"data/parte-" + std::to_string(i), "uguale"});
    const auto outcome = run(build("1.0.0", many));
    ASSERT_TRUE(outcome.has_value()) << described(outcome.error());
    EXPECT_EQ(object_requests("uguale"), 1U);
    std::vector<std::uint64_t> placed;
    for (const auto& report : reports) {
        if (report.phase != JobPhase::installing) continue;
        EXPECT_EQ(report.total, 130U);
        placed.push_back(report.done);
    }
    // The first 0 is the start of the phase and the second follows entry 0; after that come 64 and
    // 128. The last entry, 129, brings no report of its own.
    EXPECT_EQ(placed, (std::vector<std::uint64_t>{0, 0, 64, 128}));
    expect_installed(many);
}

TEST_F(InstallBuildTest, AStoppedJobEndsBeforeItsFirstRound) {
    cancel.cancel();
    const auto outcome = run(build("1.0.0", kVersion1));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(error_code(outcome.error()), "cancelled");
    EXPECT_EQ(api.server.request_count(), 0U);
    // The staging had been prepared before the cancellation was noticed, so its manifest exists
    // although no request was sent.
    EXPECT_TRUE(sandbox().exists("gioco/.staging.json"));
}

}  // namespace
}  // namespace vestrilo::core
