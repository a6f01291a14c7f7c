// Usage events and the queue that holds them until they are uploaded: the `Event` record and
// its form in "telemetry.json", the queue's load, save and prune, the consent test, the batch
// selection and the bodies of the two telemetry requests.
//
// The queue keeps at most kTelemetryCap events, none older than kTelemetryRetention, in the
// order they were recorded. Pruning keeps each event whose `occurred_at` reads as an RFC 3339
// date-time lying strictly after now minus the retention (an event in the future stays), then
// cuts the oldest recorded ones (by position, not by time) down to the cap.
//
// "telemetry.json" is one compact JSON array of events; each object carries `name`,
// `occurred_at`, `props` (keys ascending, "{}" when empty), `product` and `build_version`
// (null when absent), and `account` only when there is one. Reading takes `name` and
// `occurred_at` as required strings, `props` as an optional object, the three others as a
// string, null or missing; other keys are skipped; a repeated key, a value of the wrong type,
// an element that is not an object or anything after the array makes the whole file invalid.
//
// Nothing here takes a lock: the queue is `App.telemetry`'s, and its holder calls these.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/time.hpp>

#include "vestrilo/core/overview.hpp"
#include "vestrilo/core/state.hpp"
#include "vestrilo/core/uuid.hpp"

namespace vestrilo::core {

inline constexpr std::size_t kTelemetryCap = 500;
inline constexpr std::chrono::seconds kTelemetryRetention{604800};
inline constexpr std::size_t kTelemetryBatch = 50;

struct Event {
    std::string name;                                       // dotted, such as "launcher.install"
    std::string occurred_at;                                // RFC 3339
    base::json::Value props = base::json::Value::object();  // always an object
    std::optional<std::string> product;                     // none for the launcher's own events
    std::optional<std::string> build_version;               // the build the event concerns
    std::optional<std::string> account;  // the subject signed in when it was recorded

    friend bool operator==(const Event&, const Event&) = default;
};

struct TelemetryQueue {
    std::filesystem::path path;  // "telemetry.json"
    std::vector<Event> events;   // oldest first
};

// The file's events, or the reader's error text.
[[nodiscard]] tl::expected<std::vector<Event>, std::string> read_telemetry(std::string_view bytes);
// The file form of `events`: "[]" when there are none.
[[nodiscard]] std::string write_telemetry(const std::vector<Event>& events);

// The queue of the file at `path`, pruned at `now`. A missing file gives an empty queue
// quietly (a first start); one that cannot be read or does not read as the file form gives an
// empty queue too, logged at WARN "telemetry.json illeggibile: coda vuota" with `error`, and is
// replaced at the next save. Never fails.
[[nodiscard]] TelemetryQueue load_telemetry(const std::filesystem::path& path,
                                            std::chrono::system_clock::time_point now);
// Writes the queue to its path atomically (atomic_file.hpp). A failure is not reported: the
// file keeps its previous content and the next save tries again.
void save_telemetry(const TelemetryQueue& queue);
void prune_telemetry(TelemetryQueue& queue, std::chrono::system_clock::time_point now);

// An event stamped with the clock's time and no account; props that are not a JSON object
// become an empty object.
[[nodiscard]] Event new_event(const base::time::Clock& clock, std::string_view name,
                              std::optional<std::string> product,
                              std::optional<std::string> build_version, base::json::Value props);

// Whether the user said yes to the current privacy notice is `has_telemetry_consent`
// (overview.hpp), the one test of it.

// The positions of at most kTelemetryBatch events, in queue order, whose product, build
// version and account all equal those of `events[0]`; empty for an empty queue.
[[nodiscard]] std::vector<std::size_t> select_batch(const std::vector<Event>& events);

// The body of one upload: {build_version, events: [{name, occurred_at, props}], install_id,
// product} for the events at `batch` (the first one's key).
[[nodiscard]] base::json::Value upload_body(const std::vector<Event>& events,
                                            const std::vector<std::size_t>& batch,
                                            const Uuid& install_id);
// {document_version, granted, kind "telemetry"}.
[[nodiscard]] base::json::Value consent_body(bool granted);

}  // namespace vestrilo::core
