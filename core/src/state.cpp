#include "vestrilo/core/state.hpp"

#include <vestrilo/base/text.hpp>

namespace vestrilo::core {
namespace json = base::json;

namespace {

constexpr std::string_view kInvalidPath = "path contains invalid UTF-8 characters";

bool is_text(const std::filesystem::path& path) {
    return base::text::is_valid_utf8(path.native());
}

}  // namespace

Result<State> fresh_state() {
    auto id = Uuid::new_v4();
    if (!id) return fail(std::move(id.error()));
    State state;
    state.install_id = *id;
    return state;
}

json::Result<State> read_state(std::string_view document) {
    return json::read<State>(document);
}

tl::expected<std::string, std::string> write_state(const State& state, json::Style style) {
    // Checked before anything is written, so that a refusal costs nothing and the caller never
    // sees a half-serialised text.
    if (state.settings.library_dir && !is_text(*state.settings.library_dir)) {
        return tl::unexpected(std::string(kInvalidPath));
    }
    for (const auto& [slug, game] : state.games) {
        if (!is_text(game.dir)) return tl::unexpected(std::string(kInvalidPath));
    }
    std::string out;
    json::Writer writer(out, style);
    json::write(writer, state);
    return out;
}

json::Result<std::optional<Finestra>> read_update_window(const json::Value& value) {
    return json::from_value<std::optional<Finestra>>(value);
}

json::Result<std::vector<Collection>> read_collections(const json::Value& value) {
    return json::from_value<std::vector<Collection>>(value);
}

}  // namespace vestrilo::core
