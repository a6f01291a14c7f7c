#include "vestrilo/core/install_build.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/manifest/signature.hpp>
#include <vestrilo/manifest/update_plan.hpp>

#include "byte_counts.hpp"
#include "vestrilo/core/atomic_file.hpp"
#include "vestrilo/core/downloads.hpp"
#include "vestrilo/core/game_folder_status.hpp"
#include "vestrilo/core/install.hpp"

namespace vestrilo::core {

namespace fs = std::filesystem;
namespace log = base::log;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_core::install";
constexpr int kMaxRounds = 3;
constexpr std::size_t kInstallingReportEvery = 64;

using detail::saturating_add;

void report(const JobContext& context, JobPhase phase, std::uint64_t done, std::uint64_t total) {
    if (context.progress) context.progress(JobProgress{done, total, phase});
}

Result<void> make_folder(const fs::path& folder, std::string context) {
    if (auto made = base::files::make_folders(folder, 0777); !made) {
        return fail(Error::io(std::move(context), IoFailure{made.error(), {}}));
    }
    return {};
}

// The length of a regular file, 0 when there is none or it cannot be read.
std::uint64_t file_length(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
    return static_cast<std::uint64_t>(info.st_size);
}

// Whether ".staging" belongs to `build`: ".staging.json" holds an envelope of the same digest.
bool staging_is_for(const fs::path& staging_manifest, const VerifiedBuild& build) {
    const auto bytes = read_envelope_file(staging_manifest);
    if (!bytes) return false;
    const auto envelope = manifest::read_signed_manifest(*bytes);
    if (!envelope) return false;
    const std::string digest = manifest::signed_manifest_sha256(*envelope);
    return !digest.empty() && digest == build.manifest_sha256;
}

struct Folder {
    explicit Folder(const fs::path& root)
        : root(root),
          app(root / game_folder::kApp),
          staging(root / game_folder::kStaging),
          staging_manifest(root / game_folder::kStagingManifest),
          cache(root / game_folder::kCache),
          ready(root / game_folder::kReady) {}

    fs::path object(std::string_view sha256) const { return cache / std::string(sha256); }
    fs::path part(std::string_view sha256) const { return cache / (std::string(sha256) + ".part"); }

    fs::path root, app, staging, staging_manifest, cache, ready;
};

using Paths = std::set<std::string, std::less<>>;

// The objects one round still has to download (steps in docs/install.md).
Result<ObjectSizes> wanted_objects(const manifest::Manifest& target, const Folder& at,
                                   const Paths& keep) {
    ObjectSizes wanted;
    for (const auto& file : target.files) {
        auto staged = checked_game_path(at.staging, file.path);
        if (!staged) return fail(std::move(staged.error()));
        if (file.size == 0 || has_file_of_size(*staged, file.size)) continue;
        if (keep.contains(file.path)) {
            auto live = checked_game_path(at.app, file.path);
            if (!live) return fail(std::move(live.error()));
            if (has_file_of_size(*live, file.size)) continue;
        }
        if (has_file_of_size(at.object(file.sha256), file.size)) continue;
        wanted.emplace(file.sha256, file.size);
    }
    return wanted;
}

Result<void> check_space(const Folder& at, const ObjectSizes& wanted, std::uint64_t needed,
                         const MachineProbe& machine) {
    const auto available = free_space(at.root, machine);
    if (!available) return {};
    std::uint64_t present = 0;
    for (const auto& [sha256, size] : wanted)
        present = saturating_add(present, file_length(at.part(sha256)));
    const std::uint64_t required =
        saturating_add(needed > present ? needed - present : 0, kInstallSpaceReserve);
    if (*available < required) return fail(Error::no_space(required, *available));
    return {};
}

Result<void> create_empty(const fs::path& path, const std::string& name) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fail(Error::io_errno("creazione di " + name, errno));
    ::close(fd);
    return {};
}

Result<void> copy_to(const fs::path& from, const fs::path& to, const std::string& name) {
    if (auto copied = copy_and_sync(from, to); !copied) {
        return fail(Error::io("copia di " + name, IoFailure{copied.error(), {}}));
    }
    return {};
}

// Places every entry that is not staged with its size yet: empty files created, kept files
// linked (or copied) from "app", the rest taken from ".cache", the last user of an object
// renaming it and earlier ones copying it.
Result<void> assemble(const JobContext& context, const manifest::Manifest& target, const Folder& at,
                      const Paths& keep) {
    const std::uint64_t count = target.files.size();
    report(context, JobPhase::installing, 0, count);
    std::unordered_map<std::string_view, std::uint64_t> remaining;
    for (const auto& file : target.files)
        ++remaining[file.sha256];
    for (std::size_t i = 0; i < target.files.size(); ++i) {
        const auto& file = target.files[i];
        auto staged = checked_game_path(at.staging, file.path);
        if (!staged) return fail(std::move(staged.error()));
        const std::uint64_t left = --remaining[file.sha256];
        if (has_file_of_size(*staged, file.size)) continue;
        if (auto made = base::files::make_folders(staged->parent_path(), 0777); !made) {
            return fail(Error::io("cartella di " + file.path, IoFailure{made.error(), {}}));
        }
        (void)::unlink(staged->c_str());
        auto live = checked_game_path(at.app, file.path);
        if (!live) return fail(std::move(live.error()));
        const fs::path object = at.object(file.sha256);

        if (file.size == 0) {
            if (auto created = create_empty(*staged, file.path); !created) return created;
        } else if (keep.contains(file.path) && has_file_of_size(*live, file.size)) {
            // The unchanged file is shared with the live version rather than written again.
            if (::link(live->c_str(), staged->c_str()) != 0) {
                if (auto copied = copy_to(*live, *staged, file.path); !copied) return copied;
            }
        } else {
            if (!has_file_of_size(object, file.size)) {
                return fail(Error::verification("file mancante dopo il download: " + file.path));
            }
            if (left > 0) {
                if (auto copied = copy_to(object, *staged, file.path); !copied) return copied;
            } else if (::rename(object.c_str(), staged->c_str()) != 0) {
                return fail(Error::io_errno(file.path, errno));
            }
        }
        set_file_mode(*staged, file.executable);
        if (i % kInstallingReportEvery == 0) report(context, JobPhase::installing, i, count);
    }
    return {};
}

