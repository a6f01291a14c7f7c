// "state.json": reading the launcher's state once at start-up and writing it back whole.
//
// load_state never leaves the launcher without a state. A missing file is a first start and
// gives a fresh state silently. A file that exists but cannot be read or parsed (I/O error, a
// folder, FIFO or device at the path, a file over 64 MiB, a byte-order mark, trailing text, a
// duplicate key, a missing or malformed install_id, a wrong type anywhere; the read is
// base::files::read_file's, which refuses the non-files before reading a byte, so none of them
// can stall start-up) is logged once at WARN ("state.json illeggibile: ne creo
// uno nuovo", field `error`), renamed to "state.json.rotto" beside it (replacing an older one of
// that name) so that its bytes survive for a post-mortem, and a fresh state takes its place.
// The moved-aside file is never read back. If the rename is refused the file simply stays; the
// start-up save then fails as well, which leaves the unreadable bytes untouched. The fresh state
// is not written here: start-up saves it. A symbolic link at the path is followed: a link to a
// readable state is that state (and the next save puts the file itself in the link's place).
//
// save_state serialises the whole state in the pretty layout into memory first and hands the
// bytes to write_atomic, so a failed or interrupted save leaves the previous file as it was. It
// runs under the state lock, which is what keeps saves from overlapping.
#pragma once

#include <filesystem>

#include "vestrilo/core/error.hpp"
#include "vestrilo/core/state.hpp"

namespace vestrilo::core {

// Where an unusable state file is moved aside: its extension replaced by "json.rotto".
[[nodiscard]] std::filesystem::path moved_aside_path(const std::filesystem::path& state_file);

// The stored state, or a fresh one. The only failure is a fresh state that cannot be made
// because the operating system's random source is unavailable, after which the launcher cannot
// start.
[[nodiscard]] Result<State> load_state(const std::filesystem::path& state_file);

// The error is write_atomic's, or `Io` with the context "salvataggio dello stato" and the text
// "path contains invalid UTF-8 characters" when a folder path cannot be stored; in that case
// nothing is written.
[[nodiscard]] Result<void> save_state(const State& state, const std::filesystem::path& state_file);

}  // namespace vestrilo::core
