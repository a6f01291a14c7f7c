// The job runner in a real `App` over a sandbox, queued through the real job queue link, against
// a loopback server playing the API (builds, download links) and the content network (the
// objects), with builds signed by a studio key the configuration trusts. Real files, real
// sockets, the real install.
//
// The usage-data link and the desktop notifications are recording stand-ins here: the real
// ones come with their own issues. Each job flushes the usage queue once as it ends (also when
// it was stopped), which is how these tests know that a job has recorded everything. The last
// test runs the launcher's own start-up instead, with its own links, twice over the same files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <vestrilo/app/helpers.hpp>
#include <vestrilo/app/job_queue.hpp>
#include <vestrilo/app/keychain.hpp>
#include <vestrilo/app/setup.hpp>
#include <vestrilo/app/startup.hpp>
#include <vestrilo/app/startup_task.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/base/runtime.hpp>
#include <vestrilo/base/time.hpp>
#include <vestrilo/core/game_folder.hpp>
#include <vestrilo/core/release.hpp>
#include <vestrilo/core/state_file.hpp>
#include <vestrilo/core/updater.hpp>
#include <vestrilo/manifest/signature.hpp>

#include "app_fixture.hpp"
#include "core/release_fixture.hpp"
#include "core/sign_in_service.hpp"
#include "support/game_process.hpp"
#include "support/sandbox.hpp"
#include "support/signing.hpp"
#include "vestrilo/app/job_runner.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
using base::log::Level;
using test::HttpResponse;
using namespace std::chrono_literals;

constexpr std::string_view kUno = "gioco-uno";
constexpr std::string_view kDue = "gioco-due";

// One file of a made-up build. The path is relative to the game's app folder, and the content
// serves both as the bytes to download and as the source of the digest that names them on the
// content network.
struct GameFile {
    std::string path;
    std::string content;
};
using Files = std::vector<GameFile>;

// The two products share no content, so a hold placed on "livello di uno" stalls gioco-uno and
// cannot touch a download of gioco-due.
const Files kUnoFiles = {{"bin/gioco", "gioco uno"}, {"data/livello.pak", "livello di uno"}};
const Files kDueFiles = {{"bin/gioco", "gioco due"}};

// Counts content bytes, the figure that queue entries, game records and install outcomes are
// compared with. For kUnoFiles that is 9 + 14 = 23.
std::uint64_t bytes_of(const Files& files) {
    std::uint64_t total = 0;
    for (const auto& file : files)
        total += file.content.size();
    return total;
}

