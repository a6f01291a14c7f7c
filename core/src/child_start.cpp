#include "vestrilo/core/child_start.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace vestrilo::core {

namespace {

// Where a program is looked for when the environment names no PATH: the C library's own
// default for execvp.
constexpr std::string_view kDefaultPath = "/bin:/usr/bin";

std::string search_path(const ChildLaunch& launch) {
    if (launch.environment) {
        for (const auto& [name, value] : *launch.environment) {
            if (name == "PATH") return value;
        }
        return std::string(kDefaultPath);
    }
    const char* path = std::getenv("PATH");
    return path != nullptr ? std::string(path) : std::string(kDefaultPath);
}

bool is_runnable_file(const std::string& candidate, int& error) {
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (::access(candidate.c_str(), X_OK) != 0) {
        error = EACCES;
        return false;
    }
    return true;
}

// The program's file, found as execvp would find it in `path` (an empty item is the working
// folder); the error number when there is none.
tl::expected<std::string, int> resolve_program(const std::string& program,
                                               const std::string& path) {
    if (program.find('/') != std::string::npos) return program;
    int error = ENOENT;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        std::string candidate = path.substr(start, end - start);
        if (candidate.empty()) candidate = ".";
        candidate += '/';
        candidate += program;
        if (is_runnable_file(candidate, error)) return candidate;
        start = end + 1;
    }
    return tl::unexpected(error);
}

class SpawnActions {
  public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    // 0 or the error number of the first step that could not be recorded.
    int prepare(const std::filesystem::path& working_dir, bool inherit_streams) {
        if (!ok_) return ENOMEM;
        int error = 0;
        if (!inherit_streams) error = null_streams();
        if (error == 0) {
            error = ::posix_spawn_file_actions_addchdir_np(&actions_, working_dir.c_str());
        }
        if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        return error;
    }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    int null_streams() {
        int error =
            ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (error == 0) {
            error = ::posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, "/dev/null",
                                                       O_WRONLY, 0);
        }
        if (error == 0) {
            error = ::posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null",
                                                       O_WRONLY, 0);
        }
        return error;
    }

    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

class SpawnAttributes {
  public:
    SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (ok_) ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // Every signal back to its default disposition, none blocked: the launcher ignores SIGPIPE
    // and its toolkit blocks signals in some threads, and neither belongs to the child.
    // Optionally a process group of the child's own (group id 0: the child's pid).
    int prepare(bool own_process_group) {
        if (!ok_) return ENOMEM;
        sigset_t all;
        sigset_t none;
        ::sigfillset(&all);
        ::sigemptyset(&none);
        int error = ::posix_spawnattr_setsigdefault(&attributes_, &all);
        if (error == 0) error = ::posix_spawnattr_setsigmask(&attributes_, &none);
        int flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (own_process_group) {
            flags |= POSIX_SPAWN_SETPGROUP;
            if (error == 0) error = ::posix_spawnattr_setpgroup(&attributes_, 0);
        }
        if (error == 0) error = ::posix_spawnattr_setflags(&attributes_, static_cast<short>(flags));
        return error;
    }
    posix_spawnattr_t* get() { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

void reap_in_background(pid_t child) {
    try {
        std::thread([child] {
            while (::waitpid(child, nullptr, 0) == -1 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child still runs and does its work; it stays a zombie until
        // the launcher exits, which is the lesser harm than failing an open that happened.
    }
}

}  // namespace

tl::expected<pid_t, int> start_child(const ChildLaunch& launch) {
    const auto file = resolve_program(launch.program, search_path(launch));
    if (!file) return tl::unexpected(file.error());

    std::vector<std::string> argument_texts;
    argument_texts.reserve(launch.arguments.size() + 1);
    argument_texts.push_back(launch.program);
    argument_texts.insert(argument_texts.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    argv.reserve(argument_texts.size() + 1);
    for (auto& text : argument_texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment_texts;
    std::vector<char*> envp;
    char** child_environment = environ;
    if (launch.environment) {
        environment_texts.reserve(launch.environment->size());
        for (const auto& [name, value] : *launch.environment) {
            std::string text = name;
            text += '=';
            text += value;
            environment_texts.push_back(std::move(text));
        }
        envp.reserve(environment_texts.size() + 1);
        for (auto& text : environment_texts)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        child_environment = envp.data();
    }

    SpawnActions actions;
    if (const int error = actions.prepare(launch.working_dir, launch.inherit_streams); error != 0) {
        return tl::unexpected(error);
    }
    SpawnAttributes attributes;
    if (const int error = attributes.prepare(launch.own_process_group); error != 0) {
        return tl::unexpected(error);
    }

    pid_t child = 0;
    if (const int error = ::posix_spawn(&child, file->c_str(), actions.get(), attributes.get(),
                                        argv.data(), child_environment);
        error != 0) {
        return tl::unexpected(error);
    }
    return child;
}

tl::expected<void, int> start_detached(const ChildLaunch& launch) {
    const auto child = start_child(launch);
    if (!child) return tl::unexpected(child.error());
    reap_in_background(*child);
    return {};
}

}  // namespace vestrilo::core
