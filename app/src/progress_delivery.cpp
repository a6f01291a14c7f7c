#include "vestrilo/app/progress_delivery.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

#include <vestrilo/base/log.hpp>
#include <vestrilo/core/progress_api.hpp>
#include <vestrilo/core/protocollo.hpp>

#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {
namespace log = base::log;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_lib";

bool anything_pending(const std::shared_ptr<core::InAttesa>& record) {
    return record && std::any_of(record->per_account.begin(), record->per_account.end(),
                                 [](const auto& account) { return !account.second.empty(); });
}

void log_outcome(core::DeliveryOutcome outcome, const core::Result<void>& result,
                 std::string_view slug) {
    if (outcome == core::DeliveryOutcome::delivered) return;
    const auto& error = result.error();
    if (outcome == core::DeliveryOutcome::kept) {
        log::info(kTarget, "progressi da riconsegnare",
                  {log::field("slug", slug), log::field("error", core::error_text(error))});
    } else if (const auto* server = error.get_if<core::errors::Server>()) {
        log::warn(kTarget, "progressi rifiutati dall'API",
                  {log::field("slug", slug), log::field("status", server->status)});
    } else {
        log::warn(kTarget, "progressi rifiutati dall'API",
                  {log::field("slug", slug), log::field("error", core::error_text(error))});
    }
}

// The clock's Unix seconds, 0 before the epoch: the unit of a ticket's `preso`.
std::int64_t unix_now(const App& app) {
    const auto since_epoch = app.links.clock->wall_now().time_since_epoch();
    return std::max<std::int64_t>(0, std::chrono::floor<std::chrono::seconds>(since_epoch).count());
}

}  // namespace

void persist_pending(App& app, const core::InAttesa& record) {
    if (auto saved = core::save_pending(record, app.paths.pending_file); !saved) {
        log::warn(kTarget, "progressi in attesa non salvati",
                  {log::field("error", core::error_text(saved.error()))});
    }
}

void upload_progress(App& app) {
    const std::string account = account_subject(app).value_or(std::string());
    if (!app.pending.with(anything_pending)) return;
    auto token = app.session->valid_access_token();
    if (!token) return;

    auto held = app.pending.lock();
    if (!*held) return;
    auto& record = **held;
    const std::int64_t now = unix_now(app);
    for (const auto& entry : core::pending_for_account(record, account)) {
        const auto ticket = core::live_ticket_for(record, entry.account, entry.product, now);
        const auto result = core::post_progress(app.api, *token, entry.product, entry.version,
                                                ticket, entry.progressi);
        const auto outcome = core::delivery_outcome(result);
        log_outcome(outcome, result, entry.product);
        if (outcome != core::DeliveryOutcome::kept) {
            core::remove_delivered(record, entry.account, entry.product);
        }
    }
    persist_pending(app, record);
}

void keep_session_ticket(App& app, std::string_view account, std::string_view product,
                         const core::Uuid& ticket, std::int64_t taken_at) {
    const std::int64_t now = unix_now(app);
    auto held = app.pending.lock();
    if (!*held) *held = std::make_shared<core::InAttesa>();
    core::store_ticket(**held, account, product, {ticket, taken_at}, now);
    persist_pending(app, **held);
}

namespace {

// Adds a non-empty delta to the record held under `held` and saves it.
void add_and_persist(App& app, std::shared_ptr<core::InAttesa>& held,
                     const std::optional<std::string>& account, std::string_view product,
                     const std::optional<std::string>& version, core::Progressi delta) {
    if (delta.empty()) return;
    if (!held) held = std::make_shared<core::InAttesa>();
    core::add_progress(*held, account, product, version, std::move(delta));
    persist_pending(app, *held);
}

}  // namespace

void add_pending_progress(App& app, const std::optional<std::string>& account,
                          std::string_view product, const std::optional<std::string>& version,
                          core::Progressi delta) {
    if (delta.empty()) return;
    auto held = app.pending.lock();
    add_and_persist(app, *held, account, product, version, std::move(delta));
}

void keep_journal_progress(App& app, const std::optional<std::string>& account,
                           std::string_view product, const std::optional<std::string>& version,
                           const std::filesystem::path& journal) {
    auto held = app.pending.lock();
    add_and_persist(app, *held, account, product, version, core::peek_progress_journal(journal));
    core::delete_journal(journal);
}

void PendingProgress::store_ticket(App& app, std::string account, std::string product,
                                   core::Uuid ticket, std::int64_t taken_at) {
    keep_session_ticket(app, account, product, ticket, taken_at);
}

void PendingProgress::upload_progress(App& app) {
    app::upload_progress(app);
}

}  // namespace vestrilo::app
