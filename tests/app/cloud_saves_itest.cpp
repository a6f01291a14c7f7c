// Cloud saves of an installed game against a loopback store that plays the saves API: the
// status table, the upload after a session, the check before a launch (and `play` around it),
// the three saves commands and the guard that keeps them from meeting.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/manifest/signature.hpp>

#include "app_fixture.hpp"
#include "dispatch_harness.hpp"
#include "support/fake_game.hpp"
#include "support/game_process.hpp"
#include "support/http_server.hpp"
#include "support/sandbox.hpp"
#include "support/save_archives.hpp"
#include "support/signing.hpp"
#include "vestrilo/app/cloud_saves.hpp"
#include "vestrilo/app/session_watcher.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
using base::log::Capture;
using base::log::Level;
using test::HttpRequest;
using test::HttpResponse;

// The routes, sandbox paths and JSON payloads below spell this slug out again, so changing the
// constant alone makes lookups and requests miss each other.
constexpr std::string_view kSlug = "gioco-uno";

// The saves API of one account and product, as a store keeps it: the current archive and the
// one it replaced, a 409 for an upload whose parent is not the current save. `next_put`
// answers the next upload instead, once.
class FakeCloud {
  public:
    // Each handler captures `this`, so the object has to be alive while requests can reach it.
    // Building a second FakeCloud on the same server registers the same routes anew; the table
    // tests use that to start a case with an empty store.
    explicit FakeCloud(test::HttpServer& server) {
        server.route("GET", "/v1/me/saves/gioco-uno", [this](const HttpRequest&) {
            const std::lock_guard lock(mutex_);
            if (!current_) return HttpResponse::json(R"({"message":"nessun salvataggio"})", 404);
            return HttpResponse::json(base::json::write_compact(*current_));
        });
        server.route("GET", "/v1/me/saves/gioco-uno/file", [this](const HttpRequest& request) {
            const std::lock_guard lock(mutex_);
            const bool previous = request.query_param("slot") == "1";
            // `slot=1` asks for the replaced save. The first save of a store has no previous one,
            // so that request is a 404 just like a store with no save at all.
            if (!current_ || (previous && !current_->previous))
                return HttpResponse::status_only(404);
            // The digest is in `archives_` whenever it is in `current_`, because put_locked writes
            // both under the lock; `at` therefore finds it.
            const auto& sha = previous ? current_->previous->sha256 : current_->sha256;
            return HttpResponse::bytes(archives_.at(sha), "application/zip");
        });
        server.route("PUT", "/v1/me/saves/gioco-uno", [this](const HttpRequest& request) {
            const std::lock_guard lock(mutex_);
            // A prepared reply comes before the parent check and stores nothing: `current_` stays
            // as it was even if the reply is a success.
            if (next_put) {
                // Copied before the reset below, which destroys the stored reply. With
                // `repeat_put` the reply stays for the uploads that follow.
                auto reply = *next_put;
                if (!repeat_put) next_put.reset();
                return reply;
            }
            // A missing parent becomes "?", which equals no hex digest, so it is refused once a
            // save exists. An empty parent is refused the same way. With no current save, whatever
            // parent is sent is accepted.
            const auto parent = request.query_param("parent").value_or("?");
            if (current_ && parent != current_->sha256) {
                return HttpResponse::json(
                    R"({"save":)" + base::json::write_compact(*current_) + "}", 409);
            }
            const auto version = request.query_param("version");
            put_locked(request.body, std::stoul(request.query_param("files").value_or("0")),
                       version);
            return HttpResponse::json(R"({"save":)" + base::json::write_compact(*current_) + "}",
                                      201);
        });
        server.route("DELETE", "/v1/me/saves/gioco-uno", [this](const HttpRequest&) {
            const std::lock_guard lock(mutex_);
            if (!current_) return HttpResponse::status_only(404);
            // Only the current save goes, and the previous one with it as it is nested inside.
            // `archives_` and `count_` stay, so later uploads still get larger timestamps.
            current_.reset();
            return HttpResponse::status_only(204);
        });
    }

    // Another computer uploads `archive`.
    std::string put(const std::string& archive, std::uint32_t files = 1) {
        // Skips the parent check of the PUT route, so it replaces the current save whatever that
        // is. This is how the tests make the cloud move ahead of the local record.
        const std::lock_guard lock(mutex_);
        put_locked(archive, files, "0.9.0");
        return current_->sha256;
    }
    std::optional<core::SaveMeta> current() const {
        const std::lock_guard lock(mutex_);
        return current_;
    }
    std::string archive(const std::string& sha) const {
        const std::lock_guard lock(mutex_);
        return archives_.at(sha);
    }

    // The PUT handler reads this under the mutex while tests write it directly, so set it only
    // when no upload can be in flight.
    std::optional<HttpResponse> next_put;
    bool repeat_put = false;  // `next_put` answers every upload, not only the next one

  private:
    // The caller already holds `mutex_`, which is not recursive; locking here again would
    // deadlock. It stores the archive under its digest and makes it current, with the old current
    // save as previous.
    void put_locked(const std::string& archive, std::uint32_t files,
                    std::optional<std::string> version) {
        // The timestamp grows by one for each save: the first gets 1767225600, the second
        // 1767225601. Saves put within one real second still differ in time.
        core::SaveMeta meta{test::sha256_hex(archive),
                            archive.size(),
                            files,
                            "linux-x64",
                            std::move(version),
                            1767225600 + static_cast<std::int64_t>(count_++),
                            {}};
        if (current_) {
            auto previous = *current_;
            // Cuts the chain to one step. After uploads A, B and C the current save is C and its
            // previous is B; A can no longer be asked for through the file route, though `archive`
            // still returns it.
            previous.previous.reset();  // the store keeps two slots
            meta.previous = std::move(previous);
        }
        // Has to come before the move below, which empties `meta` and its digest.
        archives_[meta.sha256] = archive;
        current_ = std::move(meta);
    }

