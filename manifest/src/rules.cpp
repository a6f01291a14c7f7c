#include "vestrilo/manifest/rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/semver.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/base/time.hpp>

#include "path_tables.hpp"

namespace vestrilo::manifest {
namespace {

using namespace std::string_view_literals;

ManifestError invalid(std::string text) {
    return ManifestError::invalid(std::move(text));
}

constexpr bool is_ascii_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

constexpr char ascii_lower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_ascii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Only for text already known to be well-formed UTF-8; advances `pos` past the code point.
char32_t decode_well_formed(std::string_view text, std::size_t& pos) noexcept {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    const std::size_t trailing = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    auto code_point = static_cast<char32_t>(lead & (0x3FU >> trailing));
    for (std::size_t k = 1; k <= trailing; ++k) {
        code_point = (code_point << 6U) | (static_cast<unsigned char>(text[pos + k]) & 0x3FU);
    }
    pos += trailing + 1;
    return code_point;
}

// ---- File paths -----------------------------------------------------------------------------

// The ASCII bytes no game file name may hold: controls, DEL, and what Windows refuses in a name.
constexpr std::array<bool, 128> kRefusedInFilePath = [] {
    std::array<bool, 128> table{};
    for (std::size_t c = 0; c < 0x20; ++c)
        table[c] = true;
    table[0x7F] = true;
    for (const char c : "\"*:<>?\\|"sv)
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// C1 controls, and the characters that render as nothing or reorder what follows them: a
// path holding one can be shown as a different, harmless-looking path.
constexpr bool is_refused_non_ascii(char32_t cp) noexcept {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0xAD || cp == 0x61C || cp == 0x180E ||
           (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF ||
           (cp >= 0xFFF9 && cp <= 0xFFFB);
}

// The device names Windows reserves in every folder, whatever the extension; the superscript
// digits count as digits there.
constexpr std::array<std::string_view, 33> kReservedStems = {
    "con",       "prn",       "aux",       "nul",     "com0",   "com1", "com2",
    "com3",      "com4",      "com5",      "com6",    "com7",   "com8", "com9",
    "com\u00B9", "com\u00B2", "com\u00B3", "lpt0",    "lpt1",   "lpt2", "lpt3",
    "lpt4",      "lpt5",      "lpt6",      "lpt7",    "lpt8",   "lpt9", "lpt\u00B9",
    "lpt\u00B2", "lpt\u00B3", "conin$",    "conout$", "clock$",
};
constexpr std::size_t kLongestReservedStem = 7;
// No code point lowers to less than a third of its bytes (U+212A KELVIN SIGN, three bytes,
// becomes "k"), so a longer stem cannot lower to a reserved name and skips the ICU call.
constexpr std::size_t kLongestStemThatCanBeReserved = 3 * kLongestReservedStem;

bool is_reserved_stem(std::string_view stem) {
    if (stem.size() < 3 || stem.size() > kLongestStemThatCanBeReserved) return false;
    std::array<char, kLongestReservedStem> buffer{};
    std::string storage;
    std::string_view lowered;
    if (is_ascii(stem)) {
        if (stem.size() > kLongestReservedStem) return false;
        std::transform(stem.begin(), stem.end(), buffer.begin(), ascii_lower);
        lowered = std::string_view(buffer.data(), stem.size());
    } else {
        storage = lower_case_path(stem);
        lowered = storage;
    }
    return std::find(kReservedStems.begin(), kReservedStems.end(), lowered) != kReservedStems.end();
}

bool is_valid_file_component(std::string_view component) {
    if (component.empty() || component == "." || component == "..") return false;
    if (component.back() == '.' || component.back() == ' ' || component.front() == ' ') {
        return false;
    }
    for (std::size_t i = 0; i + 1 < component.size(); ++i) {
        if (component[i] == '~' && is_ascii_digit(component[i + 1])) return false;
    }
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    return !is_reserved_stem(stem);
}

bool is_valid_file_path(std::string_view path) {
    if (path.empty() || path.size() > kMaxPathBytes || path.front() == '/') return false;

    bool ascii = true;
    for (std::size_t pos = 0; pos < path.size();) {
        const auto byte = static_cast<unsigned char>(path[pos]);
        if (byte < 0x80) {
            if (kRefusedInFilePath[byte]) return false;
            ++pos;
            continue;
        }
        if (ascii) {
            if (!base::text::is_valid_utf8(path)) return false;
            ascii = false;
        }
        if (is_refused_non_ascii(decode_well_formed(path, pos))) return false;
    }
    // ASCII text is always NFC; for the rest, to_nfc settles most paths with ICU's quick check.
    if (!ascii) {
        const auto composed = base::text::to_nfc(path);
        if (!composed || *composed != path) return false;
    }

    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        if (!is_valid_file_component(path.substr(start, slash - start))) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

bool is_valid_sha256(std::string_view text) noexcept {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return is_ascii_digit(c) || (c >= 'a' && c <= 'f');
           });
}

// ---- Versions -------------------------------------------------------------------------------

std::string_view part_name(base::semver::Part part) noexcept {
    switch (part) {
        case base::semver::Part::major:
            return "major";
        case base::semver::Part::minor:
            return "minor";
        case base::semver::Part::patch:
            return "patch";
        case base::semver::Part::pre_release:
            return "pre-release";
        case base::semver::Part::build:
            return "build";
    }
    return "";
}

// What is wrong with a version, for the error shown to a studio; the parser says what and
// where, the words are ours.
std::string describe_version_fault(const base::semver::Fault& fault) {
    using Kind = base::semver::Fault::Kind;
    const std::string_view part = part_name(fault.part);
    switch (fault.kind) {
        case Kind::empty:
            return "testo vuoto";
        case Kind::unexpected_character:
            return fmt::format("carattere non ammesso in posizione {}", fault.position + 1);
        case Kind::missing_component:
            return fmt::format("manca la componente {}", part);
        case Kind::leading_zero_in_component:
            return fmt::format("zero iniziale nella componente {}", part);
        case Kind::component_too_large:
            return fmt::format("la componente {} supera 18446744073709551615", part);
        case Kind::empty_identifier:
            return fmt::format("identificatore vuoto nella {}", part);
        case Kind::leading_zero_in_identifier:
            return fmt::format("zero iniziale nell'identificatore {} della {}", fault.identifier,
                               part);
    }
    return "forma non riconosciuta";
}

bool all_digits(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), is_ascii_digit);
}

// Build identifiers may carry leading zeros, and they count: 1.0.0+01 follows 1.0.0+1.
std::strong_ordering compare_build_identifiers(std::string_view a, std::string_view b) noexcept {
    const bool a_numeric = all_digits(a);
    const bool b_numeric = all_digits(b);
    if (a_numeric && b_numeric) {
        const std::string_view a_value = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        const std::string_view b_value = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        if (a_value.size() != b_value.size()) return a_value.size() <=> b_value.size();
        if (const int order = a_value.compare(b_value); order != 0) return order <=> 0;
        return a.size() <=> b.size();
    }
    if (a_numeric != b_numeric) {
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_build(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) noexcept {
    if (a.empty() || b.empty()) return !a.empty() <=> !b.empty();
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto order = compare_build_identifiers(a[i], b[i]); order != 0) return order;
    }
    return a.size() <=> b.size();
}

// ---- created_at -----------------------------------------------------------------------------

// RFC 3339 as base::time reads it, with any byte between date and time (studios' tools differ
// there, and the RFC's own note allows a space), and one rule of ours on top: a leap second
// only where one can occur, the last second of a month in UTC. The text is only checked, its
// instant never used, so one whose UTC reading leaves years 0000-9999 is not refused.
bool is_last_second_of_a_month(std::chrono::sys_seconds utc) noexcept {
    const std::chrono::sys_seconds next = utc + std::chrono::seconds{1};
    const std::chrono::sys_days day = std::chrono::floor<std::chrono::days>(next);
    return next == day && std::chrono::year_month_day{day}.day() == std::chrono::day{1};
}

bool is_valid_created_at(std::string_view text) noexcept {
    const auto fields = base::time::read_rfc3339(text, base::time::Separator::any_byte);
    if (!fields) return false;
    return !fields->leap_second() || is_last_second_of_a_month(fields->utc_second());
}

// ---- Save declarations ----------------------------------------------------------------------

bool all_components_valid(std::string_view text, Wildcards wildcards) {
    for (std::size_t start = 0;;) {
        const std::size_t slash = text.find('/', start);
        if (!is_valid_pattern_component(text.substr(start, slash - start), wildcards)) {
            return false;
        }
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

ManifestResult<void> validate_patterns(const std::vector<std::string>& patterns,
                                       std::string_view list) {
    if (patterns.size() > kMaxSavePatterns) {
        return tl::unexpected(invalid(fmt::format("salvataggi: troppi modelli in {}", list)));
    }
    for (const std::string& pattern : patterns) {
        if (pattern.empty() || pattern.size() > kMaxSavePatternBytes ||
            !all_components_valid(pattern, Wildcards::allowed)) {
            return tl::unexpected(
                invalid(fmt::format("salvataggi: modello non valido in {}: {}", list, pattern)));
        }
    }
    return {};
}

// ---- The file list --------------------------------------------------------------------------

// The lower-cased path, copied into the arena the path sets point into. ASCII, the usual
// case, is lowered straight into place.
std::string_view lowered_copy(detail::TextArena& arena, std::string_view path) {
    if (is_ascii(path)) {
        char* out = arena.allocate(path.size());
        std::transform(path.begin(), path.end(), out, ascii_lower);
        return {out, path.size()};
    }
    return arena.copy(lower_case_path(path));
}

struct FileTables {
    explicit FileTables(std::size_t files) : contents(files), paths(files), folders(files / 4) {
        sizes.reserve(files);
    }

    detail::ViewSet contents;          // sha256 texts
    std::vector<std::uint64_t> sizes;  // by index in contents
    detail::ViewSet paths;             // lower-cased, in list order
    detail::ViewSet folders;           // lower-cased, whole components
    std::string_view previous;         // the last path added
    detail::TextArena arena;
};

ManifestResult<void> check_file(const FileEntry& file, FileTables& tables) {
    if (auto path = validate_file_path(file.path); !path) return path;
    if (!is_valid_sha256(file.sha256)) {
        return tl::unexpected(invalid(fmt::format("sha256 non valido per {}", file.path)));
    }
    if (const auto content = tables.contents.insert(file.sha256); content.added) {
        tables.sizes.push_back(file.size);
    } else if (tables.sizes[content.index] != file.size) {
        return tl::unexpected(invalid(
            fmt::format("{}: stesso sha256 di un altro file ma dimensione diversa", file.path)));
    }
    const std::string_view lowered = lowered_copy(tables.arena, file.path);
    if (!tables.paths.insert(lowered).added) {
        return tl::unexpected(invalid(fmt::format("percorso duplicato: {}", file.path)));
    }

    // Lists are usually sorted, so the folders shared with the previous path are already in
    // the set: a prefix ending before the first differing byte was added for that path.
    const std::string_view previous = tables.previous;
    const std::size_t shared = static_cast<std::size_t>(
        std::mismatch(lowered.begin(), lowered.end(), previous.begin(), previous.end()).first -
        lowered.begin());
    for (std::size_t slash = lowered.find('/'); slash != std::string_view::npos;
         slash = lowered.find('/', slash + 1)) {
        if (slash >= shared) (void)tables.folders.insert(lowered.substr(0, slash));
    }
    tables.previous = lowered;
    return {};
}

bool valid_launch_args(const std::vector<std::string>& args) noexcept {
    if (args.size() > kMaxLaunchArgs) return false;
    return std::none_of(args.begin(), args.end(), [](const std::string& arg) {
        return arg.size() > kMaxLaunchArgBytes || arg.find('\0') != std::string::npos;
    });
}

}  // namespace

std::string lower_case_path(std::string_view text) {
    if (!is_ascii(text)) {
        if (auto lowered = base::text::to_lower(text)) return std::move(*lowered);
    }
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

ManifestResult<void> validate_file_path(std::string_view path) {
    if (!is_valid_file_path(path)) {
        return tl::unexpected(invalid(fmt::format("percorso non valido: {}", path)));
    }
    return {};
}

bool save_root_exists_on(SaveRoot root, std::string_view platform) noexcept {
    switch (root) {
        case SaveRoot::appdata:
        case SaveRoot::localappdata:
            return platform.starts_with("windows-");
        case SaveRoot::data:
        case SaveRoot::config:
            return platform.starts_with("linux-");
        case SaveRoot::home:
        case SaveRoot::documents:
            return true;
    }
    return false;
}

bool is_valid_pattern_component(std::string_view component, Wildcards wildcards) noexcept {
    if (component.empty() || component == "." || component == "..") return false;
    if (component.back() == '.' || component.back() == ' ') return false;
    bool checked_utf8 = false;
    for (std::size_t pos = 0; pos < component.size();) {
        const auto byte = static_cast<unsigned char>(component[pos]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) return false;
            switch (byte) {
                case '"':
                case ':':
                case '<':
                case '>':
                case '\\':
                case '|':
                    return false;
                case '*':
                case '?':
                    if (wildcards == Wildcards::refused) return false;
                    break;
                default:
                    break;
            }
            ++pos;
            continue;
        }
        if (!checked_utf8) {
            if (!base::text::is_valid_utf8(component)) return false;
            checked_utf8 = true;
        }
        const char32_t code_point = decode_well_formed(component, pos);
        if (code_point <= 0x9F) return false;  // C1 controls
    }
    return true;
}

ManifestResult<void> validate_saves(const Saves& saves, std::string_view platform) {
    if (!save_root_exists_on(saves.root, platform)) {
        return tl::unexpected(invalid(fmt::format("salvataggi: la radice {} non esiste su {}",
                                                  save_root_name(saves.root), platform)));
    }
    if (saves.path.empty() || saves.path.size() > kMaxPathBytes ||
        !all_components_valid(saves.path, Wildcards::refused)) {
        return tl::unexpected(
            invalid(fmt::format("salvataggi: percorso non valido: {}", saves.path)));
    }
    if (auto include = validate_patterns(saves.include, "include"); !include) return include;
    return validate_patterns(saves.exclude, "exclude");
}

bool version_is_newer(std::string_view candidate, std::string_view reference) {
    const auto a = base::semver::parse(candidate);
    const auto b = base::semver::parse(reference);
    if (!a || !b) return false;
    if (const auto order = *a <=> *b; order != 0) return order > 0;
    return compare_build(a->build, b->build) > 0;
}

ManifestResult<void> validate_manifest(const Manifest& manifest) {
    if (manifest.schema != kSupportedSchema) {
        return tl::unexpected(invalid(fmt::format("schema {} non supportato (atteso {})",
                                                  manifest.schema, kSupportedSchema)));
    }
    if (!is_valid_slug(manifest.product)) {
        return tl::unexpected(
            invalid(fmt::format("slug prodotto non valido: {}", manifest.product)));
    }
    if (const auto version = base::semver::parse(manifest.version); !version) {
        return tl::unexpected(invalid(fmt::format("versione {} non semver: {}", manifest.version,
                                                  describe_version_fault(version.error()))));
    }
    if (std::find(kPlatforms.begin(), kPlatforms.end(), manifest.platform) == kPlatforms.end()) {
        return tl::unexpected(
            invalid(fmt::format("piattaforma sconosciuta: {}", manifest.platform)));
    }
    if (!is_valid_created_at(manifest.created_at)) {
        return tl::unexpected(invalid("created_at non e' RFC 3339"));
    }
    if (manifest.saves) {
        if (auto saves = validate_saves(*manifest.saves, manifest.platform); !saves) return saves;
    }
    if (manifest.files.empty()) return tl::unexpected(invalid("nessun file"));
    if (manifest.files.size() > kMaxFiles) {
        return tl::unexpected(
            invalid(fmt::format("troppi file ({} > {})", manifest.files.size(), kMaxFiles)));
    }

    FileTables tables(manifest.files.size());
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        // Each entry's texts are separate allocations; asking for them a few entries ahead
        // hides much of the memory latency that dominates a list this long.
        if (i + 4 < manifest.files.size()) {
            __builtin_prefetch(manifest.files[i + 4].path.data());
            __builtin_prefetch(manifest.files[i + 4].sha256.data());
        }
        if (auto checked = check_file(manifest.files[i], tables); !checked) return checked;
    }
    for (const std::string_view path : tables.paths.keys()) {
        if (tables.folders.contains(path)) {
            return tl::unexpected(invalid(fmt::format("{} e' sia un file sia una cartella", path)));
        }
    }

    if (auto exe = validate_file_path(manifest.launch.exe); !exe) return exe;
    if (!tables.paths.contains(lower_case_path(manifest.launch.exe))) {
        return tl::unexpected(
            invalid(fmt::format("l'eseguibile {} non e' tra i file", manifest.launch.exe)));
    }
    if (!valid_launch_args(manifest.launch.args)) {
        return tl::unexpected(invalid("argomenti di avvio non validi"));
    }
    return {};
}

}  // namespace vestrilo::manifest
