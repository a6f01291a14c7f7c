#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include <vestrilo/base/overloaded.hpp>
#include <vestrilo/base/slug.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/core/trusted_keys.hpp>

namespace vestrilo::core {
namespace {

tl::unexpected<Error> key_error(std::string_view text) {
    return fail(Error::config(fmt::format("chiave fidata: {}", text)));
}

// The byte length of the white-space code point `text` starts with, or 0. White space is what
// base::text::trim strips (Unicode White_Space), asked one code point at a time so that the
// fields of a line are split by the same definition its ends are trimmed by. A continuation
// or otherwise ill-formed byte is never white space.
std::size_t white_space_at(std::string_view text) noexcept {
    if (text.empty()) return 0;
    const auto lead = static_cast<unsigned char>(text.front());
    const std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    if (text.size() < length) return 0;
    return base::text::trim(text.substr(0, length)).empty() ? length : 0;
}

// Splits a trimmed line at runs of white space. Three fields are enough to tell every case
// apart, so the rest of a long line is not looked at.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size() && fields.size() < 3) {
        while (const std::size_t skip = white_space_at(line.substr(at)))
            at += skip;
        if (at >= line.size()) break;
        const std::size_t start = at;
        while (at < line.size() && white_space_at(line.substr(at)) == 0)
            ++at;
        fields.push_back(line.substr(start, at - start));
    }
    return fields;
}

Result<KeyScope> parse_scope(std::string_view text) {
    if (text == "*") return KeyScope{key_scopes::All{}};

    if (text.size() >= 3 && text.ends_with('*')) {
        std::string_view prefix = text;
        while (prefix.ends_with('*'))
            prefix.remove_suffix(1);
        std::string_view slug = prefix;
        while (slug.ends_with('-'))
            slug.remove_suffix(1);
        if (!prefix.ends_with('-') || !base::is_valid_slug(slug)) {
            return key_error(fmt::format("prefisso non valido: {}", text));
        }
        return KeyScope{key_scopes::Prefix{std::string(prefix)}};
    }

    key_scopes::List list;
    std::string_view rest = text;
    for (;;) {
        const std::size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        if (!base::is_valid_slug(name)) {
            return key_error(fmt::format("prodotti non validi: {}", text));
        }
        list.products.emplace_back(name);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return KeyScope{std::move(list)};
}

Result<TrustedKey> parse_line(std::string_view line) {
    const std::vector<std::string_view> fields = fields_of(line);
    // A non-empty trimmed line has at least one field.
    auto key = manifest::parse_public_key(fields.front());
    if (!key) return key_error(manifest::manifest_error_text(key.error()));
    if (fields.size() < 2) return key_error("manca l'elenco dei prodotti (usa * per tutti)");
    auto scope = parse_scope(fields[1]);
    if (!scope) return tl::unexpected(std::move(scope.error()));
    if (fields.size() > 2) return key_error(fmt::format("riga non valida: {}", line));
    return TrustedKey{std::move(*scope), *key};
}

}  // namespace

bool KeyScope::covers(std::string_view product) const {
    return std::visit(
        base::Overloaded{
            [](const key_scopes::All&) { return true; },
            [&](const key_scopes::List& list) {
                return std::find(list.products.begin(), list.products.end(), product) !=
                       list.products.end();
            },
            [&](const key_scopes::Prefix& prefix) { return product.starts_with(prefix.prefix); },
        },
        value);
}

std::optional<Result<TrustedKey>> TrustedKeyReader::next() {
    while (!done_ && !rest_.empty()) {
        const std::size_t end = rest_.find('\n');
        const std::string_view line = base::text::trim(rest_.substr(0, end));
        rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        auto key = parse_line(line);
        if (!key) done_ = true;
        return key;
    }
    return std::nullopt;
}

Result<std::vector<TrustedKey>> load_trusted_keys(std::string_view text) {
    std::vector<TrustedKey> keys;
    TrustedKeyReader reader = parse_trusted_keys(text);
    while (auto key = reader.next()) {
        if (!*key) return tl::unexpected(std::move(key->error()));
        keys.push_back(std::move(**key));
    }
    return keys;
}

std::vector<manifest::PublicKey> keys_for_product(std::span<const TrustedKey> keys,
                                                  std::string_view product) {
    std::vector<manifest::PublicKey> chosen;
    for (const TrustedKey& trusted : keys) {
        if (trusted.scope.covers(product)) chosen.push_back(trusted.key);
    }
    return chosen;
}

Result<manifest::Manifest> verify_signed_manifest(std::span<const TrustedKey> keys,
                                                  std::string_view launcher_platform,
                                                  const manifest::SignedManifest& envelope,
                                                  std::string_view expected_product) {
    const std::vector<manifest::PublicKey> candidates = keys_for_product(keys, expected_product);
    auto manifest = manifest::open_signed_manifest(envelope, candidates);
    if (!manifest) {
        return fail(Error::verification(manifest::manifest_error_text(manifest.error())));
    }
    if (manifest->product != expected_product || manifest->platform != launcher_platform) {
        return fail(Error::verification(fmt::format("manifest di {} {} invece di {} {}",
                                                    manifest->product, manifest->platform,
                                                    expected_product, launcher_platform)));
    }
    return std::move(*manifest);
}

}  // namespace vestrilo::core
