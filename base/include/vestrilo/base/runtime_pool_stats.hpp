// A snapshot of a pool's load, for diagnostics, the debug page and tests. Taken under the
// pool's lock, so the three numbers agree with each other, but stale as soon as it returns.
#pragma once

#include <cstddef>

namespace vestrilo::base::runtime {

struct PoolStats {
    std::size_t threads = 0;  // alive, including ones still starting
    std::size_t idle = 0;     // parked, waiting for a task
    std::size_t queued = 0;   // submitted, not yet picked up
};

}  // namespace vestrilo::base::runtime