    mutable std::mutex mutex_;
    std::optional<core::SaveMeta> current_;
    std::map<std::string, std::string> archives_;
    std::size_t count_ = 0;
};

// The members depend on their order: `cloud_` registers its routes on `server_`, so the server is
// declared first, and `data_home` needs the sandbox of the base class. SetUp runs after all of
// them are built, which is why it can already use the server's address.
class CloudSavesTest : public test::CommandTest {
  protected:
    // Builds a signed-in account that owns the game, with cloud saves on. `library_owner` matches
    // the account id, and install comes last because it writes into the state of the app that
    // `make` creates.
    void SetUp() override {
        auto state = test::empty_state();
        state.library.push_back(core::LibraryEntry{std::string(kSlug), "Gioco Uno", std::nullopt});
        state.library_owner = "account-1";
        state.account = core::Account{"Ada", "ada@example.org", "account-1"};
        state.settings.cloud_saves = true;
        state.settings.library_dir = sandbox().path("library");
        // The app talks to the loopback server instead of a real store, and gets its own
        // CloudSaves running on the fixture's blocking pool.
        make(std::move(state), [this](AppParts& parts) {
            parts.config.api_base = *core::Url::parse(server_.url("/"));
            parts.links.saves = std::make_shared<CloudSaves>(pool_.blocking());
        });
        sign_in(core::SignInState::online);
        install();
    }

    // Can be called again to replace the manifest: `install(false)` turns a game that declares
    // saves into one that does not, while the game record is written with the same values.
    void install(bool with_saves = true) {
        std::string payload = test::manifest_payload();
        if (with_saves) {
            // Drops the closing brace of the JSON object so the saves member can be added, and the
            // appended text closes it again: `{"a":1}` becomes `{"a":1,"saves":{...}}`. The
            // payload must therefore end with its brace, without trailing space.
            payload.pop_back();
            // The root `data` resolves through XDG_DATA_HOME, which the fixture points at `dati`.
            // The saves folder is thus `dati/Studio/Gioco`, the one `save` writes to, and only
            // names matching `*.sav` count.
            payload += R"(,"saves":{"root":"data","path":"Studio/Gioco","include":["*.sav"]}})";
        }
        sandbox().mkdir("library/gioco-uno/app");
        sandbox().write("library/gioco-uno/manifest.json",
                        manifest::write_signed_manifest({payload, "chiave", "firma"}));
        app().state.with([&](core::State& s) {
            // The version here is the one the upload of a resolve is expected to send as
            // `version=1.0.0`.
            s.games[std::string(kSlug)] =
                core::GameRecord{sandbox().path("library/gioco-uno"), "1.0.0", 8, "t"};
        });
    }

    App& app() { return *test().app; }
    SavesLink& link() { return *app().links.saves; }
    // The check before a launch: "go on", "conflict", or the error's code.
    std::string check() {
        const auto outcome = link().check_saves_before_launch(app(), kSlug);
        if (std::holds_alternative<SavesGoOn>(outcome)) return "go on";
        if (std::holds_alternative<SavesConflict>(outcome)) return "conflict";
        return std::string(core::error_code(std::get<core::Error>(outcome)));
    }
    // Writes relative to the saves folder under `dati`, whatever XDG_DATA_HOME is at the moment of
    // the call.
    void save(std::string_view name, std::string_view bytes) {
        sandbox().write("dati/Studio/Gioco/" + std::string(name), bytes);
    }
    // Computes the status afresh on each call, which may ask the store for its current save. Take
    // request counts with that in mind.
    std::string status_state() { return save_status(app(), pool_.blocking(), kSlug).state; }
    // Reads the map directly and changes nothing, unlike `aligned_for`, which drops the records of
    // another account as it looks.
    std::optional<core::Allineato> record() {
        return app().state.with([](const core::State& s) -> std::optional<core::Allineato> {
            const auto found = s.saves.find(std::string(kSlug));
            if (found == s.saves.end()) return std::nullopt;
            return found->second;
        });
    }
    std::optional<std::string> alert() { return save_status(app(), pool_.blocking(), kSlug).alert; }
    std::size_t puts() const { return server_.count("PUT", "/v1/me/saves/gioco-uno"); }
    // Keeps the last PUT in the order of the server's log and skips other methods on the same
    // path. With no upload so far it returns an empty request, so assert `puts()` first.
    HttpRequest last_put() const {
        HttpRequest last;
        for (const auto& request : server_.requests_to("/v1/me/saves/gioco-uno")) {
            if (request.method == "PUT") last = request;
        }
        return last;
    }
    // Aligned with the cloud as it is now: the local files as they are, the current save.
    void align() {
        // Records the digest of the current cloud save, or an empty string when there is none,
        // next to the fingerprint of the local files. The rule passed here repeats the one in the
        // manifest of `install`; change both together, or the fingerprint may no longer match what
        // the app computes.
        record_aligned(
            app(), kSlug, cloud_.current() ? cloud_.current()->sha256 : "",
            core::collect_saves(sandbox().path("dati/Studio/Gioco"),
                                {manifest::SaveRoot::data, "Studio/Gioco", {"*.sav"}, {}})
                ->impronta);
    }

    base::runtime::Runtime pool_;
    test::ScopedEnv data_home{"XDG_DATA_HOME", sandbox().path("dati").string()};
    test::HttpServer server_;
    FakeCloud cloud_{server_};
};

// ---- Status ------------------------------------------------------------------------------------

