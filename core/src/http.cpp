/*
 * Runs HTTP requests through libcurl on one transfer thread per engine, while callers block until
 * the response head is in and then pull the body piece by piece. send fills a Transfer, queues it
 * at the Engine and waits; the thread adds it to the multi handle, and the header and body
 * callbacks fill in the head and the buffer that read_some empties. A full buffer pauses the
 * transfer until the reader asks for more. finish ends a transfer on the thread and stores its
 * failure for the caller. An engine must be started before it takes requests, which
 * make_http_client sees to.
 */
#include "vestrilo/core/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/log.hpp>

#include "vestrilo/core/overview.hpp"

namespace vestrilo::core::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "vestrilo_launcher_core::http";
// Above this many unread body bytes the transfer pauses until the caller catches up.
constexpr std::size_t kHighWater = std::size_t{1} << 20;
// Ten redirects are followed; an eleventh ends the transfer with an error, so send answers with a
// failure and not with that redirect's head.
constexpr long kMaxRedirects = 10;
// The transfer thread wakes at least this often even when nothing happens, so that a
// time-out is noticed without relying on libcurl's own timers.
constexpr std::chrono::milliseconds kIdleTick{250};

// Each of these deleters gives a handle back through the libcurl function made for its kind.
struct EasyDeleter {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
struct ShareDeleter {
    void operator()(CURLSH* handle) const noexcept { curl_share_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;

CURLcode global_init() {
    // curl_global_init is not safe to race; a function-local static runs it exactly once.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    return code;
}

// Folds A to Z alone, so the result does not hang on the locale: 'K' (75) becomes 75 - 65 + 97 =
// 107, 'k', while other bytes must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Line ends are cut at the back only, where libcurl's header lines carry them. A bare CR LF gives
// an empty view, by which read_header knows the end of a header block. The view points into the
// caller's text.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// An empty needle would be found at once every time and the loop would not end. The search goes on
// from the cut, not before it, so text joined by the cut can remain: taking "ab" out of "aabb"
// leaves "ab". The rounds in scrub catch such a rest.
void erase_all(std::string& text, std::string_view needle) {
    if (needle.empty()) return;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at))
        text.erase(at, needle.size());
}

// libcurl's description of a failure with every trace of the addresses involved removed:
// remove_address (url.hpp) takes out the URL, origin, host and port forms; libcurl also writes
// "{host} port {port}" and quotes host names, which are tidied here.
std::string scrub(std::string_view text, std::initializer_list<std::string_view> urls) {
    std::string out(text);
    // Until nothing changes, as in remove_address: every step only shortens the text.
    for (;;) {
        const auto before = out.size();
        for (const auto url : urls) {
            if (url.empty()) continue;
            out = remove_address(out, url);
            if (const auto port = reached_port(url); !port.empty()) {
                // The longer form goes first; the other way round, " to" would be left behind in
                // the text.
                erase_all(out, " to port " + port);
                erase_all(out, " port " + port);
            }
        }
        tidy_after_removal(out, {" ''", "''", " \"\"", "\"\""}, " :");
        if (out.size() == before) return out;
    }
}

// A line break inside a field would end it and send the rest as a further field, so configure
// refuses one in names, values, the bearer token and the content type.
bool has_line_break(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

namespace detail {

// One request, shared between the caller that waits for it and the transfer thread that
// drives it. The fields above `mutex` are set before the hand-over and from then on touched by
// the transfer thread alone; the fields below it are guarded by it.
struct Transfer {
    // Created by send on the caller's thread; after the hand-over it is released by finish on the
    // transfer thread and is null from then on.
    EasyHandle easy;
    SlistHandle header_list;
    // libcurl sends straight from this string without copying it, so it must not change while the
    // handle is in use.
    std::string request_body;
    std::string url;
    // libcurl writes its failure text here through a raw pointer, so the Transfer must stay at one
    // address; it is shared by pointer and not moved.
    std::array<char, CURL_ERROR_SIZE> error_buffer{};
    base::runtime::CancelToken cancel;
    base::runtime::CancelCallback cancel_wake;

    // Transfer thread only.
    bool in_multi = false;
    // Once set, further header lines are taken for trailers and upload progress no longer counts
    // as activity.
    bool head_seen = false;
    bool timed_out = false;
    // Start of the current silence, from which sweep measures the read time-out. It moves forward
    // at the hand-over, with upload progress before the head, at the completed head, with body
    // pieces and on resumption.
    Clock::time_point last_activity;
    curl_off_t uploaded = 0;
    std::size_t received = 0;
    // Fields of the header block now being received. A new status line empties it, so the fields
    // of a redirect do not mix with those of the final reply.
    Headers block;
    bool block_has_location = false;

    // Read without the lock by the progress callback, so that an abandoned transfer stops at
    // libcurl's next tick.
    std::atomic<bool> abandoned{false};

    // The transfer thread alters head_ready, buffer and finished under this lock and then signals
    // changed, so a waiting caller cannot miss the step.
    std::mutex mutex;
    std::condition_variable changed;
    bool head_ready = false;
    std::uint16_t status = 0;
    Headers headers;
    // Body bytes received but not yet fetched. They stay readable after finished is set, so what
    // arrived before a failure reaches the caller ahead of the error.
    std::string buffer;
    bool paused = false;
    // Keeps one pause from being queued for resumption twice: read_some sets it, unpause clears
    // it.
    bool resume_requested = false;
    bool finished = false;
    // Set together with finished; empty if the transfer succeeded.
    std::optional<Error> failure;
};

// Owns the transfer thread and the libcurl handles that its transfers share. Other threads hand
// over work through two queues and then call wake. It cannot be copied or moved, because the
// thread and the share's lock callbacks hold its address.
class Engine {
  public:
    explicit Engine(ClientOptions options) : options_(options) {}
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The flag is set before the wake-up, so the thread finds it on its next pass, ends its active
    // transfers and leaves. The multi handle may go only after the join, since the thread uses it
    // until then. After a failed start there may be no thread or multi handle, which joinable and
    // wake allow for.
    ~Engine() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        if (thread_.joinable()) thread_.join();
        // Every easy handle leaves the share before the share goes.
        incoming_.clear();
        multi_.reset();
        share_.reset();
    }

    // Empty on success, else libcurl's text.
    std::string start() {
        if (const auto code = global_init(); code != CURLE_OK) return curl_easy_strerror(code);
        share_.reset(curl_share_init());
        if (!share_) return "curl_share_init";
        const auto share_option = [&](CURLSHoption option, auto value) {
            const auto code = curl_share_setopt(share_.get(), option, value);
            return code == CURLSHE_OK ? std::string() : std::string(curl_share_strerror(code));
        };
        // The braced list makes all six calls before the loop looks at the first result; the first
        // text that is not empty is returned. The lock callbacks and their user pointer are set
        // before any data is shared.
        for (const auto& failure : {share_option(CURLSHOPT_LOCKFUNC, &Engine::lock_share),
                                    share_option(CURLSHOPT_UNLOCKFUNC, &Engine::unlock_share),
                                    share_option(CURLSHOPT_USERDATA, static_cast<void*>(this)),
                                    share_option(CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT),
                                    share_option(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
                                    share_option(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION)}) {
            if (!failure.empty()) return failure;
        }
        // The embedded bundle must be usable by the TLS backend libcurl was built with; a
        // backend without blob support would otherwise fail every HTTPS request later.
        {
            // Only whether libcurl accepts the options counts here, and the probe is dropped at
            // the end of the block. configure sets them again on the handle of each request.
            const EasyHandle probe(curl_easy_init());
            if (!probe) return "curl_easy_init";
            curl_blob blob{};
            blob.data = const_cast<char*>(embedded_ca_bundle().data());
            blob.len = embedded_ca_bundle().size();
            // With this flag libcurl keeps the pointer instead of copying the bundle, so the bytes
            // must stay in place as long as a handle uses them.
            blob.flags = CURL_BLOB_NOCOPY;
            if (const auto code = curl_easy_setopt(probe.get(), CURLOPT_CAINFO_BLOB, &blob);
                code != CURLE_OK)
                return std::string("CURLOPT_CAINFO_BLOB: ") + curl_easy_strerror(code);
            if (const auto code =
                    curl_easy_setopt(probe.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
                code != CURLE_OK)
                return std::string("CURLOPT_REDIR_PROTOCOLS_STR: ") + curl_easy_strerror(code);
        }
        multi_.reset(curl_multi_init());
        if (!multi_) return "curl_multi_init";
        try {
            // Started last, because run uses the multi handle without a check. std::thread throws
            // when the system cannot start one, and that becomes a text like the other failures.
            thread_ = std::thread([this] { run(); });
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    [[nodiscard]] const ClientOptions& options() const noexcept { return options_; }
    [[nodiscard]] CURLSH* share() const noexcept { return share_.get(); }

    // The queue's shared_ptr keeps the Transfer alive even if the caller lets go of its own.
    void submit(std::shared_ptr<Transfer> transfer) {
        {
            const std::lock_guard lock(mutex_);
            incoming_.push_back(std::move(transfer));
        }
        wake();
    }

    void resume(std::shared_ptr<Transfer> transfer) {
        {
            const std::lock_guard lock(mutex_);
            resumes_.push_back(std::move(transfer));
        }
        wake();
    }

    // Safe from any thread, also from a cancellation callback.
    void wake() noexcept {
        // Before start has made the multi handle there is nothing to wake. A wake-up sent while
        // the thread is not polling is not lost: the next curl_multi_poll returns at once.
        if (multi_) curl_multi_wakeup(multi_.get());
    }

  private:
    // There is one mutex per kind of shared data, chosen by libcurl's index. The kind of access is
    // ignored, so readers exclude one another too.
    static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Engine*>(self)->share_locks_[static_cast<std::size_t>(data)].lock();
    }
    static void unlock_share(CURL*, curl_lock_data data, void* self) {
        static_cast<Engine*>(self)->share_locks_[static_cast<std::size_t>(data)].unlock();
    }

    // One pass takes over the queued work, lets libcurl move data, ends completed transfers,
    // sweeps for cancelled, abandoned and silent ones, and sleeps. The header, body and progress
    // callbacks run inside libcurl calls made here, hence on this thread, which is why the fields
    // marked for it need no lock.
    void run() {
        for (;;) {
            std::vector<std::shared_ptr<Transfer>> incoming;
            std::vector<std::shared_ptr<Transfer>> resumes;
            {
                const std::lock_guard lock(mutex_);
                if (stopping_) break;
                // Swapping takes the whole queue at once, so submit and resume are not held up
                // while the transfers are worked on.
                incoming.swap(incoming_);
                resumes.swap(resumes_);
            }
            for (auto& transfer : incoming)
                add(std::move(transfer));
            for (const auto& transfer : resumes)
                unpause(*transfer);

            int running = 0;
            curl_multi_perform(multi_.get(), &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                const auto found = std::find_if(active_.begin(), active_.end(), [&](auto& t) {
                    return t->easy.get() == message->easy_handle;
                });
                // The result is read before the call, because finish takes the handle out of the
                // multi handle and libcurl's message does not outlive that.
                if (found != active_.end()) finish(*found, message->data.result);
            }
            const auto wait = sweep();
            // Sleeps until a socket is ready, wake is called or the time from sweep is over, which
            // is at most 250 milliseconds.
            curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
        // Goes over a copy because finish erases from active_. Callers still waiting are released
        // with a failure.
        for (const auto& transfer : std::vector(active_))
            finish(transfer, CURLE_ABORTED_BY_CALLBACK);
    }

    void add(std::shared_ptr<Transfer> transfer) {
        // The silence clock starts here, so name lookup, connecting and waiting for the head all
        // count against the read time-out.
        transfer->last_activity = Clock::now();
        if (const auto code = curl_multi_add_handle(multi_.get(), transfer->easy.get());
            code != CURLM_OK) {
            // The multi handle's text goes into the error buffer, where finish looks first. The
            // transfer then ends the usual way; in_multi is still false, so finish does not try to
            // remove the handle.
            std::snprintf(transfer->error_buffer.data(), transfer->error_buffer.size(), "%s",
                          curl_multi_strerror(code));
            active_.push_back(transfer);
            finish(transfer, CURLE_FAILED_INIT);
            return;
        }
        transfer->in_multi = true;
        active_.push_back(std::move(transfer));
    }

    void unpause(Transfer& transfer) {
        // The transfer may have ended while its resumption was queued, and then its handle is
        // gone.
        if (!transfer.in_multi) return;
        {
            const std::lock_guard lock(transfer.mutex);
            // Cleared before libcurl resumes, so that a new pause raised inside curl_easy_pause
            // can be queued again by read_some.
            transfer.resume_requested = false;
            if (!transfer.paused) return;
            transfer.paused = false;
        }
        // The clock starts afresh, so that the time the caller took to read is not held against
        // the server.
        transfer.last_activity = Clock::now();
        // May deliver the held piece at once, through the write callback, which may pause
        // again; so the lock is not held here.
        curl_easy_pause(transfer.easy.get(), CURLPAUSE_CONT);
    }

    // Ends what the caller gave up, what its token cancelled and what stayed silent too long;
    // answers how long the thread may sleep.
    std::chrono::milliseconds sweep() {
        const auto now = Clock::now();
        auto wait = kIdleTick;
        for (const auto& transfer : std::vector(active_)) {
            if (transfer->cancel.is_cancelled() || transfer->abandoned.load()) {
                finish(transfer, CURLE_ABORTED_BY_CALLBACK);
                continue;
            }
            bool paused = false;
            {
                const std::lock_guard lock(transfer->mutex);
                paused = transfer->paused;
            }
            // A paused transfer is silent because its reader is behind, so it neither times out
            // nor shortens the sleep.
            if (paused) continue;
            const auto deadline = transfer->last_activity + options_.timeouts.read;
            if (now >= deadline) {
                transfer->timed_out = true;
                finish(transfer, CURLE_OPERATION_TIMEDOUT);
                continue;
            }
            // Rounded up so that the thread does not wake just short of the deadline: 40.2
            // milliseconds left give 41, while 900 left are capped by the idle tick of 250.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            wait = std::min(wait, left);
        }
        return std::max(wait, std::chrono::milliseconds{1});
    }

    // Works out how a transfer ended, releases its handle and then tells the caller. Cancellation
    // is asked first, so a cancelled request reports that even if libcurl succeeded or failed at
    // the same moment; the thread's own time-out comes next and libcurl's result last.
    void finish(const std::shared_ptr<Transfer>& transfer, CURLcode result) {
        const auto keep = transfer;  // the erase below may drop the last reference
        active_.erase(std::remove(active_.begin(), active_.end(), transfer), active_.end());
        CURL* easy = keep->easy.get();
        if (keep->in_multi) {
            curl_multi_remove_handle(multi_.get(), easy);
            keep->in_multi = false;
        }
        std::optional<Error> failure;
        if (keep->cancel.is_cancelled()) {
            failure = Error::cancelled();
        } else if (keep->timed_out) {
            const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(
                Clock::now() - keep->last_activity);
            failure = Error::offline(
                fmt::format("Operation timed out after {} milliseconds with {} bytes received",
                            silent.count(), keep->received));
        } else if (result != CURLE_OK) {
            // libcurl owns both strings through the easy handle, so they are used before it is
            // released below. After a redirect they can differ from the requested URL, and scrub
            // has to be given every address it is to remove.
            const char* effective = nullptr;
            const char* redirect = nullptr;
            curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &redirect);
            const std::string_view detail(keep->error_buffer.data());
            // The error buffer describes the actual case and is preferred; the general text for
            // the code stands in when it is empty.
            const std::string_view text =
                detail.empty() ? std::string_view(curl_easy_strerror(result)) : detail;
            failure = Error::offline(
                scrub(text, {keep->url, effective ? effective : "", redirect ? redirect : ""}));
        } else if (!keep->head_seen) {
            // Covers a success for which no callback has settled the head. A finished transfer
            // thus has a head or a failure, and send relies on that.
            complete_head(*keep);
        }
        // The handle goes on this thread: nothing but the transfer thread touches it once it
        // has been handed over.
        keep->easy.reset();
        keep->header_list.reset();
        keep->cancel_wake.reset();
        {
            const std::lock_guard lock(keep->mutex);
            // Both are stored under one lock, so a caller that sees finished also sees the failure
            // belonging to it.
            keep->finished = true;
            keep->failure = std::move(failure);
        }
        keep->changed.notify_all();
    }

  public:
    // Publishes status and headers and releases the caller waiting in send. It needs the easy
    // handle for the response code, so it must run before finish releases that handle. It is
    // public because the header and body callbacks call it too.
    static void complete_head(Transfer& transfer) {
        long code = 0;
        curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &code);
        transfer.head_seen = true;
        transfer.last_activity = Clock::now();
        {
            const std::lock_guard lock(transfer.mutex);
            // Forced into 16 bits: 200 stays 200, while a code above 65535 would become 65535 and
            // a negative one 0.
            transfer.status = static_cast<std::uint16_t>(std::clamp(code, 0L, 65535L));
            transfer.headers = std::move(transfer.block);
            transfer.head_ready = true;
        }
        transfer.block = {};
        transfer.changed.notify_all();
    }

  private:
    ClientOptions options_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
    ShareHandle share_;
    MultiHandle multi_;

    // Guards the two queues and stopping_; the state of a single Transfer has its own mutex.
    std::mutex mutex_;
    std::vector<std::shared_ptr<Transfer>> incoming_;
    std::vector<std::shared_ptr<Transfer>> resumes_;
    bool stopping_ = false;

    // Transfer thread only.
    std::vector<std::shared_ptr<Transfer>> active_;

    std::thread thread_;
};

}  // namespace detail

namespace {

using detail::Engine;
using detail::Transfer;

// Receives one header line per call and returns its full size, since a different count would make
// libcurl fail the transfer. With a 302 that has a Location, its empty line is passed over, the
// next status line starts the block anew, and the empty line of the 200 that follows completes the
// head.
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Trailers of a chunked body come through here too; the head is already fixed.
    if (transfer.head_seen) return bytes;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        transfer.block = {};
        transfer.block_has_location = false;
        return bytes;
    }
    line = trim_blanks(line);
    if (line.empty()) {
        long code = 0;
        curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &code);
        // An interim reply, or a redirect that libcurl is about to follow, is not the head
        // the caller waits for.
        if (code >= 100 && code < 200) return bytes;
        // A 3xx reply without Location, such as a 304, is not followed by libcurl and so is the
        // head itself.
        if (code >= 300 && code < 400 && transfer.block_has_location) return bytes;
        Engine::complete_head(transfer);
        return bytes;
    }
    if (data[0] == ' ' || data[0] == '\t') return bytes;  // obsolete line folding
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    const auto name = line.substr(0, colon);
    if (ascii_iequals(name, "Location")) transfer.block_has_location = true;
    transfer.block.add(std::string(name), std::string(trim_blanks(line.substr(colon + 1))));
    return bytes;
}

std::size_t read_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // The caller must have status and headers before any body bytes, so a head still open is
    // settled now.
    if (!transfer.head_seen) Engine::complete_head(transfer);
    {
        const std::lock_guard lock(transfer.mutex);
        // Taking 0 bytes of a piece makes libcurl end the transfer with a write error; no reader
        // is left for it.
        if (transfer.abandoned.load()) return 0;
        // Tested before the append, so the buffer may pass the mark by one piece: with 1,048,575
        // bytes held, a piece of 16,384 is still taken, making 1,064,959, and the next one pauses.
        // libcurl keeps a refused piece and delivers it again after resumption, so it must not be
        // stored here as well.
        if (transfer.buffer.size() >= kHighWater) {
            transfer.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        transfer.buffer.append(data, bytes);
    }
    transfer.received += bytes;
    transfer.last_activity = Clock::now();
    transfer.changed.notify_all();
    return bytes;
}

// libcurl is C: nothing may unwind through it. A callback that cannot store what it was given
// (out of memory) fails the transfer instead, with CURLE_WRITE_ERROR.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    try {
        return read_header(data, size, count, user);
    } catch (...) {
        return 0;
    }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    try {
        return read_body(data, size, count, user);
    } catch (...) {
        return 0;
    }
}

