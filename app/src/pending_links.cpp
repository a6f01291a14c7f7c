#include "vestrilo/app/pending_links.hpp"

namespace vestrilo::app {

void NoNotifications::notify(App& /*app*/, Desktop& /*desktop*/,
                             const Notification& /*notification*/, std::string_view /*slug*/) {}

}  // namespace vestrilo::app
