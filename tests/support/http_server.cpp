/*
 * Runs a real HTTP/1.x server on a loopback port inside the test process, with replies that can be
 * delayed, stalled, cut short or reset on purpose. One acceptor thread polls the listening socket
 * and starts a thread per connection; that thread loops over read, log, route lookup and send
 * until the connection ends. Blocking waits go through Channel, which polls the socket together
 * with two eventfds, so a gate opening, a dropped connection or a shutdown interrupts them.
 * Routes, the request log, the connections and the listener are shared between threads, each group
 * under its own mutex.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <exception>
#include <limits>
#include <list>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <variant>

#include <vestrilo/base/http_status.hpp>

namespace vestrilo::test {

using base::files::UniqueFd;

namespace {

// Large enough for any header a client of ours sends, small enough that a
// runaway client cannot make the fixture eat the machine.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// Bounds a chunk-size or trailer line whose CRLF has not arrived yet, so a client that never ends
// the line gets a 400 and the buffer stops growing.
constexpr std::size_t kMaxChunkLine = 4 * 1024;
// Applies to a declared Content-Length as well as to the running total of decoded chunks; going
// over it is answered with 413.
constexpr std::size_t kMaxBodyBytes = std::size_t{256} * 1024 * 1024;
// How long a closing connection waits for the client to close its side.
constexpr std::chrono::milliseconds kLinger{2000};

// Reads errno, so it has to be called directly after the failing call, before anything else can
// overwrite the value.
[[noreturn]] void throw_errno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Folds ASCII letters only and ignores the locale, so header comparison gives the same result
// whatever locale a test sets.
char lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Strips spaces and tabs but leaves CR, LF and NUL in place, which lets parse_head still see and
// reject them in a header value.
std::string_view trim(std::string_view s) noexcept {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Header names and methods are checked against this set, so a space, a colon or a control
// character inside a name makes the request a 400.
bool is_tchar(char c) noexcept {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view{"!#$%&'*+-.^_`|~"}.find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) noexcept {
    return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar);
}

// True when the comma-separated list in value holds token (Connection,
// Transfer-Encoding).
bool list_has_token(std::string_view value, std::string_view token) {
    // Items are compared whole after trimming and without regard to case: "keep-alive, Close"
    // holds "close", while "closed" does not. Without a comma, substr(0, npos) takes the rest as
    // the last item.
    while (!value.empty()) {
        const auto comma = value.find(',');
        if (iequals(trim(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// Accepts a number only if it makes up the whole string. Empty text, "12x", a leading plus sign
// and a value too large for Int all give nullopt, as does "0x10" in base 16, because parsing stops
// at the x. Surrounding blanks are not skipped, so callers trim first.
template <typename Int>
std::optional<Int> parse_number(std::string_view s, int base = 10) {
    Int value{};
    if (s.empty()) return std::nullopt;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// The launcher's own phrase for the status; the server needs some text on every status line.
std::string_view status_phrase(int status) noexcept {
    // The range check comes before the cast because a test may set any int: 65736 would otherwise
    // wrap to 200 and be sent with the phrase of a success.
    const auto phrase = status >= 0 && status <= 0xFFFF
                            ? vestrilo::base::reason_phrase(static_cast<std::uint16_t>(status))
                            : std::string_view{};
    return phrase.empty() ? std::string_view{"Unknown"} : phrase;
}

// Non-blocking, so draining an eventfd that nobody has signalled returns at once and does not hang
// the connection thread.
UniqueFd make_eventfd() {
    UniqueFd fd{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    if (!fd) throw_errno("eventfd");
    return fd;
}

// The eventfd stays readable until it is drained. A signal sent just before the other thread
// enters poll therefore still ends that poll.
void signal_eventfd(int fd) noexcept {
    const std::uint64_t one = 1;
    // A full counter still wakes the reader, so a failed write loses nothing.
    [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
}

// One read resets the counter to zero, so several signals sent before it collapse into a single
// wake-up. Waiters must check the condition itself and not count wake-ups.
void drain_eventfd(int fd) noexcept {
    std::uint64_t value = 0;
    [[maybe_unused]] const auto n = ::read(fd, &value, sizeof value);
}

sockaddr_in loopback_address(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A TCP socket bound to 127.0.0.1:port but not listening. Connects to a port
// whose only socket is in that state are refused by the kernel.
UniqueFd bind_loopback(std::uint16_t port) {
    // If a later step throws, UniqueFd closes the socket during unwinding; by then throw_errno has
    // already copied errno into the exception.
    UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
    if (!fd) throw_errno("socket");
    const int yes = 1;
    // Accepted connections and TIME_WAIT leftovers keep the port busy; without
    // this the port could not be taken back after stop_accepting().
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
        throw_errno("setsockopt(SO_REUSEADDR)");
    }
    // Port 0 asks the kernel for a free port, which bound_port() then reads back; any other value
    // asks for exactly that port.
    const auto addr = loopback_address(port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        throw_errno("bind(127.0.0.1)");
    }
    return fd;
}

std::uint16_t bound_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw_errno("getsockname");
    }
    return ntohs(addr.sin_port);
}

std::string loopback_url(std::uint16_t port, std::string_view path) {
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    // A path without a leading slash gets one, so "items" and "/items" give the same URL; an empty
    // path adds nothing after the port.
    if (!path.empty() && path.front() != '/') url += '/';
    url += path;
    return url;
}

// Everything that can end a connection while it waits: the client hanging
// up, drop_connections(), or the server shutting down.
class Channel {
  public:
    // `deadline` means the time ran out and `over` that the connection must end. `woken` promises
    // nothing more than that something happened, on the socket or on the waker, so callers retry
    // their I/O or check their condition again.
    enum class Wait { deadline, woken, over };

    // Borrows the descriptors and the flag without owning them; serve() creates the channel on its
    // stack and closes the socket only after its last use.
    Channel(int socket, int waker, int stop, const std::atomic<bool>& dropped) noexcept
        : socket_(socket), waker_(waker), stop_(stop), dropped_(dropped) {}

    [[nodiscard]] int waker() const noexcept { return waker_; }

    // Appends what the client sent to buffer; false once the connection is over.
    bool read_more(std::string& buffer) {
        char chunk[16 * 1024];
        for (;;) {
            // Checked on each pass, so a connection dropped while data keeps arriving stops here
            // even though it never has to wait.
            if (dropped_.load()) return false;
            const auto n = ::recv(socket_, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffer.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0) return false;
            // A signal handler interrupting recv is no reason to end the connection, so the call
            // is repeated.
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            // The wait has no time limit: an idle keep-alive connection stays here until the
            // client sends or closes, the connection is dropped or the server shuts down.
            if (wait_socket(POLLIN, -1) == Wait::over) return false;
        }
    }

    bool write_all(std::string_view data) {
        while (!data.empty()) {
            if (dropped_.load()) return false;
            // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it
            // SIGPIPE would by default kill the whole test process.
            const auto n = ::send(socket_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n >= 0) {
                // The socket is non-blocking, so send may take only part of the data. The rest
                // stays in the view for the next pass.
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (wait_socket(POLLOUT, -1) == Wait::over) return false;
        }
        return true;
    }

    // Reads and discards until the client closes (or a short while passes),
    // so that the kernel has no unread bytes to answer with a RST that would
    // destroy our reply before the client has read it.
    void drain_until_closed(std::chrono::milliseconds limit) {
        // The end is fixed once, before the loop, so a client that keeps sending cannot extend the
        // wait.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char sink[16 * 1024];
        for (;;) {
            if (dropped_.load()) return;
            // Rounding up matters: 0.4 ms left becomes a 1 ms poll, where rounding down would give
            // 0 and end the wait too early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd fds[3] = {{socket_, POLLIN, 0}, {waker_, POLLIN, 0}, {stop_, POLLIN, 0}};
            const int n = ::poll(fds, 3, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            // A timeout, a poll error or a server shutdown ends the draining. Shutdown joins this
            // thread, so it should not have to sit out the full limit.
            if (n <= 0 || fds[2].revents != 0) return;
            // A wake-up may come from drop_connections(), so the loop goes round and looks at the
            // flag again. The counter is cleared first, or the next poll would return immediately.
            if (fds[1].revents != 0) drain_eventfd(waker_);
            if (fds[0].revents == 0) continue;
            const auto got = ::recv(socket_, sink, sizeof sink, 0);
            if (got == 0) return;
            if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
        }
    }

    // Sleeps until the deadline or a wake-up, returning early with `over` as
    // soon as the client hangs up: a held reply must not outlive its client.
    Wait hold(std::optional<std::chrono::steady_clock::time_point> deadline) {
        for (;;) {
            if (dropped_.load()) return Wait::over;
            int timeout_ms = -1;
            if (deadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    *deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) return Wait::deadline;
                // poll takes an int of milliseconds, so a long wait is cut into slices of at most
                // a minute. When a slice ends, the loop works out the remaining time again, and
                // the real deadline is reported by the check above.
                timeout_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
            }
            // Asks for POLLRDHUP and not POLLIN: a client that has pipelined another request
            // leaves unread bytes, and polling for input would then return at once, over and over.
            const auto result = wait_socket(POLLRDHUP, timeout_ms);
            if (result != Wait::deadline) return result;
        }
    }

  private:
    // Waits for the socket, the waker or the stop event, with -1 meaning no limit. When several
    // are ready the stop event wins, then the waker, then the socket, so a busy client cannot
    // delay a shutdown.
    Wait wait_socket(short events, int timeout_ms) {
        for (;;) {
            pollfd fds[3] = {{socket_, events, 0}, {waker_, POLLIN, 0}, {stop_, POLLIN, 0}};
            const int n = ::poll(fds, 3, timeout_ms);
            if (n < 0) {
                if (errno == EINTR) continue;
                return Wait::over;
            }
            if (n == 0) return Wait::deadline;
            if (fds[2].revents != 0) return Wait::over;
            if (fds[1].revents != 0) {
                drain_eventfd(waker_);
                // The waker is shared by gates and drop_connections(), and the flag tells the two
                // apart.
                return dropped_.load() ? Wait::over : Wait::woken;
            }
            // A hang-up ends the wait only for callers that asked about it, which is hold(). A
            // reader must still fetch the bytes the client sent before it closed.
            if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) != 0 &&
                (events & POLLRDHUP) != 0) {
                return Wait::over;
            }
            // For reads and writes a hang-up or error surfaces from recv/send.
            return Wait::woken;
        }
    }

    int socket_;
    int waker_;
    int stop_;
    const std::atomic<bool>& dropped_;
};

// The status and body text of the reply sent for a malformed request; run() adds the newline and
// closes the connection afterwards.
struct ParseError {
    int status;
    std::string why;
};

// Fills req from the request head (request line and fields, without the
// blank line). Returns the error to answer with when it is malformed.
std::optional<ParseError> parse_head(std::string_view head, HttpRequest& req) {
    // A request without header fields has no CRLF left in its head. The whole head is then the
    // request line and nothing remains for the field loop.
    auto line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 2);

    // Exactly two spaces are allowed. "GET /a b HTTP/1.1" has three and is refused, so an
    // unescaped space in a URL shows up in the test as a 400.
    const auto sp1 = request_line.find(' ');
    const auto sp2 =
        sp1 == std::string_view::npos ? std::string_view::npos : request_line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos ||
        request_line.find(' ', sp2 + 1) != std::string_view::npos) {
        return ParseError{400, "malformed request line"};
    }
    const auto method = request_line.substr(0, sp1);
    const auto target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    const auto version = request_line.substr(sp2 + 1);
    if (!is_token(method)) return ParseError{400, "malformed method"};
    if (target.empty() || std::any_of(target.begin(), target.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
        })) {
        return ParseError{400, "malformed target"};
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        // "HTTP/2.0" is at least the right protocol and gets 505, while a word such as "FTP/1.0"
        // gets 400.
        return ParseError{version.starts_with("HTTP/") ? 505 : 400, "unsupported version"};
    }
    req.method = method;
    req.target = target;
    req.version = version;

    std::string_view origin = target;
    if (origin.starts_with("http://") || origin.starts_with("https://")) {
        const auto authority = origin.find("//") + 2;
        const auto slash = origin.find('/', authority);
        origin = slash == std::string_view::npos ? std::string_view{"/"} : origin.substr(slash);
    }
    const auto question = origin.find('?');
    req.path = origin.substr(0, question);
    req.query =
        question == std::string_view::npos ? std::string_view{} : origin.substr(question + 1);

    while (!head.empty()) {
        line_end = head.find("\r\n");
        const std::string_view line = head.substr(0, line_end);
        head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 2);
        // front() needs a non-empty line. That holds because read() strips leading blank lines and
        // cuts the head at the first empty line, so no empty line can occur inside it.
        if (line.front() == ' ' || line.front() == '\t') {
            return ParseError{400, "folded header line"};
        }
        const auto colon = line.find(':');
        // The token check also refuses a blank between the name and the colon, as in "Host : x".
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
            return ParseError{400, "malformed header line"};
        }
        const auto value = trim(line.substr(colon + 1));
        // Lines are split at CRLF pairs only, so a lone CR or LF can still be inside a value. Such
        // a request is refused and never reaches the log.
        if (std::any_of(value.begin(), value.end(),
                        [](char c) { return c == '\0' || c == '\r' || c == '\n'; })) {
            return ParseError{400, "control character in header"};
        }
        req.headers.add(std::string{line.substr(0, colon)}, std::string{value});
    }
    return std::nullopt;
}

// `closed` means there is nobody left to answer, `bad` that an error reply is sent before the
// connection closes.
enum class ReadOutcome { request, closed, bad };

// The default outcome is `closed`, so the readers below write `return {}` when the channel reports
// that the connection is over.
struct ReadResult {
    ReadOutcome outcome = ReadOutcome::closed;
    ParseError error{400, ""};
};

ReadResult bad(int status, std::string why) {
    return ReadResult{ReadOutcome::bad, ParseError{status, std::move(why)}};
}

// Reads one request from the connection; buffer keeps what the client sent
// beyond it (pipelined requests).
class RequestReader {
  public:
    RequestReader(Channel& channel, std::string& buffer) noexcept
        : channel_(channel), buffer_(buffer) {}

    // Blocks until a whole request, body included, is in memory. Then it erases those bytes from
    // the buffer, so the next read starts exactly at the following request.
    ReadResult read(HttpRequest& req) {
        // Clients may send stray blank lines between requests.
        for (;;) {
            if (buffer_.starts_with("\r\n")) {
                buffer_.erase(0, 2);
            } else if (buffer_.empty() || buffer_ == "\r") {
                // A lone CR may be the first half of a blank line that was split between two
                // packets, so one more read is needed to tell.
                if (!channel_.read_more(buffer_)) return {};
            } else {
                break;
            }
        }
        std::size_t head_end;
        while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (buffer_.size() > kMaxHeadBytes) return bad(431, "request head too large");
            if (!channel_.read_more(buffer_)) return {};
        }
        // The loop above checks the size only while the end of the head is missing. A head that
        // arrives complete but too long is caught here.
        if (head_end > kMaxHeadBytes) return bad(431, "request head too large");
        if (auto error = parse_head(std::string_view{buffer_}.substr(0, head_end), req)) {
            return ReadResult{ReadOutcome::bad, std::move(*error)};
        }
        pos_ = head_end + 4;

        const auto encodings = req.headers.get_all("Transfer-Encoding");
        const auto lengths = req.headers.get_all("Content-Length");
        ReadResult result{ReadOutcome::request, {}};
        if (!encodings.empty()) {
            // Accepting both would let the two framings disagree about where
            // the next request starts.
            if (!lengths.empty()) return bad(400, "both Transfer-Encoding and Content-Length");
            // Only a single "chunked" is understood. "gzip, chunked" or a repeated field gets 501,
            // since the body could not be decoded as the client meant it.
            if (encodings.size() != 1 || !iequals(trim(encodings.front()), "chunked")) {
                return bad(501, "unsupported transfer coding");
            }
            continue_if_expected(req);
            result = read_chunked(req.body);
        } else if (!lengths.empty()) {
            std::optional<std::size_t> length;
            // Repeated Content-Length fields pass if they agree: "5" twice is 5, but "5" and "6"
            // are refused, because the start of the next request would be ambiguous.
            for (const auto& text : lengths) {
                const auto value = parse_number<std::size_t>(trim(text));
                if (!value || (length && *length != *value)) return bad(400, "bad Content-Length");
                length = value;
            }
            // Checked before any waiting, so an oversized upload is refused on its announced
            // length and its body is never collected.
            if (*length > kMaxBodyBytes) return bad(413, "request body too large");
            if (*length > 0 && buffer_.size() - pos_ < *length) continue_if_expected(req);
            while (buffer_.size() - pos_ < *length) {
                if (!channel_.read_more(buffer_)) return {};
            }
            req.body = buffer_.substr(pos_, *length);
            pos_ += *length;
        }
        // Whatever the client sent beyond this request stays at the front of the buffer, where the
        // next RequestReader, starting with pos_ at 0, finds it.
        buffer_.erase(0, pos_);
        return result;
    }

  private:
    // libcurl sends large uploads only after "100 Continue" (or after waiting
    // a second for it), so answering early keeps big POSTs fast.
    void continue_if_expected(const HttpRequest& req) {
        // Once body bytes follow the head, the client is evidently not waiting, so the interim
        // reply is left out. A failed write is not handled here, because the next read reports the
        // lost connection.
        if (req.version == "HTTP/1.1" && iequals(req.header("Expect"), "100-continue") &&
            buffer_.size() == pos_) {
            channel_.write_all("HTTP/1.1 100 Continue\r\n\r\n");
        }
    }

    // The line at pos_ without its CRLF; nullopt when the connection ended.
    std::optional<std::string_view> next_line(ReadResult& failure) {
        std::size_t end;
        // The length limit is looked at only while the CRLF is missing. `failure` is filled in
        // before each nullopt, so the caller can return it as it is.
        while ((end = buffer_.find("\r\n", pos_)) == std::string::npos) {
            if (buffer_.size() - pos_ > kMaxChunkLine) {
                failure = bad(400, "chunk line too long");
                return std::nullopt;
            }
            if (!channel_.read_more(buffer_)) {
                failure = {};
                return std::nullopt;
            }
        }
        // The view points into buffer_ and is valid only until the next read_more() or erase;
        // callers finish with the line before they read again.
        const std::string_view line = std::string_view{buffer_}.substr(pos_, end - pos_);
        pos_ = end + 2;
        return line;
    }

    // Decodes chunks into `body` until the zero-size chunk, then skips the trailer lines. With
    // "3\r\nabc\r\n0\r\n\r\n" in the buffer, body becomes "abc" and pos_ ends after the final
    // blank line, 13 bytes on.
    ReadResult read_chunked(std::string& body) {
        ReadResult failure;
        for (;;) {
            const auto line = next_line(failure);
            if (!line) return failure;
            // A chunk extension, the part after a semicolon, is dropped: "1a;name=x" gives "1a",
            // which is 26 in base 16.
            const auto size_text = trim(line->substr(0, line->find(';')));
            const auto size = parse_number<std::size_t>(size_text, 16);
            if (!size) return bad(400, "bad chunk size");
            // The size is compared on its own first. A huge value could otherwise wrap around in
            // the addition and slip under the limit.
            if (*size > kMaxBodyBytes || body.size() + *size > kMaxBodyBytes) {
                return bad(413, "request body too large");
            }
            if (*size == 0) break;
            // The extra two bytes are the CRLF behind the chunk data; waiting for them here lets
            // the comparison below look at both.
            while (buffer_.size() - pos_ < *size + 2) {
                if (!channel_.read_more(buffer_)) return {};
            }
            if (buffer_.compare(pos_ + *size, 2, "\r\n") != 0) return bad(400, "bad chunk end");
            body.append(buffer_, pos_, *size);
            pos_ += *size + 2;
        }
        // Trailer fields carry nothing the tests look at; skip to the blank line.
        for (;;) {
            const auto line = next_line(failure);
            if (!line) return failure;
            if (line->empty()) break;
        }
        return ReadResult{ReadOutcome::request, {}};
    }

    Channel& channel_;
    std::string& buffer_;
    std::size_t pos_ = 0;
};

// How a connection ends after a reply.
enum class After { keep_open, close, reset, abandon };

// HTTP/1.1 connections persist unless the client says close, while HTTP/1.0 ones end unless it
// asks for keep-alive.
bool client_wants_keep_alive(const HttpRequest& req) {
    const auto connection = req.header("Connection");
    if (req.version == "HTTP/1.0") return list_has_token(connection, "keep-alive");
    return !list_has_token(connection, "close");
}

// For these statuses a client expects no body, so send() leaves out the length headers as well as
// the bytes; stray bytes would be read as the start of the next reply.
bool status_has_body(int status) noexcept {
    return status >= 200 && status != 204 && status != 304;
}

// The body as it goes on the wire, and where in it the first `payload` body
// bytes end, so that stalls and cuts land after exactly that many bytes
// whatever the framing.
struct WireBody {
    std::string bytes;
    std::vector<std::size_t> marks;  // wire offset per requested payload offset
};

// Returns the framed body and, for each payload mark, its place in the framed bytes. With "abcdef"
// in chunks of 4, the first chunk takes 9 bytes and the second size line ends at 12, so payload
// mark 5 maps to 13: five body bytes have gone out, whatever the framing around them.
WireBody encode_body(const HttpResponse& resp, const std::vector<std::size_t>& payload_marks) {
    WireBody wire;
    const std::string& body = resp.body;
    if (!resp.chunked) {
        wire.bytes = body;
        for (const auto mark : payload_marks)
            wire.marks.push_back(std::min(mark, body.size()));
        return wire;
    }
    // npos stands for "not placed yet" until the loop reaches the chunk that contains the mark.
    wire.marks.assign(payload_marks.size(), std::string::npos);
    // A chunk size of 0 puts the whole body into one chunk. The minimum of 1 keeps the step from
    // being zero; an empty body skips the loop and consists of the last chunk alone.
    const std::size_t step =
        resp.chunk_size == 0 ? std::max<std::size_t>(body.size(), 1) : resp.chunk_size;
    for (std::size_t start = 0; start < body.size(); start += step) {
        const auto n = std::min(step, body.size() - start);
        char size_hex[32];
        const auto [end, ec] = std::to_chars(size_hex, size_hex + sizeof size_hex, n, 16);
        wire.bytes.append(size_hex, end).append("\r\n");
        for (std::size_t i = 0; i < payload_marks.size(); ++i) {
            const auto mark = payload_marks[i];
            // The range is half open, so a mark on a chunk border belongs to the later chunk: mark
            // 4 with chunks of 4 falls after the second size line, not before it.
            if (wire.marks[i] == std::string::npos && mark >= start && mark < start + n) {
                wire.marks[i] = wire.bytes.size() + (mark - start);
            }
        }
        wire.bytes.append(body, start, n).append("\r\n");
    }
    // Marks at or past the end fall just before the last chunk, so the
    // client has every byte but still waits for the end of the body.
    for (auto& mark : wire.marks) {
        if (mark == std::string::npos) mark = wire.bytes.size();
    }
    wire.bytes.append("0\r\n\r\n");
    return wire;
}

}  // namespace

// Registration of one held reply at a gate for as long as it waits.
class GateWaiter {
  public:
    GateWaiter(Gate& gate, int waker_fd) : gate_(gate), waker_(waker_fd) {
        // enter() returns true when the gate is already open and then registers nothing, so the
        // destructor must not call leave() in that case.
        registered_ = !gate_.enter(waker_);
    }
    ~GateWaiter() {
        if (registered_) gate_.leave(waker_);
    }
    GateWaiter(const GateWaiter&) = delete;
    GateWaiter& operator=(const GateWaiter&) = delete;

    // False when the connection ended before the gate opened.
    static bool pass(Gate& gate, Channel& channel) {
        // The guard lives until the function returns, so a waiter whose client hangs up is taken
        // off the gate too and waiting() drops again.
        GateWaiter waiter{gate, channel.waker()};
        // Being woken does not mean that the gate is open, since the waker is shared. The gate's
        // state decides, so a gate that was opened and closed again before this thread looks keeps
        // holding the reply.
        while (!gate.is_open()) {
            if (channel.hold(std::nullopt) == Channel::Wait::over) return false;
        }
        return true;
    }

  private:
    Gate& gate_;
    int waker_;
    bool registered_ = false;
};

// ---------------------------------------------------------------- HeaderMap

bool iequals(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// Sequences that are not valid escapes stay as they are: "a%20b" becomes "a b", while "100%" and
// "%zz" come through unchanged. The plus sign turns into a space only on request, as query strings
// need.
std::string percent_decode(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            if (const auto byte = parse_number<unsigned>(text.substr(i + 1, 2), 16)) {
                out += static_cast<char>(*byte);
                i += 2;
                continue;
            }
        }
        out += (plus_is_space && c == '+') ? ' ' : c;
    }
    return out;
}

HeaderMap::HeaderMap(std::initializer_list<Field> fields) : fields_(fields) {}

void HeaderMap::add(std::string name, std::string value) {
    fields_.emplace_back(std::move(name), std::move(value));
}

// Removes all fields of that name, whatever their case, and appends the new one at the end, so a
// replaced header also moves behind the others.
void HeaderMap::set(std::string name, std::string value) {
    remove(name);
    add(std::move(name), std::move(value));
}

std::size_t HeaderMap::remove(std::string_view name) {
    return std::erase_if(fields_, [&](const Field& f) { return iequals(f.first, name); });
}

bool HeaderMap::contains(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(),
                       [&](const Field& f) { return iequals(f.first, name); });
}

// Returns the first field of that name; get_all() is the one to use where repeats matter, as with
// Content-Length.
std::optional<std::string> HeaderMap::get(std::string_view name) const {
    for (const auto& [field, value] : fields_) {
        if (iequals(field, name)) return value;
    }
    return std::nullopt;
}

// An absent header and an empty one look the same here; use get() or contains() to tell them
// apart.
std::string HeaderMap::value(std::string_view name) const {
    return get(name).value_or("");
}

std::vector<std::string> HeaderMap::get_all(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [field, value] : fields_) {
        if (iequals(field, name)) values.push_back(value);
    }
    return values;
}

// -------------------------------------------------------------- HttpRequest

std::vector<std::pair<std::string, std::string>> HttpRequest::query_params() const {
    std::vector<std::pair<std::string, std::string>> params;
    std::string_view rest = query;
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        // Splitting comes before decoding, so an escaped "%26" or "%3D" ends up inside a key or
        // value and does not cut it in two. "a=1&&b" gives a with "1" and b with an empty value;
        // the empty item is skipped.
        const auto item = rest.substr(0, amp);
        rest.remove_prefix(amp == std::string_view::npos ? rest.size() : amp + 1);
        if (item.empty()) continue;
        const auto eq = item.find('=');
        params.emplace_back(percent_decode(item.substr(0, eq), true),
                            eq == std::string_view::npos
                                ? std::string{}
                                : percent_decode(item.substr(eq + 1), true));
    }
    return params;
}

std::optional<std::string> HttpRequest::query_param(std::string_view name) const {
    for (auto& [key, value] : query_params()) {
        // Moving out is fine because query_params() built this vector just for the loop. With
        // repeated names the first one wins.
        if (key == name) return std::move(value);
    }
    return std::nullopt;
}

// --------------------------------------------------------------------- Gate

void Gate::open() {
    std::lock_guard lock{mutex_};
    open_ = true;
    // Signalled under the mutex on purpose. A waiter must take the same mutex in leave() before
    // its connection can close the waker, so the descriptors in this list are still open.
    for (const int fd : wakers_)
        signal_eventfd(fd);
    changed_.notify_all();
}

// Replies that have already passed the gate are not called back; the ones that arrive afterwards
// are held.
void Gate::close() {
    std::lock_guard lock{mutex_};
    open_ = false;
}

bool Gate::is_open() const {
    std::lock_guard lock{mutex_};
    return open_;
}

std::size_t Gate::waiting() const {
    std::lock_guard lock{mutex_};
    return waiting_;
}

std::size_t Gate::reached() const {
    std::lock_guard lock{mutex_};
    return reached_;
}

// The count covers every arrival since the gate was made, including those that found it open, and
// it is not reset by close(). To wait for a second arrival, pass 2.
bool Gate::wait_until_reached(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock{mutex_};
    return changed_.wait_for(lock, timeout, [&] { return reached_ >= n; });
}

// Counts the arrival and, if the gate is closed, registers the waker in the same locked step, so
// an open() on another thread either is seen here or finds the waker in the list.
bool Gate::enter(int waker_fd) {
    std::lock_guard lock{mutex_};
    ++reached_;
    changed_.notify_all();
    if (open_) return true;
    ++waiting_;
    wakers_.push_back(waker_fd);
    return false;
}

void Gate::leave(int waker_fd) {
    std::lock_guard lock{mutex_};
    // Paired with an enter() that returned false; calling it after one that returned true would
    // take the count below the real number of waiters.
    --waiting_;
    const auto it = std::find(wakers_.begin(), wakers_.end(), waker_fd);
    if (it != wakers_.end()) wakers_.erase(it);
    changed_.notify_all();
}

// ------------------------------------------------------------- HttpResponse

HttpResponse HttpResponse::status_only(int status) {
    HttpResponse resp;
    resp.status = status;
    return resp;
}

HttpResponse HttpResponse::text(std::string body, int status, std::string content_type) {
    HttpResponse resp;
    resp.status = status;
    resp.body = std::move(body);
    resp.headers.set("Content-Type", std::move(content_type));
    return resp;
}

HttpResponse HttpResponse::json(std::string body, int status) {
    return text(std::move(body), status, "application/json");
}

HttpResponse HttpResponse::bytes(std::string body, std::string content_type) {
    return text(std::move(body), 200, std::move(content_type));
}

HttpResponse& HttpResponse::header(std::string name, std::string value) {
    headers.add(std::move(name), std::move(value));
    return *this;
}

HttpResponse& HttpResponse::delay_head(std::chrono::milliseconds delay) {
    head_delay = delay;
    return *this;
}

HttpResponse& HttpResponse::hold_head(std::shared_ptr<Gate> gate) {
    head_gate = std::move(gate);
    return *this;
}

// Sends the head and the first `bytes` body bytes, then waits for the gate. With a null gate the
// reply stays stuck until the connection ends.
HttpResponse& HttpResponse::stall_body_at(std::size_t bytes, std::shared_ptr<Gate> gate) {
    stall_at = bytes;
    stall_gate = std::move(gate);
    return *this;
}

// Shares cut_at with reset_body_at(), so the later of the two calls decides both the place and the
// way the connection ends.
HttpResponse& HttpResponse::cut_body_at(std::size_t bytes) {
    cut_at = bytes;
    cut_with_reset = false;
    return *this;
}

HttpResponse& HttpResponse::reset_body_at(std::size_t bytes) {
    cut_at = bytes;
    cut_with_reset = true;
    return *this;
}

HttpResponse& HttpResponse::drop_without_reply() {
    no_reply = true;
    return *this;
}

// A size of 0 sends the whole body as one chunk.
HttpResponse& HttpResponse::use_chunked(std::size_t size) {
    chunked = true;
    chunk_size = size;
    return *this;
}

HttpResponse& HttpResponse::close_after() {
    close_connection = true;
    return *this;
}

// No length is sent, so the client can tell the end of the body only from the close; send()
// therefore does not keep such a connection open.
HttpResponse& HttpResponse::end_body_by_close() {
    length_by_close = true;
    return *this;
}

// ------------------------------------------------------------ file serving

HttpResponse ranged_file(const HttpRequest& req, const FileResource& file) {
    const std::size_t size = file.content.size();
    // Starts as a full 200 reply. Each early return below falls back to it, so a range that is
    // malformed, has several parts or fails If-Range yields the whole file and not an error.
    HttpResponse resp = HttpResponse::bytes(file.content, file.content_type);
    resp.header("Accept-Ranges", "bytes");
    if (!file.etag.empty()) resp.header("ETag", file.etag);
    if (!file.last_modified.empty()) resp.header("Last-Modified", file.last_modified);

    const auto range = req.headers.get("Range");
    if (!range) return resp;
    // If-Range carries the validator of the copy the client already has. Unless it equals the
    // current ETag or date exactly, the client's part is out of date and it must get the whole
    // file.
    if (const auto if_range = req.headers.get("If-Range")) {
        const bool current = (!file.etag.empty() && *if_range == file.etag) ||
                             (!file.last_modified.empty() && *if_range == file.last_modified);
        if (!current) return resp;
    }
    std::string_view wanted = trim(*range);
    if (wanted.size() < 6 || !iequals(wanted.substr(0, 6), "bytes=")) return resp;
    wanted = trim(wanted.substr(6));
    const auto dash = wanted.find('-');
    // Several ranges would need a multipart reply, which is not produced here; a comma leads to
    // the full file.
    if (dash == std::string_view::npos || wanted.find(',') != std::string_view::npos) return resp;
    const auto first_text = trim(wanted.substr(0, dash));
    const auto last_text = trim(wanted.substr(dash + 1));

    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool satisfiable = true;
    // "bytes=-N" asks for the last N bytes: with 10 bytes, "-3" gives 7 to 9. A suffix longer than
    // the file starts at 0, and "-0" or an empty file cannot be satisfied.
    if (first_text.empty()) {
        const auto suffix = parse_number<std::uint64_t>(last_text);
        if (!suffix) return resp;
        satisfiable = *suffix > 0 && size > 0;
        first = size > *suffix ? size - *suffix : 0;
        last = size == 0 ? 0 : size - 1;
    } else {
        const auto from = parse_number<std::uint64_t>(first_text);
        if (!from) return resp;
        first = *from;
        if (last_text.empty()) {
            last = size == 0 ? 0 : size - 1;
        } else {
            const auto to = parse_number<std::uint64_t>(last_text);
            if (!to || *to < first) return resp;
            // An end beyond the file is cut back: "2-100" of 10 bytes becomes 2 to 9. A start
            // beyond it is not: "10-" makes `satisfiable` false and gets 416, which a client
            // resuming a finished download runs into.
            last = std::min<std::uint64_t>(*to, size == 0 ? 0 : size - 1);
        }
        satisfiable = first < size;
    }

    if (!satisfiable) {
        resp.status = 416;
        resp.body.clear();
        resp.headers.set("Content-Range", "bytes */" + std::to_string(size));
        return resp;
    }
    resp.status = 206;
    // Both ends are inclusive, hence the plus one: 2 to 4 is three bytes.
    resp.body = file.content.substr(first, last - first + 1);
    resp.headers.set("Content-Range", "bytes " + std::to_string(first) + "-" +
                                          std::to_string(last) + "/" + std::to_string(size));
    return resp;
}

