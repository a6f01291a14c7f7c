#include "vestrilo/manifest/patterns.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/manifest/rules.hpp>

namespace vestrilo::manifest {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Empty components are kept: "a//b" is three components and "" is one.
void split_components(std::string_view text, std::vector<std::string_view>& out) {
    out.clear();
    for (std::size_t start = 0;;) {
        const std::size_t slash = text.find('/', start);
        out.push_back(text.substr(start, slash - start));
        if (slash == std::string_view::npos) return;
        start = slash + 1;
    }
}

}  // namespace

// Both matchers below are the same walk. Only the last wildcard matters: once the block of
// pattern elements after it has matched at its leftmost place, an earlier wildcard could
// only push that block further right, which never helps what follows. So a mismatch
// restarts the block one step after where the last wildcard began, and nothing older is
// ever revisited.

bool glob_match_segment(std::string_view pattern, std::string_view segment) noexcept {
    std::size_t p = 0;
    std::size_t s = 0;
    std::size_t star = kNone;  // pattern index of the last '*'
    std::size_t mark = 0;      // segment index that '*' currently stops at
    while (s < segment.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = s;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == segment[s])) {
            ++p;
            ++s;
        } else if (star != kNone) {
            p = star + 1;
            s = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool glob_match_components(std::span<const std::string_view> pattern,
                           std::span<const std::string_view> path) noexcept {
    std::size_t p = 0;
    std::size_t q = 0;
    std::size_t star = kNone;  // pattern index of the last "**"
    std::size_t mark = 0;      // path index that "**" currently stops at
    while (true) {
        // A used-up pattern covers everything below what it matched.
        if (p == pattern.size()) return true;
        if (pattern[p] == "**") {
            star = p++;
            mark = q;
        } else if (q < path.size() && glob_match_segment(pattern[p], path[q])) {
            ++p;
            ++q;
        } else if (star != kNone && mark < path.size()) {
            p = star + 1;
            q = ++mark;
        } else {
            return false;
        }
    }
}

bool any_pattern_matches(std::span<const std::string> patterns, std::string_view lowered_path) {
    if (patterns.empty()) return false;
    std::vector<std::string_view> path;
    split_components(lowered_path, path);
    std::vector<std::string_view> components;
    for (const std::string& pattern : patterns) {
        const std::string lowered = lower_case_path(pattern);
        split_components(lowered, components);
        if (glob_match_components(components, path)) return true;
    }
    return false;
}

bool saves_include_path(const Saves& saves, std::string_view path) {
    const std::string lowered = lower_case_path(path);
    if (!saves.include.empty() && !any_pattern_matches(saves.include, lowered)) return false;
    return !any_pattern_matches(saves.exclude, lowered);
}

}  // namespace vestrilo::manifest
