// The application's `TokenStore`: the desktop secret store first, the encrypted access file
// (accesso_file.hpp) when the secret store cannot be used.
//
// The secret store is the freedesktop Secret Service (gnome-keyring, KWallet, KeePassXC...),
// reached through libsecret, with one entry: the attributes service "Vestrilo Launcher" and
// username "refresh-token", holding the refresh token as text, in the default collection. The
// entry's label is for the user who browses the keyring; lookups never read it.
//
// Where the token is. The operations move it towards the secret store, so that once the secret
// store works it alone holds the token:
// - set: into the secret store, and any access file is removed; only when the secret store
//   refuses does the token go to the file, and then a token the secret store held from before
//   stays there untouched (it cannot be reached to delete it). A file that cannot be removed
//   (its folder refuses removals) is written over in place with the new token, since it would
//   otherwise win at the next get with the token it held, likely one already rotated away.
// - get: a token found only in the file is moved into the secret store as soon as that works
//   again ("accesso spostato dal file al portachiavi"), and the file removed.
// - get, both hold a token: the file's is the newer one. The file exists only because the last
//   set could not reach the secret store, which therefore still holds an older token, likely
//   one the account service has already rotated away. So the file's token wins, is moved into
//   the secret store, and the file is removed. (Taking the secret store's and dropping the file
//   would sign the user out after every outage of the keyring.)
// - delete: the file first, then the entry. A secret store that is not on the bus at all has
//   nothing to delete, but one that is there and fails (a locked collection, a refusal) still
//   holds the token, and delete reports that failure rather than a success it cannot vouch for:
//   sign-out must not leave a usable token behind while saying it did not. When the file
//   cannot be removed either, the secret store's failure is the one reported, whether the
//   secret store was absent or refused.
//
// get never fails (an unusable secret store falls back on the file, an unusable file is
// discarded and reads as none); set fails when both stores fail, or when the secret store took
// the token but an older one stays in a file that can be neither removed nor written (an
// immutable file, a read-only file system), since the next get would bring that one back;
// delete fails when the file cannot be removed or a reachable secret store would not let go of
// the token.
//
// Threads. All operations are blocking and may run under the session lock of `AuthClient`;
// they wait for nothing but the secret store and the disk. One mutex makes each operation
// whole with respect to the others, since every one of them reads one store and then changes
// the other.
//
// Texts. Failures are `Config` ("configurazione: {}") around "portachiavi: {}" with the secret
// store's description, or around "file d'accesso: {}" with the file system's. Log lines, target
// "vestrilo_launcher_lib::keychain": INFO "portachiavi assente: file d'accesso" (get fell back
// on the file), INFO "accesso spostato dal file al portachiavi", INFO "portachiavi assente:
// accesso nel file cifrato" (set fell back on the file), WARN "file d'accesso scartato". No
// token ever appears in one.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include <vestrilo/core/error.hpp>
#include <vestrilo/core/session.hpp>

namespace vestrilo::app {

inline constexpr std::string_view kSecretService = "Vestrilo Launcher";
inline constexpr std::string_view kSecretUser = "refresh-token";

// Why a secret store call failed, in the store's own words.
struct SecretStoreFailure {
    // No secret store on the bus at all (no session bus, or nobody owns the Secret Service
    // name and nobody can be started for it): there is nothing in it to delete.
    bool unreachable = false;
    std::string description;
};

template <class T>
using SecretResult = tl::expected<T, SecretStoreFailure>;

// The one entry of the secret store, as the `Keychain` needs it. Tests put a scripted one in
// its place where the real Secret Service cannot be made to fail the way they need.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    SecretStore(const SecretStore&) = delete;
    SecretStore& operator=(const SecretStore&) = delete;

    // The secret, or none when there is no such entry.
    [[nodiscard]] virtual SecretResult<std::optional<std::string>> get() = 0;
    // Creates or replaces the entry.
    [[nodiscard]] virtual SecretResult<void> set(std::string_view secret) = 0;
    // Deletes the entry; no entry is a success.
    [[nodiscard]] virtual SecretResult<void> remove() = 0;

  protected:
    SecretStore() = default;
};

// The entry in the desktop's Secret Service, through libsecret, on the session bus of
// DBUS_SESSION_BUS_ADDRESS. Building it connects to nothing.
//
// Absent or failing. Before each call the bus itself is asked whether anyone owns
// "org.freedesktop.secrets" or a service file could start someone: only a bus that cannot be
// reached, or that says no to both, makes the failure `unreachable`. Everything else that goes
// wrong is a failure of a store that is there.
//
// Locked collections hide their items from libsecret's lookups and deletions, which then answer
// as if there were no entry; a lookup or delete that leaves a matching locked item behind is
// therefore a failure ("the secret is locked"), never "no entry". A set first deletes every
// item of the entry, whatever client made it, so that exactly one remains. After any failure
// libsecret's cached connection to the service is dropped, so that a keyring daemon that was
// restarted (a new bus name, new sessions) is reached again by the next call.
[[nodiscard]] std::unique_ptr<SecretStore> make_secret_service_store();

// The machine identifier that keys the access file: the content of the first of `candidates`
// that can be read, white space trimmed from both ends; empty when none can be read.
[[nodiscard]] std::string read_machine_id(std::span<const std::filesystem::path> candidates);
// The same over "/etc/machine-id", then "/var/lib/dbus/machine-id".
[[nodiscard]] std::string read_machine_id();

class Keychain final : public core::TokenStore {
  public:
    // The desktop's Secret Service, falling back on the file at `access_file` (the launcher
    // folder joined with "accesso.bin"). Building it reads and writes nothing.
    Keychain(std::filesystem::path access_file, std::string machine_id);
    Keychain(std::filesystem::path access_file, std::string machine_id,
             std::unique_ptr<SecretStore> secrets);
    ~Keychain() override;

    [[nodiscard]] core::Result<std::optional<std::string>> get() override;
    [[nodiscard]] core::Result<void> set(std::string_view refresh_token) override;
    [[nodiscard]] core::Result<void> remove() override;

    [[nodiscard]] const std::filesystem::path& access_file() const noexcept { return access_file_; }

  private:
    std::filesystem::path access_file_;
    std::string machine_id_;
    std::unique_ptr<SecretStore> secrets_;
    std::mutex mutex_;
};

}  // namespace vestrilo::app