HttpHandler serve_file(FileResource file) {
    // Copies of the handler share one file, so its content is not duplicated with them. It is
    // const, which lets several connection threads read it without a lock.
    auto shared = std::make_shared<const FileResource>(std::move(file));
    return [shared](const HttpRequest& req) {
        return ranged_file(req, *shared);
    };
}

HttpHandler respond_in_order(std::vector<HttpResponse> responses) {
    if (responses.empty()) throw std::invalid_argument("respond_in_order needs a response");
    struct State {
        std::mutex mutex;
        std::vector<HttpResponse> responses;
        std::size_t next = 0;
    };
    // The position lives outside the lambda, so copies of the handler advance one common sequence.
    // The mutex is needed because each connection calls the handler from its own thread.
    auto state = std::make_shared<State>();
    state->responses = std::move(responses);
    return [state](const HttpRequest&) {
        std::lock_guard lock{state->mutex};
        // Once the list is used up, the last response repeats: with two responses, calls one to
        // four get the first, the second, the second and the second.
        const auto index = std::min(state->next, state->responses.size() - 1);
        ++state->next;
        return state->responses[index];
    };
}

// --------------------------------------------------------------- HttpServer

namespace {

// The numbers are part of the ranking: a higher kind beats a lower one before anything else is
// compared.
enum class RouteKind { predicate = 0, prefix = 1, exact = 2 };

// Stored as shared_ptr to const once registered, so a connection thread can go on using a route
// that has been removed or replaced meanwhile.
struct Route {
    RouteId id = 0;
    RouteKind kind = RouteKind::exact;
    std::string method;
    std::string pattern;
    RequestPredicate matches;
    HttpHandler handler;
    std::optional<HttpResponse> canned;

