/*
 * Moves whole files between memory and one root folder, as JSON or as raw bytes. The JSON
 * functions go through the byte functions, so paths, the missing-file case and system errors are
 * handled in one place for both. A missing file comes back as an empty optional, while a failed
 * read or write becomes a `DataError` that starts with a path; a failed removal is dropped.
 */
#include "data_folder.hpp"

#include <cerrno>
#include <system_error>
#include <utility>

#include <vestrilo/base/files.hpp>

namespace vestrilo::devstore {

namespace files = base::files;

namespace {

// The store's files are small; anything larger was not written by it.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

}  // namespace

DataFolder::DataFolder(std::filesystem::path root) : root_(std::move(root)) {
    if (auto made = files::make_folders(root_, 0700); !made) {
        throw DataError(root_.string() + ": " + made.error().message());
    }
}

std::optional<nlohmann::json> DataFolder::load(std::string_view name) const {
    const auto text = read_bytes(name, kMaxFileBytes);
    if (!text) return std::nullopt;
    // The `false` turns the parser's exceptions off: bad text gives a discarded value, so the
    // error below can name the file.
    auto value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded()) throw DataError((root_ / name).string() + ": not JSON");
    return value;
}

nlohmann::json DataFolder::load_or(std::string_view name, nlohmann::json empty) const {
    auto value = load(name).value_or(empty);
    // The exact type is compared, which suits objects and lists: a parsed 5 is unsigned and would
    // not match an `empty` of `json(0)`, a signed integer. A file holding `null` is refused too,
    // unless `empty` is null.
    if (value.type() != empty.type())
        throw DataError((root_ / name).string() + ": not what the store writes there");
    return value;
}

void DataFolder::save(std::string_view name, const nlohmann::json& value) const {
    save_bytes(name, value.dump(2) + "\n");
}

std::optional<std::string> DataFolder::read_bytes(const std::filesystem::path& relative,
                                                  std::size_t max_bytes) const {
    const auto path = root_ / relative;
    auto bytes = files::read_file(path, max_bytes);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        throw DataError(path.string() + ": " + bytes.error().message());
    }
    return std::move(*bytes);
}

void DataFolder::save_bytes(const std::filesystem::path& relative, std::string_view bytes) const {
    files::AtomicPolicy policy;
    policy.mode = 0600;
    policy.exact_mode = true;
    policy.folder_mode = 0700;
    const auto path = root_ / relative;
    if (auto saved = files::replace_file(path, bytes, policy); !saved) {
        throw DataError(saved.error().path.string() + ": " + saved.error().code.message());
    }
}

void DataFolder::remove(const std::filesystem::path& relative) const {
    std::error_code ignored;
    std::filesystem::remove(root_ / relative, ignored);
}

}  // namespace vestrilo::devstore
