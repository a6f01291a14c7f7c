/*
 * Sends an event straight to `deliver_` when its name has a listener, and otherwise parks the
 * payload in `queued_` under that name. `listen` flushes that queue in one delivery. Forgetting
 * listeners leaves `queued_` untouched, so payloads still waiting carry over to the next document.
 */
#include "gtk/event_hub.hpp"

#include <utility>
#include <vector>

#include <vestrilo/base/log.hpp>

#include "gtk/bridge_script.hpp"

namespace vestrilo::shell::gtk {

namespace {
constexpr std::string_view kTarget = "vestrilo_launcher_lib::shell";
}

EventHub::EventHub(Deliver deliver) : deliver_(std::move(deliver)) {}

void EventHub::emit(std::string name, std::string payload) {
    const auto listening = listeners_.find(name);
    if (listening != listeners_.end() && !listening->second.empty()) {
        const bridge::Event event{std::move(name), std::move(payload)};
        deliver_(bridge::delivery_details({&event, 1}));
        return;
    }
    auto& queue = queued_[name];
    // With 64 payloads waiting the oldest goes first, so the push below leaves 64 again.
    if (queue.size() == kQueueLimit) {
        queue.pop_front();
        base::log::debug(kTarget, "evento scartato: nessuno in ascolto",
                         {base::log::field("event", name)});
    }
    queue.push_back(std::move(payload));
}

void EventHub::listen(const std::string& name, std::uint64_t id) {
    const auto queued = queued_.find(name);
    // Recorded before the early return, so a name with nothing queued still gains its listener.
    listeners_[name].insert(id);
    if (queued == queued_.end()) return;
    std::vector<bridge::Event> events;
    events.reserve(queued->second.size());
    for (std::string& payload : queued->second)
        events.push_back({name, std::move(payload)});
    // Erased before delivery: a second listener for the name finds no queue and replays nothing.
    queued_.erase(queued);
    deliver_(bridge::delivery_details(events));
}

void EventHub::unlisten(std::string_view name, std::uint64_t id) {
    const auto found = listeners_.find(name);
    if (found == listeners_.end()) return;
    found->second.erase(id);
    if (found->second.empty()) listeners_.erase(found);
}

void EventHub::forget_listeners() {
    listeners_.clear();
}

std::size_t EventHub::queued(std::string_view name) const {
    const auto found = queued_.find(name);
    return found == queued_.end() ? 0 : found->second.size();
}

}  // namespace vestrilo::shell::gtk