    // The method is passed separately from the request so that a HEAD request can also be tried
    // against GET routes.
    [[nodiscard]] bool accepts(const HttpRequest& req, std::string_view as_method) const {
        if (method != "*" && method != as_method) return false;
        switch (kind) {
            case RouteKind::exact:
                return req.path == pattern;
            case RouteKind::prefix:
                return req.path.starts_with(pattern);
            case RouteKind::predicate:
                return matches(req);
        }
        return false;
    }

    // Higher wins; see the rules at HttpServer::route.
    [[nodiscard]] auto rank() const {
        // Compared from left to right: kind, then pattern length, then a named method over "*",
        // then the newest. So the prefix "/a/b" beats "/a", and the exact path "/a/b" beats both.
        return std::make_tuple(static_cast<int>(kind), pattern.size(), method != "*", id);
    }
};

// One client with the thread that serves it. The thread must be joined before the object is
// destroyed, since destroying a joinable std::thread terminates the program.
struct Connection {
    std::uint64_t id = 0;
    UniqueFd socket;
    UniqueFd waker;
    // Atomic because the connection thread reads it between I/O calls without taking the
    // connection mutex.
    std::atomic<bool> dropped{false};
    bool finished = false;  // guarded by the server's connection mutex
    std::thread thread;
};

}  // namespace

