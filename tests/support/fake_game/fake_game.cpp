// A stand-in for an installed game, started by the launcher in tests: it writes what it was
// started with to "../game-dump" (beside its "app" folder, in the game folder) and, when the
// game folder holds the named pipe "../control", runs until the test opens that pipe and
// closes it again, so the test decides when the game ends without sleeping or polling.
//
// The dump is a list of fields, each ended by a NUL byte: its process id, its process group,
// how many signals it found blocked, how many ignored, its open descriptors above 2 (as one
// field, numbers joined with ","), the working folder, the number of arguments after the
// program's name, those arguments, then every environment entry in order.
// It is written whole to "../game-dump.tmp" and renamed, so a test that sees the file sees all
// of it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

namespace {

void field(std::string& out, const std::string& text) {
    out += text;
    out += '\0';
}

int blocked_signals() {
    sigset_t mask;
    sigemptyset(&mask);
    if (::sigprocmask(SIG_BLOCK, nullptr, &mask) != 0) return -1;
    int count = 0;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&mask, signal) == 1) ++count;
    }
    return count;
}

int ignored_signals() {
    int count = 0;
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) ++count;
    }
    return count;
}

// Descriptors above 2, leaving out the one that lists them.
std::string open_descriptors() {
    std::string list;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return "?";
    const int own = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == own) continue;
        if (!list.empty()) list += ',';
        list += entry->d_name;
    }
    ::closedir(folder);
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dump;
    field(dump, std::to_string(::getpid()));
    field(dump, std::to_string(::getpgrp()));
    field(dump, std::to_string(blocked_signals()));
    field(dump, std::to_string(ignored_signals()));
    field(dump, open_descriptors());
    char cwd[4096];
    field(dump, ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "");
    field(dump, std::to_string(argc - 1));
    for (int i = 1; i < argc; ++i)
        field(dump, argv[i]);
    for (char** entry = environ; *entry != nullptr; ++entry)
        field(dump, *entry);

    const int out = ::open("../game-dump.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) return 2;
    std::size_t written = 0;
    while (written < dump.size()) {
        const ssize_t n = ::write(out, dump.data() + written, dump.size() - written);
        if (n <= 0) return 3;
        written += static_cast<std::size_t>(n);
    }
    ::close(out);
    if (std::rename("../game-dump.tmp", "../game-dump") != 0) return 4;

    struct stat info {};
    if (::stat("../control", &info) == 0 && S_ISFIFO(info.st_mode)) {
        const int control = ::open("../control", O_RDONLY | O_CLOEXEC);
        if (control >= 0) {
            char byte = 0;
            while (::read(control, &byte, 1) > 0) {
            }
            ::close(control);
        }
    }
    return 0;
}