// Waits for `condition` with a guard that only keeps a broken test from hanging.
template <class Condition>
bool eventually(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + test::kDeadlockGuard;
    // The condition is tested before the clock, so one that already holds returns at once. It runs
    // again every 5 ms on the test's thread, so it has to take its own locks and must not change
    // what it looks at.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Plays both sides of a job. `build` signs a manifest and publishes its objects, `serve` makes the
// API answer with it, and `make` puts an App over the same sandbox whose jobs fetch from that
// store. Holds, objects and refusals belong in place before `enqueue`, because a job may start
// straight away. Tests then wait on gates or telemetry flushes and read copies of the App's state
// through the small accessors. A test with several cases resets `fixture_`, the sandbox folders
// and `telemetry` between them.
class JobRunnerTest : public test::SandboxTest {
  protected:
    JobRunnerTest() {
        auto& server = store.api.server;
        // Answers a request for download links without parsing its JSON: each run of 64 lowercase
        // hex digits in the body counts as a digest and is mapped to its /cdn/ address on this
        // same server. A body naming digests A and B gets
        // {"urls":{"A":".../cdn/A","B":".../cdn/B"}}.
        server.route("POST", "/v1/me/downloads/objects", [this](const test::HttpRequest& req) {
            {
                // Test bodies set the refusal count under the same mutex. The inner block lets go
                // of it before the reply is built, which needs no shared state.
                const std::lock_guard hold(mutex);
                // Counts down, so with 2 set the first two requests get a 404 and the third gets
                // its links.
                if (link_refusals > 0) {
                    --link_refusals;
                    return HttpResponse::json(R"({"error":"build sostituita"})", 404);
                }
            }
            static const std::regex digest("[0-9a-f]{64}");
            std::string urls;
            for (std::sregex_iterator at(req.body.begin(), req.body.end(), digest), end; at != end;
                 ++at) {
                if (!urls.empty()) urls += ',';
                urls +=
                    "\"" + at->str() + "\":\"" + store.api.server.url("/cdn/" + at->str()) + "\"";
            }
            return HttpResponse::json(R"({"urls":{)" + urls + "}}");
        });
        server.route_prefix("GET", "/cdn/", [this](const test::HttpRequest& req) {
            // "/cdn/" is five characters long, so "/cdn/ab12" leaves "ab12", the key into
            // `content`.
            const std::string sha = req.path.substr(5);
            // The lock lasts until the reply is returned, so the hold callback below runs under
            // it. A callback must not call `build`, `hold_object` or `release_object`, which lock
            // the same non-recursive mutex.
            const std::lock_guard hold(mutex);
            const auto found = content.find(sha);
            if (found == content.end()) return HttpResponse::status_only(404);
            test::FileResource object;
            object.content = found->second;
            // The request is passed along so that a Range header can be honoured; the resume test
            // depends on it. The hold comes afterwards and changes the finished reply.
            auto reply = test::ranged_file(req, object);
            if (const auto held = holds.find(sha); held != holds.end()) held->second(reply);
            return reply;
        });
    }

    ~JobRunnerTest() override {
        // There is no App to wind down when a test never called `make`, as the last one does not,
        // or has already reset the fixture.
        if (!fixture_) return;
        // Every runner ends before the pool it hashes on and the servers go.
        App& a = app();
        // The slugs are copied out under the jobs lock and the stops are asked for after it is
        // released, so stopping a job never happens while this thread holds the map.
        for (const auto& slug : a.jobs.with([](core::JobsMap& jobs) {
                 std::vector<std::string> slugs;
                 for (const auto& [slug, handle] : jobs)
                     slugs.push_back(slug);
                 return slugs;
             })) {
            (void)a.links.jobs->stop_job(a, *fixture_->desktop, slug, true);
        }
        // Stopping only asks a job to end, so this waits for the result. Both halves count: the
        // map shows that no job is registered any more, the gate that no runner still holds its
        // turn.
        EXPECT_TRUE(eventually([&] {
            return a.jobs.with([](core::JobsMap& jobs) { return jobs.empty(); }) &&
                   a.jobs_gate->is_free();
        }));
    }

    // A build of `product` signed by the trusted studio, its files served by the content
    // network.
    core::VerifiedBuild build(std::string_view product, std::string_view version,
                              const Files& files,
                              std::string_view created_at = "2026-01-15T10:00:00Z") {
        std::vector<test::PayloadFile> listed;
        {
            const std::lock_guard hold(mutex);
            for (const auto& file : files) {
                // Objects are keyed by digest, so builds with the same files share their entries.
                // Three versions made from kUnoFiles still add only two objects.
                const auto sha = test::sha256_hex_of(file.content);
                content[sha] = file.content;
                listed.push_back({file.path, file.content.size(), sha, file.path == "bin/gioco"});
            }
        }
        test::PayloadFields fields;
        fields.product = std::string(product);
        fields.version = std::string(version);
        fields.created_at = std::string(created_at);
        auto envelope = store.studio.sign(test::files_payload(fields, listed));
        // The manifest is read back from the signed payload instead of being put together a second
        // time, so the parsed form and the signed bytes cannot disagree.
        auto read = manifest::read_manifest(envelope.payload);
        // A thrown exception ends the test here. GoogleTest's fatal assertions need a function
        // returning void, and this one returns a build.
        if (!read) throw std::runtime_error(read.error().text());
        // This has to come before the return statement, which moves the envelope away.
        std::string digest = manifest::signed_manifest_sha256(envelope);
        // The identifier spells out product and version, such as "build-gioco-uno-1.0.0", so a
        // test can look for it in a request body and tell which build a job was using.
        return {"build-" + std::string(product) + "-" + std::string(version), std::move(envelope),
                std::move(*read), std::move(digest)};
    }

    static HttpResponse build_reply(const core::VerifiedBuild& build) {
        return HttpResponse::json(test::ReleaseStore::build_reply(
            build.signed_manifest, build.manifest.version, build.build_id));
    }
    // The product is taken from the manifest itself, so a build cannot be served by mistake under
    // another game's address.
    void serve(const core::VerifiedBuild& build) {
        store.serve_build(build_reply(build), build.manifest.product);
    }

    // The content object of `file_content` answers as `hold` changes it (a stall, a held head).
    void hold_object(const std::string& file_content, std::function<void(HttpResponse&)> hold) {
        const std::lock_guard lock(mutex);
        // The key is the digest of the content and not a path, so files with equal bytes would
        // share one hold. A second hold for the same content replaces the first.
        holds[test::sha256_hex_of(file_content)] = std::move(hold);
    }
    void release_object(const std::string& file_content) {
        const std::lock_guard lock(mutex);
        // Affects later requests only. A reply that has already been stalled keeps its gate.
        holds.erase(test::sha256_hex_of(file_content));
    }

    core::State library_state() {
        auto state = test::empty_state();
        // `folder` builds its paths from the same "lib" directory, so the two have to change
        // together.
        state.settings.library_dir = sandbox().path("lib");
        return state;
    }

    // The App, with this store's configuration, the real job queue over the job runner and the
    // watched usage link; signed in unless `signed_in` is false.
    void make(core::State state, bool signed_in = true,
              const core::MachineProbe* machine = nullptr) {
        // The callback edits the parts before the App is made from them, so the App starts with
        // these links. `machine` is passed on as a bare pointer and has to outlive whatever job
        // still uses it.
        fixture_ = test::make_test_app_with(sandbox(), std::move(state), [&](AppParts& parts) {
            parts.config = store.config;
            if (machine != nullptr) parts.links.machine = machine;
            // The runner does its blocking work on this fixture's pool, which is why the pool has
            // to outlast the App's jobs.
            parts.links.jobs = std::make_shared<JobQueue>(job_runner(runtime.blocking()));
            parts.links.telemetry = telemetry;
        });
        if (signed_in) {
            // Sets the state directly and skips any session restore. The restart test passes false
            // so that the start-up task has to do the restoring.
            app().sign_in.with(
                [](core::SignIn& sign_in) { sign_in.state = core::SignInState::online; });
        }
    }

    App& app() { return *fixture_->app; }
    Desktop& desktop() { return *fixture_->desktop; }
    test::RecordingNotifications& notifications() { return *fixture_->notifications; }
    fs::path folder(std::string_view slug) { return sandbox().path("lib") / std::string(slug); }

    void enqueue(std::string_view slug) {
        // A fatal assertion leaves this helper only. The test goes on after a refused enqueue and
        // then usually fails at its next wait.
        ASSERT_TRUE(app().links.jobs->enqueue_job(app(), desktop(), slug));
    }
    // Empty when the product has no job handle. That is separate from having a queue entry: after
    // a transient failure the entry stays while the handle is gone.
    std::optional<core::JobProgress> progress(std::string_view slug) {
        return app().jobs.with([&](core::JobsMap& jobs) -> std::optional<core::JobProgress> {
            const auto* handle = core::find_slug(jobs, slug);
            if (handle == nullptr) return std::nullopt;
            return handle->progress;
        });
    }
    std::optional<core::CommandError> job_error(std::string_view slug) {
        // The error is copied out while the lock is held, so the caller never keeps a pointer into
        // a map that a running job can change.
        return app().job_errors.with([&](core::JobErrors& errors) {
            const auto* error = core::find_slug(errors, slug);
            return error ? std::optional(*error) : std::nullopt;
        });
    }
    std::vector<core::QueueEntry> queue() {
        return app().state.with([](core::State& state) { return state.queue; });
    }
    std::vector<core::QueueEntry> saved_queue() {
        // Reads the file on disk, not the App's memory, so it shows what a restart would find. A
        // file that cannot be loaded counts as an empty queue.
        auto saved = core::load_state(app().paths.state_file);
        return saved ? saved->queue : std::vector<core::QueueEntry>{};
    }
    std::optional<core::GameRecord> game(std::string_view slug) {
        return app().state.with([&](core::State& state) -> std::optional<core::GameRecord> {
            const auto found = state.games.find(std::string(slug));
            if (found == state.games.end()) return std::nullopt;
            return found->second;
        });
    }
    // The release threshold kept for a product: a successful install moves it to the installed
    // build, and a cached release older than it is refused with "rollback".
    std::optional<core::Known> known(std::string_view slug) {
        return app().state.with([&](core::State& state) -> std::optional<core::Known> {
            const auto found = state.known.find(std::string(slug));
            if (found == state.known.end()) return std::nullopt;
            return found->second;
        });
    }
    // Counts the requests for the product's build since the server's list was last cleared. Tests
    // use it to show whether, and how often, a job went to the API.
    std::size_t build_requests(std::string_view slug) const {
        return store.api.server.count(test::build_path(slug));
    }
    static std::size_t records_of(const base::log::Capture& logs, std::string_view message) {
        std::size_t count = 0;
        for (const auto& record : logs.records()) {
            if (record.message == message) ++count;
        }
        return count;
    }
    // The products of the usage events, in the order they were recorded.
    std::vector<std::string> event_products() const {
        std::vector<std::string> products;
        // An event without a product becomes an empty string instead of being left out, so the
        // list keeps one item for each event.
        for (const auto& event : telemetry->events())
            products.push_back(event.product.value_or(""));
        return products;
    }
    // A job that lasted no time at all on the fake clock.
    static std::string instant_success(const core::InstallOutcome& outcome) {
        // Start and end are the same instant, giving zero seconds. This matches a real job here
        // because nothing moves the fixture's clock while one runs.
        return success_properties(outcome, job_seconds({}, {}));
    }

    // Declared first and so destroyed last: the servers are still there while the App and the pool
    // are taken down.
    test::ReleaseStore store;
    base::runtime::Runtime runtime{test::one_worker()};
    // The App shares this object. Several cases in one test need a new one each, since
    // `wait_flushes(1)` would be met at once by the flush of the case before.
    std::shared_ptr<test::RecordingTelemetry> telemetry =
        std::make_shared<test::RecordingTelemetry>();
    // Guards `content`, `holds` and `link_refusals`, which the server's handlers read while the
    // test body can still change them.
    std::mutex mutex;
    std::map<std::string, std::string> content;  // digest -> bytes
    std::map<std::string, std::function<void(HttpResponse&)>> holds;
    int link_refusals = 0;  // download-link requests still to answer 404
    // Declared last, so the App goes first and the pool, the recorder and the store are still
    // whole at that point.
    std::unique_ptr<test::TestApp> fixture_;
};

// The second object of gioco-uno is held on the server, which freezes the first job in the middle
// of its download. While it hangs there the second product must only be waiting; opening the gate
// lets both run to the end.
TEST_F(JobRunnerTest, TwoQueuedProductsRunOneAfterTheOther) {
    const auto uno = build(kUno, "1.0.0", kUnoFiles);
    const auto due = build(kDue, "1.0.0", kDueFiles);
    serve(uno);
    serve(due);
    const auto gate = std::make_shared<test::Gate>();
    hold_object("livello di uno", [gate](HttpResponse& reply) { reply.hold_head(gate); });
    make(library_state());
    // Notes, at each flush, how many times the second product's build had been asked for. One job
    // after the other gives 0 at the first flush and 1 at the second; overlapping jobs could show
    // 1 at both.
    std::vector<std::size_t> due_asked_at_flush;
    telemetry->on_flush = [&] {
        due_asked_at_flush.push_back(build_requests(kDue));
    };

    enqueue(kUno);
    enqueue(kDue);
    // From here the first job is known to be inside its download, so the checks that follow cannot
    // pass merely because nothing has started yet.
    ASSERT_TRUE(gate->wait_until_reached(1));
    EXPECT_EQ(progress(kDue), (core::JobProgress{0, 0, core::JobPhase::queued}));
    EXPECT_EQ(build_requests(kDue), 0U);

    gate->open();
    ASSERT_TRUE(telemetry->wait_flushes(2));
    // The order inside each pair matters: an event recorded after its own flush would be left
    // waiting for the next one.
    EXPECT_EQ(telemetry->calls(), (std::vector<std::string>{"record_event", "flush_telemetry",
                                                            "record_event", "flush_telemetry"}));
    EXPECT_EQ(event_products(), (std::vector<std::string>{"gioco-uno", "gioco-due"}));
    EXPECT_EQ(due_asked_at_flush, (std::vector<std::size_t>{0, 1}))
        << "the second job asked for its build only after the first had flushed";
    // `value_or` turns a missing record into an empty version, so a failed install shows up as an
    // ordinary mismatch.
    EXPECT_EQ(game(kUno).value_or(core::GameRecord{}).version, "1.0.0");
    EXPECT_EQ(game(kDue).value_or(core::GameRecord{}).version, "1.0.0");
    EXPECT_EQ(sandbox().read("lib/gioco-due/app/bin/gioco"), "gioco due");
    EXPECT_TRUE(queue().empty());
    EXPECT_TRUE(saved_queue().empty());
}

// The first job is frozen in its download and so keeps its turn, which leaves the second one
// waiting. Cancelling the second must remove its handle, its queue entry and any reason to contact
// the API, while the first goes on undisturbed.
TEST_F(JobRunnerTest, ACancelWhileWaitingForTheGateLeavesNoTrace) {
    const auto uno = build(kUno, "1.0.0", kUnoFiles);
    serve(uno);
    serve(build(kDue, "1.0.0", kDueFiles));
    const auto gate = std::make_shared<test::Gate>();
    hold_object("livello di uno", [gate](HttpResponse& reply) { reply.hold_head(gate); });
    make(library_state());

    enqueue(kUno);
    enqueue(kDue);
    ASSERT_TRUE(gate->wait_until_reached(1));
    // The last argument decides what is left behind: true cancels and drops the entry, false
    // pauses and keeps it, as the resume test does.
    ASSERT_TRUE(app().links.jobs->stop_job(app(), desktop(), kDue, true));
    ASSERT_TRUE(eventually([&] { return !progress(kDue).has_value(); }));
    EXPECT_EQ(queue(), (std::vector<core::QueueEntry>{{"gioco-uno", false, 0, false}}));
    EXPECT_EQ(job_error(kDue), std::nullopt);

    gate->open();
    ASSERT_TRUE(telemetry->wait_flushes(1));
    // The exact list shows that a job cancelled before its turn records nothing and does not flush
    // either, which is why only one flush was waited for.
    EXPECT_EQ(telemetry->calls(), (std::vector<std::string>{"record_event", "flush_telemetry"}));
    EXPECT_EQ(event_products(), (std::vector<std::string>{"gioco-uno"}));
    EXPECT_EQ(build_requests(kDue), 0U);
    EXPECT_FALSE(sandbox().exists("lib/gioco-due"));
    EXPECT_TRUE(queue().empty());
}

// The cached release is put where a job looks first, and the stored threshold is newer: 2.0.0 of 1
// February against 1.0.0 of 15 January. The job has to refuse it from those two facts alone.
TEST_F(JobRunnerTest, ACachedReleaseOlderThanTheThresholdFailsWithoutAskingTheApi) {
    const auto cached = build(kUno, "1.0.0", kUnoFiles);
    auto state = library_state();
    // The digest only needs the right length, 64 hex digits; no build in this test has it.
    const core::Known floor{"2.0.0", "2026-02-01T10:00:00Z", std::string(64, 'a')};
    state.known[std::string(kUno)] = floor;
    make(std::move(state));
    app().latest_releases.with([&](core::LatestReleases& releases) {
        releases[std::string(kUno)] =
            core::ResolvedRelease{cached.manifest, cached.manifest_sha256, cached};
    });
    // The capture begins before the job is queued, so the warning cannot be logged before anyone
    // is listening.
    const base::log::Capture logs;

    enqueue(kUno);
    ASSERT_TRUE(telemetry->wait_flushes(1));
    EXPECT_EQ(job_error(kUno).value_or(core::CommandError{}).code, "rollback");
    EXPECT_EQ(store.api.server.request_count(), 0U) << "nothing was asked of the API";
    // A rollback is a final refusal: trying again would meet the same threshold, so the entry is
    // dropped, unlike after "offline".
    EXPECT_TRUE(queue().empty());
    EXPECT_EQ(known(kUno), floor);
    EXPECT_EQ(game(kUno), std::nullopt);
    EXPECT_TRUE(logs.contains(Level::warn, kInstallFailed));
    EXPECT_EQ(logs.field_of(kInstallFailed, "slug"), "gioco-uno");
    // No version is given because nothing was installed, "from" is null because no game was there
    // before, and the fake clock makes the duration 0.0.
    EXPECT_EQ(telemetry->events(),
              (std::vector<test::RecordingTelemetry::Event>{
                  {"launcher.install", "gioco-uno", std::nullopt,
                   R"({"result":"error","code":"rollback","seconds":0.0,"from":null})"}}));
}

// A 404 on the download links means that the build was replaced, so the job asks the API for the
// current build and starts over, up to three attempts. Two refusals leave the third attempt free
// to install; a third refusal uses up the last one.
TEST_F(JobRunnerTest, ABuildReplacedDuringTheDownloadIsAskedAgain) {
    struct Case {
        const char* name;
        int refusals;           // download-link requests answered 404
        std::string installed;  // "" when the job fails
        std::size_t build_requests;
    };
    const Case cases[] = {
        {"twice, then the third build installs", 2, "1.2.0", 3},
        {"three times fails the job", 3, "", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The three builds differ in version and date but share their files, so only the build
        // identity can decide the outcome. Their dates rise, as successive releases would.
        const auto b1 = build(kUno, "1.0.0", kUnoFiles);
        const auto b2 = build(kUno, "1.1.0", kUnoFiles, "2026-01-16T10:00:00Z");
        const auto b3 = build(kUno, "1.2.0", kUnoFiles, "2026-01-17T10:00:00Z");
        // Routed by hand instead of through `serve`, because each request has to be answered with
        // the next build.
        store.api.server.route(
            "GET", test::build_path(kUno),
            test::respond_in_order({build_reply(b1), build_reply(b2), build_reply(b3)}));
        {
            const std::lock_guard hold(mutex);
            link_refusals = c.refusals;
        }
        make(library_state());
        const base::log::Capture logs;

        enqueue(kUno);
        ASSERT_TRUE(telemetry->wait_flushes(1));
        EXPECT_EQ(build_requests(kUno), c.build_requests);
        // The count is 2 in both cases. With two refusals each one leads to a new attempt; with
        // three, the last ends the job as "not_found" and is not logged as a change of build.
        EXPECT_EQ(records_of(logs, core::kBuildChanged), 2U);
        EXPECT_TRUE(logs.contains(Level::info, core::kBuildChanged));
        EXPECT_EQ(logs.field_of(core::kBuildChanged, "slug"), "gioco-uno");
        EXPECT_TRUE(queue().empty());
        if (!c.installed.empty()) {
            EXPECT_EQ(game(kUno).value_or(core::GameRecord{}).version, c.installed);
            // The threshold follows the build that was really installed, the third, and not the
            // first one the job had started with.
            EXPECT_EQ(known(kUno), core::make_known(b3.manifest, b3.manifest_sha256));
            EXPECT_EQ(job_error(kUno), std::nullopt);
        } else {
            EXPECT_EQ(job_error(kUno).value_or(core::CommandError{}).code, "not_found");
            EXPECT_EQ(game(kUno), std::nullopt);
            EXPECT_EQ(known(kUno), std::nullopt) << "a failed job leaves the threshold alone";
        }

        // The next case starts afresh.
        fixture_.reset();
        // Removes the saved state and the installed files, so the next case cannot find its
        // objects already on disk.
        ASSERT_TRUE(core::remove_path(sandbox().path("home")));
        ASSERT_TRUE(core::remove_path(sandbox().path("lib")));
        telemetry = std::make_shared<test::RecordingTelemetry>();
        // Without this the counts would add up: the second case would see 3 + 3 = 6 build requests
        // instead of 3.
        store.api.server.clear_requests();
    }
}

// One refusal is set. The first attempt uses the cached 1.0.0 and is turned away at the download
// links; the second must go to the API, which gives 1.1.0. Reusing the cached build would only
// repeat the replaced one.
TEST_F(JobRunnerTest, TheCachedBuildServesTheFirstAttemptOnly) {
    const auto cached = build(kUno, "1.0.0", kUnoFiles);
    const auto newer = build(kUno, "1.1.0", kUnoFiles, "2026-01-16T10:00:00Z");
    serve(newer);
    {
        const std::lock_guard hold(mutex);
        link_refusals = 1;
    }
    make(library_state());
    app().latest_releases.with([&](core::LatestReleases& releases) {
        releases[std::string(kUno)] =
            core::ResolvedRelease{cached.manifest, cached.manifest_sha256, cached};
    });

    enqueue(kUno);
    ASSERT_TRUE(telemetry->wait_flushes(1));
    EXPECT_EQ(build_requests(kUno), 1U) << "only the second attempt asked the API";
    EXPECT_EQ(game(kUno).value_or(core::GameRecord{}).version, "1.1.0");
    EXPECT_EQ(known(kUno), core::make_known(newer.manifest, newer.manifest_sha256));
    const auto links = store.api.server.requests_to("/v1/me/downloads/objects");
    // Fatal, because the two lines below index into the list. One request for links per attempt
    // makes two.
    ASSERT_EQ(links.size(), 2U);
    EXPECT_NE(links[0].body.find(cached.build_id), std::string::npos) << links[0].body;
    EXPECT_NE(links[1].body.find(newer.build_id), std::string::npos) << links[1].body;
    // The release the library sync found stays as it was.
    EXPECT_TRUE(app().latest_releases.with([&](core::LatestReleases& releases) {
        const auto* release = core::find_slug(releases, kUno);
        return release != nullptr && release->build == cached;
    }));
}

// Both failures can pass by themselves, so the entry has to survive in memory and on disk for a
// later try. They differ in the usage data: being offline is recorded as a failed install, a
// running game is not recorded at all.
TEST_F(JobRunnerTest, TransientFailuresKeepTheEntryAndRunningRecordsNoEvent) {
    struct Case {
        const char* name;
        bool offline;  // else the game runs
        std::string code;
        std::vector<test::RecordingTelemetry::Event> events;
    };
    const Case cases[] = {
        {"the API unreachable",
         true,
         "offline",
         {{"launcher.install", "gioco-uno", std::nullopt,
           R"({"result":"error","code":"offline","seconds":0.0,"from":null})"}}},
        {"the game running", false, "running", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.offline) {
            // A 503 from the API is enough to count as unreachable and gives the code "offline".
            store.serve_build(HttpResponse::status_only(503), kUno);
        } else {
            serve(build(kUno, "1.0.0", kUnoFiles));
        }
        make(library_state());
        // Declared outside the `if` so that the process lives through the checks and until the end
        // of this round, after the App has gone.
        std::optional<test::Game> game_process;
        if (!c.offline) {
            game_process.emplace(sandbox().path("."));
            // Registers the live process as the running game. The job has to find it there and
            // stop before installing.
            app().running_games.insert(std::string(kUno), core::ChildProcess(game_process->pid()));
        }

        enqueue(kUno);
        ASSERT_TRUE(telemetry->wait_flushes(1));
        EXPECT_EQ(job_error(kUno).value_or(core::CommandError{}).code, c.code);
        EXPECT_EQ(queue(), (std::vector<core::QueueEntry>{{"gioco-uno", false, 0, false}}));
        EXPECT_EQ(saved_queue(), queue());
        EXPECT_EQ(telemetry->events(), c.events);
        // The job itself is over although its entry remains, so the product is free to be queued
        // or resumed again.
        EXPECT_EQ(progress(kUno), std::nullopt);

        fixture_.reset();
        ASSERT_TRUE(core::remove_path(sandbox().path("home")));
        ASSERT_TRUE(core::remove_path(sandbox().path("lib")));
        telemetry = std::make_shared<test::RecordingTelemetry>();
    }
}

// A machine whose free-space probe throws, as a file-system call of the library can.
class ThrowingMachine final : public core::MachineProbe {
  public:
    std::optional<std::uint64_t> available_bytes(const fs::path&) const override {
        // The test below looks for this text in the error shown for the game, so the two have to
        // stay the same.
        throw std::runtime_error("statistiche del disco non leggibili");
    }
    // The remaining probes are handed to the real machine, so the free-space question is the one
    // thing that goes wrong.
    std::optional<std::vector<std::string>> process_entries() const override {
        return core::system_machine().process_entries();
    }
    std::optional<std::string> process_link(std::uint32_t pid,
                                            std::string_view link) const override {
        return core::system_machine().process_link(pid, link);
    }
    std::uint32_t own_pid() const override { return core::system_machine().own_pid(); }
};

// The exception leaves the install in the middle of a job. The runner has to turn it into an
// ordinary failure, because a handle left in the map would block the product for the rest of the
// run.
TEST_F(JobRunnerTest, AnInstallThatThrowsFailsTheJobInsteadOfLeavingItQueued) {
    serve(build(kUno, "1.0.0", kUnoFiles));
    // A local of the test, while the App that points to it belongs to the fixture and lives
    // longer; the last line of this test is there for that reason.
    const ThrowingMachine machine;
    make(library_state(), true, &machine);

    enqueue(kUno);
    ASSERT_TRUE(telemetry->wait_flushes(1));
    EXPECT_EQ(progress(kUno), std::nullopt) << "the job's handle stayed";
    const auto error = job_error(kUno);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, "io");
    // The exception's own text has to reach the message, as the code "io" alone would not say what
    // went wrong.
    EXPECT_NE(error->message.find("statistiche del disco non leggibili"), std::string::npos)
        << error->message;
    // An unexpected exception is not treated as transient, so no entry is kept for a later start.
    EXPECT_EQ(queue(), std::vector<core::QueueEntry>{});
    EXPECT_EQ(game(kUno), std::nullopt);
    // The product can be queued again.
    enqueue(kUno);
    // A second flush proves that the new job was accepted and also ran to its end, throwing once
    // more along the way.
    ASSERT_TRUE(telemetry->wait_flushes(2));
    // No runner may still be using `machine` when the body returns, since it is destroyed before
    // the fixture's own shutdown.
    app().job_runners.wait_until_none();
}

// Runs the same build twice under different conditions: on an empty library, then over a complete
// installation of the same version. The install record and threshold must come out the same, while
// the event name, the byte counts and the notice differ.
TEST_F(JobRunnerTest, AFirstInstallAnnouncesItselfAndAReinstallDoesNot) {
    const auto b1 = build(kUno, "1.0.0", kUnoFiles);
    const std::uint64_t bytes = bytes_of(kUnoFiles);
    struct Case {
        const char* name;
        bool installed_before;
        std::string event;
        core::InstallOutcome outcome;
        std::vector<Notification> notices;
    };
    const Case cases[] = {
        {"a first install",
         false,
         "launcher.install",
         core::InstallOutcome{"1.0.0", std::nullopt, bytes, bytes, bytes},
         {Installed{"Gioco Uno", "1.0.0", false}}},
        {"the same version again",
         true,
         "launcher.update",
         core::InstallOutcome{"1.0.0", "1.0.0", bytes, 0, 0},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(b1);
        auto state = library_state();
        // The library entry supplies the title "Gioco Uno" that the notice shows; the manifest and
        // slug do not carry it in that form.
        state.library.push_back({std::string(kUno), "Gioco Uno", std::nullopt});
        // Lays down what an earlier install leaves behind: the files, the signed manifest, the
        // game record and the threshold.
        if (c.installed_before) {
            for (const auto& file : kUnoFiles)
                sandbox().write("lib/gioco-uno/app/" + file.path, file.content);
            sandbox().write("lib/gioco-uno/manifest.json",
                            manifest::write_signed_manifest(b1.signed_manifest));
            // The old date differs from the fixture's clock, so the check after the job shows that
            // reinstalling writes a new record even when the version is unchanged.
            state.games[std::string(kUno)] =
                core::GameRecord{folder(kUno), "1.0.0", bytes, "2026-01-01T00:00:00Z"};
            state.known[std::string(kUno)] = core::make_known(b1.manifest, b1.manifest_sha256);
        }
        make(std::move(state));

        enqueue(kUno);
        ASSERT_TRUE(telemetry->wait_flushes(1));
        EXPECT_EQ(game(kUno), (core::GameRecord{folder(kUno), "1.0.0", bytes,
                                                base::time::now_rfc3339(*fixture_->clock)}));
        EXPECT_EQ(known(kUno), core::make_known(b1.manifest, b1.manifest_sha256));
        std::vector<Notification> sent;
        for (const auto& notice : notifications().sent()) {
            EXPECT_EQ(notice.slug, "gioco-uno");
            // The recorder notes whether the App's state was held when the notice arrived. It must
            // not be, or a desktop that reads the state in reply could lock up.
            EXPECT_FALSE(notice.state_held);
            sent.push_back(notice.notification);
        }
        EXPECT_EQ(sent, c.notices);
        EXPECT_EQ(telemetry->events(),
                  (std::vector<test::RecordingTelemetry::Event>{
                      {c.event, "gioco-uno", c.outcome.version, instant_success(c.outcome)}}));

        fixture_.reset();
        ASSERT_TRUE(core::remove_path(sandbox().path("home")));
        ASSERT_TRUE(core::remove_path(sandbox().path("lib")));
        telemetry = std::make_shared<test::RecordingTelemetry>();
    }
}

// The server sends the first 16 KiB of a 64 KiB object and stalls. The job is paused there, then
// queued again, and has to ask only for the rest. A request from the beginning would also install
// correctly, so the Range header is what proves the resume.
TEST_F(JobRunnerTest, APausedDownloadResumesFromItsPartFile) {
    const std::string big(64 * 1024, 'x');
    const Files files = {{"bin/gioco", "gioco uno"}, {"data/grande.pak", big}};
    serve(build(kUno, "1.0.0", files));
    const auto gate = std::make_shared<test::Gate>();
    constexpr std::size_t kSent = 16 * 1024;
    hold_object(big, [gate](HttpResponse& reply) { reply.stall_body_at(kSent, gate); });
    make(library_state());
    // A partial download is named after the digest of its content, not after the file's path in
    // the game, so a later job can find it from the manifest alone.
    const fs::path part = folder(kUno) / ".cache" / (test::sha256_hex_of(big) + ".part");

    enqueue(kUno);
    ASSERT_TRUE(gate->wait_until_reached(1));
    // The gate only says how far the server has got. The client may not have written those bytes
    // yet, and pausing too early would leave a shorter part file.
    ASSERT_TRUE(eventually([&] {
        // The part file may not exist yet. With an error code `file_size` does not throw; it
        // returns a value that cannot equal 16384, and the wait goes on.
        std::error_code error;
        return fs::file_size(part, error) == kSent;
    }));
    ASSERT_TRUE(app().links.jobs->stop_job(app(), desktop(), kUno, false));
    ASSERT_TRUE(telemetry->wait_flushes(1));
    // A pause keeps the entry, marks it as paused and stores the total size, here 9 + 65536 =
    // 65545 bytes, so the entry can still show its size without a running job.
    EXPECT_EQ(queue(),
              (std::vector<core::QueueEntry>{{"gioco-uno", true, bytes_of(files), false}}));
    EXPECT_EQ(job_error(kUno), std::nullopt);
    // A pause is neither a success nor a failure: the job flushed as it ended but had no event to
    // record.
    EXPECT_TRUE(telemetry->events().empty());
    EXPECT_EQ(fs::file_size(part), kSent);

    // This must come before the second enqueue. The gate is never opened, so a new request for the
    // object would stall at the same place.
    release_object(big);
    enqueue(kUno);
    ASSERT_TRUE(telemetry->wait_flushes(2));
    EXPECT_EQ(game(kUno).value_or(core::GameRecord{}).version, "1.0.0");
    EXPECT_EQ(sandbox().read("lib/gioco-uno/app/data/grande.pak"), big);
    const auto fetched = store.api.server.requests_to("/cdn/" + test::sha256_hex_of(big));
    ASSERT_EQ(fetched.size(), 2U);
    // The range starts at the first missing byte: bytes 0 to 16383 are on disk, so the request
    // says "bytes=16384-".
    EXPECT_EQ(fetched.back().header("Range"), "bytes=" + std::to_string(kSent) + "-");
    EXPECT_TRUE(queue().empty());
}

// Run twice over the same files: a job that failed for a reason another try can mend is still
// queued after the restart and runs from the start-up task's queue resume; one refused for
// good stays the game's error for the rest of its run and is not queued again.
TEST_F(JobRunnerTest, ATransientFailureIsResumedAfterARestart) {
    store.serve_build(HttpResponse::status_only(503), kUno);
    const auto due = build(kDue, "1.0.0", kDueFiles);
    // The API announces another version than the one it signed.
    store.serve_build(HttpResponse::json(test::ReleaseStore::build_reply(due.signed_manifest,
                                                                         "9.9.9", due.build_id)),
                      kDue);
    make(library_state());

    enqueue(kUno);
    enqueue(kDue);
    // One flush for each job: both have ended, and their errors and the saved queue are final.
    ASSERT_TRUE(telemetry->wait_flushes(2));
    EXPECT_EQ(job_error(kUno).value_or(core::CommandError{}).code, "offline");
    EXPECT_EQ(job_error(kDue).value_or(core::CommandError{}).code, "verification");
    EXPECT_EQ(saved_queue(), (std::vector<core::QueueEntry>{{"gioco-uno", false, 0, false}}));
    // Resuming the queue in this run tries the transient one only; the refusal stays shown.
    app().links.jobs->resume_queue(app(), desktop());
    // Just one more flush comes, from the retry of gioco-uno. The unchanged build count below
    // confirms that gioco-due was not tried again.
    ASSERT_TRUE(telemetry->wait_flushes(3));
    EXPECT_EQ(build_requests(kDue), 1U);
    EXPECT_EQ(job_error(kDue).value_or(core::CommandError{}).code, "verification");

    // The launcher ends; the API is back when it starts again over the same files.
    const fs::path state_file = app().paths.state_file;
    // A job flushes before it gives up its turn, so the third flush alone does not mean that the
    // last runner has finished with the App.
    ASSERT_TRUE(eventually([&] { return app().jobs_gate->is_free(); }));
    fixture_.reset();
    serve(build(kUno, "1.0.0", kUnoFiles));
    // Loaded only after the first App is gone, so nothing can still be writing it.
    auto saved = core::load_state(state_file);
    ASSERT_TRUE(saved.has_value());
    // Has to be replaced before `make`, which hands the current recorder to the new App.
    telemetry = std::make_shared<test::RecordingTelemetry>();
    // Starts signed out on purpose: the queue may only move once the start-up task has restored
    // the session.
    make(std::move(*saved), false);
    fixture_->session->on_restore = [] {
        return RestoredSession{std::nullopt};
    };
    // Lets the start-up task do its work once. The first time it comes to wait, the waiter cancels
    // the task's token and reports that there is nothing to go on for.
    class StopAfterOneRound final : public Waiter {
      public:
        bool wait(std::chrono::milliseconds, base::runtime::Notify&,
                  const base::runtime::CancelToken&) override {
            stop.cancel();
            waited = true;
            return false;
        }
        base::runtime::CancelSource stop;
        std::atomic<bool> waited{false};
    };
    const auto waiter = std::make_shared<StopAfterOneRound>();
    // The closure holds the waiter by shared pointer, so the cancel source behind the token lives
    // as long as the task does.
    const BackgroundTask start_up{
        "startup_task",
        [waiter](std::shared_ptr<App> a, std::shared_ptr<Desktop> d, base::runtime::Runtime& rt) {
            run_startup_task(a, d, rt, *waiter, waiter->stop.token());
        }};
    // Passes a list of one task, so the start-up task is the only background work in this run.
    ASSERT_TRUE(setup_with_tasks(fixture_->app, fixture_->desktop, runtime, {&start_up, 1}));

    // The test never queues anything after the restart, so this flush can only come from a job
    // taken out of the saved queue.
    ASSERT_TRUE(telemetry->wait_flushes(1));
    EXPECT_EQ(game(kUno).value_or(core::GameRecord{}).version, "1.0.0");
    EXPECT_EQ(job_error(kUno), std::nullopt);
    EXPECT_EQ(game(kDue), std::nullopt);
    EXPECT_EQ(job_error(kDue), std::nullopt) << "the errors of a run are its own";
    EXPECT_EQ(build_requests(kDue), 1U) << "nothing queued it again";
    EXPECT_TRUE(saved_queue().empty());
    // Makes sure that the task has reached its wait, and so been told to stop, before the fixture
    // is taken down.
    ASSERT_TRUE(eventually([&] { return waiter->waited.load(); }));
}

// The machine identifier, and no other file, as the start-up reads them.
class MachineIdFile final : public FileReader {
  public:
    std::optional<std::string> read(const fs::path& file) const override {
        // The text ends in a newline, while the test stores the refresh token under the same
        // identifier without it. The start-up has to arrive at the bare identifier, or it could
        // not read the token back.
        if (file == "/etc/machine-id") return std::string("macchina-di-prova\n");
        return std::nullopt;
    }
};

// The start-up task's waits: the session restore is waited for however long it takes, and
// the task stops after its first library sync.
class RestoreThenStop final : public Waiter {
  public:
    // Takes the wakeup of the sync loop, the one thing that tells the task's two kinds of wait
    // apart.
    explicit RestoreThenStop(base::runtime::Notify& loop_wakeup) : loop_wakeup_(&loop_wakeup) {}
    bool wait(std::chrono::milliseconds, base::runtime::Notify& wakeup,
              const base::runtime::CancelToken& stop) override {
        // The wakeups are compared by address. Any other than the loop's belongs to the session
        // restore and gets a real wait, without a time limit.
        if (&wakeup != loop_wakeup_) return wakeup.wait(stop);
        // `this->` is needed because the parameter of the same name hides the member. The flag is
        // set after the cancel, so whoever sees it knows that the task has been told to stop.
        this->stop.cancel();
        stopped = true;
        return false;
    }
    base::runtime::CancelSource stop;
    std::atomic<bool> stopped{false};

  private:
    // Not owned: it points into the App, which has to outlive the waits made through this object.
    base::runtime::Notify* loop_wakeup_;
};

// The launcher's own start-up twice over the same files (`prepare_start`, the setup hook and
// the start-up task, with the real session restored from the access file by the loopback
// account service): a job that failed for a reason another try can mend is queued again at the
// second start and installs; a build refused for good is not queued again.
TEST_F(JobRunnerTest, TheLaunchersStartUpResumesATransientFailureAfterARestart) {
    // No Secret Service on this test's bus: the refresh token lives in the access file.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    test::SignInService account;
    account.clock->set_wall(std::chrono::system_clock::now());
    const std::string api = store.api.server.url("/");
    const std::string cdn = store.cdn.url("/");
    const std::string issuer = account.server.url("");
    const std::string keys = store.studio.public_text() + " *\n";
    // Starts from the settings built into the launcher and replaces only the addresses, the client
    // and the trusted keys, so everything else runs as configured.
    core::BuildSettings settings = core::build_settings();
    settings.api_base = api;
    settings.cdn_base = cdn;
    settings.issuer = issuer;
    settings.client_id = test::kClientId;
    settings.trusted_keys = keys;
    test::MapEnvironment environment;
    // Both variables point into the sandbox, so the paths the launcher works out for itself are
    // the ones `sandbox_paths` gives the test.
    environment.variables = {{"HOME", sandbox().path("home").string()},
                             {"XDG_DATA_HOME", sandbox().path("home/.local/share").string()}};
    const MachineIdFile files;
    // Holds pointers to locals of this test and is used for both runs, so the environment, the
    // file reader and the runtime have to stay in place until the second one ends.
    StartInputs inputs;
    inputs.environment = &environment;
    inputs.files = &files;
    inputs.settings = settings;
    inputs.sessione = core::Sessione{};
    inputs.runtime = &runtime;
    const std::vector<std::string> program{"vestrilo-launcher"};
    const auto paths = test::sandbox_paths(sandbox());
    // Stored before the first run, as an earlier sign-in would have left it. Without it the
    // restore would have no session to bring back and the check for `online` would fail.
    ASSERT_TRUE(Keychain(access_file(paths), "macchina-di-prova").set("r-1"));

    // One run of the launcher: start-up, setup hook, start-up task; `during` runs once the
    // session is restored, and the run ends when no job is left.
    const auto run = [&](const std::function<void(App&, Desktop&)>& during) {
        auto prepared = prepare_start(inputs, program);
        // A fatal failure leaves only this lambda; the test body goes on with whatever the run
        // left behind.
        ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
        const auto launcher = prepared->app;
        const auto desktop = std::make_shared<test::FakeDesktop>();
        // The waiter has to know the wakeup of this very App, so each run makes its own.
        const auto waiter = std::make_shared<RestoreThenStop>(launcher->sync_wakeup);
        const BackgroundTask start_up{"startup_task",
                                      [waiter](std::shared_ptr<App> a, std::shared_ptr<Desktop> d,
                                               base::runtime::Runtime& rt) {
                                          run_startup_task(a, d, rt, *waiter, waiter->stop.token());
                                      }};
        ASSERT_TRUE(setup_with_tasks(launcher, desktop, runtime, {&start_up, 1}));
        // Once this holds, the session has been restored and the first round is over, so `during`
        // works on a launcher that is already online.
        ASSERT_TRUE(eventually([&] { return waiter->stopped.load(); }));
        EXPECT_EQ(launcher->sign_in.with([](core::SignIn& s) { return s.state; }),
                  core::SignInState::online);
        during(*launcher, *desktop);
        // Waiting for the jobs here means that the saved state is settled when the caller loads
        // it, and that no runner outlives this run's desktop.
        EXPECT_TRUE(eventually([&] {
            return launcher->jobs.with([](core::JobsMap& jobs) { return jobs.empty(); }) &&
                   launcher->jobs_gate->is_free();
        }));
    };
    const auto error_of = [](App& a, std::string_view slug) {
        return a.job_errors.with([&](core::JobErrors& errors) {
            const auto* error = core::find_slug(errors, slug);
            // No error reads as an empty string, which lets a test poll until there is one.
            return error ? error->code : std::string();
        });
    };

    store.serve_build(HttpResponse::status_only(503), kUno);
    const auto due = build(kDue, "1.0.0", kDueFiles);
    store.serve_build(HttpResponse::json(test::ReleaseStore::build_reply(due.signed_manifest,
                                                                         "9.9.9", due.build_id)),
                      kDue);
    run([&](App& a, Desktop& d) {
        ASSERT_TRUE(a.links.jobs->enqueue_job(a, d, kUno));
        ASSERT_TRUE(a.links.jobs->enqueue_job(a, d, kDue));
        // Both jobs must have failed before the run ends; the codes are checked only once they are
        // there.
        ASSERT_TRUE(
            eventually([&] { return !error_of(a, kUno).empty() && !error_of(a, kDue).empty(); }));
        EXPECT_EQ(error_of(a, kUno), "offline");
        EXPECT_EQ(error_of(a, kDue), "verification");
    });
    auto saved = core::load_state(paths.state_file);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->queue, (std::vector<core::QueueEntry>{{"gioco-uno", false, 0, false}}));

    // Only gioco-uno is mended. The API would still give the mismatched answer for gioco-due, so
    // the request count at the end shows that no one asked.
    serve(build(kUno, "1.0.0", kUnoFiles));
    run([&](App& a, Desktop&) {
        // Nothing is queued by hand in this run. Waiting for the game itself matters, because an
        // empty jobs map could also mean that the resumed job has not begun.
        ASSERT_TRUE(eventually([&] {
            return a.state.with([](core::State& s) { return s.games.contains("gioco-uno"); });
        }));
        EXPECT_EQ(error_of(a, kDue), "") << "the errors of a run are its own";
    });
    saved = core::load_state(paths.state_file);
    ASSERT_TRUE(saved.has_value());
    EXPECT_TRUE(saved->queue.empty());
    EXPECT_EQ(saved->games.at("gioco-uno").version, "1.0.0");
    EXPECT_FALSE(saved->games.contains("gioco-due"));
    EXPECT_EQ(build_requests(kDue), 1U) << "nothing queued it again";
    // The list covers both runs, so its last item is the request that led to the install.
    const auto asked = store.api.server.requests_to(test::build_path(kUno));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().header("Authorization"), "Bearer a-1") << "the restored session's token";
    const fs::path installed = saved->games.at("gioco-uno").dir;
    // This test sets no library folder, so the game goes to the default games directory instead of
    // the "lib" folder of the other tests.
    EXPECT_EQ(installed, paths.games_dir / "gioco-uno");
    // Looks at the disk as well, since the saved record alone would not show that the files are
    // there.
    EXPECT_TRUE(fs::is_regular_file(installed / "app/bin/gioco"));
}

}  // namespace
}  // namespace vestrilo::app
