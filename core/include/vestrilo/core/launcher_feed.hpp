// What the launcher itself reads of its own update feed and of an update's signature.
//
// The feed ("launcher/linux-x64/latest.json" under the content-network root) is one JSON object;
// the launcher reads only its `version` here, to announce a newer launcher it cannot install
// itself. Everything else in the feed is the updater facility's (app/launcher_updater.hpp).
//
// An update's signature is the Base64 text of a minisign signature file (base/minisign.hpp).
// Its trusted comment names what was signed, as tab-separated fields: "version:{v}" and
// "file:Vestrilo_{v}_{rest}". An update is taken only when that signed version is the one the
// feed announces, so an older package with a genuine signature cannot be served under a newer
// version's name. The comment is read only once its global signature has verified against the
// update key: an unverified comment never decides whether an update is taken.
//
// Stateless, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include <vestrilo/base/minisign.hpp>

#include "vestrilo/core/overview.hpp"  // kLauncherVersion, what the feed is compared against

namespace vestrilo::core {

// The feed's path under the content-network root.
inline constexpr std::string_view kLauncherFeedPath = "launcher/linux-x64/latest.json";

// The feed's `version` (trimmed, every leading "v" removed) when it is a text and a higher
// Semantic Versioning version than `current`; none for anything else, a body that is not JSON
// included.
[[nodiscard]] std::optional<std::string> feed_newer_version(std::string_view body,
                                                            std::string_view current);

// Refusal texts.
inline constexpr std::string_view kSignedVersionMissing =
    "aggiornamento rifiutato: versione firmata assente";
inline constexpr std::string_view kSignatureInvalid = "aggiornamento rifiutato: firma non valida";

// Accepted when the trusted comment of `signature` (verified against `key`) names `announced`
// (leading "v" characters of either ignored). Refusals: kSignedVersionMissing (not Base64, not
// UTF-8, not a signature file, no usable field), kSignatureInvalid (another key, a comment or a
// signature that does not verify), or "aggiornamento rifiutato: annunciata la {announced},
// firmata la {signed}".
[[nodiscard]] tl::expected<void, std::string> check_signed_version(
    std::string_view signature, std::string_view announced, const base::minisign::PublicKey& key);

}  // namespace vestrilo::core