// The state behind HttpServer. stop_accepting() joins the acceptor while it holds listen_mutex,
// and the acceptor takes conn_mutex; code that holds conn_mutex must therefore not wait for
// listen_mutex, or the two would deadlock.
struct HttpServer::Impl {
    std::uint16_t port = 0;
    UniqueFd stop_event;  // readable for good once the server shuts down

    mutable std::mutex listen_mutex;
    UniqueFd listener;  // listening, or only bound while not accepting
    UniqueFd accept_wake;
    std::thread acceptor;
    bool is_accepting = false;

    mutable std::mutex conn_mutex;
    mutable std::condition_variable conn_changed;
    std::list<std::unique_ptr<Connection>> connections;
    // A running total that never goes down and also supplies the connection ids, starting at 1;
    // `open` is the number of connections still being served.
    std::uint64_t accepted = 0;
    std::size_t open = 0;

    mutable std::mutex route_mutex;
    std::vector<std::shared_ptr<const Route>> routes;
    RouteId next_route = 1;

    mutable std::mutex log_mutex;
    mutable std::condition_variable log_changed;
    std::vector<HttpRequest> log;

    Impl() : stop_event(make_eventfd()), listener(bind_loopback(0)) {
        port = bound_port(listener.get());
        resume_accepting();
    }

