// Events from the native side to the page, and the page's listeners.
//
// The page registers a listener with the shell operation "plugin:event|listen" after storing its
// handler; from then on the hub hands every event of that name to the page at once. An event
// nobody listens for yet is kept, per name and in order, and released to the page the moment
// the first listener for its name arrives: the front end subscribes after it has loaded, while
// the native side starts emitting as soon as the window exists.
//
// A new document (a reload) starts without listeners: the hub forgets them on every committed
// load and keeps queuing until the new page listens again. The queue of one name holds at most
// `kQueueLimit` events; beyond that the oldest is dropped, so that an event the page never
// listens for cannot grow the process without bound.
//
// Main thread only; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vestrilo::shell::gtk {

class EventHub {
  public:
    static constexpr std::size_t kQueueLimit = 64;

    // `deliver` hands the page its events' details (bridge::delivery_details), in order.
    using Deliver = std::function<void(std::vector<std::string> details)>;
    explicit EventHub(Deliver deliver);

    // `payload`: JSON text.
    void emit(std::string name, std::string payload);
    // Records a listener and releases the events queued for its name, in order.
    void listen(const std::string& name, std::uint64_t id);
    void unlisten(std::string_view name, std::uint64_t id);
    // The page's document went away (reload, crash, window closed).
    void forget_listeners();

    [[nodiscard]] std::size_t queued(std::string_view name) const;

  private:
    Deliver deliver_;
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
    std::map<std::string, std::deque<std::string>, std::less<>> queued_;
};

}  // namespace vestrilo::shell::gtk
