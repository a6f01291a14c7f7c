// What an update has to do, and whether a file on disk is what its manifest says.
//
// plan_update compares the installed manifest with the new one, without touching the disk.
// Files are matched by their lower-cased path, the comparison the manifest rules use to refuse
// paths that differ only in case, because the game folder may live on a case-insensitive file
// system where such paths are one file. A file is kept only when its path is the same byte for
// byte and its content digest is the same: a file renamed by case alone must be fetched under
// its new name (on a case-sensitive disk the old name would stay), yet its old path is not
// removed, since on a case-insensitive disk removing it would remove the new file. size and
// executable are not compared: equal digests mean equal content, and the install step sets the
// permission of every file anyway. The result follows the manifests' own orders, so the
// install step's progress and logs read in manifest order.
//
// The plan refers to the new manifest's entries instead of copying them: 200,000 entries are
// a few tens of megabytes, and every caller holds the new manifest while it works through the
// plan. An UpdatePlan must therefore not outlive the new manifest's `files`, nor be used after
// that list has been changed; moving the Manifest (or the vector) keeps the entries where they
// are, copying it does not carry the plan over. to_remove owns its texts, because the old
// manifest is usually dropped as soon as the plan exists.
//
// verify_file reads a file once with one 1 MiB buffer, hashing as it goes, so the memory of a
// check does not depend on the file's size and any number of checks can run at once on the
// blocking pool. Every problem (missing file, permission, read error, wrong size, wrong digest)
// is the answer false: the caller fetches the file again either way. The shared progress
// counter grows by the expected size on every path, failures included, so that progress over
// a set of files always ends at the sum of their sizes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/manifest/model.hpp>

namespace vestrilo::manifest {

struct UpdatePlan {
    // Entries of the new manifest to obtain, in its order. Not owned: see above.
    std::vector<const FileEntry*> to_fetch;
    // Entries of the new manifest whose installed file is taken over unchanged, in its order.
    std::vector<const FileEntry*> to_keep;
    // Paths of the installed manifest, as written there and in its order, that no new entry
    // covers (compared lower-cased).
    std::vector<std::string> to_remove;
};

// `installed` may be null: nothing is installed, every new entry is to be fetched. Linear in
// the two file counts: one hash map over the old lower-cased paths, each slot noting whether a
// new path lowered to it (which is what a set of the new paths would answer, without hashing
// every path once more). Should two old entries share a lower-cased path (the rules refuse
// that), the later one is the one compared.
[[nodiscard]] UpdatePlan plan_update(const Manifest* installed, const Manifest& next);

// Bytes still to obtain: the sizes of to_fetch, each sha256 counted once, since one content
// object serves every file that has it. 0 for an empty to_fetch.
[[nodiscard]] std::uint64_t unique_content_size(const UpdatePlan& plan);

// True when the file at `path` has exactly `size` bytes whose SHA-256, as 64 lowercase hex
// digits, is `sha256` byte for byte (an upper-case digest never matches). False for every
// failure, an interrupted read included. Adds `size` to `counter` (one relaxed atomic
// addition: it is a progress figure, nothing is published through it) on every path before
// returning. Blocking: run it on the blocking pool.
[[nodiscard]] bool verify_file(const std::filesystem::path& path, std::string_view sha256,
                               std::uint64_t size, std::atomic<std::uint64_t>& counter) noexcept;

}  // namespace vestrilo::manifest
