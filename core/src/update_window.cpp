#include "vestrilo/core/update_window.hpp"

namespace vestrilo::core {

bool auto_update_allowed_at(const Settings& settings, int local_hour) noexcept {
    if (!settings.auto_update) return false;
    if (!settings.update_window) return true;
    const int from = settings.update_window->dalle % 24;
    const int to = settings.update_window->alle % 24;
    if (from == to) return true;
    if (from < to) return from <= local_hour && local_hour < to;
    return local_hour >= from || local_hour < to;
}

bool auto_update_allowed(const Settings& settings, const base::time::Clock& clock) {
    return auto_update_allowed_at(settings, clock.local_hour());
}

}  // namespace vestrilo::core