// Any answer but 0 makes libcurl abort the transfer. Until the head arrives, upload bytes count as
// activity, so that sending a large body does not run into the read time-out. Only growth counts,
// because libcurl also calls this when nothing has moved.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    if (transfer.cancel.is_cancelled() || transfer.abandoned.load()) return 1;
    if (!transfer.head_seen && uploaded > transfer.uploaded) {
        transfer.uploaded = uploaded;
        transfer.last_activity = Clock::now();
    }
    return 0;
}

// Fills the easy handle of a new transfer; the text of the first option libcurl refuses.
std::optional<std::string> configure(Transfer& transfer, const Request& request,
                                     const Engine& engine) {
    CURL* easy = transfer.easy.get();
    std::optional<std::string> failure;
    // After the first refusal the later calls do nothing, so failure keeps that first text until
    // the end of configure.
    const auto set = [&](CURLoption option, auto value) {
        if (failure) return;
        if (const auto code = curl_easy_setopt(easy, option, value); code != CURLE_OK)
            failure = curl_easy_strerror(code);
    };
    const auto& timeouts = engine.options().timeouts;

    set(CURLOPT_URL, transfer.url.c_str());
    set(CURLOPT_PRIVATE, static_cast<void*>(&transfer));
    set(CURLOPT_SHARE, engine.share());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_VERBOSE, 0L);
    set(CURLOPT_ERRORBUFFER, transfer.error_buffer.data());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    // Left at its default (0) on purpose: credentials stay with the first host.
    set(CURLOPT_UNRESTRICTED_AUTH, 0L);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_USERAGENT, user_agent().c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));

    // The embedded bundle serves both servers and HTTPS proxies. The file and folder options are
    // set to null so that no default certificate location built into libcurl is used beside it.
    curl_blob blob{};
    blob.data = const_cast<char*>(embedded_ca_bundle().data());
    blob.len = embedded_ca_bundle().size();
    blob.flags = CURL_BLOB_NOCOPY;
    set(CURLOPT_CAINFO_BLOB, &blob);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO_BLOB, &blob);
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);

    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));

    // Presence is asked apart from the data, because an empty body is still a body: it goes out
    // with its content type and a length of 0.
    const bool with_body = request.body.present();
    transfer.request_body = request.body.data();
    // A custom request changes only the verb; how a body is sent is set by the POST options below.
    // GET and DELETE without a body do not get those options.
    switch (request.method) {
        case Method::get:
            if (with_body) {
                set(CURLOPT_CUSTOMREQUEST, "GET");
            } else {
                set(CURLOPT_HTTPGET, 1L);
            }
            break;
        case Method::post:
            break;
        case Method::put:
            set(CURLOPT_CUSTOMREQUEST, "PUT");
            break;
        case Method::del:
            set(CURLOPT_CUSTOMREQUEST, "DELETE");
            break;
    }
    // A body goes out from our own buffer; PUT and POST always state their length.
    if (with_body || request.method == Method::post || request.method == Method::put) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.request_body.size()));
        set(CURLOPT_POSTFIELDS, transfer.request_body.c_str());
    }

    std::vector<std::string> lines;
    // An empty name, or a colon inside one, would shift the border between name and value on the
    // wire.
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || has_line_break(name) || has_line_break(value) ||
            name.find(':') != std::string::npos)
            return "invalid header field";
        // libcurl sends "Name;" as a field with an empty value.
        lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    if (request.bearer) {
        if (has_line_break(*request.bearer)) return "invalid bearer token";
        lines.push_back("Authorization: Bearer " + *request.bearer);
    }
    if (with_body) {
        if (has_line_break(request.body.content_type())) return "invalid content type";
        lines.push_back("Content-Type: " + request.body.content_type());
        // No "Expect: 100-continue" round trip: the API answers bodies of any size at once.
        lines.emplace_back("Expect:");
    } else if (request.method == Method::post || request.method == Method::put) {
        // libcurl would label the empty body as a form.
        lines.emplace_back("Content-Type:");
    }
    for (const auto& line : lines) {
        // Appending returns the head of the list, which is the same pointer once the list exists.
        // The old pointer is therefore released before the reset, which would otherwise free the
        // list just extended. When appending fails, the Transfer still owns the old list.
        curl_slist* grown = curl_slist_append(transfer.header_list.get(), line.c_str());
        if (grown == nullptr) return "out of memory";
        static_cast<void>(transfer.header_list.release());
        transfer.header_list.reset(grown);
    }
    // libcurl keeps the pointer and does not copy the list, so finish releases the handle before
    // the list.
    if (transfer.header_list) set(CURLOPT_HTTPHEADER, transfer.header_list.get());
    return failure;
}

}  // namespace