TEST_F(CloudSavesTest, TheStatusTableForEveryCombinationOfLocalAndCloudChange) {
    // `recorded` means the cloud holds the save named in the local record, `other` a save the
    // record does not name.
    enum class Cloud { none, recorded, other };
    enum class Local { none, recorded, changed };
    struct Case {
        Cloud cloud;
        bool record;
        Local local;
        const char* state;
    };
    // Without a record, "recorded" local files are simply files.
    const Case cases[] = {
        {Cloud::none, false, Local::none, "empty"},
        {Cloud::none, false, Local::changed, "to_upload"},
        {Cloud::none, true, Local::none, "empty"},
        {Cloud::none, true, Local::recorded, "synced"},
        {Cloud::none, true, Local::changed, "to_upload"},
        {Cloud::other, false, Local::none, "to_download"},
        {Cloud::other, false, Local::changed, "conflict"},
        {Cloud::other, true, Local::none, "to_download"},
        {Cloud::other, true, Local::recorded, "to_download"},
        {Cloud::other, true, Local::changed, "conflict"},
        {Cloud::recorded, true, Local::none, "synced"},
        {Cloud::recorded, true, Local::recorded, "synced"},
        {Cloud::recorded, true, Local::changed, "to_upload"},
    };
    // One archive serves all cases. Whether it counts as recorded or other depends only on the
    // digest written into the record further down.
    const std::string recorded_cloud = test::save_zip_of({{"a.sav", "cloud"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.cloud) << c.record
                                        << static_cast<int>(c.local) << " " << c.state);
        // Files, records and the store are all cleared for each case; anything left from the one
        // before would change the state expected here.
        sandbox().remove("dati");
        app().state.with([](core::State& s) { s.saves.clear(); });
        FakeCloud cloud(server_);
        if (c.cloud != Cloud::none) cloud.put(recorded_cloud);
        if (c.local != Local::none) save("a.sav", "locale");
        if (c.record) {
            // With no local files the record gets a fingerprint that does not come from them. The
            // table still expects "synced" or "to_download", so missing files must not be taken
            // for a local change. Otherwise the empty include list has to give the same
            // fingerprint as the manifest's `*.sav`, which it does as only such files are present.
            const auto fp =
                c.local == Local::none
                    ? std::string(64, 'f')
                    : core::collect_saves(sandbox().path("dati/Studio/Gioco"),
                                          {manifest::SaveRoot::data, "Studio/Gioco", {}, {}})
                          ->impronta;
            // "x" is no digest of a real archive, so the record then names a save the cloud does
            // not have, be it another one or none.
            record_aligned(app(), kSlug,
                           c.cloud == Cloud::recorded ? test::sha256_hex(recorded_cloud) : "x", fp);
        }
        // Added after the record is made, so the fingerprint moves away from it. In a case without
        // a record it is just a second file.
        if (c.local == Local::changed) save("b.sav", "nuovo");
        const auto status = save_status(app(), pool_.blocking(), kSlug);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.cloud.has_value(), c.cloud != Cloud::none);
    }
}

TEST_F(CloudSavesTest, TheStatesBeforeTheTableAndTheAlertsInTheirKeyOrder) {
    save("a.sav", "12345");
    const std::string dir = sandbox().path("dati/Studio/Gioco").string();
    auto status = save_status(app(), pool_.blocking(), kSlug);
    // Compares the whole text, which fixes the key order as well as the values. "12345" gives
    // `local_bytes` 5; the modification time is taken from the status itself, as the file system
    // sets it.
    EXPECT_EQ(serialize_save_status(status),
              R"({"declared":true,"enabled":true,"state":"to_upload","cloud":null,"local_files":1,)"
              R"("local_bytes":5,"local_modified":)" +
                  std::to_string(*status.local_modified) + R"(,"dir":")" + dir +
                  R"(","alert":null})");

    // Each alert replaces the one before. `pending` stands last on purpose: the call to
    // clear_save_alert after the loop has to find exactly that one.
    for (const auto alert : {core::SaveAlert::conflict, core::SaveAlert::full,
                             core::SaveAlert::too_big, core::SaveAlert::pending}) {
        set_save_alert(app(), kSlug, alert);
        EXPECT_EQ(save_status(app(), pool_.blocking(), kSlug).alert,
                  std::string(core::save_alert_text(alert)));
    }
    clear_save_alert(app(), kSlug);
    EXPECT_EQ(alert(), std::nullopt);  // "pending" goes
    set_save_alert(app(), kSlug, core::SaveAlert::conflict);
    clear_save_alert(app(), kSlug);
    EXPECT_EQ(alert(), "conflict");  // "conflict" stays

    // Without a token the cloud side cannot be known, and this is reported as "offline", the same
    // as the server error a few lines down.
    test().session->token.reset();
    EXPECT_EQ(status_state(), "offline");
    test().session->token = "test-access-token";
    server_.route("GET", "/v1/me/saves/gioco-uno", HttpResponse::status_only(500));
    EXPECT_EQ(status_state(), "offline");

    // The GET route still answers 500 here, so "off" shows that the setting is looked at before
    // the network. The local files are counted all the same.
    app().state.with([](core::State& s) { s.settings.cloud_saves = false; });
    status = save_status(app(), pool_.blocking(), kSlug);
    EXPECT_EQ(status.state, "off");
    EXPECT_EQ(status.local_files, 1U);

    // Writes 0.sav to 2000.sav, 2001 files, and with a.sav there are 2002. Cloud saves are still
    // off, so "too_big" also wins over "off", and the count is reported as 0 rather than as a
    // partial number.
    for (int i = 0; i <= 2000; ++i)
        save(std::to_string(i) + ".sav", "x");
    status = save_status(app(), pool_.blocking(), kSlug);
    EXPECT_EQ(status.state, "too_big");
    EXPECT_EQ(status.local_files, 0U);
    EXPECT_TRUE(status.declared);

    // An undeclared game has no saves folder to show, but the "conflict" alert set earlier is
    // still in the state and is reported.
    install(false);
    status = save_status(app(), pool_.blocking(), kSlug);
    EXPECT_EQ(serialize_save_status(status),
              R"({"declared":false,"enabled":false,"state":"undeclared","cloud":null,)"
              R"("local_files":0,"local_bytes":0,"local_modified":null,"dir":null,)"
              R"("alert":"conflict"})");
}

