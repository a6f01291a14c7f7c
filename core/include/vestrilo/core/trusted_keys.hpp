// The studio keys the launcher trusts, and for which products.
//
// A signature alone proves only that some key signed a manifest; what makes it worth
// installing is that the key belongs to the studio of that product. Each trusted key therefore
// carries a scope: every product, an explicit list of slugs, or a slug prefix such as
// "studio-", so that a publisher's key covers its own catalogue and nothing else. The keys
// allowed to sign a product are chosen by the product the launcher asked for, never by the
// product a payload claims: a manifest signed by a studio's key for its own game cannot be
// passed off as another studio's game, because that key is simply not among the candidates
// (the refusal is "chiave di firma sconosciuta"), and a correctly signed manifest that names
// another product or platform than expected is refused after the signature holds.
//
// The trusted-keys text is built into the launcher, one key per line: the "vlpk1:" key text,
// white space, the scope. Its reading is strict and all-or-nothing: the first bad line stops
// it and no key of the text is returned, because a launcher that silently dropped a key it
// could not read would refuse that studio's games with an error pointing nowhere near the
// cause. Changing the keys takes a new launcher version. A prefix scope must end in "-" so
// that "studio-*" cannot also cover "studiox"; a one-letter or otherwise invalid slug is
// refused rather than guessed at.
//
// The launcher configuration loads the text once at start-up and keeps the list; after that it
// is read-only and shared by every thread without a lock. The configuration-taking forms of
// keys_for_product and verify_signed_manifest are thin wrappers over the forms below, which
// take the key list and the launcher's platform explicitly. Everything here is a pure
// function of its arguments; nothing is logged.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <vestrilo/core/error.hpp>
#include <vestrilo/manifest/model.hpp>
#include <vestrilo/manifest/signature.hpp>

namespace vestrilo::core {

namespace key_scopes {
// Every product.
struct All {
    bool operator==(const All&) const = default;
};
// Exactly these products: one or more valid slugs, in the order written.
struct List {
    std::vector<std::string> products;
    bool operator==(const List&) const = default;
};
// Every product whose slug begins with `prefix`: a valid slug followed by one or more "-".
struct Prefix {
    std::string prefix;
    bool operator==(const Prefix&) const = default;
};
}  // namespace key_scopes

struct KeyScope {
    std::variant<key_scopes::All, key_scopes::List, key_scopes::Prefix> value;

    // Byte-for-byte comparison of slugs and prefix.
    [[nodiscard]] bool covers(std::string_view product) const;

    bool operator==(const KeyScope&) const = default;
};

struct TrustedKey {
    KeyScope scope;
    manifest::PublicKey key;

    bool operator==(const TrustedKey&) const = default;
};

// Reads a trusted-keys text one key at a time. Lines end at a line feed and are trimmed of
// Unicode white space (a carriage return included); empty lines and lines starting with "#"
// are skipped. A key line is "vlpk1:…", then the scope, separated by any run of white space:
//   "*"                      All;
//   3+ bytes ending in "*"   Prefix: the stars removed, what remains must end in "-" and,
//                            without its trailing "-", be a valid slug;
//   anything else            List: split at every ",", each name, untrimmed, a valid slug.
// next() gives the next key, std::nullopt at the end of the text, or the first error, after
// which it gives std::nullopt. Errors are `Config` with "chiave fidata: {}" around one of:
//   the key's ManifestError text ("chiave non valida: manca il prefisso vlpk1:", ...);
//   "manca l'elenco dei prodotti (usa * per tutti)"   no second field;
//   "prefisso non valido: {}" / "prodotti non validi: {}"   the scope text as written;
//   "riga non valida: {}"   a third field, the trimmed line shown; tested after the scope.
// The reader holds a view of the text, which must outlive it.
class TrustedKeyReader {
  public:
    explicit TrustedKeyReader(std::string_view text) noexcept : rest_(text) {}

    [[nodiscard]] std::optional<Result<TrustedKey>> next();

  private:
    std::string_view rest_;
    bool done_ = false;
};

[[nodiscard]] inline TrustedKeyReader parse_trusted_keys(std::string_view text) noexcept {
    return TrustedKeyReader(text);
}

// Every key of the text in line order, possibly none (a text of comments and blank lines), or
// the first error with no key at all.
[[nodiscard]] Result<std::vector<TrustedKey>> load_trusted_keys(std::string_view text);

// The public keys whose scope covers `product`, in list order; duplicates are kept.
[[nodiscard]] std::vector<manifest::PublicKey> keys_for_product(std::span<const TrustedKey> keys,
                                                                std::string_view product);

// The check every build from the API goes through: open_signed_manifest with the keys for
// `expected_product`, then the manifest's product and platform against the expected product
// and `launcher_platform`. Errors are `Verification`: the ManifestError's text (for a key not
// trusted for this product, "chiave di firma sconosciuta: {key_id}"), or "manifest di {} {}
// invece di {} {}" with the manifest's product and platform, then the expected ones.
[[nodiscard]] Result<manifest::Manifest> verify_signed_manifest(
    std::span<const TrustedKey> keys, std::string_view launcher_platform,
    const manifest::SignedManifest& envelope, std::string_view expected_product);

}  // namespace vestrilo::core
