// The secret store entry on the freedesktop Secret Service, through libsecret.

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <utility>

#include "vestrilo/app/keychain.hpp"

namespace vestrilo::app {
namespace {

struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct ObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct PasswordFree {
    void operator()(gchar* password) const noexcept { secret_password_free(password); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
struct ObjectListFree {
    void operator()(GList* list) const noexcept { g_list_free_full(list, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ItemListPtr = std::unique_ptr<GList, ObjectListFree>;

// The two attributes name the entry. DONT_MATCH_NAME: lookups go by those attributes alone,
// not by the schema name libsecret adds as "xdg:schema", so an entry made by another client
// with the same service and user is found too.
const SecretSchema& entry_schema() {
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "org.vestrilo.Launcher.RefreshToken";
        made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return schema;
}

constexpr const char* kSecretsName = "org.freedesktop.secrets";
const std::string kService(kSecretService);
const std::string kUser(kSecretUser);
constexpr const char* kLabel = "Vestrilo Launcher: refresh-token";
constexpr const char* kLocked = "the secret is locked";

// Nobody on the bus answers for the Secret Service, and nobody can be started for it.
bool is_absent_service(const GError* error) {
    if (error->domain != G_DBUS_ERROR) return false;
    switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
        case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
        case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return true;
        default:
            return false;
    }
}

// libsecret keeps one proxy for the service, bound to the bus name and session of the daemon
// it first met. After a failure that proxy may point at a daemon that is gone; dropping it
// lets the next call meet whoever serves the name then.
SecretStoreFailure failed(const GError* error) {
    secret_service_disconnect();
    if (error == nullptr) return SecretStoreFailure{false, "unknown failure"};
    return SecretStoreFailure{is_absent_service(error),
                              error->message != nullptr ? error->message : "unknown failure"};
}

SecretStoreFailure failed(std::string description) {
    secret_service_disconnect();
    return SecretStoreFailure{false, std::move(description)};
}

// Asks the bus itself; false when it cannot tell, so that libsecret gets to try.
bool bus_says(GDBusConnection* bus, const char* method, GVariant* arguments,
              const GVariantType* reply_type, bool (*read)(GVariant*)) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
        arguments, reply_type, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    const ErrorPtr error(raw);
    if (reply == nullptr) return false;
    const bool answer = read(reply);
    g_variant_unref(reply);
    return answer;
}

bool is_owned(GDBusConnection* bus) {
    return bus_says(bus, "NameHasOwner", g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"),
                    [](GVariant* reply) {
                        gboolean owned = FALSE;
                        g_variant_get(reply, "(b)", &owned);
                        return owned != FALSE;
                    });
}

bool is_activatable(GDBusConnection* bus) {
    return bus_says(bus, "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"),
                    [](GVariant* reply) {
                        GVariantIter* names = nullptr;
                        g_variant_get(reply, "(as)", &names);
                        bool found = false;
                        const gchar* name = nullptr;
                        while (!found && g_variant_iter_next(names, "&s", &name))
                            found = g_strcmp0(name, kSecretsName) == 0;
                        g_variant_iter_free(names);
                        return found;
                    });
}

// Whether there is a Secret Service to talk to at all: a session bus, and on it an owner of
// the service's name or a service file that can start one. Asked before every operation, so
// that an absent service is told apart from a failing one by the bus's own answer, and so that
// libsecret, whose failure path for an absent service leaks, is not sent to look for it.
std::optional<SecretStoreFailure> service_absent() {
    GError* raw = nullptr;
    const ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    const ErrorPtr error(raw);
    if (!bus) {
        return SecretStoreFailure{
            true, error && error->message != nullptr ? error->message : "no session bus"};
    }
    if (g_dbus_connection_is_closed(bus.get()) != FALSE)
        return SecretStoreFailure{true, "the session bus connection is closed"};
    if (!is_owned(bus.get()) && !is_activatable(bus.get())) {
        secret_service_disconnect();
        return SecretStoreFailure{
            true, std::string("the name ") + kSecretsName + " has no owner and no service file"};
    }
    return std::nullopt;
}

// Whether an item of the entry is still there, locked items included. libsecret's simple
// lookup and clear skip locked items, which would make a locked entry look like no entry.
SecretResult<bool> entry_still_there() {
    GError* raw = nullptr;
    const ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    if (const ErrorPtr error(raw); !service) return tl::unexpected(failed(error.get()));
    const AttributesPtr attributes(secret_attributes_build(
        &entry_schema(), "service", kService.c_str(), "username", kUser.c_str(), nullptr));
    raw = nullptr;
    const ItemListPtr items(secret_service_search_sync(
        service.get(), &entry_schema(), attributes.get(), SECRET_SEARCH_ALL, nullptr, &raw));
    if (const ErrorPtr error(raw); error) return tl::unexpected(failed(error.get()));
    return items != nullptr;
}

class SecretServiceStore final : public SecretStore {
  public:
    SecretResult<std::optional<std::string>> get() override {
        if (auto absent = service_absent()) return tl::unexpected(std::move(*absent));
        GError* raw = nullptr;
        const PasswordPtr secret(secret_password_lookup_sync(&entry_schema(), nullptr, &raw,
                                                             "service", kService.c_str(),
                                                             "username", kUser.c_str(), nullptr));
        if (const ErrorPtr error(raw); error) return tl::unexpected(failed(error.get()));
        if (secret) return std::optional<std::string>(secret.get());
        auto still_there = entry_still_there();
        if (!still_there) return tl::unexpected(std::move(still_there.error()));
        if (*still_there) return tl::unexpected(failed(kLocked));
        return std::optional<std::string>();
    }

    SecretResult<void> set(std::string_view secret) override {
        // The entry holds text, which ends at the first NUL; such a token goes to the file,
        // which keeps every byte.
        if (secret.find('\0') != std::string_view::npos)
            return tl::unexpected(SecretStoreFailure{false, "the secret contains a NUL byte"});
        if (auto absent = service_absent()) return tl::unexpected(std::move(*absent));
        // libsecret replaces only an item with exactly the same attributes, "xdg:schema"
        // included, so an entry another client made (secret-tool, an older schema) would stay
        // beside the new one and lookups could keep finding the old token. Clearing first
        // leaves exactly one; if the store then fails, the caller writes the token to the file.
        if (auto cleared = clear_entry(); !cleared) return cleared;
        const std::string text(secret);
        GError* raw = nullptr;
        const gboolean stored = secret_password_store_sync(
            &entry_schema(), SECRET_COLLECTION_DEFAULT, kLabel, text.c_str(), nullptr, &raw,
            "service", kService.c_str(), "username", kUser.c_str(), nullptr);
        if (const ErrorPtr error(raw); error) return tl::unexpected(failed(error.get()));
        if (stored == FALSE) return tl::unexpected(failed("the secret was not stored"));
        return {};
    }

    SecretResult<void> remove() override {
        if (auto absent = service_absent()) return tl::unexpected(std::move(*absent));
        return clear_entry();
    }

  private:
    // Deletes every item of the entry, and fails when one is left behind (a locked one, which
    // libsecret's clear skips while answering as if there were nothing to delete).
    static SecretResult<void> clear_entry() {
        GError* raw = nullptr;
        (void)secret_password_clear_sync(&entry_schema(), nullptr, &raw, "service",
                                         kService.c_str(), "username", kUser.c_str(), nullptr);
        if (const ErrorPtr error(raw); error) return tl::unexpected(failed(error.get()));
        auto still_there = entry_still_there();
        if (!still_there) return tl::unexpected(std::move(still_there.error()));
        if (*still_there) return tl::unexpected(failed(kLocked));
        return {};
    }
};

}  // namespace

std::unique_ptr<SecretStore> make_secret_service_store() {
    return std::make_unique<SecretServiceStore>();
}

}  // namespace vestrilo::app
