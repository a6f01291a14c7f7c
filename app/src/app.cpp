/*
 * Builds the shared `App` from its parts, after checking that the session and the links listed in
 * `make_app` are present, so that later code can use them without testing each one.
 */
#include "vestrilo/app/app.hpp"

#include <utility>

namespace vestrilo::app {

// Members are initialised in their declared order, not in this list's. That order must copy
// `parts.http` before `api` moves it, set `config` before `api` reads it, and read the clock
// before `links` is moved.
App::App(Key, AppParts parts)
    : config(std::move(parts.config)),
      http(parts.http),
      api(config.api_base, std::move(parts.http)),
      session(std::move(parts.session)),
      paths(std::move(parts.paths)),
      state(std::move(parts.state)),
      running_games(parts.links.clock),
      telemetry(std::move(parts.telemetry)),
      pending(std::move(parts.pending)),
      jobs_gate(std::make_shared<base::runtime::Gate>()),
      links(std::move(parts.links)) {}

// Stops at the first gap: with neither session nor clock, the error names only "sessione".
core::Result<std::shared_ptr<App>> make_app(AppParts parts) {
    const auto missing = [](std::string_view name) {
        return core::fail(core::Error::config("collegamento mancante: " + std::string(name)));
    };
    if (!parts.session) return missing("sessione");
    if (!parts.links.clock) return missing("orologio");
    if (parts.links.machine == nullptr) return missing("macchina");
    if (!parts.links.jobs) return missing("coda dei lavori");
    if (!parts.links.telemetry) return missing("telemetria");
    if (!parts.links.library) return missing("libreria");
    if (!parts.links.progress) return missing("progressi in attesa");
    if (!parts.links.notices) return missing("notifiche");
    if (!parts.links.saves) return missing("salvataggi nel cloud");
    return std::make_shared<App>(App::Key(), std::move(parts));
}

}  // namespace vestrilo::app
