// What the end-to-end tests against the development store share: the store program started on
// a free port with a data folder of its own, the launcher's settings for it, and the page's
// roads as a person takes them (sign-in, the nickname), driven through the real window.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/core/config.hpp>

#include "app/launcher_harness.hpp"

extern char** environ;

namespace vestrilo::test::devstore {

namespace fs = std::filesystem;
namespace testing = shell::testing;
using launcher::click;
using launcher::eventually;

inline constexpr const char* kStoreVariable = "VESTRILO_TEST_DEVSTORE";
// The client id the store expects, and the launcher sends.
inline constexpr const char* kClientId = "100000000000000001";

inline std::optional<std::string> store_origin() {
    const char* origin = std::getenv(kStoreVariable);
    if (origin == nullptr) return std::nullopt;
    return std::string(origin);
}

// The settings of a launcher built for the store at `origin`, as the development configuration
// builds one for its fixed port.
inline core::BuildSettings settings_for(const std::string& origin) {
    static std::string api;
    static std::string cdn;
    static std::string issuer;
    static std::string keys;
    api = origin + "/";
    cdn = origin + "/cdn/";
    issuer = origin;
    keys = std::string("# the studio key of this build tree\n") + VESTRILO_DEVSTORE_STUDIO_KEY +
           " *\n";
    core::BuildSettings settings = core::build_settings();
    settings.api_base = api;
    settings.cdn_base = cdn;
    settings.issuer = issuer;
    settings.client_id = kClientId;
    settings.trusted_keys = keys;
    return settings;
}

// The store as scripts/run starts it, on a port the system picks; its log goes to a file.
class Store {
  public:
    Store(const fs::path& data, const fs::path& log) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (log_fd < 0) throw std::runtime_error("log");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
        std::string program = VESTRILO_DEVSTORE_PROGRAM;
        std::string folder = data.string();
        std::string client_flag = "--client-id";
        std::string client = kClientId;
        std::vector<char*> argv = {program.data(), folder.data(), client_flag.data(), client.data(),
                                   nullptr};
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(log_fd);
        if (spawned != 0) {
            ::close(out[0]);
            throw std::runtime_error("posix_spawn");
        }
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        constexpr std::string_view kListening = "listening ";
        if (line.rfind(kListening, 0) == 0) origin_ = line.substr(kListening.size());
    }
    ~Store() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // "http://127.0.0.1:PORT"; empty when the store did not start.
    [[nodiscard]] const std::string& origin() const { return origin_; }

  private:
    pid_t pid_ = -1;
    std::string origin_;
};
// The page's answer to `expression`, a promise or a value, as JSON; "no answer" (and a
// failure) when the page gave none.
inline nlohmann::json ask(shell::Handle& handle, const std::string& expression) {
    const auto answer = testing::evaluate(handle, expression);
    if (!answer) {
        ADD_FAILURE() << "the page did not answer " << expression << ": " << answer.error();
        return "no answer";
    }
    return nlohmann::json::parse(*answer, nullptr, false);
}

inline std::string invoke(std::string_view command, std::string_view arguments) {
    return "window.__VESTRILO__.invoke('" + std::string(command) + "', " + std::string(arguments) +
           ").then((r) => r === undefined ? null : r, (e) => ({failed: e}))";
}

inline std::string slug_arguments(std::string_view slug) {
    return "{slug: '" + std::string(slug) + "'}";
}

// Whether the overview's game `slug` satisfies the JavaScript condition on `g`.
inline std::string game_is(std::string_view slug, std::string_view condition) {
    return "window.__VESTRILO__.invoke('overview', {}).then((o) => { const g = o.games.find("
           "(x) => x.slug === '" +
           std::string(slug) + "'); return !!g && (" + std::string(condition) + "); })";
}

// The process whose program is a file whose path ends with `suffix`, if one runs.
inline std::optional<pid_t> process_running(std::string_view suffix) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        const std::string program = fs::read_symlink(entry.path() / "exe", error).string();
        if (!error && program.ends_with(suffix)) return static_cast<pid_t>(std::stoi(name));
    }
    return std::nullopt;
}

// Whether the page's pictures matching `selector` exist, come from the media scheme and are all
// decoded with pixels of their own: the store's artwork, fetched by the launcher from the store's
// content network. A picture the launcher could not serve would fail to decode.
inline std::string pictures_drawn(std::string_view selector) {
    return "(() => { const all = [...document.querySelectorAll('" + std::string(selector) +
           "')]; return all.length > 0 && all.every((i) => i.src.startsWith('media://localhost/')) "
           "&& Promise.all(all.map((i) => i.decode().then(() => i.naturalWidth > 0, () => "
           "false))).then((drawn) => drawn.every(Boolean)); })()";
}

inline void sign_in(shell::Handle& handle) {
    ASSERT_TRUE(testing::wait_for_first_load(handle));
    ASSERT_TRUE(eventually(handle, "document.querySelector('.consent') !== null"));
    ASSERT_TRUE(click(handle, "document.querySelector('.consent .btn:not(.primary)')"));
    ASSERT_TRUE(eventually(handle, "document.querySelector('.accesso') !== null"));
    ASSERT_TRUE(click(handle, "document.querySelector('.accesso .btn.primary')"));
    ASSERT_TRUE(eventually(handle, "document.querySelector('.shell') !== null"))
        << "the signed-in app never showed";
}

// A new account is asked for the name its friends will see; the store says whether it is free
// as it is typed, and takes it.
inline void choose_nickname(shell::Handle& handle, std::string_view nickname) {
    ASSERT_TRUE(eventually(handle, "document.querySelector('#nick-field') !== null"))
        << "the new account was not asked for a nickname";
    ASSERT_EQ(testing::evaluate(handle,
                                "(() => { const f = document.querySelector('#nick-field'); "
                                "f.focus(); f.value = '" +
                                    std::string(nickname) +
                                    "'; f.dispatchEvent(new Event('input', {bubbles: "
                                    "true})); return true; })()"),
              "true");
    ASSERT_TRUE(eventually(handle, "document.querySelector('.nick .field.good') !== null"))
        << "the store did not say the nickname is free";
    ASSERT_TRUE(click(handle, "document.querySelector('.nick .btn.primary')"));
    EXPECT_TRUE(eventually(handle, "document.querySelector('#nick-field') === null"))
        << "the nickname was not taken";
}

}  // namespace vestrilo::test::devstore
