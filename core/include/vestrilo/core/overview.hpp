// The `Overview`: the whole state the page renders, and its one JSON form.
//
// Commands that change something reply with it and the "overview" event carries it. It is a
// snapshot: assembled by copying (overview_build.hpp says from where and under which locks),
// it owns everything in it and may be serialised, kept or sent on any thread.
//
// The JSON form (`serialize_overview`) is compact (no blank, no line break), UTF-8, every key
// always written in the order of the records below, null for an absent value, integers as
// plain decimal numbers, strings escaped as the launcher's writer does everywhere (json.hpp).
// The records of the state inside it (`Settings`, `ProductInfo`, `Playtime`, `LibraryPrefs`)
// are written by the same declarations as in "state.json", so the page and the file cannot
// disagree on a key. The text is written in one pass into a buffer that starts at 128 bytes,
// without an intermediate JSON tree: the overview is sent after every visible change, and a
// library of a thousand games must not cost a thousand small allocations per event.
//
// The one failure is a settings folder (`settings.library_dir`) that is not UTF-8: no bytes
// are produced, and the text "path contains invalid UTF-8 characters" is returned. That path is
// the user's choice, which the page shows and may send back, so a lossy copy would point the
// launcher at another folder. The top-level `library_dir` and a game's `dir` are display texts
// instead: they were made valid UTF-8 (replacement characters) when the overview was built.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "vestrilo/core/command_error.hpp"
#include "vestrilo/core/game_folder_status.hpp"
#include "vestrilo/core/jobs.hpp"
#include "vestrilo/core/models.hpp"
#include "vestrilo/core/state.hpp"

namespace vestrilo::core {

// The launcher's own version, the one number everywhere it shows: the overview, its events
// and the hardware report, the user agent; the project version in CMakeLists.txt and the
// front end's package.json say the same.
inline constexpr std::string_view kLauncherVersion = "0.8.0";

// The privacy notice the telemetry consent must name to count.
inline constexpr std::string_view kPrivacyNoticeVersion = "privacy-2026-11-06";

// Telemetry consent: `telemetry` true for exactly the current notice. The one test of whether
// usage data may be kept (events, a game's events journal).
[[nodiscard]] inline bool has_telemetry_consent(const Settings& settings) {
    return settings.telemetry == true && settings.telemetry_version == kPrivacyNoticeVersion;
}

// In this order; JSON "checking", "signed_out", "online", "offline".
enum class SignInState : std::uint8_t { checking, signed_out, online, offline };

[[nodiscard]] std::string_view sign_in_state_text(SignInState state) noexcept;

// The sign-in as the page shows it. `expired` is true only after the account data were reset
// because the session was refused or ran out, so the sign-in screen can say so.
struct SignIn {
    SignInState state = SignInState::checking;
    std::optional<std::string> email;
    std::optional<std::string> name;
    bool expired = false;

    friend bool operator==(const SignIn&, const SignIn&) = default;
};

// A game's cloud-save alert; JSON "conflict", "full", "too_big", "pending".
enum class SaveAlert : std::uint8_t { conflict, full, too_big, pending };

[[nodiscard]] std::string_view save_alert_text(SaveAlert alert) noexcept;

// The launcher's own update. `state` is "available" or "manual" after a check found a newer
// version, "installing" while it installs, "error" after that failed (with `error`).
struct LauncherUpdateView {
    std::string version;
    std::string state;
    std::optional<std::string> error;

    friend bool operator==(const LauncherUpdateView&, const LauncherUpdateView&) = default;
};

// The kind of session the launcher runs in, as detected once per process.
struct Sessione {  // session
    bool steam_deck = false;
    bool game_mode = false;

    friend bool operator==(const Sessione&, const Sessione&) = default;
};

// Progress kept by a paused download, in bytes.
struct PausedView {
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    friend bool operator==(const PausedView&, const PausedView&) = default;
};

struct GameView {
    std::string slug;
    std::string title;
    base::Shared<ProductInfo> info;  // the library entry's card, shared
    bool owned = false;              // in the signed-in account's library
    std::optional<GameStatus> status;
    std::optional<std::string> installed_version;
    std::optional<std::uint64_t> size;
    std::optional<std::string> dir;  // display text of the program folder
    bool running = false;
    std::optional<JobProgress> job;  // JSON {"phase", "done", "total"}
    std::optional<PausedView> paused;
    std::optional<std::uint64_t> queued;  // 0 for the first queue entry
    std::optional<CommandError> error;
    std::optional<DownloadSource> source;
    std::optional<Playtime> playtime;
    std::optional<SaveAlert> saves_alert;

    friend bool operator==(const GameView&, const GameView&) = default;
};

struct Overview {
    std::string version{kLauncherVersion};
    std::string platform;
    bool online = false;
    SignIn sign_in;
    Settings settings;
    std::string library_dir;  // display text
    std::vector<GameView> games;
    std::optional<LauncherUpdateView> launcher_update;
    // obsolete launcher: the version the API asked for; "" is a value, shown as ""
    std::optional<std::string> launcher_obsoleto;
    bool keychain_ok = true;
    LibraryPrefs library_prefs;
    std::uint64_t news_unread = 0;
    Sessione sessione;  // session

    friend bool operator==(const Overview&, const Overview&) = default;
};

// The compact JSON text, or "path contains invalid UTF-8 characters".
[[nodiscard]] tl::expected<std::string, std::string> serialize_overview(const Overview& overview);

// Each game's text kept between overviews, so that an overview in which most games look as
// they did in the one before copies their texts instead of writing them again: the product
// cards make up most of the bytes, and on a library of 1,000 games writing them all again cost
// as much as writing "state.json".
//
// A game's text is kept together with the whole `GameView` it was written from, and reused
// only for a view equal to that one (its product card compared by identity first, then by
// value), so a kept text is exactly what `serialize_overview` would write for the view: the
// text of a game is a function of its view alone. Texts of games that the overview no longer
// lists are dropped.
//
// Safe to share between threads. The lock is held for one whole serialisation; a thread that
// finds it held does not wait but writes its overview in full (`serialize_overview`), which
// gives the same bytes.
class OverviewTexts {
  public:
    // `serialize_overview(overview)`, byte for byte.
    [[nodiscard]] tl::expected<std::string, std::string> serialize(const Overview& overview);
    // How many game texts were written rather than reused since this was made; for tests and
    // benchmarks.
    [[nodiscard]] std::uint64_t written() const;

  private:
    struct Kept {
        GameView view;
        std::string text;
        std::uint64_t pass = 0;  // the last serialisation that listed the game
    };
    mutable std::mutex lock_;
    SlugMap<Kept> kept_;        // by slug
    std::uint64_t passes_ = 0;  // under `lock_`
    std::uint64_t written_ = 0;
};

}  // namespace vestrilo::core