std::string_view method_name(Method method) {
    switch (method) {
        case Method::get:
            return "GET";
        case Method::post:
            return "POST";
        case Method::put:
            return "PUT";
        case Method::del:
            return "DELETE";
    }
    // Reached only by a value outside the enumeration.
    return "GET";
}

std::string user_agent() {
#if defined(__linux__)
    constexpr std::string_view os = "linux";
#else
#error "the launcher is built for Linux only"
#endif
#if defined(__x86_64__)
    constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__)
    constexpr std::string_view arch = "aarch64";
#else
#error "unknown processor architecture"
#endif
    // The part in brackets is fixed when the launcher is built, for example "(linux; x86_64)".
    return fmt::format("Vestrilo-Launcher/{} ({}; {})", kLauncherVersion, os, arch);
}

// Fields keep their order of arrival, and a repeated name is stored again and not merged.
void Headers::add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

// Ignores the case of the name and gives a copy of the first match, so later fields of the same
// name are not seen here.
std::optional<std::string> Headers::get(std::string_view name) const {
    for (const auto& [key, value] : fields_)
        if (ascii_iequals(key, name)) return value;
    return std::nullopt;
}

// Like the other factories it marks the body as present, which is how configure tells an empty
// body from none.
Body Body::json(const base::json::Value& value) {
    Body body;
    body.present_ = true;
    body.content_type_ = "application/json";
    base::json::Writer(body.data_).value(value);
    return body;
}

