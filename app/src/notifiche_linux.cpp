// The `Notify` exchange with the freedesktop notification server over GDBus (notifiche.hpp).
#include <gio/gio.h>

#include <utility>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/text.hpp>

#include "vestrilo/app/notifiche.hpp"

namespace vestrilo::app {

namespace log = base::log;

namespace {

constexpr std::string_view kSendTarget = "vestrilo_launcher_lib::notifiche";
constexpr std::string_view kBusTarget = "vestrilo_launcher_lib::notifiche::linux";
constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr std::string_view kUnreachable = "server delle notifiche non raggiungibile";

struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
struct VariantUnref {
    void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
struct ObjectUnref {
    void operator()(GDBusConnection* connection) const noexcept { g_object_unref(connection); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

std::string text_of(const ErrorPtr& error) {
    return error ? std::string(error->message) : std::string("errore sconosciuto");
}

// A connection of our own to the session bus, never GIO's shared one.
tl::expected<ConnectionPtr, std::string> open_session_bus() {
    GError* raw = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (address == nullptr) return tl::unexpected(text_of(error));
    raw = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    g_free(address);
    error.reset(raw);
    if (connection == nullptr) return tl::unexpected(text_of(error));
    // A bus that goes away must end our connection, not the process.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return ConnectionPtr(connection);
}

// The method's reply, or the error's text.
tl::expected<VariantPtr, std::string> call(GDBusConnection* connection, const char* method,
                                           GVariant* arguments, const GVariantType* reply_type) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, kServerName, kServerPath,
                                                  kServerInterface, method, arguments, reply_type,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    const ErrorPtr error(raw);
    if (reply == nullptr) return tl::unexpected(text_of(error));
    return VariantPtr(reply);
}

// Whether the server reads markup in bodies.
tl::expected<bool, std::string> reads_body_markup(GDBusConnection* connection) {
    auto reply = call(connection, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
    if (!reply) return tl::unexpected(std::move(reply.error()));
    GVariantIter* capabilities = nullptr;
    g_variant_get(reply->get(), "(as)", &capabilities);
    bool markup = false;
    const gchar* capability = nullptr;
    while (g_variant_iter_next(capabilities, "&s", &capability)) {
        if (std::string_view(capability) == "body-markup") markup = true;
    }
    g_variant_iter_free(capabilities);
    return markup;
}

GVariant* notify_arguments(const DeliveryJob& job, const std::string& body) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
    if (job.image) {
        g_variant_builder_add(&hints, "{sv}", "image-path",
                              g_variant_new_string(job.image->c_str()));
    }
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE_STRING_ARRAY);
    return g_variant_new("(susssasa{sv}i)", std::string(kNotificationsAppName).c_str(), 0U,
                         job.app_icon.c_str(), job.summary.c_str(), body.c_str(), &actions, &hints,
                         -1);
}

}  // namespace

struct NotificationBus::Slot {
    ConnectionPtr connection;
    bool body_markup = false;
};

NotificationBus::NotificationBus() = default;
NotificationBus::~NotificationBus() = default;

tl::expected<std::uint32_t, std::string> NotificationBus::dbus_notify(const DeliveryJob& job) {
    const std::lock_guard hold(lock_);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!slot_) {
            auto opened = open_session_bus();
            if (!opened) return tl::unexpected(std::move(opened.error()));
            slot_ = std::make_unique<Slot>(Slot{std::move(*opened), false});
            // Asked once per connection; a server that does not answer is a failed call.
            auto markup = reads_body_markup(slot_->connection.get());
            if (!markup) {
                slot_.reset();
                log::debug(kBusTarget, "bus delle notifiche: riprovo",
                           {log::field("error", markup.error())});
                continue;
            }
            slot_->body_markup = *markup;
        }
        const std::string body =
            slot_->body_markup ? base::text::escape_markup(job.body) : job.body;
        auto reply = call(slot_->connection.get(), "Notify", notify_arguments(job, body), nullptr);
        if (reply) {
            if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(u)"))) {
                return tl::unexpected(std::string("risposta di Notify non valida: ") +
                                      g_variant_get_type_string(reply->get()));
            }
            guint32 id = 0;
            g_variant_get(reply->get(), "(u)", &id);
            return id;
        }
        slot_.reset();
        log::debug(kBusTarget, "bus delle notifiche: riprovo",
                   {log::field("error", reply.error())});
    }
    return tl::unexpected(std::string(kUnreachable));
}

void send_notification_blocking(NotificationBus& bus, const DeliveryJob& job) {
    auto shown = bus.dbus_notify(job);
    if (shown) {
        log::info(kSendTarget, "notifica mostrata", {log::field("id", *shown)});
    } else {
        log::warn(kSendTarget, "notifica non mostrata", {log::field("error", shown.error())});
    }
}

}  // namespace vestrilo::app
