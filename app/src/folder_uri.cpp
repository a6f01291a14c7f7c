#include "folder_uri.hpp"

#include <string>

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/text.hpp>

namespace vestrilo::app {

std::optional<std::filesystem::path> local_folder_from_uri(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (!uri.starts_with(kScheme)) return std::nullopt;
    std::string_view rest = uri.substr(kScheme.size());
    if (rest.starts_with("localhost/")) rest.remove_prefix(std::string_view("localhost").size());
    if (!rest.starts_with('/')) return std::nullopt;  // another host, or no path at all
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;

    auto decoded = base::encoding::percent_decode(rest);
    if (!decoded) return std::nullopt;
    if (decoded->find('\0') != std::string::npos) return std::nullopt;
    if (!base::text::is_valid_utf8(*decoded)) return std::nullopt;
    return std::filesystem::path(std::move(*decoded));
}

}  // namespace vestrilo::app