// Hashes the staged files not verified yet, one at a time on the blocking pool. Returns how
// many did not match; those are deleted (with their object) and leave the keep set, so that
// the next round downloads them.
Result<std::size_t> verify_staging(const JobContext& context, const manifest::Manifest& target,
                                   const Folder& at, Paths& keep, Paths& verified,
                                   base::runtime::BlockingPool& blocking) {
    std::uint64_t total = 0;
    for (const auto& file : target.files) {
        if (!verified.contains(file.path)) total = saturating_add(total, file.size);
    }
    std::atomic<std::uint64_t> hashed{0};
    std::size_t mismatches = 0;
    for (const auto& file : target.files) {
        if (verified.contains(file.path)) continue;
        if (context.cancel.is_cancelled()) return fail(Error::cancelled());
        auto staged = checked_game_path(at.staging, file.path);
        if (!staged) return fail(std::move(staged.error()));
        bool matches = false;
        try {
            matches = blocking.run([&file, &staged, &hashed] {
                return manifest::verify_file(*staged, file.sha256, file.size, hashed);
            });
        } catch (const std::exception& failure) {
            return fail(Error::verification(failure.what()));
        }
        report(context, JobPhase::verifying, hashed.load(std::memory_order_relaxed), total);
        if (matches) {
            verified.insert(file.path);
            continue;
        }
        log::warn(kTarget, "file non corrispondente: si riscarica",
                  {log::field("path", file.path)});
        (void)::unlink(staged->c_str());
        (void)::unlink(at.object(file.sha256).c_str());
        keep.erase(file.path);
        ++mismatches;
    }
    return mismatches;
}

}  // namespace

Result<InstallOutcome> install_build(const JobContext& context, const fs::path& folder,
                                     const VerifiedBuild& build,
                                     base::runtime::BlockingPool& blocking,
                                     const MachineProbe& machine) {
    const Folder at(folder);
    const manifest::Manifest& target = build.manifest;

    // Preparing.
    report(context, JobPhase::preparing, 0, 0);
    if (auto made = make_folder(folder, folder.string()); !made) return fail(made.error());
    if (auto recovered = recover_game_dir(folder, machine); !recovered) {
        return fail(recovered.error());
    }
    auto installed = read_installed_manifest(folder);
    if (!installed) return fail(std::move(installed.error()));

    if (!staging_is_for(at.staging_manifest, build)) {
        if (auto removed = remove_path(at.staging); !removed) return fail(removed.error());
        const std::string envelope = manifest::write_signed_manifest(build.signed_manifest);
        if (auto written = write_atomic(at.staging_manifest, envelope); !written) {
            return fail(written.error());
        }
    }
    if (auto made = make_folder(at.staging, "cartella della versione nuova"); !made) {
        return fail(made.error());
    }
    if (auto made = make_folder(at.cache, "cartella dei download"); !made) {
        return fail(made.error());
    }

    const auto plan =
        manifest::plan_update(installed->has_value() ? &**installed : nullptr, target);
    Paths keep;
    for (const manifest::FileEntry* entry : plan.to_keep)
        keep.insert(entry->path);
    Paths verified;
    std::uint64_t fetched = 0;
    std::atomic<std::uint64_t> net{0};

    // Rounds: fetch what is missing, assemble, verify; again for what did not match.
    for (int round = 0;; ++round) {
        if (round == kMaxRounds) {
            return fail(Error::verification("i file scaricati non corrispondono al manifest"));
        }
        if (context.cancel.is_cancelled()) return fail(Error::cancelled());

        auto wanted = wanted_objects(target, at, keep);
        if (!wanted) return fail(std::move(wanted.error()));
        if (!wanted->empty()) {
            std::uint64_t needed = 0;
            for (const auto& [sha256, size] : *wanted)
                needed = saturating_add(needed, size);
            if (auto room = check_space(at, *wanted, needed, machine); !room) {
                return fail(room.error());
            }
            fetched = saturating_add(fetched, needed);
            if (auto downloaded = download_objects(context, build.build_id, at.cache, *wanted, net);
                !downloaded) {
                return fail(downloaded.error());
            }
        }

        if (context.is_running && context.is_running()) return fail(Error::running());
        if (processes_in_folder(at.app, machine)) return fail(Error::running());

        if (auto assembled = assemble(context, target, at, keep); !assembled) {
            return fail(assembled.error());
        }
        auto mismatches = verify_staging(context, target, at, keep, verified, blocking);
        if (!mismatches) return fail(std::move(mismatches.error()));
        if (*mismatches == 0) break;
    }

    // Finishing.
    if (auto written =
            write_atomic(at.ready, manifest::write_signed_manifest(build.signed_manifest));
        !written) {
        return fail(written.error());
    }
    forget_install_status(folder);
    if (auto switched = switch_version(folder, machine); !switched) return fail(switched.error());

    InstallOutcome outcome;
    outcome.version = target.version;
    if (*installed) outcome.from = (*installed)->version;
    outcome.files_bytes = detail::files_size(target);
    outcome.fetched_bytes = fetched;
    outcome.net_bytes = net.load();
    return outcome;
}

}  // namespace vestrilo::core
