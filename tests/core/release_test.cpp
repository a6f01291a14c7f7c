/*
 * Exercises how the release remembered for a game, the floor, decides whether an offered manifest
 * is acceptable and what is remembered afterwards. Manifests go through the real reader, then
 * check_rollback judges them against a floor, make_known turns one into a floor, and next_known
 * picks between the old floor and the offered release. Refusals are compared by their whole
 * diagnostic text, so a change of wording fails here too. The tests share nothing but constants
 * and helpers, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <vestrilo/core/release.hpp>
#include <vestrilo/manifest/rules.hpp>

#include "support/signing.hpp"

namespace vestrilo::core {
namespace {

// The two digests have equal length and differ in every position. The cases need only "equal" or
// "different", so nothing here is really hashed.
const std::string kDigest(64, 'a');
const std::string kOtherDigest(64, 'b');

// Throws the reader's own text when the payload is refused, so a bad fixture fails as such and is
// not mistaken for a rollback result. The reader has to let an odd created_at through, since one
// case below relies on a badly formed time reaching check_rollback.
manifest::Manifest manifest_of(std::string version,
                               std::string created_at = "2026-01-15T10:00:00Z") {
    auto read = manifest::read_manifest(test::manifest_payload(
        {.version = std::move(version), .created_at = std::move(created_at)}));
    if (!read) throw std::runtime_error(read.error().text());
    return *read;
}

// Folds success and failure into one string, so a single table column can hold either.
std::string outcome(const Result<void>& result) {
    return result ? "ok" : error_diagnostic(result.error());
}

TEST(CheckRollback, RefusesOlderVersionsOtherContentAndEarlierSignatures) {
    struct Case {
        const char* name;
        // Empty when no release has been seen yet; then even a very old version is accepted.
        std::optional<Known> known;
        std::string version;
        std::string created_at;
        std::string digest;
        std::string result;
    };
    const Known floor{"1.2.0", "2026-01-15T10:00:00Z", kDigest};
    // The version is judged first: a lower one is refused whatever its time or digest. An equal
    // version must carry the same digest, and a newer one must not be signed earlier than the
    // floor. Times compare as instants: 10:00+02:00 is 08:00Z, equal to that floor and accepted,
    // while 09:59+02:00 is 07:59Z, a minute too early. If either time cannot be read, the time
    // rule is skipped and the newer version passes.
    const Case cases[] = {
        {"no floor", std::nullopt, "0.0.1", "2000-01-01T00:00:00Z", kOtherDigest, "ok"},
        {"lower version", floor, "1.1.9", "2026-01-15T10:00:00Z", kDigest,
         R"(Rollback("gioco-uno 1.1.9 dopo la 1.2.0"))"},
        {"lower version signed later", floor, "1.1.9", "2027-01-01T00:00:00Z", kOtherDigest,
         R"(Rollback("gioco-uno 1.1.9 dopo la 1.2.0"))"},
        {"same version, other content", floor, "1.2.0", "2026-01-15T10:00:00Z", kOtherDigest,
         R"(Rollback("gioco-uno 1.2.0: manifest diverso da quello gia' visto"))"},
        {"same version, same content", floor, "1.2.0", "2026-01-15T10:00:00Z", kDigest, "ok"},
        {"newer version signed before", floor, "1.3.0", "2026-01-15T09:00:00Z", kOtherDigest,
         R"(Rollback("gioco-uno 1.3.0: firmato prima della 1.2.0 (2026-01-15T09:00:00Z < )"
         "2026-01-15T10:00:00Z)\")"},
        {"newer version signed at the same second", floor, "1.3.0", "2026-01-15T10:00:00Z",
         kOtherDigest, "ok"},
        {"newer version signed a fraction before", floor, "1.3.0", "2026-01-15T09:59:59.5Z",
         kOtherDigest,
         R"(Rollback("gioco-uno 1.3.0: firmato prima della 1.2.0 (2026-01-15T09:59:59.5Z < )"
         "2026-01-15T10:00:00Z)\")"},
        {"the same instant in another offset", Known{"1.2.0", "2026-01-15T08:00:00Z", kDigest},
         "1.3.0", "2026-01-15T10:00:00+02:00", kOtherDigest, "ok"},
        {"earlier instant, later local time", Known{"1.2.0", "2026-01-15T08:00:00Z", kDigest},
         "1.3.0", "2026-01-15T09:59:00+02:00", kOtherDigest,
         R"(Rollback("gioco-uno 1.3.0: firmato prima della 1.2.0 (2026-01-15T09:59:00+02:00 < )"
         "2026-01-15T08:00:00Z)\")"},
        {"later instant, earlier local time", Known{"1.2.0", "2026-01-15T10:00:00+02:00", kDigest},
         "1.3.0", "2026-01-15T08:30:00Z", kOtherDigest, "ok"},
        {"floor's time unreadable", Known{"1.2.0", "ieri", kDigest}, "1.3.0",
         "2000-01-01T00:00:00Z", kOtherDigest, "ok"},
        {"manifest's time unreadable", floor, "1.3.0", "2026-01-15 09:00", kOtherDigest, "ok"},
        {"pre-release of the floor", Known{"1.0.0", "2026-01-15T10:00:00Z", kDigest}, "1.0.0-rc.1",
         "2026-01-16T10:00:00Z", kOtherDigest, R"(Rollback("gioco-uno 1.0.0-rc.1 dopo la 1.0.0"))"},
        {"release after its pre-release", Known{"1.0.0-rc.1", "2026-01-15T10:00:00Z", kDigest},
         "1.0.0", "2026-01-16T10:00:00Z", kOtherDigest, "ok"},
        {"lower build metadata", Known{"1.0.0+b2", "2026-01-15T10:00:00Z", kDigest}, "1.0.0+b1",
         "2026-01-16T10:00:00Z", kOtherDigest,
         R"(Rollback("gioco-uno 1.0.0+b1 dopo la 1.0.0+b2"))"},
        {"digest compared byte for byte", floor, "1.2.0", "2026-01-15T10:00:00Z",
         std::string(64, 'A'),
         R"(Rollback("gioco-uno 1.2.0: manifest diverso da quello gia' visto"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(check_rollback(c.known, manifest_of(c.version, c.created_at), c.digest)),
                  c.result);
    }
}

TEST(MakeKnown, TakesTheVersionTheSigningTimeAsWrittenAndTheDigest) {
    const auto manifest = manifest_of("2.1.0", "2026-01-15T10:00:00+02:00");
    // The offset stays as written and is not turned into 08:00Z; refusal messages quote this text
    // back.
    EXPECT_EQ(make_known(manifest, kDigest),
              (Known{"2.1.0", "2026-01-15T10:00:00+02:00", kDigest}));
}

TEST(NextKnown, MovesOnlyToAStrictlyNewerVersion) {
    struct Case {
        const char* name;
        std::optional<Known> known;
        std::string version;
        std::string digest;
        Known result;
    };
    // Dated a day before the manifests offered below, so a floor that was kept can be told from
    // one rebuilt with the same version.
    const Known floor{"2.0.0", "2026-01-15T10:00:00Z", kDigest};
    // An equal version with another digest leaves the floor alone, so the content seen first stays
    // the reference. Build metadata does count in the ordering: 2.0.0+b1 is newer than 2.0.0 and
    // replaces it.
    const Case cases[] = {
        {"no floor", std::nullopt, "1.5.0", kOtherDigest,
         Known{"1.5.0", "2026-01-16T10:00:00Z", kOtherDigest}},
        {"lower version", floor, "1.5.0", kOtherDigest, floor},
        {"same version, other digest", floor, "2.0.0", kOtherDigest, floor},
        {"same version, same digest", floor, "2.0.0", kDigest, floor},
        {"pre-release of the floor", floor, "2.0.0-rc.1", kOtherDigest, floor},
        {"newer version", floor, "2.1.0", kOtherDigest,
         Known{"2.1.0", "2026-01-16T10:00:00Z", kOtherDigest}},
        {"newer build metadata", floor, "2.0.0+b1", kOtherDigest,
         Known{"2.0.0+b1", "2026-01-16T10:00:00Z", kOtherDigest}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(next_known(c.known, manifest_of(c.version, "2026-01-16T10:00:00Z"), c.digest),
                  c.result);
    }
}

// Whatever order releases arrive in, the floor never goes down, and it changes only for a
// strictly newer version.
TEST(NextKnown, NeverLowersTheFloor) {
    // As plain text 1.10.0 sorts before 1.2.0 and 10.0.0 before 2.0.0, so a comparison by
    // characters would fail here. The loops try each ordered pair, equal ones included, and then
    // each third version after it.
    const std::vector<std::string> versions = {
        "0.9.0",    "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-rc.1", "1.0.0", "1.0.0+b1",
        "1.0.0+b2", "1.0.1",       "1.10.0",        "1.2.0",      "2.0.0", "10.0.0",
    };
    for (const auto& first : versions) {
        const Known start{first, "2026-01-15T10:00:00Z", kDigest};
        for (const auto& offered : versions) {
            SCOPED_TRACE(first + " then " + offered);
            // The offer is signed a day before the floor, which next_known must ignore: it goes by
            // version alone, and refusing early signatures is left to check_rollback.
            const Known next =
                next_known(start, manifest_of(offered, "2026-01-14T10:00:00Z"), kOtherDigest);
            // The first argument is the candidate and the second the reference, so this reads "the
            // start is not newer than the result".
            EXPECT_FALSE(manifest::version_is_newer(start.version, next.version));
            if (manifest::version_is_newer(offered, first)) {
                EXPECT_EQ(next, (Known{offered, "2026-01-14T10:00:00Z", kOtherDigest}));
            } else {
                // Covers the equal version as well, where the whole record, digest and time
                // included, has to stay.
                EXPECT_EQ(next, start);
            }
            // A floor raised by one release is never lowered by any later one.
            for (const auto& later : versions) {
                const Known after =
                    next_known(next, manifest_of(later, "2026-01-14T10:00:00Z"), kDigest);
                EXPECT_FALSE(manifest::version_is_newer(next.version, after.version));
                // Checked against the start too, so the result does not lean on version_is_newer
                // being transitive.
                EXPECT_FALSE(manifest::version_is_newer(start.version, after.version));
            }
        }
    }
}

}  // namespace
}  // namespace vestrilo::core
