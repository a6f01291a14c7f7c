// Reading and writing whole files for the build-time tools. Outputs are replaced whole (a
// temporary sibling renamed over them) and only when their content changes, so that an
// interrupted run leaves no half-written source and an unchanged one rebuilds nothing.
#pragma once

#include <filesystem>
#include <string>
#include <tl/expected.hpp>

namespace vestrilo::tools {

// The file's bytes; the reason when it cannot be read.
[[nodiscard]] tl::expected<std::string, std::string> read_whole(const std::filesystem::path& path);

// Writes `text` to `output` unless it already holds exactly that; creates the parent folder.
[[nodiscard]] tl::expected<void, std::string> write_if_changed(const std::filesystem::path& output,
                                                               const std::string& text);

}  // namespace vestrilo::tools
