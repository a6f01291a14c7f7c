#include "vestrilo/app/keychain.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/base/text.hpp>

#include "vestrilo/app/accesso_file.hpp"

namespace vestrilo::app {
namespace {

constexpr std::string_view kLogTarget = "vestrilo_launcher_lib::keychain";

// 32 hexadecimal digits and a line feed; anything far longer is not a machine identifier.
constexpr std::size_t kMachineIdLimit = 4096;

core::Error secret_store_error(const SecretStoreFailure& failure) {
    return core::Error::config("portachiavi: " + failure.description);
}

// The `error` field holds the whole error text: "configurazione: portachiavi: {}".
std::string logged(const SecretStoreFailure& failure) {
    return core::error_text(secret_store_error(failure));
}

bool file_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Removes the file; a missing one is not an error.
core::Result<void> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
    return core::fail(
        core::Error::config("file d'accesso: " + core::IoFailure::from_errno(errno).text()));
}

void remove_file_quietly(const std::filesystem::path& path) {
    (void)remove_file(path);
}

bool holds_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The secret store has just taken `token`. An access file left beside it would win over it at
// the next get (keychain.hpp), so it goes; one that cannot go (its folder refuses removals) is
// written over in place with the same token instead, so that the file is never older than the
// secret store. Only a file that can be neither removed nor written (an immutable file, a
// read-only file system) still holds an older token, which the next get would bring back: that
// is reported, with the removal's text.
core::Result<void> retire_access_file(const std::filesystem::path& path,
                                      std::string_view machine_id, std::string_view token) {
    auto removed = remove_file(path);
    if (removed) return {};
    if (overwrite_access_file(path, machine_id, token)) return {};
    // A folder or the like in its place holds no token that a get would take.
    if (!holds_regular_file(path)) return {};
    return removed;
}

}  // namespace

std::string read_machine_id(std::span<const std::filesystem::path> candidates) {
    for (const auto& candidate : candidates) {
        // Followed: Debian's /var/lib/dbus/machine-id is a link to /etc/machine-id, and systems
        // with a read-only /etc link /etc/machine-id to where it is kept.
        const auto content =
            base::files::read_file(candidate, kMachineIdLimit, base::files::Links::follow);
        if (content) return std::string(base::text::trim(*content));
    }
    return {};
}

std::string read_machine_id() {
    const std::filesystem::path candidates[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
    return read_machine_id(candidates);
}

Keychain::Keychain(std::filesystem::path access_file, std::string machine_id)
    : Keychain(std::move(access_file), std::move(machine_id), make_secret_service_store()) {}

Keychain::Keychain(std::filesystem::path access_file, std::string machine_id,
                   std::unique_ptr<SecretStore> secrets)
    : access_file_(std::move(access_file)),
      machine_id_(std::move(machine_id)),
      secrets_(std::move(secrets)) {}

Keychain::~Keychain() = default;

core::Result<std::optional<std::string>> Keychain::get() {
    const std::lock_guard lock(mutex_);
    auto stored = secrets_->get();
    if (!stored) {
        base::log::info(kLogTarget, "portachiavi assente: file d'accesso",
                        {{"error", logged(stored.error())}});
        return load_access_file(access_file_, machine_id_);
    }
    if (!file_exists(access_file_)) return std::move(*stored);

    // There is a file: the last set could not reach the secret store, so whatever the secret
    // store holds is older than the file's token (see keychain.hpp).
    auto from_file = load_access_file(access_file_, machine_id_);
    if (!from_file) return std::move(*stored);  // discarded: the secret store's is all there is
    if (secrets_->set(*from_file)) {
        remove_file_quietly(access_file_);
        base::log::info(kLogTarget, "accesso spostato dal file al portachiavi");
    }
    return from_file;
}

core::Result<void> Keychain::set(std::string_view refresh_token) {
    const std::lock_guard lock(mutex_);
    auto stored = secrets_->set(refresh_token);
    if (stored) return retire_access_file(access_file_, machine_id_, refresh_token);
    base::log::info(kLogTarget, "portachiavi assente: accesso nel file cifrato",
                    {{"error", logged(stored.error())}});
    return write_access_file(access_file_, machine_id_, refresh_token);
}

core::Result<void> Keychain::remove() {
    const std::lock_guard lock(mutex_);
    auto file = remove_file(access_file_);
    auto secret = secrets_->remove();
    // A reachable secret store that failed may still hold the token: that failure wins, so
    // that nobody takes the sign-out for complete. When neither store could be dealt with, the
    // secret store's failure is the one reported, as for every failure of both.
    if (!secret && (!secret.error().unreachable || !file))
        return core::fail(secret_store_error(secret.error()));
    return file;
}

}  // namespace vestrilo::app
