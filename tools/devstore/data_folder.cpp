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
    const auto path = root_ / name;
    auto text = files::read_file(path, kMaxFileBytes);
    if (!text) {
        if (text.error() == std::errc::no_such_file_or_directory) return std::nullopt;
        throw DataError(path.string() + ": " + text.error().message());
    }
    auto value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded()) throw DataError(path.string() + ": not JSON");
    return value;
}

void DataFolder::save(std::string_view name, const nlohmann::json& value) const {
    files::AtomicPolicy policy;
    policy.mode = 0600;
    policy.exact_mode = true;
    policy.folder_mode = 0700;
    const auto path = root_ / name;
    if (auto saved = files::replace_file(path, value.dump(2) + "\n", policy); !saved) {
        throw DataError(saved.error().path.string() + ": " + saved.error().code.message());
    }
}

}  // namespace vestrilo::devstore
