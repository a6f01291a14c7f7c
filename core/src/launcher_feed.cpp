#include "vestrilo/core/launcher_feed.hpp"

#include <fmt/format.h>

#include <vector>

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/json.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/manifest/rules.hpp>

namespace vestrilo::core {

namespace {

namespace minisign = base::minisign;

constexpr std::string_view kVersionField = "version:";
constexpr std::string_view kFileField = "file:";
constexpr std::string_view kPackagePrefix = "Vestrilo_";

std::string_view without_leading_v(std::string_view text) {
    while (text.starts_with('v'))
        text.remove_prefix(1);
    return text;
}

tl::unexpected<std::string> refused(std::string_view text) {
    return tl::unexpected(std::string(text));
}

std::vector<std::string_view> fields_of(std::string_view comment) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = comment.find('\t');
        fields.push_back(comment.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        comment.remove_prefix(tab + 1);
    }
}

// The first field that begins with `name`, its text after the name, trimmed.
std::optional<std::string_view> field(const std::vector<std::string_view>& fields,
                                      std::string_view name) {
    for (const auto field : fields) {
        if (field.starts_with(name)) return base::text::trim(field.substr(name.size()));
    }
    return std::nullopt;
}

// The version the trusted comment names; none when it names none that can be used.
std::optional<std::string> signed_version(std::string_view comment) {
    const auto fields = fields_of(comment);
    // An empty version field is read as if it were not there: the file field may still name it.
    if (const auto version = field(fields, kVersionField); version && !version->empty()) {
        return std::string(without_leading_v(*version));
    }
    const auto file = field(fields, kFileField);
    if (!file || !file->starts_with(kPackagePrefix)) return std::nullopt;
    const std::string_view rest = file->substr(kPackagePrefix.size());
    const std::string_view version = rest.substr(0, rest.find('_'));
    if (version.empty()) return std::nullopt;
    return std::string(version);
}

}  // namespace

std::optional<std::string> feed_newer_version(std::string_view body, std::string_view current) {
    const auto feed = base::json::read<base::json::Value>(body);
    if (!feed || !feed->is_object()) return std::nullopt;
    const auto version = feed->find("version");
    if (version == feed->end() || !version->is_string()) return std::nullopt;
    const std::string text(
        without_leading_v(base::text::trim(version->get_ref<const std::string&>())));
    if (!manifest::version_is_newer(text, current)) return std::nullopt;
    return text;
}

tl::expected<void, std::string> check_signed_version(std::string_view signature,
                                                     std::string_view announced,
                                                     const minisign::PublicKey& key) {
    const auto file = base::encoding::base64_decode(base::text::trim(signature));
    if (!file || !base::text::is_valid_utf8(*file)) return refused(kSignedVersionMissing);
    const auto comment = minisign::verified_trusted_comment(key, *file);
    if (!comment) {
        return refused(comment.error() == minisign::Failure::malformed ? kSignedVersionMissing
                                                                       : kSignatureInvalid);
    }
    const auto version = signed_version(*comment);
    if (!version) return refused(kSignedVersionMissing);
    if (*version == without_leading_v(announced)) return {};
    return tl::unexpected(fmt::format("aggiornamento rifiutato: annunciata la {}, firmata la {}",
                                      announced, *version));
}

}  // namespace vestrilo::core
