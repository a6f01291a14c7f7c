// The job queue, the pending progress and the desktop notifications as
// this version of the launcher has them: not yet. `App` needs an implementation of each of their
// links (links.hpp) and refuses to be assembled without, so start-up hands in these, which do
// nothing and say so where a caller can tell:
//   - the job queue has nothing queued, so stopping a job finds nothing to stop and succeeds,
//     resuming the queue has nothing to start, and marking an entry finds none to mark;
//     queueing a job fails with a `Config` error, "non disponibile in questa versione". The
//     automatic updates are the real ones (auto_updates.hpp): they pick what to update and
//     meet that refusal, which they ignore as they ignore any;
//   - no progress is ever pending (nothing loads or adds any), so its delivery has nothing to
//     send;
//   - no desktop notification is shown.
// Each part replaces its stand-in with the real thing as it lands. All of them are stateless
// and safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

inline constexpr std::string_view kNotInThisVersion = "non disponibile in questa versione";

class NoJobQueue final : public JobControl {
  public:
    tl::expected<void, core::CommandError> stop_job(App& app, EventSink& events,
                                                    std::string_view slug, bool cancel) override;
    tl::expected<void, core::CommandError> enqueue_job(App& app, Desktop& desktop,
                                                       std::string_view slug) override;
    void set_queue_auto(App& app, std::string_view slug, bool automatic) override;
    void resume_queue(App& app, Desktop& desktop) override;
    void schedule_auto_updates(App& app, Desktop& desktop) override;
};

class NoPendingProgress final : public ProgressLink {
  public:
    void upload_progress(App& app) override;
};

class NoNotifications final : public NotificationLink {
  public:
    void notify(App& app, Desktop& desktop, const Notification& notification,
                std::string_view slug) override;
};

}  // namespace vestrilo::app
