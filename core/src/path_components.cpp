#include "path_components.hpp"

#include <cstddef>
#include <string>

namespace vestrilo::core::detail {

std::vector<Component> components(const std::filesystem::path& path) {
    const std::string_view text(path.native());
    std::vector<Component> out;
    std::size_t at = 0;
    if (!text.empty() && text.front() == '/') {
        out.push_back({Component::root, text.substr(0, 1)});
        at = 1;
    }
    while (at < text.size()) {
        std::size_t end = text.find('/', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        if (part == ".") {
            if (out.empty()) out.push_back({Component::current, part});
            continue;
        }
        out.push_back({part == ".." ? Component::parent : Component::normal, part});
    }
    return out;
}

bool starts_with(const std::filesystem::path& path, const std::filesystem::path& base) {
    const auto whole = components(path);
    const auto prefix = components(base);
    if (prefix.size() > whole.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (whole[i].kind != prefix[i].kind || whole[i].text != prefix[i].text) return false;
    }
    return true;
}

std::optional<std::filesystem::path> parent_of(const std::filesystem::path& path) {
    const auto parts = components(path);
    if (parts.empty() || parts.back().kind == Component::root) return std::nullopt;
    std::string parent;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].kind == Component::root) {
            parent = "/";
            continue;
        }
        if (!parent.empty() && parent.back() != '/') parent += '/';
        parent += parts[i].text;
    }
    return std::filesystem::path(parent);
}

}  // namespace vestrilo::core::detail
