// Work handed to the main thread, run there in the order it was posted.
//
// GTK and WebKit may only be touched from the thread that runs the main loop, yet replies,
// events and window requests come from worker threads. Each piece of work goes into one FIFO
// queue guarded by `mutex_`; a single idle source on the default main context drains it. One
// queue (rather than an idle source per item) keeps the order across threads exactly the order
// in which `post` took the lock, which is what makes "events in the order emitted" hold.
//
// The queue is open from its creation until `close`, which `Application::run` calls when its
// loop has ended; it then runs what is still queued, on the main thread, and refuses anything
// later. `post` reports the refusal, so a caller that waits for an answer can give up instead
// of waiting for a loop that will never run again.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace vestrilo::shell::gtk {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
  public:
    // `main_thread`: the thread that runs (or will run) the main loop.
    static std::shared_ptr<MainQueue> create(std::thread::id main_thread);

    // Queues `work`; false (and `work` dropped) once the queue is closed.
    bool post(std::function<void()> work);

    [[nodiscard]] bool on_main_thread() const noexcept {
        return std::this_thread::get_id() == main_thread_;
    }

    // Runs `work` on the main thread and returns its result: at once when called there,
    // otherwise posted and waited for. `closed` answers when the queue no longer runs work.
    template <class T>
    T call(std::function<T()> work, T closed) {
        if (on_main_thread()) return work();
        auto promise = std::make_shared<std::promise<T>>();
        std::future<T> answer = promise->get_future();
        const bool queued = post([promise, work = std::move(work)] { promise->set_value(work()); });
        if (!queued) return closed;
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return closed;  // the work threw, so its promise was broken
        }
    }

    // Refuses further work and runs what is queued. Main thread only.
    void close();

  private:
    explicit MainQueue(std::thread::id main_thread) : main_thread_(main_thread) {}
    void drain();

    const std::thread::id main_thread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> work_;  // guarded by mutex_
    bool scheduled_ = false;                  // guarded by mutex_: an idle source is pending
    bool closed_ = false;                     // guarded by mutex_
};

}  // namespace vestrilo::shell::gtk
