// Usage data as the running launcher handles it: recording an event with the user's consent,
// uploading the queue in batches, telling the account the user's decision, and the production
// `TelemetryLink` that start-up, the commands and the job runner call.
//
// Recording. `record_event` reads the consent under the state lock, stamps the signed-in
// account's subject on the event (none when signed out, whatever the caller put there), then
// takes `App.telemetry`: with consent the event is appended, the queue pruned and
// "telemetry.json" rewritten; without, the event is dropped and nothing is touched.
//
// Upload (`flush_telemetry`). Without consent the queue is emptied and saved ("[]"). With it,
// the queue goes out to "/v1/telemetry" one batch at a time (core/telemetry.hpp
// `select_batch`): with the bearer token only when the batch's account is the signed-in one,
// without otherwise. A 2xx delivers the batch; a 400 drops it for good (WARN "telemetria:
// lotto rifiutato dall'API" with `message`); any other failure stops the run with the rest of
// the queue kept (INFO "telemetria: invio rimandato" with `error`). The file is written once
// per run, when the queue is empty or the run stops. The queue lock is held across the whole
// exchange, so uploads and recordings follow one another; the token is fetched before it is
// taken and the state lock is never held together with it.
//
// Consent (`sync_consent`). A decision (a refusal, or a yes to the current notice) that the
// account has not heard yet goes to "/v1/me/consents" with the token; once delivered,
// `Settings.telemetry_synced` is set and saved, so it is sent once per decision and account and
// retried at the next trigger while it has not gone through. No decision, no token or a failed
// request: nothing changes and nothing is logged; the error is returned for the caller to ignore.
//
// Withdrawal (`withdraw_telemetry`). When consent is not given, the queue is emptied in memory
// and "telemetry.json" rewritten as "[]" at once, so nothing recorded under the earlier answer
// can leave the machine later.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/runtime.hpp>
#include <vestrilo/core/telemetry.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/links.hpp"
#include "vestrilo/app/startup_task.hpp"

namespace vestrilo::app {

inline constexpr std::chrono::seconds kTelemetryFlushPeriod{600};

void record_event(App& app, core::Event event);
void flush_telemetry(App& app);
core::Result<void> sync_consent(App& app);
void withdraw_telemetry(App& app);

// Waits kTelemetryFlushPeriod, uploads, and again, until `stop` fires. A failure escaping a
// run (a poisoned lock) is logged at WARN and the loop goes on.
void run_telemetry_flushes(App& app, Waiter& waiter, const base::runtime::CancelToken& stop);
// The task as the setup hook spawns it: the real waits, no end but the process's.
void telemetry_flush_task(std::shared_ptr<App> app, std::shared_ptr<Desktop> desktop,
                          base::runtime::Runtime& runtime);

class TelemetryService final : public TelemetryLink {
  public:
    // `properties` that is not a JSON object is recorded as an empty one.
    void record_event(App& app, std::string_view name, std::optional<std::string> product,
                      std::optional<std::string> build_version, std::string properties) override;
    core::Result<void> sync_consent(App& app) override;
    void send_hardware_report(App& app) override;
    void flush_telemetry(App& app) override;
    // Empties the queue when consent is not given, and saves it.
    void save_telemetry(App& app) override;
};

}  // namespace vestrilo::app
