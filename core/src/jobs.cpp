#include "vestrilo/core/jobs.hpp"

namespace vestrilo::core {

std::string_view job_phase_text(JobPhase phase) noexcept {
    switch (phase) {
        case JobPhase::preparing:
            return "preparing";
        case JobPhase::downloading:
            return "downloading";
        case JobPhase::verifying:
            return "verifying";
        case JobPhase::installing:
            return "installing";
        case JobPhase::queued:
            break;
    }
    // A value the runner should never report still shows as something the page knows.
    return "queued";
}

}  // namespace vestrilo::core
