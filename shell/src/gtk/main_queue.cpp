/*
 * Gathers closures under `mutex_` and runs them in batches with the lock released, so work may
 * itself call `post`. The first `post` adds a GLib source that calls `drain`; later ones only
 * append until that drain takes the batch. `close` runs the remainder itself.
 */
#include "gtk/main_queue.hpp"

#include <glib.h>

#include <exception>

#include <vestrilo/base/log.hpp>

namespace vestrilo::shell::gtk {

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_lib::shell";

// The idle source owns a reference on the queue, so a queue dropped by its Application while
// the source is pending stays alive until the source has run.
struct Pending {
    std::shared_ptr<MainQueue> queue;
};

// No exception may unwind into GLib's dispatch.
void run_guarded(std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& error) {
        base::log::error(kTarget, "lavoro del thread principale fallito",
                         {base::log::field("error", error.what())});
    } catch (...) {
        base::log::error(kTarget, "lavoro del thread principale fallito");
    }
}

}  // namespace

std::shared_ptr<MainQueue> MainQueue::create(std::thread::id main_thread) {
    // The private constructor is out of make_shared's reach; `post` relies on this shared
    // ownership for shared_from_this.
    return std::shared_ptr<MainQueue>(new MainQueue(main_thread));
}

bool MainQueue::post(std::function<void()> work) {
    bool schedule = false;
    {
        const std::lock_guard lock(mutex_);
        if (closed_) return false;
        work_.push_back(std::move(work));
        // The old flag decides: the first post reads false and schedules, the next reads true and
        // does not.
        schedule = !std::exchange(scheduled_, true);
    }
    if (schedule) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                static_cast<Pending*>(data)->queue->drain();
                return G_SOURCE_REMOVE;
            },
            new Pending{shared_from_this()},
            [](gpointer data) { delete static_cast<Pending*>(data); });
    }
    return true;
}

void MainQueue::drain() {
    std::deque<std::function<void()>> batch;
    {
        const std::lock_guard lock(mutex_);
        batch.swap(work_);
        // Cleared under the same lock as the swap, so work posted while the batch runs gets a new
        // source.
        scheduled_ = false;
    }
    for (auto& work : batch)
        run_guarded(work);
}

void MainQueue::close() {
    // The second pass finds `work_` empty, since `closed_` has refused posts since the first.
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
            if (work_.empty()) return;
            batch.swap(work_);
        }
        for (auto& work : batch)
            run_guarded(work);
    }
}

}  // namespace vestrilo::shell::gtk
