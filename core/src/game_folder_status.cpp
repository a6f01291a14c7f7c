/*
 * Tells whether a game folder is not installed, up to date, waiting for a pending switch or behind
 * a newer release, and keeps the answers so that a folder is not read again without need. A kept
 * answer is reused while the folder's watch reports the same generation or, where no watch is to
 * be had, while the stat identity of its main files is unchanged; the release asked about must
 * match as well. status drains waiting notices first, status_as_noticed goes by those already
 * taken. The lock guards entries, watch and read counter, and is free while a folder is read.
 */
#include "vestrilo/core/game_folder_status.hpp"

#include <sys/stat.h>

#include <utility>

#include <vestrilo/manifest/rules.hpp>
#include <vestrilo/manifest/update_plan.hpp>

#include "byte_counts.hpp"
#include "folder_watch.hpp"
#include "vestrilo/core/game_folder.hpp"

namespace vestrilo::core {

namespace {

// A failed stat, for whatever reason, gives the default File. Times are joined into nanoseconds: 2
// s and 5 ns become 2,000,000,005. The change time catches an edit whose modification time was set
// back afterwards.
FolderIdentity::File file_identity(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {true,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
            static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec,
            S_ISDIR(info.st_mode)};
}

}  // namespace

FolderIdentity folder_identity(const std::filesystem::path& folder) {
    FolderIdentity identity;
    identity.manifest = file_identity(folder / game_folder::kManifest);
    // Without "manifest.json" nothing is installed, whatever else lies there: one stat is
    // enough for the games of the library that were never installed.
    if (!identity.manifest.present) return identity;
    identity.app = file_identity(folder / game_folder::kApp);
    identity.ready = file_identity(folder / game_folder::kReady);
    return identity;
}

InstallStatusCache::InstallStatusCache() : watch_(std::make_unique<detail::FolderWatch>()) {}

InstallStatusCache::~InstallStatusCache() = default;

void InstallStatusCache::take_notices() {
    const std::lock_guard hold(lock_);
    watch_->drain();
}

Result<GameStatus> InstallStatusCache::status(const std::filesystem::path& folder,
                                              const ResolvedRelease* release) {
    take_notices();
    return status_as_noticed(folder, release);
}

namespace {

// A null release matches only an answer that was worked out without one; otherwise the manifest
// digests must be equal.
bool same_release(const std::optional<std::string>& kept, const ResolvedRelease* release) {
    return release == nullptr ? !kept.has_value() : kept == release->manifest_sha256;
}

}  // namespace

// Looks only at what is in memory. An entry made without a watch is refused here, as its identity
// would first have to be compared with the disk.
std::optional<Result<GameStatus>> InstallStatusCache::kept_status(
    std::string_view folder, const ResolvedRelease* release) const {
    const std::lock_guard hold(lock_);
    const auto found = entries_.find(folder);
    if (found == entries_.end()) return std::nullopt;
    const Entry& kept = found->second;
    if (kept.watched == nullptr || !kept.watched->trusted ||
        kept.watched->generation != kept.generation || !same_release(kept.release, release)) {
        return std::nullopt;
    }
    return kept.status;
}

Result<GameStatus> InstallStatusCache::status_as_noticed(const std::filesystem::path& folder,
                                                         const ResolvedRelease* release) {
    if (auto kept = kept_status(folder.native(), release)) return std::move(*kept);
    std::optional<detail::FolderWatch::Watch> watch;
    {
        // Watched before the folder is read: a change made while it is read raises the
        // generation, and the next lookup reads again.
        const std::lock_guard hold(lock_);
        watch = watch_->watch(folder);
    }
    FolderIdentity identity;
    if (!watch) {
        // Taken before the folder is read, for the same reason.
        identity = folder_identity(folder);
        const std::lock_guard hold(lock_);
        // An entry made under a watch carries an empty identity, so it is passed over.
        const auto found = entries_.find(folder.native());
        if (found != entries_.end() && found->second.watched == nullptr &&
            found->second.identity == identity && same_release(found->second.release, release)) {
            return found->second.status;
        }
    }
    // Read without the lock, so two threads may read the same folder at once; the later one to
    // finish replaces the entry.
    auto status = game_install_status(folder, release != nullptr ? &release->manifest : nullptr);
    std::optional<std::string> digest;
    if (release != nullptr) digest = release->manifest_sha256;
    const std::lock_guard hold(lock_);
    ++reads_;
    // One entry per folder: asking by turns about two releases reads the folder each time. The
    // generation stored is the one from before the read.
    entries_.insert_or_assign(folder.native(),
                              Entry{watch ? watch->folder : nullptr, watch ? watch->generation : 0,
                                    std::move(identity), std::move(digest), status});
    return status;
}

void InstallStatusCache::forget(const std::filesystem::path& folder) {
    const std::lock_guard hold(lock_);
    entries_.erase(folder.native());
}

std::size_t InstallStatusCache::size() const {
    const std::lock_guard hold(lock_);
    return entries_.size();
}

std::uint64_t InstallStatusCache::reads() const {
    const std::lock_guard hold(lock_);
    return reads_;
}

InstallStatusCache& install_status_cache() {
    static InstallStatusCache cache;
    return cache;
}

void forget_install_status(const std::filesystem::path& folder) {
    install_status_cache().forget(folder);
}

// The order decides: a pending switch is reported even if a newer release exists. An installed
// version equal to or newer than the latest, or no latest at all, counts as up to date.
Result<GameStatus> game_install_status(const std::filesystem::path& folder,
                                       const manifest::Manifest* latest) {
    auto installed = read_installed_manifest(folder);
    // The outer result tells a failed read, the inner optional a folder with no installed
    // manifest.
    if (!installed) return fail(std::move(installed.error()));
    if (!*installed) {
        if (latest == nullptr) return game_status::NotInstalled{};
        return game_status::NotInstalled{latest->version, detail::files_size(*latest)};
    }
    const manifest::Manifest& live = **installed;
    if (has_pending_switch(folder)) return game_status::PendingSwitch{live.version};
    if (latest != nullptr && manifest::version_is_newer(latest->version, live.version)) {
        const auto plan = manifest::plan_update(&live, *latest);
        return game_status::UpdateAvailable{live.version, latest->version,
                                            manifest::unique_content_size(plan)};
    }
    return game_status::UpToDate{live.version};
}

}  // namespace vestrilo::core