TEST_F(CloudSavesTest, RecordsOfAnotherAccountAreDropped) {
    app().state.with([](core::State& s) {
        // The record belongs to a different game, while the lookup below asks for `kSlug`. One
        // lookup by a new owner must empty the whole map, not just the entry asked for, and then
        // take over the ownership.
        s.saves["altro"] = core::Allineato{"c", "i"};
        s.saves_owner = "account-2";
    });
    EXPECT_EQ(aligned_for(app(), kSlug), std::nullopt);
    app().state.with([](const core::State& s) {
        EXPECT_TRUE(s.saves.empty());
        EXPECT_EQ(s.saves_owner, "account-1");
    });
}

// ---- Upload after a session --------------------------------------------------------------------

TEST_F(CloudSavesTest, AfterASessionTheChangedSavesGoUpInOneRequest) {
    save("slot 1.sav", "primo");
    // Does not match `*.sav`, so the upload has to report one file and not two.
    save("note.txt", "non e' un salvataggio");
    link().upload_saves_after_session(app(), kSlug, "1.0.0");

    ASSERT_EQ(puts(), 1U);
    const auto put = last_put();
    // The parent is empty because there is no record yet, which the store accepts as it has no
    // save either.
    EXPECT_EQ(put.query, "parent=&platform=linux-x64&files=1&version=1.0.0");
    EXPECT_EQ(put.header("Content-Type"), "application/zip");
    EXPECT_EQ(put.header("Authorization"), "Bearer test-access-token");
    EXPECT_EQ(test::sha256_hex(put.body), cloud_.current()->sha256);
    EXPECT_EQ(record()->cloud, cloud_.current()->sha256);
    EXPECT_EQ(status_state(), "synced");
    // The digest has to be in the state file on disk, not only in memory; if it were lost on exit,
    // the next start would see a cloud save without a record. The path is made relative because
    // the sandbox reads relative to its root.
    EXPECT_NE(sandbox()
                  .read(fs::relative(app().paths.state_file, sandbox().root()).string())
                  .find(cloud_.current()->sha256),
              std::string::npos);

    // Nothing changed: nothing sent.
    link().upload_saves_after_session(app(), kSlug, "1.0.0");
    // The fingerprint of the files equals the recorded one, so the upload stops before its PUT.
    EXPECT_EQ(puts(), 1U);

    // A change goes up over the recorded save, without a version when none is known.
    const auto first = cloud_.current()->sha256;
    save("slot 1.sav", "secondo");
    link().upload_saves_after_session(app(), kSlug, std::nullopt);
    ASSERT_EQ(puts(), 2U);
    // The parent is the digest recorded after the first upload, which lets the store accept the
    // change without a conflict. An unknown version leaves the parameter out instead of sending it
    // empty.
    EXPECT_EQ(last_put().query, "parent=" + first + "&platform=linux-x64&files=1");

    // Cloud saves off: nothing at all.
    app().state.with([](core::State& s) { s.settings.cloud_saves = false; });
    save("slot 1.sav", "terzo");
    // Counts requests of every kind, so that even a status request would show up.
    const auto before = server_.request_count();
    link().upload_saves_after_session(app(), kSlug, std::nullopt);
    EXPECT_EQ(server_.request_count(), before);
}