    ~Impl() { shutdown(); }

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void shutdown() {
        // The acceptor has to stop first. Otherwise it could add a connection after the list is
        // taken below, and nobody would join its thread.
        stop_accepting();
        // Nothing drains this event, so it also ends waits that begin later, in any connection
        // thread.
        signal_eventfd(stop_event.get());
        std::list<std::unique_ptr<Connection>> all;
        {
            std::lock_guard lock{conn_mutex};
            // The list is moved out so that the joins happen without the lock; each connection
            // thread needs conn_mutex to mark itself finished and would otherwise block forever.
            all.swap(connections);
        }
        for (auto& connection : all) {
            if (connection->thread.joinable()) connection->thread.join();
        }
    }

    void resume_accepting() {
        std::lock_guard lock{listen_mutex};
        if (is_accepting) return;
        // Empty only if stop_accepting() could not bind the port again; this second attempt throws
        // if the port is still taken.
        if (!listener) listener = bind_loopback(port);
        if (::listen(listener.get(), SOMAXCONN) != 0) throw_errno("listen");
        accept_wake = make_eventfd();
        // The descriptors are handed over by value, so the acceptor does not touch members guarded
        // by listen_mutex, which stop_accepting() holds while it joins this thread.
        acceptor = std::thread([this, listen_fd = listener.get(), wake_fd = accept_wake.get()] {
            accept_loop(listen_fd, wake_fd);
        });
        // Set last, so that if a step above throws, the server still counts as not accepting and
        // the call can be repeated.
        is_accepting = true;
    }

