// `State`: everything the launcher remembers between runs, and the JSON form of every record in
// it.
//
// One `State` exists per run, held behind the application's state lock; this header only
// describes values and how they read and write. The form is declared once per record (the
// Record specialisations at the end), so "state.json", the page's copy and the tests cannot
// disagree on key order, defaults or refusals.
//
// Reading (read_state and the two argument readers) and writing keep the record codec's rules
// (base/json.hpp), so a caller gets all of a `State` or an error, never part of one. What is the
// state's own: of the root's keys only `install_id` is required, and it is written in its one
// canonical spelling, so a state that did not change writes the same bytes. Writing has one
// refusal: a folder path (`Settings.library_dir`, `GameRecord.dir`) that is not UTF-8: JSON
// cannot hold it, and writing a lossy copy would silently point the launcher at another folder.
//
// The limits on library preferences live in library_prefs.hpp and are applied only to what the
// page sends; the file reader takes whatever an earlier run stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include <vestrilo/base/shared_value.hpp>
#include <vestrilo/base/json.hpp>

#include "vestrilo/core/error.hpp"
#include "vestrilo/core/models.hpp"
#include "vestrilo/core/uuid.hpp"

namespace vestrilo::core {

// The hours in which automatic updates may run, local time: from `dalle` up to, not including,
// `alle`; a window with dalle > alle runs past midnight, equal hours set no limit. The reader
// takes any u8; only the settings command holds them to 0..23 and different.
struct Finestra {            // window (of hours)
    std::uint8_t dalle = 0;  // from (the first hour in)
    std::uint8_t alle = 0;   // to (the first hour out)

    friend bool operator==(const Finestra&, const Finestra&) = default;
};

struct Settings {
    std::optional<std::string> lang;
    std::optional<std::filesystem::path> library_dir;  // null: the default library folder
    bool auto_update = true;
    std::optional<bool> telemetry;  // null: not answered yet
    bool telemetry_synced = false;
    std::optional<std::string> telemetry_version;
    std::optional<std::uint32_t> download_kbps;  // units of 1000 bytes per second; null: no limit
    std::optional<Finestra> update_window;       // null: any hour
    bool notifications = true;
    bool news_notifications = true;
    std::optional<std::string> news_notified_at;
    std::optional<std::string> news_read_at;
    std::optional<std::string> launcher_notified_version;
    bool cloud_saves = false;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// An installed game.
struct GameRecord {
    std::filesystem::path dir;
    std::string version;
    std::uint64_t size = 0;    // sum of the file sizes of the installed manifest
    std::string installed_at;  // RFC 3339, UTC

    friend bool operator==(const GameRecord&, const GameRecord&) = default;
};

// The anti-rollback threshold of a product; outlives an uninstall on purpose.
struct Known {
    std::string version;
    std::string created_at;
    std::string manifest_sha256;  // lower-case hex of the signed payload

    friend bool operator==(const Known&, const Known&) = default;
};

// One product of the cached account library.
struct LibraryEntry {
    std::string slug;
    std::string title;
    // Null when the card could not be fetched. Shared with the state's copies and the
    // overviews made of them: a sync replaces a card whole, never changes one in place.
    base::Shared<ProductInfo> info;

    friend bool operator==(const LibraryEntry&, const LibraryEntry&) = default;
};

struct QueueEntry {
    std::string slug;
    bool paused = false;      // paused by the user: never resumed automatically
    std::uint64_t total = 0;  // byte total when last paused while downloading; 0: none
    bool automatic = false;   // JSON "auto": queued by the automatic updates

    friend bool operator==(const QueueEntry&, const QueueEntry&) = default;
};

struct Playtime {
    std::uint64_t seconds = 0;
    std::uint32_t sessions = 0;
    std::optional<std::string> last_played;

    friend bool operator==(const Playtime&, const Playtime&) = default;
};

struct Account {
    std::optional<std::string> name;
    std::optional<std::string> email;
    std::optional<std::string> subject;  // the value the owner keys of `State` hold

    friend bool operator==(const Account&, const Account&) = default;
};

struct Collection {
    std::string name;
    std::vector<std::string> games;  // in the user's order

    friend bool operator==(const Collection&, const Collection&) = default;
};

struct LibraryPrefs {
    std::set<std::string> hidden;
    std::vector<Collection> collections;

    friend bool operator==(const LibraryPrefs&, const LibraryPrefs&) = default;
};

// The cloud-save sync record of a product: the cloud save the local saves were last aligned
// with and the local saves' fingerprint at that moment.
struct Allineato {  // aligned, in sync
    std::string cloud;
    std::string impronta;  // fingerprint

    friend bool operator==(const Allineato&, const Allineato&) = default;
};

template <class T>
using BySlug = std::map<std::string, T>;

struct State {
    Uuid install_id;
    Settings settings;
    BySlug<GameRecord> games;
    BySlug<Known> known;
    std::vector<LibraryEntry> library;
    std::optional<std::string> library_owner;
    std::optional<Account> account;
    std::vector<QueueEntry> queue;
    BySlug<Playtime> playtime;
    LibraryPrefs library_prefs;
    BySlug<std::set<std::string>> notified;  // achievement ids already announced
    std::optional<std::string> prefs_owner;  // owner of library_prefs and notified
    std::set<std::string> update_notified;   // "{slug}@{version}"
    BySlug<Allineato> saves;
    std::optional<std::string> saves_owner;