TEST_F(CloudSavesTest, TheOutcomesOfAnUploadAfterASessionAndTheirAlerts) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::string> alert;
        bool warned;
    };
    const Case cases[] = {
        {"network down",
         [this] {
             // Every time: libcurl sends a request again once when a reused connection closes.
             cloud_.next_put = HttpResponse().drop_without_reply();
             cloud_.repeat_put = true;
         },
         "pending", true},
        {"signed out of the account service", [this] { test().session->token.reset(); }, "pending",
         true},
        {"rate limited", [this] { cloud_.next_put = HttpResponse::status_only(429); }, "pending",
         true},
        {"server down", [this] { cloud_.next_put = HttpResponse::status_only(503); }, "pending",
         true},
        {"payload too large for the store",
         [this] { cloud_.next_put = HttpResponse::json(R"({"message":"troppo"})", 413); },
         std::nullopt, true},
        {"cloud full",
         [this] { cloud_.next_put = HttpResponse::json(R"({"message":"quota finita"})", 507); },
         "full", false},
        {"changed on another computer",
         [this] {
             // No record exists at this point, so the upload goes out with an empty parent and the
             // store answers 409. The save put here stays in the store for the rest of the test.
             cloud_.put(test::save_zip_of({{"x.sav", "altrove"}}));
         },
         "conflict", false},
        {"an archive over 5 MiB",
         [this] {
             // The data must not compress: 6 MiB of zeros would shrink to a few kilobytes and
             // never reach the limit, while noise stays above 5 MiB inside the zip.
             std::string noise(6 * 1024 * 1024, '\0');
             // A fixed start value gives the same bytes on each run. It must not be zero, as
             // shifts and xors of zero only ever give zero.
             std::uint64_t x = 88172645463325252ULL;
             for (auto& c : noise) {
                 x ^= x << 13;
                 x ^= x >> 7;
                 x ^= x << 17;
                 c = static_cast<char>(x);
             }
             save("grande.sav", noise);
         },
         "too_big", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what an earlier case arranged: the alert, the missing token and the repeated
        // reply would otherwise decide the outcome of the next one.
        set_save_alert(app(), kSlug, std::nullopt);
        test().session->token = "test-access-token";
        cloud_.next_put.reset();
        cloud_.repeat_put = false;
        sandbox().remove("dati");
        // The case's own name is the content, so the files differ from those of the other cases.
        save("a.sav", c.name);
        c.arrange();
        // Starts after the arrangement, so only log lines of the upload itself are looked at.
        const Capture capture;
        link().upload_saves_after_session(app(), kSlug, "1.0.0");
        EXPECT_EQ(alert(), c.alert);
        EXPECT_EQ(capture.contains(Level::warn, "salvataggi non mandati al cloud"), c.warned);
        if (c.alert == "full") {
            // The text comes from the `message` field of the store's JSON reply and is passed on
            // to the log.
            EXPECT_EQ(capture.field_of("salvataggi: spazio nel cloud finito", "messaggio"),
                      "quota finita");
        }
    }

    // A pending upload that succeeds on a retry clears its alert.
    sandbox().remove("dati");
    save("a.sav", "dopo");
    app().state.with([](core::State& s) { s.saves.clear(); });
    cloud_.next_put = HttpResponse().drop_without_reply();
    cloud_.repeat_put = true;
    link().upload_saves_after_session(app(), kSlug, "1.0.0");
    EXPECT_EQ(alert(), "pending");
    cloud_.next_put.reset();
    cloud_.repeat_put = false;
    // The "altrove" save of the conflict case is still in the store. Without this delete the retry
    // would send an empty parent against it and end in a 409 instead of a success.
    ASSERT_TRUE(core::delete_cloud_save(app().api, "t", kSlug).has_value());
    link().upload_saves_after_session(app(), kSlug, "1.0.0");
    EXPECT_EQ(alert(), std::nullopt);
    EXPECT_EQ(status_state(), "synced");
}

// ---- Before a launch ---------------------------------------------------------------------------

TEST_F(CloudSavesTest, ANewerCloudSaveComesDownBeforeALaunchWithABackup) {
    save("a.sav", "vecchio");
    // The cloud is still empty, so the record holds an empty digest and the fingerprint of
    // "vecchio". The put below then changes only the cloud side, which makes the download the
    // right choice.
    align();
    set_save_alert(app(), kSlug, core::SaveAlert::pending);
    const auto sha = cloud_.put(test::save_zip_of({{"a.sav", "dal cloud"}, {"b.sav", "nuovo"}}), 2);

    EXPECT_EQ(check(), "go on");
    EXPECT_EQ(sandbox().read("dati/Studio/Gioco/a.sav"), "dal cloud");
    EXPECT_EQ(sandbox().read("dati/Studio/Gioco/b.sav"), "nuovo");
    EXPECT_EQ(record()->cloud, sha);
    EXPECT_EQ(alert(), std::nullopt);
    EXPECT_EQ(status_state(), "synced");
    const auto backups = app().paths.saves_backup_dir / "gioco-uno";
    // Exactly one backup folder. Its name is not fixed here, so the next check takes the only
    // entry there is.
    ASSERT_EQ(std::distance(fs::directory_iterator(backups), fs::directory_iterator()), 1);
    EXPECT_EQ(sandbox().read(
                  fs::relative(fs::directory_iterator(backups)->path() / "a.sav", sandbox().root())
                      .string()),
              "vecchio");

    // Aligned now: the next check downloads nothing.
    const auto downloads = server_.count("/v1/me/saves/gioco-uno/file");
    EXPECT_EQ(check(), "go on");
    EXPECT_EQ(server_.count("/v1/me/saves/gioco-uno/file"), downloads);
}

TEST_F(CloudSavesTest, BothSidesChangedIsAConflictAndNothingIsTouched) {
    struct Case {
        const char* name;
        bool record;
    };
    for (const Case c : {Case{"changed since the record", true}, Case{"no record", false}}) {
        SCOPED_TRACE(c.name);
        sandbox().remove("dati");
        app().state.with([](core::State& s) { s.saves.clear(); });
        set_save_alert(app(), kSlug, std::nullopt);
        save("a.sav", "base");
        // Between the two writes of a.sav: the record holds "base", the disk then "qui", so the
        // local side counts as changed. In the second round there is no record, and local files
        // next to a cloud save are enough for a conflict.
        if (c.record) align();
        cloud_.put(test::save_zip_of({{"a.sav", "altrove"}}));
        save("a.sav", "qui");
        EXPECT_EQ(check(), "conflict");
        EXPECT_EQ(sandbox().read("dati/Studio/Gioco/a.sav"), "qui");
        EXPECT_EQ(alert(), "conflict");
    }
    // Covers both rounds. The conflict has to be found from the metadata alone, before an archive
    // is downloaded.
    EXPECT_EQ(server_.count("/v1/me/saves/gioco-uno/file"), 0U);
}

TEST_F(CloudSavesTest, ACheckThatCannotBeMadeIsAnErrorAndChangesNothing) {
    cloud_.put(test::save_zip_of({{"a.sav", "altrove"}}));
    test().session->token.reset();
    // The launch check reports the missing token as an error, where the status only says
    // "offline": a launch must not go on as if the saves were known to be in order.
    EXPECT_EQ(check(), "unauthorized");
    EXPECT_FALSE(sandbox().exists("dati/Studio/Gioco/a.sav"));

    // Off, or no saves declared: not even a token is asked for.
    test().session->token = "test-access-token";
    // Compared at the end of the test, so it covers both the switched-off setting and the manifest
    // without saves.
    const int tokens = test().session->token_requests;
    app().state.with([](core::State& s) { s.settings.cloud_saves = false; });
    EXPECT_EQ(check(), "go on");
    app().state.with([](core::State& s) { s.settings.cloud_saves = true; });
    install(false);
    EXPECT_EQ(check(), "go on");
    EXPECT_EQ(test().session->token_requests, tokens);
}

