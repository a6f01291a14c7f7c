// Paths read component by component, the way the manifest rules and the folder checks reason
// about them: repeated "/" collapse, a "." between components is dropped (only a leading one
// on a relative path is kept), and a trailing "/" adds nothing. std::filesystem keeps empty
// and "." elements, which would make "/games/a/" and "/games/a" differ, or a path and its
// parent compare as a prefix of each other in surprising ways.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vestrilo::core::detail {

struct Component {
    enum Kind { root, current, parent, normal };
    Kind kind;
    std::string_view text;  // a view into the path's text
};

// The components of `path`; the views live as long as the path's text.
[[nodiscard]] std::vector<Component> components(const std::filesystem::path& path);

// Whether the components of `base` are the first components of `path`.
[[nodiscard]] bool starts_with(const std::filesystem::path& path,
                               const std::filesystem::path& base);

// The path without its last component, while that component is a plain name, "." or "..";
// nothing for the root, and for a path with no component left.
[[nodiscard]] std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path);

}  // namespace vestrilo::core::detail
