#include "vestrilo/core/install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/manifest/model.hpp>
#include <vestrilo/manifest/rules.hpp>

#include "vestrilo/core/game_folder_status.hpp"

namespace vestrilo::core {

namespace fs = std::filesystem;
namespace log = base::log;
using install_seam::SwitchStep;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_core::install";
constexpr std::string_view kSwitchContext = "passaggio alla versione nuova";
constexpr std::string_view kRestoreContext = "ripristino della versione precedente";

// The folder's entries as one switch sees them.
struct Entries {
    explicit Entries(const fs::path& folder)
        : app(folder / game_folder::kApp),
          staging(folder / game_folder::kStaging),
          old(folder / game_folder::kOld),
          ready(folder / game_folder::kReady),
          manifest(folder / game_folder::kManifest),
          staging_manifest(folder / game_folder::kStagingManifest),
          cache(folder / game_folder::kCache) {}

    fs::path app, staging, old, ready, manifest, staging_manifest, cache;
};

// "Exists" as the folder layout defines it: metadata readable following links.
bool present(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::error_code rename_entry(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return {errno, std::generic_category()};
}

// The key a file below ".old" is compared by, the form of manifest_file_set's texts.
std::string carry_key(const fs::path& relative) {
    std::string text = base::text::to_valid_utf8(relative.native());
    std::replace(text.begin(), text.end(), '\\', '/');
    return manifest::lower_case_path(text);
}

bool holds(const std::optional<std::set<std::string>>& set, const std::string& key) {
    return set && set->contains(key);
}

struct Listed {
    std::string name;
    enum Kind { folder, link, other } kind;
};

// The entries of a folder that can be read, their kinds from the listing or, where it says
// nothing, from the entry itself without following links. Nothing when it cannot be listed.
// The whole listing is taken before anything is moved out of the folder, which readdir would
// otherwise be free to answer in surprising ways.
std::optional<std::vector<Listed>> list_folder(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<Listed> entries;
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name(item->d_name);
        if (name == "." || name == "..") continue;
        unsigned char type = item->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(::dirfd(dir), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        const Listed::Kind kind = type == DT_DIR   ? Listed::folder
                                  : type == DT_LNK ? Listed::link
                                                   : Listed::other;
        entries.push_back({std::string(name), kind});
    }
    ::closedir(dir);
    return entries;
}

// Moves the game's own files from ".old" into the new "app" (the rule is in the header).
// Returns how many were moved. Nothing here fails the switch: a file that cannot be moved
// stays in ".old".
std::uint64_t carry_over(const Entries& at, const std::optional<std::set<std::string>>& old_set,
                         const std::optional<std::set<std::string>>& new_set,
                         const install_seam::StepHook& after_step) {
    std::uint64_t moved = 0;
    std::vector<fs::path> pending{fs::path()};  // folders below ".old", relative to it
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        const auto entries = list_folder(folder.empty() ? at.old : at.old / folder);
        if (!entries) continue;
        for (const auto& entry : *entries) {
            const fs::path relative = folder.empty() ? fs::path(entry.name) : folder / entry.name;
            if (entry.kind == Listed::folder) {
                pending.push_back(relative);
                continue;
            }
            if (entry.kind == Listed::link) continue;
            const std::string key = carry_key(relative);
            if (holds(new_set, key) || holds(old_set, key)) continue;
            const fs::path destination = at.app / relative;
            if (present(destination)) continue;
            std::error_code failure;
            fs::create_directories(destination.parent_path(), failure);
            if (failure) continue;
            if (rename_entry(at.old / relative, destination)) continue;
            ++moved;
            after_step(SwitchStep::file_carried);
        }
    }
    return moved;
}

// The cached install status of a folder this code changed is dropped whichever way the change
// ends, so that the next overview reads the folder again.
class ForgetStatusAtEnd {
  public:
    explicit ForgetStatusAtEnd(const fs::path& folder) : folder_(folder) {}
    ForgetStatusAtEnd(const ForgetStatusAtEnd&) = delete;
    ForgetStatusAtEnd& operator=(const ForgetStatusAtEnd&) = delete;
    ~ForgetStatusAtEnd() { forget_install_status(folder_); }

