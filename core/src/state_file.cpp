#include "vestrilo/core/state_file.hpp"

#include <cstddef>
#include <cstdio>
#include <string>
#include <system_error>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/log.hpp>

#include "vestrilo/core/atomic_file.hpp"

namespace vestrilo::core {
namespace log = base::log;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_core::state";

// The state is held whole in memory anyway; a library of 1,000 games with their product cards
// is about 2.6 MB, so this leaves room for far more than any account owns.
constexpr std::size_t kStateFileLimit = std::size_t{64} << 20;

void set_aside(const std::filesystem::path& state_file, const std::string& reason) {
    log::warn(kTarget, "state.json illeggibile: ne creo uno nuovo", {log::field("error", reason)});
    // Best effort by design: a refused rename leaves the file where it is, and the failing
    // start-up save that follows keeps it untouched too.
    (void)::rename(state_file.c_str(), moved_aside_path(state_file).c_str());
}

}  // namespace

std::filesystem::path moved_aside_path(const std::filesystem::path& state_file) {
    auto aside = state_file;
    aside.replace_extension("json.rotto");
    return aside;
}

Result<State> load_state(const std::filesystem::path& state_file) {
    // A link is followed: one to a readable file is that file, and the next save replaces the
    // link with the file itself. What it leads to must still be a regular file within the bound.
    auto bytes = base::files::read_file(state_file, kStateFileLimit, base::files::Links::follow);
    if (!bytes) {
        if (bytes.error() != std::errc::no_such_file_or_directory) {
            set_aside(state_file, IoFailure{bytes.error(), {}}.text());
        }
        return fresh_state();
    }
    auto state = read_state(*bytes);
    if (state) return std::move(*state);
    set_aside(state_file, state.error().text());
    return fresh_state();
}

Result<void> save_state(const State& state, const std::filesystem::path& state_file) {
    auto text = write_state(state, base::json::Style::pretty);
    if (!text) {
        return fail(Error::io("salvataggio dello stato",
                              IoFailure::custom(std::errc::illegal_byte_sequence, text.error())));
    }
    return write_atomic(state_file, *text);
}

}  // namespace vestrilo::core
