#include "vestrilo/core/telemetry.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/log.hpp>

#include "vestrilo/core/atomic_file.hpp"
#include "vestrilo/core/error.hpp"
#include "vestrilo/core/overview.hpp"

namespace json = vestrilo::base::json;

namespace vestrilo::core {
namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_core::telemetry";

// 500 events of a few hundred bytes each; a file far beyond that is not ours.
constexpr std::size_t kTelemetryFileLimit = std::size_t{16} << 20;

// The object form of an event as the file holds it; `Event` itself has a codec of its own so
// that the array form a record also accepts is refused and `account` can be left out.
struct EventForm {
    std::string name;
    std::string occurred_at;
    json::Value props = json::Value::object();
    std::optional<std::string> product;
    std::optional<std::string> build_version;
    std::optional<std::string> account;
};

}  // namespace
}  // namespace vestrilo::core

template <>
struct vestrilo::base::json::Record<vestrilo::core::EventForm> {
    using T = vestrilo::core::EventForm;
    static constexpr std::string_view name = "Event";
    static constexpr auto fields = std::make_tuple(
        json::required("name", &T::name), json::required("occurred_at", &T::occurred_at),
        json::field("props", &T::props), json::optional("product", &T::product),
        json::optional("build_version", &T::build_version), json::optional("account", &T::account));
};

template <>
struct vestrilo::base::json::Codec<vestrilo::core::Event> {
    static json::Result<vestrilo::core::Event> read(json::Reader& reader) {
        const auto kind = reader.peek();
        if (!kind) return tl::unexpected(kind.error());
        if (*kind != json::Kind::object) return tl::unexpected(reader.invalid_type("struct Event"));
        auto form = json::Codec<vestrilo::core::EventForm>::read(reader);
        if (!form) return tl::unexpected(std::move(form.error()));
        if (!form->props.is_object()) {
            return tl::unexpected(reader.error("invalid type: props, expected a map"));
        }
        return vestrilo::core::Event{std::move(form->name),          std::move(form->occurred_at),
                                     std::move(form->props),         std::move(form->product),
                                     std::move(form->build_version), std::move(form->account)};
    }
    static void write(json::Writer& writer, const vestrilo::core::Event& event) {
        const auto text_or_null = [&writer](const std::optional<std::string>& text) {
            if (text) {
                writer.string(*text);
            } else {
                writer.null();
            }
        };
        writer.begin_object();
        writer.key("name");
        writer.string(event.name);
        writer.key("occurred_at");
        writer.string(event.occurred_at);
        writer.key("props");
        writer.value(event.props);
        writer.key("product");
        text_or_null(event.product);
        writer.key("build_version");
        text_or_null(event.build_version);
        if (event.account) {
            writer.key("account");
            writer.string(*event.account);
        }
        writer.end_object();
    }
};

namespace vestrilo::core {

tl::expected<std::vector<Event>, std::string> read_telemetry(std::string_view bytes) {
    auto events = json::read<std::vector<Event>>(bytes);
    if (!events) return tl::unexpected(events.error().text());
    return std::move(*events);
}

std::string write_telemetry(const std::vector<Event>& events) {
    return json::write_compact(events);
}

TelemetryQueue load_telemetry(const std::filesystem::path& path,
                              std::chrono::system_clock::time_point now) {
    TelemetryQueue queue{path, {}};
    auto bytes = base::files::read_file(path, kTelemetryFileLimit);
    if (!bytes) {
        if (bytes.error() != std::errc::no_such_file_or_directory) {
            base::log::warn(kTarget, "telemetry.json illeggibile: coda vuota",
                            {base::log::field("error", IoFailure{bytes.error(), {}}.text())});
        }
        return queue;
    }
    auto events = read_telemetry(*bytes);
    if (!events) {
        base::log::warn(kTarget, "telemetry.json illeggibile: coda vuota",
                        {base::log::field("error", events.error())});
        return queue;
    }
    queue.events = std::move(*events);
    prune_telemetry(queue, now);
    return queue;
}

void save_telemetry(const TelemetryQueue& queue) {
    (void)write_atomic(queue.path, write_telemetry(queue.events));
}

void prune_telemetry(TelemetryQueue& queue, std::chrono::system_clock::time_point now) {
    const auto cutoff = base::time::DateTime::from_sys(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(now - kTelemetryRetention));
    std::erase_if(queue.events, [&cutoff](const Event& event) {
        const auto at = base::time::parse_rfc3339(event.occurred_at);
        return !at || *at <= cutoff;
    });
    if (queue.events.size() > kTelemetryCap) {
        queue.events.erase(queue.events.begin(),
                           queue.events.end() - static_cast<std::ptrdiff_t>(kTelemetryCap));
    }
}

Event new_event(const base::time::Clock& clock, std::string_view name,
                std::optional<std::string> product, std::optional<std::string> build_version,
                json::Value props) {
    Event event;
    event.name = std::string(name);
    event.occurred_at = base::time::now_rfc3339(clock);
    if (props.is_object()) event.props = std::move(props);
    event.product = std::move(product);
    event.build_version = std::move(build_version);
    return event;
}

std::vector<std::size_t> select_batch(const std::vector<Event>& events) {
    std::vector<std::size_t> batch;
    if (events.empty()) return batch;
    const Event& key = events.front();
    for (std::size_t i = 0; i < events.size() && batch.size() < kTelemetryBatch; ++i) {
        const Event& event = events[i];
        if (event.product == key.product && event.build_version == key.build_version &&
            event.account == key.account) {
            batch.push_back(i);
        }
    }
    return batch;
}

json::Value upload_body(const std::vector<Event>& events, const std::vector<std::size_t>& batch,
                        const Uuid& install_id) {
    const auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? json::Value(*text) : json::Value(nullptr);
    };
    json::Value body = json::Value::object();
    json::Value sent = json::Value::array();
    for (const std::size_t i : batch) {
        sent.push_back({{"name", events[i].name},
                        {"occurred_at", events[i].occurred_at},
                        {"props", events[i].props}});
    }
    const Event& key = events[batch.front()];
    body["build_version"] = text_or_null(key.build_version);
    body["events"] = std::move(sent);
    body["install_id"] = install_id.text();
    body["product"] = text_or_null(key.product);
    return body;
}

json::Value consent_body(bool granted) {
    return {{"document_version", std::string(kPrivacyNoticeVersion)},
            {"granted", granted},
            {"kind", "telemetry"}};
}

}  // namespace vestrilo::core
