// The launcher's cloud-save requests and decisions (core/saves_sync.hpp) against the
// development store: one account on two computers, each with a save folder of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <vestrilo/base/runtime.hpp>
#include <vestrilo/core/saves_sync.hpp>

#include "core/core_fixture.hpp"
#include "devstore/devstore_fixture.hpp"

namespace vestrilo::test {
namespace {

// The pattern list holds just "*.sav". The first test writes orbita.sav and note.txt into the same
// folder and then expects the cloud save to count 1 file, so the text file must stay behind.
const manifest::Saves kOrbitSaves{manifest::SaveRoot::data, "Orbita", {"*.sav"}, {}};

std::string text_of(const core::Error& error) {
    return std::string(core::error_code(error)) + " " + core::error_text(error);
}

// Both locations share one account, one token and one manifest, and differ in their folders alone;
// that is what makes them two computers to the launcher. Client and token are built as members, so
// the base fixture must have the store running before them.
class LauncherSaves : public DevStoreTest {
  protected:
    core::ApiClient api{test::url(running->store().origin() + "/"),
                        *core::http::make_http_client({})};
    base::runtime::Runtime runtime;
    // The second path is where files are put aside when a download replaces them. The last
    // download of the first test looks for the replaced save there.
    core::SaveLocation first{kOrbitSaves, sandbox().path("uno/Orbita"),
                             sandbox().path("uno/scorta/orbita")};
    core::SaveLocation second{kOrbitSaves, sandbox().path("due/Orbita"),
                              sandbox().path("due/scorta/orbita")};
    std::string token = access_token();

    core::SaveContext on(const core::SaveLocation& location) {
        return core::SaveContext{api, "orbita", location, "linux-x64", runtime.blocking()};
    }
    // `aligned` is what this computer remembers of its last sync, and nullopt stands for a
    // computer that has never synced. A conflict or a full cloud comes back as an outcome, not as
    // an error. On a real error the test is marked failed but goes on with a default outcome, so
    // the caller's std::get may then throw.
    core::UploadOutcome upload(const core::SaveLocation& location,
                               const std::optional<core::Allineato>& aligned) {
        auto sent = core::send_saves(on(location), token, std::nullopt, "1.0.0", aligned);
        EXPECT_TRUE(sent.has_value()) << (sent ? "" : text_of(sent.error()));
        return sent ? *sent : core::UploadOutcome{};
    }
};

TEST_F(LauncherSaves, SavesGoUpOnOneComputerAndComeDownOnTheOther) {
    sandbox().write("uno/Orbita/orbita.sav", "luna alta");
    sandbox().write("uno/Orbita/note.txt", "non e' un salvataggio");
    const auto stored = std::get<core::UploadStored>(upload(first, std::nullopt));
    // The cloud hash and the local fingerprint as they were after this upload. The record is
    // deliberately left alone while the second computer moves the cloud on, so that it is out of
    // date further down.
    const core::Allineato first_record{stored.cloud, stored.impronta};

    const auto meta = core::fetch_cloud_save(api, token, "orbita");
    ASSERT_TRUE(meta.has_value() && meta->has_value());
    EXPECT_EQ((*meta)->sha256, stored.cloud);
    EXPECT_EQ((*meta)->files, 1U);
    EXPECT_EQ((*meta)->platform, "linux-x64");
    EXPECT_EQ((*meta)->version, "1.0.0");
    EXPECT_FALSE((*meta)->previous.has_value());

    // The second computer has no saves and no record: the cloud save comes down.
    auto check = core::reconcile_before_launch(on(second), token, std::nullopt);
    ASSERT_TRUE(check.has_value()) << text_of(check.error());
    const auto restored = std::get<core::CheckRestored>(*check);
    EXPECT_EQ(restored.cloud, stored.cloud);
    EXPECT_EQ(restored.impronta, stored.impronta);
    EXPECT_EQ(sandbox().read("due/Orbita/orbita.sav"), "luna alta");

    // It plays and sends its saves over the one it got.
    sandbox().write("due/Orbita/orbita.sav", "luna bassa");
    // The record comes from the restore just made, so it names the save now in the cloud and the
    // store accepts the replacement. The replaced archive becomes `previous`.
    const auto second_stored = std::get<core::UploadStored>(
        upload(second, core::Allineato{restored.cloud, restored.impronta}));
    const auto now = core::fetch_cloud_save(api, token, "orbita");
    ASSERT_TRUE(now.has_value() && now->has_value());
    EXPECT_EQ((*now)->sha256, second_stored.cloud);
    ASSERT_TRUE((*now)->previous.has_value());
    EXPECT_EQ((*now)->previous->sha256, stored.cloud);

    // The first computer changed its saves too: the store refuses, and the launch stops.
    sandbox().write("uno/Orbita/orbita.sav", "luna persa");
    // The record still names the "luna alta" archive, the cloud holds "luna bassa" and the folder
    // "luna persa". Both sides have moved since the last sync, so neither may silently win.
    const auto refused = std::get<core::UploadConflict>(upload(first, first_record));
    EXPECT_EQ(refused.cloud.sha256, second_stored.cloud);
    check = core::reconcile_before_launch(on(first), token, first_record);
    ASSERT_TRUE(check.has_value());
    EXPECT_TRUE(std::holds_alternative<core::CheckConflict>(*check));

    // Going back one save on the first computer: the previous archive, its files kept aside.
    const auto back = core::download_save_slot(on(first), token, stored.cloud, 1);
    ASSERT_TRUE(back.has_value()) << text_of(back.error());
    EXPECT_EQ(sandbox().read("uno/Orbita/orbita.sav"), "luna alta");
    EXPECT_EQ(back->impronta, stored.impronta);
    // The test does not know the name of the set's folder, so it takes the first entry; this is
    // the first download into this computer's folder. `read` wants a path relative to the sandbox
    // root, hence the conversion.
    const auto sets = std::filesystem::directory_iterator(sandbox().path("uno/scorta/orbita"));
    EXPECT_EQ(
        sandbox().read(
            std::filesystem::relative(sets->path() / "orbita.sav", sandbox().root()).string()),
        "luna persa");

    // Deleted, and deleted again: both done.
    EXPECT_TRUE(core::delete_cloud_save(api, token, "orbita").has_value());
    EXPECT_TRUE(core::delete_cloud_save(api, token, "orbita").has_value());
    // Having no cloud save is a successful answer with an empty optional, not an error.
    const auto gone = core::fetch_cloud_save(api, token, "orbita");
    ASSERT_TRUE(gone.has_value());
    EXPECT_FALSE(gone->has_value());
}

TEST_F(LauncherSaves, AFullCloudIsToldApart) {
    // The store comes back with too little room for the save written below. The fixture built its
    // client and token against the store that has just gone, so both are made again.
    restart(64);
    api = core::ApiClient{test::url(running->store().origin() + "/"),
                          *core::http::make_http_client({})};
    token = access_token();
    sandbox().write("uno/Orbita/orbita.sav", std::string(4096, 'x'));
    const auto full = std::get<core::UploadFull>(upload(first, std::nullopt));
    EXPECT_FALSE(full.message.empty());
}

}  // namespace
}  // namespace vestrilo::test
