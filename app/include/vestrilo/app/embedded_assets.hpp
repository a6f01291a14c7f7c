// The front end the program carries: the table of every file of the front-end build
// (ui/dist), brotli-compressed, with the hash source of its script module. The definition is
// generated at build time by tools/embed_assets into the library `vestrilo_assets`, which the
// launcher binary links; the sanitizer builds, which build no front end, leave it out.
//
// The table is constant data with static storage: the spans stay valid for the whole process
// and may be read from any thread.
#pragma once

#include "vestrilo/shell/assets.hpp"

namespace vestrilo::app {

[[nodiscard]] shell::AssetTable embedded_assets();

}  // namespace vestrilo::app