Body Body::form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    Body body;
    body.present_ = true;
    body.content_type_ = "application/x-www-form-urlencoded";
    body.data_ = base::encoding::form_encode_pairs(fields);
    return body;
}

Body Body::form(std::span<const std::pair<std::string, std::string>> fields) {
    Body body;
    body.present_ = true;
    body.content_type_ = "application/x-www-form-urlencoded";
    body.data_ = base::encoding::form_encode_pairs(fields);
    return body;
}

Body Body::bytes(std::string content_type, std::string data) {
    Body body;
    body.present_ = true;
    body.content_type_ = std::move(content_type);
    body.data_ = std::move(data);
    return body;
}

Response::Response(std::shared_ptr<Engine> engine, std::shared_ptr<Transfer> transfer,
                   std::uint16_t status, Headers headers)
    : engine_(std::move(engine)),
      transfer_(std::move(transfer)),
      status_(status),
      headers_(std::move(headers)) {}

Response::Response(Response&&) noexcept = default;

// The old state moves into a local whose destructor runs at the end of the block and gives up a
// transfer still under way. Plain member assignment would let it run on with no reader.
Response& Response::operator=(Response&& other) noexcept {
    if (this != &other) {
        Response discarded(std::move(*this));
        engine_ = std::move(other.engine_);
        transfer_ = std::move(other.transfer_);
        status_ = other.status_;
        headers_ = std::move(other.headers_);
    }
    return *this;
}