// ---- The commands ------------------------------------------------------------------------------

std::string payload(std::string_view choice) {
    return R"({"slug":"gioco-uno","choice":")" + std::string(choice) + R"("})";
}

TEST_F(CloudSavesTest, ResolvingAConflictWithTheCloudSave) {
    save("a.sav", "qui");
    const auto sha = cloud_.put(test::save_zip_of({{"a.sav", "altrove"}}));
    // The check leaves the "conflict" alert behind; the answer below has to come back with it
    // cleared.
    ASSERT_EQ(check(), "conflict");

    const auto answer = only_answer("saves_resolve", test::json_payload(payload("cloud")));
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_NE(answer.json.find(R"("state":"synced")"), std::string::npos) << answer.json;
    EXPECT_NE(answer.json.find(R"("alert":null)"), std::string::npos);
    EXPECT_EQ(sandbox().read("dati/Studio/Gioco/a.sav"), "altrove");
    EXPECT_EQ(record()->cloud, sha);
    // The command must also have told the desktop side about the change, not only answered its
    // caller.
    EXPECT_FALSE(test().desktop->events().empty());
}

TEST_F(CloudSavesTest, ResolvingAConflictWithTheLocalSaves) {
    save("a.sav", "qui");
    const auto sha = cloud_.put(test::save_zip_of({{"a.sav", "altrove"}}));
    set_save_alert(app(), kSlug, core::SaveAlert::conflict);

    const auto answer = only_answer("saves_resolve", test::json_payload(payload("local")));
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_NE(answer.json.find(R"("state":"synced")"), std::string::npos) << answer.json;
    // There is no local record here, yet the parent is the digest of the cloud save: choosing the
    // local files means replacing the save that is in the cloud now. An empty parent would be
    // refused with 409.
    EXPECT_EQ(last_put().query, "parent=" + sha + "&platform=linux-x64&files=1&version=1.0.0");
    EXPECT_EQ(alert(), std::nullopt);
    EXPECT_EQ(cloud_.current()->previous->sha256, sha);

    // The cloud changed again meanwhile: the command succeeds and shows the conflict.
    save("a.sav", "ancora qui");
    // Plays a save that arrived between reading the cloud and uploading. The 409 has to become an
    // alert in a resolved answer, not a rejected command.
    cloud_.next_put =
        HttpResponse::json(R"({"save":)" + base::json::write_compact(*cloud_.current()) + "}", 409);
    const auto again = only_answer("saves_resolve", test::json_payload(payload("local")));
    ASSERT_TRUE(again.resolved) << again.json;
    EXPECT_NE(again.json.find(R"("alert":"conflict")"), std::string::npos) << again.json;
}

TEST_F(CloudSavesTest, ResolvingWithThePreviousSaveKeepsABackupAndRecordsNothing) {
    const auto first = cloud_.put(test::save_zip_of({{"a.sav", "primo"}}));
    save("a.sav", "locale");
    // Records the digest of "primo" and the fingerprint of "locale". The next put pushes "primo"
    // into the previous slot.
    align();
    cloud_.put(test::save_zip_of({{"a.sav", "secondo"}}));
    const auto before = record();

    const auto answer = only_answer("saves_resolve", test::json_payload(payload("previous")));
    ASSERT_TRUE(answer.resolved) << answer.json;
    EXPECT_EQ(sandbox().read("dati/Studio/Gioco/a.sav"), "primo");
    EXPECT_EQ(test::sha256_hex(cloud_.archive(first)), first);
    // With the record unchanged both sides differ from it: the files are "primo" where it has
    // "locale", and the cloud is "secondo" where it has "primo". This is why the answer below
    // shows "conflict"; the next launch will ask instead of downloading over the restored files.
    EXPECT_EQ(record(), before);
    EXPECT_NE(answer.json.find(R"("state":"conflict")"), std::string::npos) << answer.json;
    // The files it replaced are kept.
    const auto backups = app().paths.saves_backup_dir / "gioco-uno";
    ASSERT_TRUE(fs::exists(backups));
    EXPECT_EQ(sandbox().read(
                  fs::relative(fs::directory_iterator(backups)->path() / "a.sav", sandbox().root())
                      .string()),
              "locale");
}

TEST_F(CloudSavesTest, ResolveRefusals) {
    struct Case {
        const char* name;
        std::string payload;
        bool cloud_save;
        test::Answer expected;
    };
    const Case cases[] = {
        {"cloud without a cloud save", payload("cloud"), false,
         test::rejected_code("not_found", "non trovato: salvataggio nel cloud")},
        {"previous without a cloud save", payload("previous"), false,
         test::rejected_code("not_found", "non trovato: salvataggio nel cloud")},
        {"previous without a previous save", payload("previous"), true,
         test::rejected_code("not_found", "non trovato: salvataggio precedente")},
        {"a choice in other letters", payload("Cloud"), true,
         test::rejected_code("not_found", "non trovato: salvataggio nel cloud")},
        {"not owned", R"({"slug":"altro","choice":"cloud"})", true,
         test::rejected_code("not_owned", "altro non e' nella libreria di questo account")},
    };
    save("a.sav", "qui");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new store for each case, so that the cases without a cloud save do not see the archive
        // of another one.
        FakeCloud cloud(server_);
        if (c.cloud_save) cloud.put(test::save_zip_of({{"a.sav", "altrove"}}));
        EXPECT_EQ(only_answer("saves_resolve", test::json_payload(c.payload)), c.expected);
        EXPECT_EQ(sandbox().read("dati/Studio/Gioco/a.sav"), "qui");
    }
    // Every refusal has to come before a download; together with the file check in the loop it
    // shows that nothing was fetched or replaced.
    EXPECT_EQ(server_.count("/v1/me/saves/gioco-uno/file"), 0U);
}

