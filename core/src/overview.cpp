#include "vestrilo/core/overview.hpp"

#include <deque>
#include <mutex>
#include <type_traits>
#include <variant>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/text.hpp>

namespace vestrilo::core {

namespace json = base::json;

namespace {

constexpr std::string_view kInvalidPath = "path contains invalid UTF-8 characters";

void optional_string(json::Writer& w, const std::optional<std::string>& text) {
    if (text) {
        w.string(*text);
    } else {
        w.null();
    }
}

void optional_unsigned(json::Writer& w, const std::optional<std::uint64_t>& value) {
    if (value) {
        w.unsigned_integer(*value);
    } else {
        w.null();
    }
}

// Texts that may carry a path or a server's words (error messages) are passed through the
// replacement of ill-formed bytes: the page must receive UTF-8 whatever a folder is called.
void display_string(json::Writer& w, std::string_view text) {
    if (base::text::is_valid_utf8(text)) {
        w.string(text);
    } else {
        w.string(base::text::to_valid_utf8(text));
    }
}

void write_status(json::Writer& w, const GameStatus& status) {
    w.begin_object();
    std::visit(
        [&w](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            w.key("state");
            if constexpr (std::is_same_v<S, game_status::NotInstalled>) {
                w.string("not_installed");
                w.key("version");
                optional_string(w, s.version);
                w.key("size");
                optional_unsigned(w, s.size);
            } else if constexpr (std::is_same_v<S, game_status::UpToDate>) {
                w.string("up_to_date");
                w.key("version");
                w.string(s.version);
            } else if constexpr (std::is_same_v<S, game_status::UpdateAvailable>) {
                w.string("update_available");
                w.key("installed");
                w.string(s.installed);
                w.key("version");
                w.string(s.version);
                w.key("download_bytes");
                w.unsigned_integer(s.download_bytes);
            } else {
                static_assert(std::is_same_v<S, game_status::PendingSwitch>);
                w.string("pending_switch");
                w.key("installed");
                w.string(s.installed);
            }
        },
        status);
    w.end_object();
}

void write_game(json::Writer& w, const GameView& game) {
    w.begin_object();
    w.key("slug");
    w.string(game.slug);
    w.key("title");
    w.string(game.title);
    w.key("info");
    json::write(w, game.info);
    w.key("owned");
    w.boolean(game.owned);
    w.key("status");
    if (game.status) {
        write_status(w, *game.status);
    } else {
        w.null();
    }
    w.key("installed_version");
    optional_string(w, game.installed_version);
    w.key("size");
    optional_unsigned(w, game.size);
    w.key("dir");
    optional_string(w, game.dir);
    w.key("running");
    w.boolean(game.running);
    w.key("job");
    json::write(w, game.job);
    w.key("paused");
    if (game.paused) {
        w.begin_object();
        w.key("done");
        w.unsigned_integer(game.paused->done);
        w.key("total");
        w.unsigned_integer(game.paused->total);
        w.end_object();
    } else {
        w.null();
    }
    w.key("queued");
    optional_unsigned(w, game.queued);
    w.key("error");
    if (game.error) {
        w.begin_object();
        w.key("code");
        display_string(w, game.error->code);
        w.key("message");
        display_string(w, game.error->message);
        w.end_object();
    } else {
        w.null();
    }
    w.key("source");
    json::write(w, game.source);
    w.key("playtime");
    json::write(w, game.playtime);
    w.key("saves_alert");
    if (game.saves_alert) {
        w.string(save_alert_text(*game.saves_alert));
    } else {
        w.null();
    }
    w.end_object();
}

}  // namespace

std::string_view sign_in_state_text(SignInState state) noexcept {
    switch (state) {
        case SignInState::checking:
            return "checking";
        case SignInState::signed_out:
            return "signed_out";
        case SignInState::online:
            return "online";
        case SignInState::offline:
            return "offline";
    }
    return "checking";
}

std::string_view save_alert_text(SaveAlert alert) noexcept {
    switch (alert) {
        case SaveAlert::conflict:
            return "conflict";
        case SaveAlert::full:
            return "full";
        case SaveAlert::too_big:
            return "too_big";
        case SaveAlert::pending:
            return "pending";
    }
    return "pending";
}

namespace {

bool writable(const Overview& overview) {
    return !overview.settings.library_dir ||
           base::text::is_valid_utf8(overview.settings.library_dir->native());
}

// The whole text around the games, which `write_games` writes as the array's elements.
template <class WriteGames>
std::string write_overview(const Overview& overview, std::size_t reserve,
                           const WriteGames& write_games) {
    std::string out;
    out.reserve(reserve);
    json::Writer w(out, json::Style::compact);
    w.begin_object();
    w.key("version");
    w.string(overview.version);
    w.key("platform");
    w.string(overview.platform);
    w.key("online");
    w.boolean(overview.online);

    w.key("sign_in");
    w.begin_object();
    w.key("state");
    w.string(sign_in_state_text(overview.sign_in.state));
    w.key("email");
    optional_string(w, overview.sign_in.email);
    w.key("name");
    optional_string(w, overview.sign_in.name);
    w.key("expired");
    w.boolean(overview.sign_in.expired);
    w.end_object();

    w.key("settings");
    json::write(w, overview.settings);
    w.key("library_dir");
    w.string(overview.library_dir);

    w.key("games");
    w.begin_array();
    write_games(w);
    w.end_array();

    w.key("launcher_update");
    if (overview.launcher_update) {
        w.begin_object();
        w.key("version");
        w.string(overview.launcher_update->version);
        w.key("state");
        w.string(overview.launcher_update->state);
        w.key("error");
        if (overview.launcher_update->error) {
            display_string(w, *overview.launcher_update->error);
        } else {
            w.null();
        }
        w.end_object();
    } else {
        w.null();
    }
    w.key("launcher_obsoleto");
    optional_string(w, overview.launcher_obsoleto);
    w.key("keychain_ok");
    w.boolean(overview.keychain_ok);
    w.key("library_prefs");
    json::write(w, overview.library_prefs);
    w.key("news_unread");
    w.unsigned_integer(overview.news_unread);

    w.key("sessione");
    w.begin_object();
    w.key("steam_deck");
    w.boolean(overview.sessione.steam_deck);
    w.key("game_mode");
    w.boolean(overview.sessione.game_mode);
    w.end_object();

    w.end_object();
    return out;
}

// What the overview's frame (everything but the games) takes at most, give or take a few
// settings: reserved at once so that the text is not moved while it grows.
constexpr std::size_t kFrameBytes = 4096;

std::string game_text(const GameView& game) {
    std::string text;
    json::Writer w(text, json::Style::compact);
    write_game(w, game);
    return text;
}

}  // namespace

tl::expected<std::string, std::string> serialize_overview(const Overview& overview) {
    if (!writable(overview)) return tl::unexpected(std::string(kInvalidPath));
    return write_overview(overview, 128, [&overview](json::Writer& w) {
        for (const auto& game : overview.games)
            write_game(w, game);
    });
}

tl::expected<std::string, std::string> OverviewTexts::serialize(const Overview& overview) {
    if (!writable(overview)) return tl::unexpected(std::string(kInvalidPath));
    const std::unique_lock hold(lock_, std::try_to_lock);
    if (!hold.owns_lock()) return serialize_overview(overview);

    const std::uint64_t pass = ++passes_;
    std::vector<const std::string*> texts;
    texts.reserve(overview.games.size());
    std::deque<std::string> repeated;  // a slug listed twice with another view: not kept
    std::size_t bytes = kFrameBytes;
    for (const auto& game : overview.games) {
        auto at = kept_.find(game.slug);
        if (at == kept_.end() || at->second.view != game) {
            ++written_;
            if (at != kept_.end() && at->second.pass == pass) {
                texts.push_back(&repeated.emplace_back(game_text(game)));
                bytes += texts.back()->size() + 1;
                continue;
            }
            // Made whole before it replaces anything: a failure leaves every kept text with
            // the view it was written from.
            Kept fresh{game, game_text(game), pass};
            if (at == kept_.end()) {
                at = kept_.emplace(game.slug, std::move(fresh)).first;
            } else {
                at->second = std::move(fresh);
            }
        }
        at->second.pass = pass;
        texts.push_back(&at->second.text);
        bytes += at->second.text.size() + 1;
    }
    std::erase_if(kept_, [pass](const auto& entry) { return entry.second.pass != pass; });
    return write_overview(overview, bytes, [&texts](json::Writer& w) {
        for (const std::string* text : texts)
            w.raw(*text);
    });
}

std::uint64_t OverviewTexts::written() const {
    const std::lock_guard hold(lock_);
    return written_;
}

}  // namespace vestrilo::core