    void stop_accepting() {
        std::lock_guard lock{listen_mutex};
        if (!is_accepting) return;
        // Order matters: wake the acceptor, wait for it to leave, and only then close the
        // descriptors it polls.
        signal_eventfd(accept_wake.get());
        acceptor.join();
        accept_wake.reset();
        // A listening socket cannot be turned back into a merely bound one,
        // so close it and hold the port with a fresh, non-listening socket.
        listener.reset();
        try {
            listener = bind_loopback(port);
        } catch (const std::system_error&) {
            // Someone took the port: connects are still refused (or reach a
            // stranger, which loopback tests cannot rule out anyway);
            // resume_accepting() will report the failure.
        }
        is_accepting = false;
    }

    void accept_loop(int listen_fd, int wake_fd) {
        for (;;) {
            pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                ADD_FAILURE() << "HttpServer: poll on the listening socket failed: "
                              << std::generic_category().message(errno);
                return;
            }
            // Tested before the listening socket, so a stop wins over clients still in the queue;
            // these are not accepted.
            if (fds[1].revents != 0) return;
            if ((fds[0].revents & POLLIN) == 0) continue;
            UniqueFd client{::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)};
            if (!client) continue;  // the client gave up before we got to it
            try {
                start_connection(std::move(client));
            } catch (const std::exception& e) {
                // Out of threads or descriptors: this client is turned away,
                // the test learns why, and the server keeps listening.
                ADD_FAILURE() << "HttpServer: cannot serve a connection: " << e.what();
            }
        }
    }

    void start_connection(UniqueFd client) {
        const int yes = 1;
        // Stalls must deliver the first K bytes now, not when Nagle decides.
        ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto connection = std::make_unique<Connection>();
        connection->socket = std::move(client);
        connection->waker = make_eventfd();

        std::list<std::unique_ptr<Connection>> finished;
        {
            std::lock_guard lock{conn_mutex};
            for (auto it = connections.begin(); it != connections.end();) {
                // Taken before the splice, which moves the node itself: afterwards `it` belongs to
                // the other list and would lead the loop there.
                auto next = std::next(it);
                if ((*it)->finished) finished.splice(finished.end(), connections, it);
                it = next;
            }
            connection->id = ++accepted;
            ++open;
            // The unique_ptr moves into the list, but the Connection stays at the same address, so
            // the reference remains valid for the new thread.
            Connection& ref = *connection;
            connections.push_back(std::move(connection));
            try {
                // Started while conn_mutex is held. The new thread cannot mark itself finished
                // before its handle is stored here, so whoever sees `finished` also finds a thread
                // to join.
                ref.thread = std::thread([this, &ref] { serve(ref); });
            } catch (...) {
                // Takes back the entry and the open count, while `accepted` keeps the increment.
                // The finished threads still have to be joined, and they no longer need this lock,
                // so joining them here does not block on it.
                connections.pop_back();
                --open;
                for (auto& done : finished)
                    done->thread.join();
                throw;
            }
        }
        conn_changed.notify_all();
        for (auto& done : finished)
            done->thread.join();
    }

    void serve(Connection& connection) {
        Channel channel{connection.socket.get(), connection.waker.get(), stop_event.get(),
                        connection.dropped};
        // Remains the outcome if run() throws: the socket is simply closed, since it is unknown
        // how much of a reply has gone out.
        After after = After::abandon;
        try {
            after = run(connection, channel);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "HttpServer: connection " << connection.id << " failed: " << e.what();
        }
        // Closed before `open` goes down, so once wait_until_idle() returns true, the server's
        // ends of the served connections are really closed.
        close_socket(connection, channel, after);
        {
            std::lock_guard lock{conn_mutex};
            --open;
            connection.finished = true;
        }
        conn_changed.notify_all();
    }

    static void close_socket(Connection& connection, Channel& channel, After after) {
        const int fd = connection.socket.get();
        if (after == After::reset) {
            // Linger switched on with a time of zero makes closing the socket discard unsent data
            // and send a RST, which the client sees as a connection reset.
            const linger abort_now{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
        } else if (after == After::close) {
            ::shutdown(fd, SHUT_WR);
            channel.drain_until_closed(kLinger);
        }
        connection.socket.reset();
    }

    After run(Connection& connection, Channel& channel) {
        // Lives as long as the connection, because one read may bring in the start of the next
        // request; the reader itself is made anew for each request.
        std::string buffer;
        std::uint64_t sequence = 0;
        for (;;) {
            HttpRequest req;
            RequestReader reader{channel, buffer};
            const ReadResult result = reader.read(req);
            if (result.outcome == ReadOutcome::closed) return After::abandon;
            if (result.outcome == ReadOutcome::bad) {
                auto resp = HttpResponse::text(result.error.why + "\n", result.error.status);
                resp.close_connection = true;
                // The request may be only half parsed. A plain HTTP/1.1 GET is put in so that
                // send() includes the error text, which it would leave out for a HEAD. Malformed
                // requests are not logged.
                req.method = "GET";
                req.version = "HTTP/1.1";
                return send(channel, req, resp);
            }
            req.connection = connection.id;
            req.sequence_on_connection = ++sequence;
            // Logged before the reply is worked out, so wait_for_requests() returns even while the
            // reply is held at a gate.
            record(req);
            HttpResponse resp = respond(req);
            const After after = send(channel, req, resp);
            if (after != After::keep_open) return after;
        }
    }

    void record(const HttpRequest& req) {
        {
            std::lock_guard lock{log_mutex};
            log.push_back(req);
        }
        log_changed.notify_all();
    }

    std::shared_ptr<const Route> find_route(const HttpRequest& req, std::string_view method) const {
        std::vector<std::shared_ptr<const Route>> snapshot;
        {
            std::lock_guard lock{route_mutex};
            snapshot = routes;
        }
        // Predicates are test code: run them outside the lock so that they
        // may use the server.
        std::shared_ptr<const Route> best;
        for (const auto& route : snapshot) {
            // Rank is compared first, so a predicate is called only when its route would beat the
            // best match so far. A test must not rely on its predicate seeing each request.
            if ((!best || route->rank() > best->rank()) && route->accepts(req, method)) {
                best = route;
            }
        }
        return best;
    }

    HttpResponse respond(const HttpRequest& req) const {
        auto route = find_route(req, req.method);
        // HEAD falls back to GET routes, and send() then leaves out the body but keeps its
        // headers. The first lookup already accepts "*" routes, so one of those answers a HEAD
        // before an exact GET route does.
        if (!route && req.method == "HEAD") route = find_route(req, "GET");
        if (!route)
            return HttpResponse::text("no route for " + req.method + " " + req.path + "\n", 404);
        if (route->canned) return *route->canned;
        try {
            return route->handler(req);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "HttpServer: handler for " << req.method << " " << req.target
                          << " threw: " << e.what();
            return HttpResponse::text(std::string{"handler threw: "} + e.what() + "\n", 500);
        } catch (...) {
            ADD_FAILURE() << "HttpServer: handler for " << req.method << " " << req.target
                          << " threw a non-exception";
            return HttpResponse::text("handler threw\n", 500);
        }
    }

    static bool hold_head(Channel& channel, const HttpResponse& resp) {
        if (resp.head_delay.count() > 0) {
            const auto deadline = std::chrono::steady_clock::now() + resp.head_delay;
            for (;;) {
                // A wake-up that is neither the deadline nor the end, such as a leftover gate
                // signal, goes back to waiting for the same deadline.
                const auto waited = channel.hold(deadline);
                if (waited == Channel::Wait::over) return false;
                if (waited == Channel::Wait::deadline) break;
            }
        }
        return !resp.head_gate || GateWaiter::pass(*resp.head_gate, channel);
    }

    static After send(Channel& channel, const HttpRequest& req, const HttpResponse& resp) {
        if (resp.no_reply) return After::abandon;
        if (!hold_head(channel, resp)) return After::abandon;

        const bool has_body = status_has_body(resp.status);
        // A reply to HEAD still announces the Content-Length of the body it leaves out, which is
        // why two flags are needed.
        const bool sends_body = has_body && req.method != "HEAD";
        const bool keep = client_wants_keep_alive(req) && !resp.close_connection &&
                          !resp.length_by_close &&
                          !list_has_token(resp.headers.value("Connection"), "close");

        std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " ";
        out += resp.reason.empty() ? status_phrase(resp.status) : std::string_view{resp.reason};
        out += "\r\n";
        for (const auto& [name, value] : resp.headers)
            out += name + ": " + value + "\r\n";
        // Framing headers set by the test take the place of the automatic ones, so a test can
        // announce a length that differs from the body.
        if (has_body && resp.chunked && !resp.headers.contains("Transfer-Encoding")) {
            out += "Transfer-Encoding: chunked\r\n";
        }
        if (has_body && !resp.chunked && !resp.length_by_close &&
            !resp.headers.contains("Content-Length")) {
            out += "Content-Length: " + std::to_string(resp.body.size()) + "\r\n";
        }
        if (!resp.headers.contains("Connection")) {
            if (!keep) {
                out += "Connection: close\r\n";
            } else if (req.version == "HTTP/1.0") {
                out += "Connection: keep-alive\r\n";
            }
        }
        out += "\r\n";
        const std::size_t head_size = out.size();

        // Stands for "no such point" and is larger than any real offset, so an absent stall always
        // compares as later than a cut.
        constexpr auto none = std::numeric_limits<std::size_t>::max();
        const WireBody wire =
            sends_body ? encode_body(resp, {resp.stall_at.value_or(0), resp.cut_at.value_or(0)})
                       : WireBody{{}, {0, 0}};
        out += wire.bytes;
        // Marks count from the start of the body and the buffer begins with the head: with a
        // 120-byte head and a plain body, a stall at 10 means 130 bytes go out first. Without a
        // body the marks are 0, so stalls and cuts come right after the head.
        const std::size_t stall = resp.stall_at ? head_size + wire.marks[0] : none;
        const std::size_t cut = resp.cut_at ? head_size + wire.marks[1] : none;

        std::string_view pending{out};
        std::size_t sent = 0;
        // Sends from where the last call stopped up to the absolute offset `end`; the calls below
        // pass offsets that do not decrease.
        const auto send_up_to = [&](std::size_t end) {
            end = std::min(end, out.size());
            const bool ok = channel.write_all(pending.substr(0, end - sent));
            pending.remove_prefix(end - sent);
            sent = end;
            return ok;
        };

        // A cut at or before the stall ends the reply first, so the stall and its gate are never
        // reached.
        if (cut != none && cut <= stall) {
            if (!send_up_to(cut)) return After::abandon;
            return resp.cut_with_reset ? After::reset : After::close;
        }
        if (stall != none) {
            if (!send_up_to(stall)) return After::abandon;
            if (!resp.stall_gate) {
                // Held until the client gives up or the server goes away.
                while (channel.hold(std::nullopt) != Channel::Wait::over) {
                }
                return After::abandon;
            }
            if (!GateWaiter::pass(*resp.stall_gate, channel)) return After::abandon;
        }
        if (cut != none) {
            if (!send_up_to(cut)) return After::abandon;
            return resp.cut_with_reset ? After::reset : After::close;
        }
        if (!send_up_to(out.size())) return After::abandon;
        return keep ? After::keep_open : After::close;
    }

    RouteId add_route(Route route) {
        std::lock_guard lock{route_mutex};
        // Ids start at 1 and are not reused, so an id kept from a replaced route cannot remove its
        // successor.
        route.id = next_route++;
        if (route.kind != RouteKind::predicate) {
            // Registering the same kind, method and pattern again replaces the old route, which
            // lets a test change an answer half-way. Predicates cannot be compared, so those add
            // up and the newest match wins.
            std::erase_if(routes, [&](const std::shared_ptr<const Route>& r) {
                return r->kind == route.kind && r->method == route.method &&
                       r->pattern == route.pattern;
            });
        }
        const RouteId id = route.id;
        routes.push_back(std::make_shared<const Route>(std::move(route)));
        return id;
    }
};