TEST_F(CloudSavesTest, DeletingForgetsTheRecordAndTheAlertButNotTheFiles) {
    save("a.sav", "qui");
    // Goes through a real upload, so the record to be forgotten is the one the app itself makes.
    link().upload_saves_after_session(app(), kSlug, "1.0.0");
    ASSERT_TRUE(record().has_value());

    // Offline: the record and the alert stay.
    set_save_alert(app(), kSlug, core::SaveAlert::full);
    // The connection drops, so the app cannot know whether the save is gone. Forgetting the record
    // here would make a save that is still in the cloud look like a conflict.
    server_.route("DELETE", "/v1/me/saves/gioco-uno", HttpResponse().drop_without_reply());
    const auto offline = only_answer("saves_delete", test::json_payload(R"({"slug":"gioco-uno"})"));
    EXPECT_FALSE(offline.resolved);
    EXPECT_NE(offline.json.find(R"("code":"offline")"), std::string::npos) << offline.json;
    EXPECT_TRUE(record().has_value());
    EXPECT_EQ(alert(), "full");

    // A 404 means there is no save left to delete, which is the result that was asked for, so it
    // counts as success just like 204.
    for (const int status : {204, 404}) {
        SCOPED_TRACE(status);
        server_.route("DELETE", "/v1/me/saves/gioco-uno", HttpResponse::status_only(status));
        server_.route("GET", "/v1/me/saves/gioco-uno", HttpResponse::status_only(404));
        const auto answer =
            only_answer("saves_delete", test::json_payload(R"({"slug":"gioco-uno"})"));
        ASSERT_TRUE(answer.resolved) << answer.json;
        // Local files with neither a record nor a cloud save are new files to upload.
        EXPECT_NE(answer.json.find(R"("state":"to_upload")"), std::string::npos) << answer.json;
        EXPECT_FALSE(record().has_value());
        EXPECT_EQ(alert(), std::nullopt);
        EXPECT_EQ(sandbox().read("dati/Studio/Gioco/a.sav"), "qui");
    }
}

