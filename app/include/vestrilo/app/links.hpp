// The narrow interfaces through which `App` and its shared helpers reach parts of the launcher
// that are built on their own: the window shell, the signed-in session and the job queue.
//
// Each interface holds only what the helpers here call. The part that owns it implements it
// and hands its implementation to `make_app` at start-up; tests hand in recording fakes. None
// of them has a default that would answer in the owner's place: an overview that said
// "credential store fine" or a sign-out that "stopped" jobs without the job queue would be a
// claim the user could take for real, so `make_app` refuses to assemble without them.
//
// All of them are called from any thread (the shell's main loop for inline commands, workers
// for futures and tasks) and must be safe for that.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include <vestrilo/core/command_error.hpp>

namespace vestrilo::app {

struct App;

// The web-view shell as the helpers see it: the handle commands and tasks are given, through
// which events reach every web view of the application. An event that cannot be delivered
// (no window yet, a closed one) is dropped by the sink; the helpers never learn of it.
class EventSink {
  public:
    virtual ~EventSink() = default;
    // `payload` is the event's JSON text.
    virtual void emit(std::string_view event, std::string_view payload) = 0;

  protected:
    EventSink() = default;
    EventSink(const EventSink&) = default;
    EventSink& operator=(const EventSink&) = default;
};

// The signed-in session (`App.session`), which keeps its tokens behind locks of its own.
class SessionLink {
  public:
    virtual ~SessionLink() = default;
    // False after the last attempt to keep the refresh token in the desktop credential store
    // failed. Read without a lock: a flag kept with the session.
    [[nodiscard]] virtual bool keychain_ok() const = 0;

  protected:
    SessionLink() = default;
    SessionLink(const SessionLink&) = default;
    SessionLink& operator=(const SessionLink&) = default;
};

// The job queue's stop: pause (`cancel` false) or cancel a product's job, running or not.
// Takes the locks it needs itself; the caller holds none.
class JobControl {
  public:
    virtual ~JobControl() = default;
    virtual tl::expected<void, core::CommandError> stop_job(App& app, EventSink& events,
                                                            std::string_view slug, bool cancel) = 0;

  protected:
    JobControl() = default;
    JobControl(const JobControl&) = default;
    JobControl& operator=(const JobControl&) = default;
};

}  // namespace vestrilo::app