// A moved-from response has no transfer and nothing to end. Otherwise an unfinished transfer is
// marked as abandoned and the thread is woken, so that sweep ends it now and not at the next idle
// tick.
Response::~Response() {
    if (!transfer_) return;
    bool finished = false;
    {
        const std::lock_guard lock(transfer_->mutex);
        finished = transfer_->finished;
    }
    if (!finished) {
        transfer_->abandoned.store(true);
        engine_->wake();
    }
}

// Blocks until there are bytes or the transfer has ended, then hands over the whole buffer. An
// empty string means the end of the body. A failure is reported only once the buffer is empty.
Result<std::string> Response::read_some() {
    if (!transfer_) return std::string();
    std::unique_lock lock(transfer_->mutex);
    transfer_->changed.wait(lock,
                            [&] { return !transfer_->buffer.empty() || transfer_->finished; });
    if (!transfer_->buffer.empty()) {
        std::string piece;
        piece.swap(transfer_->buffer);
        const bool resume = transfer_->paused && !transfer_->resume_requested;
        if (resume) transfer_->resume_requested = true;
        // Unlocked first, as the engine's queue has a lock of its own and the transfer thread
        // needs this one to resume.
        lock.unlock();
        if (resume) engine_->resume(transfer_);
        return piece;
    }
    if (transfer_->failure) return fail(*transfer_->failure);
    return std::string();
}