namespace {

std::string normalise_method(std::string method) {
    // An empty method means any. Other names are kept as written, and matching is case-sensitive.
    if (method.empty()) return "*";
    return method;
}

}  // namespace

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type that unique_ptr can delete. Destroying it stops the
// acceptor and joins the connection threads, so a handler still running is waited for.
HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const noexcept {
    return impl_->port;
}

std::string HttpServer::url(std::string_view path) const {
    return loopback_url(impl_->port, path);
}

namespace {

// A route answers either through a handler or with a canned response.
Route make_route(RouteKind kind, std::string method, std::string pattern,
                 std::variant<HttpHandler, HttpResponse> answer) {
    Route route;
    route.kind = kind;
    route.method = normalise_method(std::move(method));
    route.pattern = std::move(pattern);
    if (auto* handler = std::get_if<HttpHandler>(&answer)) {
        route.handler = std::move(*handler);
    } else {
        route.canned = std::move(std::get<HttpResponse>(answer));
    }
    return route;
}

}  // namespace

RouteId HttpServer::route(std::string method, std::string path, HttpHandler handler) {
    return impl_->add_route(
        make_route(RouteKind::exact, std::move(method), std::move(path), std::move(handler)));
}

RouteId HttpServer::route(std::string method, std::string path, HttpResponse canned) {
    return impl_->add_route(
        make_route(RouteKind::exact, std::move(method), std::move(path), std::move(canned)));
}