    friend bool operator==(const State&, const State&) = default;
};

// A state for a new installation: a new random install_id, everything else at its default.
// Fails only without the operating system's random source.
[[nodiscard]] Result<State> fresh_state();

// A whole document; only white space may follow the root object. Errors carry their position.
[[nodiscard]] base::json::Result<State> read_state(std::string_view document);

// The JSON form in the given layout. The error is "path contains invalid UTF-8 characters".
[[nodiscard]] tl::expected<std::string, std::string> write_state(const State& state,
                                                                 base::json::Style style);

// The `update_window` member of the settings command's argument, already parsed: a window,
// or nothing for null.
[[nodiscard]] base::json::Result<std::optional<Finestra>> read_update_window(
    const base::json::Value& value);

// The `collections` member of the preferences command's argument, already parsed: an array of
// collections.
[[nodiscard]] base::json::Result<std::vector<Collection>> read_collections(
    const base::json::Value& value);

}  // namespace vestrilo::core

// A folder path is held as a path but stored as its text. The writer trusts its caller:
// write_state checks beforehand that every path is UTF-8.
template <>
struct vestrilo::base::json::Codec<std::filesystem::path> {
    static Result<std::filesystem::path> read(Reader& reader) {
        auto text = reader.read_string("path string");
        if (!text) return tl::unexpected(std::move(text.error()));
        return std::filesystem::path(std::move(*text));
    }
    static void write(Writer& writer, const std::filesystem::path& path) {
        writer.string(path.native());
    }
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::Finestra> {
    using T = vestrilo::core::Finestra;
    static constexpr std::string_view name = "Finestra";
    static constexpr auto fields =
        std::make_tuple(json::required("dalle", &T::dalle), json::required("alle", &T::alle));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::Settings> {
    using T = vestrilo::core::Settings;
    static constexpr std::string_view name = "Settings";
    static constexpr auto fields = std::make_tuple(
        json::field("lang", &T::lang), json::field("library_dir", &T::library_dir),
        json::field("auto_update", &T::auto_update), json::field("telemetry", &T::telemetry),
        json::field("telemetry_synced", &T::telemetry_synced),
        json::field("telemetry_version", &T::telemetry_version),
        json::field("download_kbps", &T::download_kbps),
        json::field("update_window", &T::update_window),
        json::field("notifications", &T::notifications),
        json::field("news_notifications", &T::news_notifications),
        json::field("news_notified_at", &T::news_notified_at),
        json::field("news_read_at", &T::news_read_at),
        json::field("launcher_notified_version", &T::launcher_notified_version),
        json::field("cloud_saves", &T::cloud_saves));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::GameRecord> {
    using T = vestrilo::core::GameRecord;
    static constexpr std::string_view name = "GameRecord";
    static constexpr auto fields = std::make_tuple(
        json::required("dir", &T::dir), json::required("version", &T::version),
        json::required("size", &T::size), json::required("installed_at", &T::installed_at));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::Known> {
    using T = vestrilo::core::Known;
    static constexpr std::string_view name = "Known";
    static constexpr auto fields = std::make_tuple(
        json::required("version", &T::version), json::required("created_at", &T::created_at),
        json::required("manifest_sha256", &T::manifest_sha256));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::LibraryEntry> {
    using T = vestrilo::core::LibraryEntry;
    static constexpr std::string_view name = "LibraryEntry";
    static constexpr auto fields =
        std::make_tuple(json::required("slug", &T::slug), json::required("title", &T::title),
                        json::field("info", &T::info));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::QueueEntry> {
    using T = vestrilo::core::QueueEntry;
    static constexpr std::string_view name = "QueueEntry";
    static constexpr auto fields =
        std::make_tuple(json::required("slug", &T::slug), json::field("paused", &T::paused),
                        json::field("total", &T::total), json::field("auto", &T::automatic));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::Playtime> {
    using T = vestrilo::core::Playtime;
    static constexpr std::string_view name = "Playtime";
    static constexpr auto fields = std::make_tuple(json::required("seconds", &T::seconds),
                                                   json::required("sessions", &T::sessions),
                                                   json::field("last_played", &T::last_played));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::Account> {
    using T = vestrilo::core::Account;
    static constexpr std::string_view name = "Account";
    static constexpr auto fields =
        std::make_tuple(json::field("name", &T::name), json::field("email", &T::email),
                        json::field("subject", &T::subject));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::Collection> {
    using T = vestrilo::core::Collection;
    static constexpr std::string_view name = "Collection";
    static constexpr auto fields =
        std::make_tuple(json::required("name", &T::name), json::field("games", &T::games));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::LibraryPrefs> {
    using T = vestrilo::core::LibraryPrefs;
    static constexpr std::string_view name = "LibraryPrefs";
    static constexpr auto fields = std::make_tuple(json::field("hidden", &T::hidden),
                                                   json::field("collections", &T::collections));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::Allineato> {
    using T = vestrilo::core::Allineato;
    static constexpr std::string_view name = "Allineato";
    static constexpr auto fields = std::make_tuple(json::required("cloud", &T::cloud),
                                                   json::required("impronta", &T::impronta));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::State> {
    using T = vestrilo::core::State;
    static constexpr std::string_view name = "State";
    static constexpr auto fields = std::make_tuple(
        json::required("install_id", &T::install_id), json::field("settings", &T::settings),
        json::field("games", &T::games), json::field("known", &T::known),
        json::field("library", &T::library), json::field("library_owner", &T::library_owner),
        json::field("account", &T::account), json::field("queue", &T::queue),
        json::field("playtime", &T::playtime), json::field("library_prefs", &T::library_prefs),
        json::field("notified", &T::notified), json::field("prefs_owner", &T::prefs_owner),
        json::field("update_notified", &T::update_notified), json::field("saves", &T::saves),
        json::field("saves_owner", &T::saves_owner));
};