  private:
    const fs::path& folder_;
};

// ".old" without ".staging" or "app": the staged version is gone. Drop the announcement
// first, so that no crash can leave the old files under the new manifest, then bring the
// previous version back.
Result<void> give_up_vanished_version(const Entries& at, const install_seam::StepHook& after_step) {
    if (::unlink(at.ready.c_str()) != 0) {
        const int number = errno;
        if (number != ENOENT) {
            return fail(Error::io_errno("cancellazione di " + at.ready.string(), number));
        }
    }
    after_step(SwitchStep::ready_dropped);
    if (const auto failure = rename_entry(at.old, at.app)) {
        return fail(Error::io(std::string(kRestoreContext), IoFailure{failure, {}}));
    }
    after_step(SwitchStep::previous_restored);
    return fail(Error::io(std::string(kSwitchContext), IoFailure::from_errno(ENOENT)));
}

}  // namespace

Error switch_io_error(const std::error_code& error) {
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return Error::running();
    }
    return Error::io(std::string(kSwitchContext), IoFailure{error, {}});
}

std::optional<std::set<std::string>> manifest_file_set(const fs::path& file) {
    const auto bytes = read_envelope_file(file);
    if (!bytes) return std::nullopt;
    auto envelope = manifest::read_signed_manifest(*bytes);
    if (!envelope) return std::nullopt;
    auto payload = manifest::read_manifest(envelope->payload);
    if (!payload) return std::nullopt;
    std::set<std::string> paths;
    for (const auto& entry : payload->files)
        paths.insert(manifest::lower_case_path(entry.path));
    return paths;
}

namespace install_seam {

Result<void> switch_version(const fs::path& folder, const MachineProbe& machine,
                            const StepHook& after_step) {
    const StepHook step = after_step ? after_step : StepHook([](SwitchStep) {});
    const Entries at(folder);
    const ForgetStatusAtEnd forget{folder};

    if (present(at.staging) && present(at.app) && processes_in_folder(at.app, machine)) {
        return fail(Error::running());
    }

    const auto old_set = manifest_file_set(at.manifest);
    const auto new_set = manifest_file_set(at.ready);

    if (present(at.staging)) {
        if (present(at.app)) {
            if (present(at.old)) {
                if (auto removed = remove_path(at.old); !removed) return removed;
                step(SwitchStep::leftover_removed);
            }
            if (const auto failure = rename_entry(at.app, at.old)) {
                return fail(switch_io_error(failure));
            }
            step(SwitchStep::app_moved_aside);
        }
        if (const auto failure = rename_entry(at.staging, at.app)) {
            if (present(at.old) && !present(at.app)) (void)rename_entry(at.old, at.app);
            return fail(switch_io_error(failure));
        }
        step(SwitchStep::staging_moved_in);
    } else if (present(at.old) && !present(at.app)) {
        return give_up_vanished_version(at, step);
    }

    if (present(at.old) && present(at.app)) {
        const std::uint64_t moved = carry_over(at, old_set, new_set, step);
        if (moved > 0) {
            log::info(kTarget, "file del gioco conservati nel passaggio di versione",
                      {log::field("file", moved)});
        }
    }

    if (const auto failure = rename_entry(at.ready, at.manifest)) {
        return fail(Error::io("manifest installato", IoFailure{failure, {}}));
    }
    step(SwitchStep::committed);

    (void)::unlink(at.staging_manifest.c_str());
    step(SwitchStep::staging_manifest_removed);
    if (present(at.old)) {
        (void)remove_path(at.old);
        step(SwitchStep::old_removed);
    }
    (void)remove_path(at.cache);
    step(SwitchStep::cache_removed);
    return {};
}

}  // namespace install_seam

Result<void> switch_version(const fs::path& folder, const MachineProbe& machine) {
    return install_seam::switch_version(folder, machine, {});
}

Result<void> recover_game_dir(const fs::path& folder, const MachineProbe& machine) {
    const Entries at(folder);
    if (!present(folder)) return {};
    if (present(at.ready)) return switch_version(folder, machine);
    const ForgetStatusAtEnd forget{folder};
    const bool app = present(at.app);
    const bool old = present(at.old);
    if (!app && old) {
        if (const auto failure = rename_entry(at.old, at.app)) {
            return fail(Error::io(std::string(kRestoreContext), IoFailure{failure, {}}));
        }
        return {};
    }
    if (app && old) (void)remove_path(at.old);
    return {};
}

}  // namespace vestrilo::core
