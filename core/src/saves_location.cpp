/*
 * Finds the folder where a game keeps its saves and decides which file names may be used in it.
 * resolve_save_dir picks a base folder through the lookup callback, then adds the manifest path
 * one checked component at a time. The name checks follow Windows rules as well as Unix ones, so a
 * name accepted here can exist on both. user_dirs_entry is a separate parser for the text of an
 * XDG user-dirs file.
 */
#include <algorithm>
#include <cstddef>

#include <vestrilo/base/text.hpp>
#include <vestrilo/core/saves_location.hpp>

namespace vestrilo::core {
namespace {

using manifest::SaveRoot;

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && base::text::ascii_lower(a) == base::text::ascii_lower(b);
}

// A value counts when it is not blank and names an absolute folder; it is used as read.
std::optional<std::filesystem::path> counting(const std::optional<std::string>& value) {
    if (!value || base::text::trim(*value).empty() || value->front() != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

struct RootRule {
    std::string_view first;        // the variable asked first
    std::string_view fallback[2];  // HOME joined with these, when the first does not count
    bool has_fallback;
};

// XDG_DATA_HOME unset and HOME=/home/x gives /home/x/.local/share for the data root. Roots without
// a fallback resolve to nothing when their variable does not count.
RootRule rule_of(SaveRoot root) {
    switch (root) {
        case SaveRoot::appdata:
            return {"APPDATA", {}, false};
        case SaveRoot::localappdata:
            return {"LOCALAPPDATA", {}, false};
        case SaveRoot::data:
            return {"XDG_DATA_HOME", {".local", "share"}, true};
        case SaveRoot::config:
            return {"XDG_CONFIG_HOME", {".config", {}}, true};
        case SaveRoot::home:
            return {"HOME", {}, false};
        case SaveRoot::documents:
            return {"DOCUMENTS", {"Documents", {}}, true};
    }
    // Reached for a value outside the enumeration; the empty variable name makes base_folder
    // return nothing.
    return {{}, {}, false};
}

std::optional<std::filesystem::path> base_folder(SaveRoot root, const SaveLookup& lookup) {
    const RootRule rule = rule_of(root);
    if (rule.first.empty()) return std::nullopt;
    if (auto first = counting(lookup(rule.first))) return first;
    if (!rule.has_fallback) return std::nullopt;
    auto home = counting(lookup("HOME"));
    if (!home) return std::nullopt;
    for (const std::string_view piece : rule.fallback) {
        // Unused fallback slots are empty, and joining an empty piece would add a trailing slash
        // to the path.
        if (!piece.empty()) *home /= piece;
    }
    return home;
}

// Takes an unsigned char because bytes of multi-byte UTF-8 characters would be negative in a
// signed char and would count as below 0x20.
bool is_forbidden_character(unsigned char c) noexcept {
    if (c < 0x20 || c == 0x7F) return true;
    switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<std::filesystem::path> resolve_save_dir(const manifest::Saves& saves,
                                                      const SaveLookup& lookup) {
    auto folder = base_folder(saves.root, lookup);
    if (!folder) return std::nullopt;
    const std::string_view path = saves.path;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view piece = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // An empty piece is invalid too, so an empty path, a leading or trailing slash and "a//b"
        // all give no folder. Since ".." is refused as well, the result stays below the base
        // folder by name.
        if (!is_valid_save_component(piece)) return std::nullopt;
        *folder /= piece;
        if (slash == std::string_view::npos) return folder;
        start = slash + 1;
    }
}

bool is_valid_save_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Windows drops trailing spaces and dots, so "save." and "save" would become the same file
    // there.
    if (name.back() == ' ' || name.back() == '.') return false;

    // The stem with its trailing white space (Unicode White_Space) removed, its leading kept.
    std::string_view stem = name.substr(0, name.find('.'));
    const std::string_view trimmed = base::text::trim(stem);
    // The offset of the trimmed text plus its length keeps leading blanks: " con " has offset 1
    // and length 3, so the first 4 characters stay. An all-blank stem becomes empty without using
    // the pointer of the trimmed view.
    stem = stem.substr(0, trimmed.empty() ? 0
                                          : static_cast<std::size_t>(trimmed.data() - stem.data()) +
                                                trimmed.size());
    if (std::any_of(
            kReservedDeviceNames.begin(), kReservedDeviceNames.end(),
            [&](std::string_view device) { return equals_ignoring_ascii_case(stem, device); })) {
        return false;
    }

    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (is_forbidden_character(c)) return false;
        // U+0080 to U+009F are encoded as C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < name.size()) {
            const auto next = static_cast<unsigned char>(name[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return false;
        }
    }
    return true;
}

// Looks at what follows the last dot of the last component, in any ASCII case: "a.b/c" has no
// extension, "x.tar.GZ" has "GZ", and a name such as ".cfg" counts as having the extension "cfg".
bool is_forbidden_extension(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = file.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = file.substr(dot + 1);
    return std::any_of(
        kBlockedSaveExtensions.begin(), kBlockedSaveExtensions.end(),
        [&](std::string_view blocked) { return equals_ignoring_ascii_case(extension, blocked); });
}

// When several lines set the entry, the last well-formed one wins. The result is empty when no
// line sets it, and also when the winning line needs $HOME and home is not given.
std::optional<std::string> user_dirs_entry(std::string_view file_text, std::string_view entry,
                                           const std::optional<std::string>& home) {
    const std::string key = "XDG_" + std::string(entry) + "_DIR";
    std::optional<std::string> found;
    bool named = false;
    std::size_t start = 0;
    while (start <= file_text.size()) {
        // A last line without a newline ends at the end of the text; start then moves past the
        // size and the loop stops.
        const std::size_t end = std::min(file_text.find('\n', start), file_text.size());
        std::string_view line = file_text.substr(start, end - start);
        start = end + 1;

        const auto skip_blanks = [&line] {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
                line.remove_prefix(1);
            }
        };
        skip_blanks();
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        skip_blanks();
        // This also rejects longer keys that merely begin with the wanted one, since a further
        // letter would stand where '=' has to be.
        if (!line.starts_with('=')) continue;
        line.remove_prefix(1);
        skip_blanks();
        if (!line.starts_with('"')) continue;
        line.remove_prefix(1);

        // The value up to its closing quote, escapes undone.
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed) continue;

        named = true;
        constexpr std::string_view kHome = "$HOME";
        // Only the literal prefix: the raw text must begin with it, not an escaped "\$HOME".
        if (line.starts_with(kHome) && (line.size() == kHome.size() || line[kHome.size()] == '/' ||
                                        line[kHome.size()] == '"')) {
            if (!home) {
                // Clears the value of an earlier line, which this later line overrides even though
                // it cannot be resolved.
                found.reset();
                continue;
            }
            // The matched prefix holds no escapes, so it has the same length in the unescaped
            // value and can be cut off there.
            found = *home + value.substr(kHome.size());
        } else {
            found = std::move(value);
        }
    }
    if (!named) return std::nullopt;
    return found;
}

}  // namespace vestrilo::core
