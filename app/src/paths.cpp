#include "vestrilo/app/paths.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vestrilo::app {

namespace fs = std::filesystem;

namespace {

class SystemEnvironment final : public Environment {
  public:
    std::optional<std::string> variable(std::string_view name) const override {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    }

    std::optional<std::string> user_database_home() const override {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        while (true) {
            const int status =
                ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
            if (status == ERANGE && buffer.size() < (1U << 20)) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            if (status != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
            return std::string(found->pw_dir);
        }
    }
};

bool is_absolute(const std::optional<std::string>& value) {
    return value && !value->empty() && value->front() == '/';
}

core::Error refused(const fs::path& folder, int number) {
    return core::Error::io_errno("cartella " + folder.string(), number);
}

core::Error foreign(const fs::path& folder) {
    return core::Error::io(
        "cartella " + folder.string(),
        core::IoFailure::custom(std::errc::permission_denied, "non appartiene a questo utente"));
}

// Makes `folder` a folder of ours that no other user can enter: created with 0700, or, when
// it exists, a real folder (not a link) owned by our user, tightened to 0700.
core::Result<void> claim_private_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return core::fail(refused(folder, errno));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A link (ELOOP) or a file (ENOTDIR) planted under our name.
        return core::fail(errno == ELOOP || errno == ENOTDIR ? foreign(folder)
                                                             : refused(folder, errno));
    }
    struct stat info {};
    const bool read = ::fstat(fd, &info) == 0;
    const int number = errno;
    if (!read) {
        ::close(fd);
        return core::fail(refused(folder, number));
    }
    if (info.st_uid != ::geteuid()) {
        ::close(fd);
        return core::fail(foreign(folder));
    }
    // Ours: whatever the umask left or an earlier run allowed, nobody else may enter.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        const int failed = errno;
        ::close(fd);
        return core::fail(refused(folder, failed));
    }
    ::close(fd);
    return {};
}

}  // namespace

const Environment& system_environment() {
    static const SystemEnvironment environment;
    return environment;
}

PathRoots path_roots(const Environment& environment) {
    std::optional<fs::path> home;
    if (auto value = environment.variable("HOME"); value && !value->empty()) {
        home = fs::path(*value);
    } else if (auto entry = environment.user_database_home(); entry && !entry->empty()) {
        home = fs::path(*entry);
    }

    PathRoots roots;
    if (auto data = environment.variable("XDG_DATA_HOME"); is_absolute(data)) {
        roots.base = fs::path(*data);
    } else if (home) {
        roots.base = *home / ".local/share";
    } else {
        auto temporary = environment.variable("TMPDIR");
        roots.base = is_absolute(temporary) ? fs::path(*temporary) : fs::path("/tmp");
        roots.temporary = true;
    }

    if (auto cache = environment.variable("XDG_CACHE_HOME"); is_absolute(cache)) {
        roots.cache = fs::path(*cache);
    } else if (home) {
        roots.cache = *home / ".cache";
    }
    return roots;
}

fs::path root_folder(const PathRoots& roots) {
    return roots.base / "Vestrilo";
}

fs::path launcher_folder(const PathRoots& roots) {
    return root_folder(roots) / "Launcher";
}

AppPaths app_paths(const PathRoots& roots) {
    const fs::path launcher = launcher_folder(roots);
    AppPaths paths;
    paths.state_file = launcher / "state.json";
    paths.telemetry_file = launcher / "telemetry.json";
    paths.games_dir = root_folder(roots) / "Games";
    paths.journals_dir = launcher / "giochi";
    paths.pending_file = launcher / "progressi.json";
    paths.saves_backup_dir = launcher / "salvataggi-scorta";
    paths.media_cache_dir =
        roots.cache ? *roots.cache / "Vestrilo" / "media-cache" : launcher / "media-cache";
    return paths;
}

fs::path access_file(const AppPaths& paths) {
    return paths.state_file.parent_path() / "accesso.bin";
}

fs::path notification_icons_dir(const AppPaths& paths) {
    return paths.media_cache_dir.parent_path() / "notifiche";
}

core::Result<AppPaths> prepare_app_paths(const Environment& environment) {
    const PathRoots roots = path_roots(environment);
    if (roots.temporary) {
        if (auto root = claim_private_folder(root_folder(roots)); !root) {
            return core::fail(std::move(root.error()));
        }
        if (auto launcher = claim_private_folder(launcher_folder(roots)); !launcher) {
            return core::fail(std::move(launcher.error()));
        }
    }
    return app_paths(roots);
}

}  // namespace vestrilo::app
