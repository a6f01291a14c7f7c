// The game the launch tests start (fake_game/fake_game.cpp), as a test reads it: put it into a
// game folder, wait until it has written what it was started with, end it.
//
// The control pipe makes the waits exact: opening "control" for writing returns only once the
// game has written its dump and opened the pipe for reading, and closing it ends the game. A
// game folder without the pipe gets a game that ends right after its dump. `wait_exited` waits
// for the end without reaping, so the running-games registry still finds the exit status.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vestrilo::test {

// The built game, as the build put it (VESTRILO_FAKE_GAME of the test's target).
inline std::filesystem::path fake_game_program() {
#ifdef VESTRILO_FAKE_GAME
    return VESTRILO_FAKE_GAME;
#else
    throw std::logic_error("this test target was not given VESTRILO_FAKE_GAME");
#endif
}

struct GameDump {
    pid_t pid = 0;
    pid_t group = 0;
    int blocked_signals = -1;
    int ignored_signals = -1;
    std::string descriptors;  // open descriptors above 2, joined with ","
    std::string cwd;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> environment;
};

// Copies the game to `relative` below `game_folder`/"app" (executable).
inline std::filesystem::path install_fake_game(const std::filesystem::path& game_folder,
                                               const std::string& relative = "bin/game") {
    const auto target = game_folder / "app" / relative;
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(fake_game_program(), target,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(target, std::filesystem::perms::owner_all);
    return target;
}

// Makes the game of `game_folder` run until `end_game`.
inline void hold_game(const std::filesystem::path& game_folder) {
    const auto pipe = game_folder / "control";
    if (::mkfifo(pipe.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
}

// Blocks until the held game has written its dump, and keeps the pipe open; `end_game` closes
// it.
class HeldGame {
  public:
    explicit HeldGame(const std::filesystem::path& game_folder) {
        fd_ = ::open((game_folder / "control").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("control pipe");
    }
    HeldGame(const HeldGame&) = delete;
    HeldGame& operator=(const HeldGame&) = delete;
    ~HeldGame() { end(); }
    void end() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

inline GameDump read_game_dump(const std::filesystem::path& game_folder) {
    const int in = ::open((game_folder / "game-dump").c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw std::runtime_error("no game dump");
    std::string bytes;
    char buffer[4096];
    for (ssize_t n = ::read(in, buffer, sizeof buffer); n > 0;
         n = ::read(in, buffer, sizeof buffer)) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(in);
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t end = bytes.find('\0'); end != std::string::npos;
         end = bytes.find('\0', start)) {
        fields.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() < 7) throw std::runtime_error("short game dump");
    GameDump dump;
    dump.pid = std::atoi(fields[0].c_str());
    dump.group = std::atoi(fields[1].c_str());
    dump.blocked_signals = std::atoi(fields[2].c_str());
    dump.ignored_signals = std::atoi(fields[3].c_str());
    dump.descriptors = fields[4];
    dump.cwd = fields[5];
    const auto count = static_cast<std::size_t>(std::atoi(fields[6].c_str()));
    std::size_t at = 7;
    for (; at < 7 + count && at < fields.size(); ++at)
        dump.args.push_back(fields[at]);
    for (; at < fields.size(); ++at) {
        const auto equals = fields[at].find('=');
        dump.environment.emplace_back(
            fields[at].substr(0, equals),
            equals == std::string::npos ? "" : fields[at].substr(equals + 1));
    }
    return dump;
}

// Waits until the process has ended, leaving it unreaped.
inline void wait_exited(pid_t pid) {
    siginfo_t info{};
    (void)::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
}

}  // namespace vestrilo::test