RouteId HttpServer::route_prefix(std::string method, std::string prefix, HttpHandler handler) {
    return impl_->add_route(
        make_route(RouteKind::prefix, std::move(method), std::move(prefix), std::move(handler)));
}

RouteId HttpServer::route_prefix(std::string method, std::string prefix, HttpResponse canned) {
    return impl_->add_route(
        make_route(RouteKind::prefix, std::move(method), std::move(prefix), std::move(canned)));
}

// The predicate runs on connection threads without a server lock, possibly on several at once, so
// state it shares needs its own protection. Exact and prefix routes that match take precedence.
RouteId HttpServer::route_if(RequestPredicate matches, HttpHandler handler) {
    Route route;
    route.kind = RouteKind::predicate;
    route.method = "*";
    route.matches = std::move(matches);
    route.handler = std::move(handler);
    return impl_->add_route(std::move(route));
}

RouteId HttpServer::route_file(std::string path, FileResource file) {
    // Registered for GET, which also answers HEAD through the fallback in respond().
    return route("GET", std::move(path), serve_file(std::move(file)));
}

bool HttpServer::remove_route(RouteId id) {
    std::lock_guard lock{impl_->route_mutex};
    // False when the id is unknown, already removed or replaced by a later registration. A request
    // that has already found the route is still answered by it.
    return std::erase_if(impl_->routes, [&](const auto& r) { return r->id == id; }) > 0;
}

void HttpServer::clear_routes() {
    std::lock_guard lock{impl_->route_mutex};
    impl_->routes.clear();
}

std::vector<HttpRequest> HttpServer::requests() const {
    std::lock_guard lock{impl_->log_mutex};
    return impl_->log;
}

std::vector<HttpRequest> HttpServer::requests_to(std::string_view path) const {
    std::vector<HttpRequest> matching;
    std::lock_guard lock{impl_->log_mutex};
    for (const auto& req : impl_->log) {
        if (req.path == path) matching.push_back(req);
    }
    return matching;
}

std::optional<HttpRequest> HttpServer::last_request() const {
    std::lock_guard lock{impl_->log_mutex};
    if (impl_->log.empty()) return std::nullopt;
    return impl_->log.back();
}

std::size_t HttpServer::request_count() const {
    std::lock_guard lock{impl_->log_mutex};
    return impl_->log.size();
}

std::size_t HttpServer::count(std::string_view path) const {
    std::lock_guard lock{impl_->log_mutex};
    return static_cast<std::size_t>(std::count_if(
        impl_->log.begin(), impl_->log.end(), [&](const auto& req) { return req.path == path; }));
}

std::size_t HttpServer::count(std::string_view method, std::string_view path) const {
    std::lock_guard lock{impl_->log_mutex};
    return static_cast<std::size_t>(
        std::count_if(impl_->log.begin(), impl_->log.end(),
                      [&](const auto& req) { return req.method == method && req.path == path; }));
}

void HttpServer::clear_requests() {
    std::lock_guard lock{impl_->log_mutex};
    impl_->log.clear();
}

bool HttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock{impl_->log_mutex};
    // Compares the current size of the log, so after clear_requests() the count starts again from
    // zero.
    return impl_->log_changed.wait_for(lock, timeout, [&] { return impl_->log.size() >= n; });
}

std::uint64_t HttpServer::connections_accepted() const {
    std::lock_guard lock{impl_->conn_mutex};
    return impl_->accepted;
}

std::size_t HttpServer::open_connections() const {
    std::lock_guard lock{impl_->conn_mutex};
    return impl_->open;
}

bool HttpServer::wait_until_accepted(std::uint64_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock{impl_->conn_mutex};
    // The total includes connections that have closed since, so `n` counts from the start of the
    // server.
    return impl_->conn_changed.wait_for(lock, timeout, [&] { return impl_->accepted >= n; });
}

bool HttpServer::wait_until_idle(std::chrono::milliseconds timeout) const {
    std::unique_lock lock{impl_->conn_mutex};
    // Also true before the first client has connected, so a test that expects traffic should wait
    // for that first.
    return impl_->conn_changed.wait_for(lock, timeout, [&] { return impl_->open == 0; });
}

void HttpServer::drop_connections() {
    std::lock_guard lock{impl_->conn_mutex};
    for (const auto& connection : impl_->connections) {
        if (connection->finished) continue;
        // The flag is set before the signal, so the woken thread finds it. The call does not wait
        // for the threads; wait_until_idle() does.
        connection->dropped = true;
        signal_eventfd(connection->waker.get());
    }
}

void HttpServer::stop_accepting() {
    impl_->stop_accepting();
}

void HttpServer::resume_accepting() {
    impl_->resume_accepting();
}

bool HttpServer::accepting() const {
    std::lock_guard lock{impl_->listen_mutex};
    return impl_->is_accepting;
}

// -------------------------------------------------------------- RefusedPort

RefusedPort::RefusedPort() : fd_(bind_loopback(0)), port_(bound_port(fd_.get())) {}

std::string RefusedPort::url(std::string_view path) const {
    // The socket behind this port is bound but not listening, so connecting to this URL is refused
    // while the object lives.
    return loopback_url(port_, path);
}

}  // namespace vestrilo::test
