// The development store's data folder: every piece of state it keeps across restarts is one
// JSON file in it (accounts, refresh grants, the signing key), read at start and replaced
// whole after each change, so that a store killed at any moment leaves the old file or the
// new one, never a mix.
//
// One `DataFolder` per store. It takes no lock of its own: each owner of a file writes it
// under that owner's lock, and no two owners share a file.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vestrilo::devstore {

// A data folder that cannot be read or written: the store cannot run on it. The text names the
// file and what the system said.
class DataError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class DataFolder {
  public:
    // Makes the folder (0700: it holds password hashes and a private key) if it is missing.
    explicit DataFolder(std::filesystem::path root);

    [[nodiscard]] const std::filesystem::path& root() const noexcept { return root_; }

    // The parsed content of `name`, none when there is no such file. A file that is not JSON
    // is a `DataError`: the store does not start over somebody's data it cannot read.
    [[nodiscard]] std::optional<nlohmann::json> load(std::string_view name) const;

    // The content of `name`, or `empty` when there is no such file; a `DataError` when the file
    // holds another kind of JSON value than `empty` (an object where a list belongs).
    [[nodiscard]] nlohmann::json load_or(std::string_view name, nlohmann::json empty) const;

    // Replaces `name` with `value`, pretty-printed, readable by the owner alone.
    void save(std::string_view name, const nlohmann::json& value) const;

    // The same for files that are not JSON (the cloud saves' archives): `relative` may name a
    // file in a subfolder, which is made (0700) when missing. `read_bytes` gives none for a
    // missing file; `remove` ignores one.
    [[nodiscard]] std::optional<std::string> read_bytes(const std::filesystem::path& relative,
                                                        std::size_t max_bytes) const;
    void save_bytes(const std::filesystem::path& relative, std::string_view bytes) const;
    void remove(const std::filesystem::path& relative) const;

  private:
    std::filesystem::path root_;
};

}  // namespace vestrilo::devstore