Result<std::string> Response::read_to_end() {
    std::string body;
    for (;;) {
        auto piece = read_some();
        if (!piece) return piece;
        if (piece->empty()) return body;
        body += *piece;
    }
}

// Answers an empty optional when the body is longer than limit, and an error when the transfer
// fails.
Result<std::optional<std::string>> Response::read_to_end(std::size_t limit) {
    std::string body;
    for (;;) {
        auto piece = read_some();
        if (!piece) return fail(std::move(piece.error()));
        if (piece->empty()) return std::optional<std::string>(std::move(body));
        // body never grows beyond limit, so the subtraction cannot wrap. With a limit of 10 and 6
        // bytes held, a piece of 4 is taken and one of 5 ends the reading.
        if (piece->size() > limit - body.size()) return std::optional<std::string>();
        body += *piece;
    }
}

Result<Response> HttpClient::send(Request request) const {
    auto transfer = std::make_shared<Transfer>();
    transfer->url = std::move(request.url);
    transfer->cancel = request.cancel;
    transfer->easy.reset(curl_easy_init());
    const auto refuse = [&](std::string_view text) {
        auto error = Error::offline(scrub(text, {transfer->url}));
        base::log::debug(kLogTarget, "http: richiesta non inviata",
                         {{"url", redact_url(transfer->url)}, {"error", error_text(error)}});
        return fail(std::move(error));
    };
    if (!transfer->easy) return refuse("curl_easy_init");
    if (auto refused = configure(*transfer, request, *engine_)) return refuse(*refused);
    // A request cancelled by now does not reach the transfer thread.
    if (request.cancel.is_cancelled()) return fail(Error::cancelled());
    if (request.cancel.can_be_cancelled()) {
        // The callback only wakes the thread; sweep then asks the token itself and ends the
        // transfer. It holds a plain pointer to the engine, and finish drops it.
        transfer->cancel_wake =
            request.cancel.on_cancel([engine = engine_.get()] { engine->wake(); });
    }
    engine_->submit(transfer);

    std::unique_lock lock(transfer->mutex);
    transfer->changed.wait(lock, [&] { return transfer->head_ready || transfer->finished; });
    // The head is looked at before finished: if the transfer failed after its head, the caller
    // still gets a Response, and read_some reports the failure later.
    if (transfer->head_ready) {
        auto status = transfer->status;
        auto headers = transfer->headers;
        // Unlocked before the pointer is moved away, because the lock refers to a mutex inside the
        // Transfer.
        lock.unlock();
        return Response(engine_, std::move(transfer), status, std::move(headers));
    }
    // Finished without a head means that a failure is set, since finish completes the head of a
    // successful transfer.
    auto error = *transfer->failure;
    lock.unlock();
    if (!error.is<errors::Cancelled>()) {
        base::log::debug(kLogTarget, "http: richiesta non riuscita",
                         {{"url", redact_url(transfer->url)}, {"error", error_text(error)}});
    }
    return fail(std::move(error));
}

const ClientOptions& HttpClient::options() const noexcept {
    return engine_->options();
}

// The client is created only around an engine that has started; otherwise the caller gets the text
// of the step that failed.
tl::expected<HttpClient, std::string> make_http_client(ClientOptions options) {
    auto engine = std::make_shared<Engine>(options);
    if (auto failure = engine->start(); !failure.empty()) return tl::unexpected(failure);
    return HttpClient(std::move(engine));
}

HttpClient build_http_client() {
    auto client = make_http_client();
    // Ends the process with status 101 when no client can be made. _Exit runs no destructors or
    // exit handlers, so the message is flushed by hand first.
    if (!client) {
        std::fprintf(stderr, "client http: %s\n", client.error().c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }
    return std::move(*client);
}

}  // namespace vestrilo::core::http
