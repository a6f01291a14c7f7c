#include <fcntl.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/files.hpp>
#include <vestrilo/manifest/rules.hpp>
#include <vestrilo/manifest/update_plan.hpp>

namespace vestrilo::manifest {
namespace {

namespace crypto = base::crypto;

// One read per call; the same size sha256_file settled on, large enough that system calls
// vanish next to hashing and small enough to stay in cache between the copy and the hash.
constexpr std::size_t kReadSize = std::size_t{1} << 20;

// Adds the expected size however the check ends.
class CountOnExit {
  public:
    CountOnExit(std::atomic<std::uint64_t>& counter, std::uint64_t size) noexcept
        : counter_(counter), size_(size) {}
    CountOnExit(const CountOnExit&) = delete;
    CountOnExit& operator=(const CountOnExit&) = delete;
    ~CountOnExit() { counter_.fetch_add(size_, std::memory_order_relaxed); }

  private:
    std::atomic<std::uint64_t>& counter_;
    std::uint64_t size_;
};

// Lower-cased paths as views. Most manifest paths are ASCII with no capital letter, which
// lower_case_path would return unchanged: for those the view is of the path itself, so planning
// a 200,000-file update does not allocate a string per path. Others are lowered once and kept
// here, in a deque so that earlier texts never move.
class LoweredPaths {
  public:
    std::string_view of(const std::string& path) {
        const bool unchanged = std::all_of(path.begin(), path.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
        });
        if (unchanged) return path;
        return store_.emplace_back(lower_case_path(path));
    }

  private:
    std::deque<std::string> store_;
};

bool file_matches(const std::filesystem::path& path, std::string_view sha256, std::uint64_t size) {
    // Links are followed as any open would; a FIFO or a device is no match, never waited on.
    const auto file = base::files::open_regular_file(path, base::files::Links::follow);
    if (!file) return false;
    // Doubles the kernel's readahead window, which matters for files not yet in the cache.
    (void)::posix_fadvise(file->fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadSize);
    crypto::Sha256 hasher;
    // EINTR too: a check is cheap to repeat, a half-understood one is not worth keeping.
    const auto total = base::files::read_chunks(
        file->fd.get(), std::span(buffer.get(), kReadSize), base::files::Interrupted::fail,
        [&hasher](crypto::ByteView chunk) { hasher.update(chunk); });
    if (!total) return false;
    const auto digest = hasher.finish();
    return digest && *total == size && crypto::digest_hex(*digest) == sha256;
}

}  // namespace

UpdatePlan plan_update(const Manifest* installed, const Manifest& next) {
    UpdatePlan plan;
    LoweredPaths lowered;

    // One map over the old lower-cased paths. Each slot also records whether some new path
    // lowered to its key, which is exactly "the old path is in the set of new paths": the
    // removal pass then reads the flag through a pointer kept per old entry (map elements
    // never move) instead of hashing every path a fourth time into a set of its own.
    struct OldSlot {
        const FileEntry* entry;
        bool covered;
    };
    std::unordered_map<std::string_view, OldSlot> old_by_path;
    std::vector<const OldSlot*> slot_of_old;
    if (installed != nullptr) {
        old_by_path.reserve(installed->files.size());
        slot_of_old.reserve(installed->files.size());
        for (const FileEntry& entry : installed->files) {
            const auto [slot, added] =
                old_by_path.try_emplace(lowered.of(entry.path), OldSlot{&entry, false});
            if (!added) slot->second.entry = &entry;  // the later of two equal paths wins
            slot_of_old.push_back(&slot->second);
        }
    }

    for (const FileEntry& entry : next.files) {
        const auto old = old_by_path.find(lowered.of(entry.path));
        bool keep = false;
        if (old != old_by_path.end()) {
            old->second.covered = true;
            keep =
                old->second.entry->sha256 == entry.sha256 && old->second.entry->path == entry.path;
        }
        (keep ? plan.to_keep : plan.to_fetch).push_back(&entry);
    }

    for (std::size_t i = 0; i < slot_of_old.size(); ++i) {
        if (!slot_of_old[i]->covered) plan.to_remove.push_back(installed->files[i].path);
    }
    return plan;
}

std::uint64_t unique_content_size(const UpdatePlan& plan) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(plan.to_fetch.size());
    std::uint64_t total = 0;
    for (const FileEntry* entry : plan.to_fetch) {
        if (seen.insert(entry->sha256).second) total += entry->size;
    }
    return total;
}

bool verify_file(const std::filesystem::path& path, std::string_view sha256, std::uint64_t size,
                 std::atomic<std::uint64_t>& counter) noexcept {
    const CountOnExit count(counter, size);
    try {
        return file_matches(path, sha256, size);
    } catch (const std::bad_alloc&) {
        // The buffer or the hex text could not be had; the file is not known to match.
        return false;
    }
}

}  // namespace vestrilo::manifest
