#include "file_io.hpp"

#include <cstddef>

#include <vestrilo/base/files.hpp>

namespace vestrilo::tools {

namespace fs = std::filesystem;
namespace files = base::files;

namespace {

// The front end's largest files (fonts, images) are a few hundred kilobytes; this only keeps a
// mistake in ui/dist from swallowing the build machine's memory.
constexpr std::size_t kInputLimit = std::size_t{256} << 20;

// Build outputs: a temporary sibling with ".tmp" appended, created or truncated, under the
// umask; they are rebuilt from their inputs, so the folder needs no flush.
constexpr files::AtomicPolicy kOutputPolicy{
    .temporary = files::TemporaryName::suffix_appended,
    .creation = files::AtomicPolicy::Creation::replace,
    .mode = 0666,
    .exact_mode = false,
    .folder_mode = 0777,
    .private_folder = false,
    .sync_folder = false,
};

}  // namespace

tl::expected<std::string, std::string> read_whole(const fs::path& path) {
    // Links are followed: whatever the front-end build put in ui/dist is an input.
    auto bytes = files::read_file(path, kInputLimit, files::Links::follow);
    if (!bytes) return tl::unexpected(path.string() + ": " + bytes.error().message());
    return std::move(*bytes);
}

tl::expected<void, std::string> write_if_changed(const fs::path& output, const std::string& text) {
    if (const auto previous = read_whole(output); previous && *previous == text) return {};
    const auto replaced = files::replace_file(output, text, kOutputPolicy);
    if (replaced) return {};
    const auto& failure = replaced.error();
    if (failure.step == files::AtomicFailure::Step::rename) {
        return tl::unexpected(output.string() + ": " + failure.code.message());
    }
    return tl::unexpected(files::temporary_path(output, kOutputPolicy.temporary).string() +
                          " cannot be written");
}

}  // namespace vestrilo::tools