TEST_F(CloudSavesTest, TheCommandsNeedASignedInAccount) {
    sign_in(core::SignInState::signed_out);
    for (const char* command : {"saves_status", "saves_resolve", "saves_delete"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(only_answer(command, test::json_payload(payload("cloud"))), test::kUnauthorized);
    }
    // Counts from the start of the test, so the refusal has to come before the first request and
    // the setup must not send one either.
    EXPECT_EQ(server_.request_count(), 0U);
}

TEST_F(CloudSavesTest, StatusCommandAnswersTheStatus) {
    EXPECT_EQ(only_answer("saves_status", test::json_payload(R"({"slug":"altro"})")),
              test::rejected_code("not_owned", "altro non e' nella libreria di questo account"));
    const auto answer = only_answer("saves_status", test::json_payload(R"({"slug":"gioco-uno"})"));
    // The expected text is computed by a second status call. The two agree because nothing changes
    // the files, the record or the store in between.
    EXPECT_EQ(answer,
              test::resolved(serialize_save_status(save_status(app(), pool_.blocking(), kSlug))));
}

// ---- The guard ---------------------------------------------------------------------------------

TEST_F(CloudSavesTest, AResolveWhileTheGameRunsIsRefusedBeforeAnyRequest) {
    save("a.sav", "qui");
    cloud_.put(test::save_zip_of({{"a.sav", "altrove"}}));
    test::Game game(sandbox().path("library/gioco-uno/app"));
    // Ties the live process to the slug; this entry is what makes the game count as running for
    // both the resolve and the check.
    app().running_games.insert(std::string(kSlug), core::ChildProcess(game.pid()));
    server_.clear_requests();
    EXPECT_EQ(only_answer("saves_resolve", test::json_payload(payload("cloud"))),
              test::rejected_code("running", "il gioco e' in esecuzione"));
    EXPECT_EQ(server_.request_count(), 0U);
    EXPECT_EQ(sandbox().read("dati/Studio/Gioco/a.sav"), "qui");
    // Nor does a check before a second start touch them.
    EXPECT_EQ(check(), "running");
}

// The upload's reply is held; a resolve started meanwhile must not ask the API anything before
// the upload is done: every request of the resolve must find the upload's reply released.
TEST_F(CloudSavesTest, AResolveWhileAnUploadIsInFlightWaitsForIt) {
    save("a.sav", "qui");
    // Shared with the held reply, which waits on it in the server until the test opens it.
    const auto gate = std::make_shared<test::Gate>();
    // Written in a server handler and read by the test, hence atomic.
    std::atomic<bool> asked_while_held{false};
    const auto upload_route =
        server_.route("PUT", "/v1/me/saves/gioco-uno", [&](const HttpRequest&) {
            // The reply names a digest of 64 "u" that does not belong to the uploaded archive.
            // Finding it in the record at the end shows that the record takes the digest from the
            // store's reply.
            return HttpResponse::json(R"({"save":)" +
                                          base::json::write_compact(core::SaveMeta{
                                              std::string(64, 'u'), 1, 1, "linux-x64", {}, 5, {}}) +
                                          "}",
                                      201)
                .hold_head(gate);
        });
    server_.route("GET", "/v1/me/saves/gioco-uno", [&](const HttpRequest&) {
        // A resolve that did not wait would ask for the current save while the gate is closed and
        // be caught here.
        if (!gate->is_open()) asked_while_held = true;
        return HttpResponse::status_only(404);
    });

    std::thread upload([&] { link().upload_saves_after_session(app(), kSlug, "1.0.0"); });
    // The resolve may start only once the upload's reply is being held. Started earlier, it could
    // get ahead of the upload, and the test would not show any waiting.
    ASSERT_TRUE(gate->wait_until_reached(1));
    std::thread resolve([&] {
        const auto answer = only_answer("saves_resolve", test::json_payload(payload("local")));
        EXPECT_TRUE(answer.resolved) << answer.json;
    });
    // Only gives the resolve a chance to run before the gate opens. If it starts later its
    // requests find the gate open, so a slow machine cannot make the test fail.
    std::this_thread::yield();
    gate->open();
    upload.join();
    resolve.join();
    server_.remove_route(upload_route);
    EXPECT_FALSE(asked_while_held.load());
    EXPECT_EQ(record()->cloud, std::string(64, 'u'));
}

// The session watcher books an ended session and the game's saves go up; on a second computer
// (another home, another launcher folder, the same account) they come down before a launch.
TEST_F(CloudSavesTest, ASessionsSavesGoUpAndComeDownOnASecondComputer) {
    {
        test::Game game(sandbox().path("library/gioco-uno/app"));
        app().running_games.insert(std::string(kSlug), core::ChildProcess(game.pid()));
        save("orbita.sav", "tre orbite");
        // Has to come before the tick, as the watcher must find the session already ended in order
        // to book it. The upload is expected to be done by the end of this block.
        game.end();
        SessionWatcher watcher(app(), *test().desktop);
        watcher.tick();
        game.collected();
    }
    ASSERT_EQ(puts(), 1U);
    EXPECT_EQ(last_put().query, "parent=&platform=linux-x64&files=1&version=1.0.0");
    EXPECT_EQ(status_state(), "synced");

    // Changes the variable for the whole process, so the first app would now look in this folder
    // as well. Its own checks are therefore finished above.
    const test::ScopedEnv other_home{"XDG_DATA_HOME", sandbox().path("altra-casa").string()};
    // The second state holds no record of aligned saves. With no local files and a save in the
    // cloud this is "to_download", not a conflict.
    auto state = test::empty_state();
    state.library.push_back(core::LibraryEntry{std::string(kSlug), "Gioco Uno", std::nullopt});
    state.library_owner = "account-1";
    state.account = core::Account{"Ada", "ada@example.org", "account-1"};
    state.settings.cloud_saves = true;
    // Points at the same installed folder, so both launchers read one manifest and only the saves
    // folder differs.
    state.games[std::string(kSlug)] =
        core::GameRecord{sandbox().path("library/gioco-uno"), "1.0.0", 8, "t"};
    test::Sandbox second_launcher;
    auto second =
        test::make_test_app_with(second_launcher, std::move(state), [this](AppParts& parts) {
            parts.config.api_base = *core::Url::parse(server_.url("/"));
            // Its own CloudSaves, so the two launchers share nothing in memory and meet only
            // through the store.
            parts.links.saves = std::make_shared<CloudSaves>(pool_.blocking());
        });
    EXPECT_TRUE(std::holds_alternative<SavesGoOn>(
        second->app->links.saves->check_saves_before_launch(*second->app, kSlug)));
    EXPECT_EQ(sandbox().read("altra-casa/Studio/Gioco/orbita.sav"), "tre orbite");
    EXPECT_EQ(save_status(*second->app, pool_.blocking(), kSlug).state, "synced");
}

// ---- play around the check ---------------------------------------------------------------------

TEST_F(CloudSavesTest, PlayStopsOnAConflictUnlessToldToStartWithoutTheCheck) {
    test::install_fake_game(sandbox().path("library/gioco-uno"), "bin/gioco");
    server_.route("GET", "/v1/me/products/gioco-uno/dlc", HttpResponse::json(R"({"dlc":[]})"));
    // The ticket is refused with 404 and the second `play` still has to succeed, so a missing
    // ticket does not stop a start.
    server_.route("POST", "/v1/me/products/gioco-uno/ticket", HttpResponse::status_only(404));
    save("a.sav", "qui");
    cloud_.put(test::save_zip_of({{"a.sav", "altrove"}}));

    EXPECT_EQ(
        only_answer("play", test::json_payload(R"({"slug":"gioco-uno"})")),
        test::rejected_code("saves_conflict", "salvataggi diversi su questo computer e nel cloud"));
    EXPECT_FALSE(app().running_games.is_running(kSlug));
    EXPECT_EQ(alert(), "conflict");

    // Cleared so that an alert seen at the end could only come from the second start.
    set_save_alert(app(), kSlug, std::nullopt);
    server_.clear_requests();
    EXPECT_EQ(
        only_answer("play", test::json_payload(R"({"slug":"gioco-uno","senzaSalvataggi":true})")),
        test::resolved("null"));
    // Not even the current save was asked for: the flag skips the whole check, rather than running
    // it and ignoring the result.
    EXPECT_EQ(server_.count("/v1/me/saves/gioco-uno"), 0U);
    EXPECT_EQ(sandbox().read("dati/Studio/Gioco/a.sav"), "qui");
    EXPECT_EQ(alert(), std::nullopt);
    // Waits for the started game to end before the fixture goes away, as it runs from a folder
    // inside the sandbox.
    while (app().running_games.is_running(kSlug))
        std::this_thread::yield();
}

}  // namespace
}  // namespace vestrilo::app
