#include "vestrilo/core/sign_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/files.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/base/text.hpp>

#include "vestrilo/core/id_token.hpp"
#include "vestrilo/core/tokens.hpp"
#include "vestrilo/core/url.hpp"

namespace vestrilo::core {
namespace {

constexpr std::string_view kLogTarget = "vestrilo_launcher_core::sign_in";
constexpr std::string_view kCallbackPath = "/auth/callback";
constexpr std::size_t kReadChunk = 1024;
// A head longer than this is judged by what was read: its first line is all that matters.
constexpr std::size_t kHeadLimit = 8192;

using base::files::UniqueFd;
using Steady = std::chrono::steady_clock;

// Wakes a poll() when the sign-in is cancelled: the cancel callback writes to an eventfd that
// every wait of the flow watches beside its socket.
class CancelWaker {
  public:
    explicit CancelWaker(const base::runtime::CancelToken& token)
        : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_.valid()) {
            callback_ = token.on_cancel([fd = fd_.get()] {
                const std::uint64_t one = 1;
                (void)!::write(fd, &one, sizeof one);
            });
        }
    }
    // -1 when no eventfd could be made; the waits then poll the token between short slices.
    [[nodiscard]] int fd() const noexcept { return fd_.get(); }

  private:
    UniqueFd fd_;
    base::runtime::CancelCallback callback_;  // after fd_: deregistered before the fd closes
};

enum class Ready { socket, cancelled, timed_out, failed };

// Waits until `socket` is readable, the sign-in is cancelled or `deadline` passes.
Ready wait_readable(int socket, const CancelWaker& waker, const base::runtime::CancelToken& token,
                    Steady::time_point deadline) {
    for (;;) {
        if (token.is_cancelled()) return Ready::cancelled;
        const auto now = Steady::now();
        if (now >= deadline) return Ready::timed_out;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        // Without a waker the token is looked at again every 50 ms.
        if (waker.fd() < 0) left = std::min(left, std::chrono::milliseconds(50));
        const int timeout =
            static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
        std::array<pollfd, 2> fds{pollfd{socket, POLLIN, 0}, pollfd{waker.fd(), POLLIN, 0}};
        const int got = ::poll(fds.data(), waker.fd() < 0 ? 1 : 2, timeout);
        if (got < 0) {
            if (errno == EINTR) continue;
            return Ready::failed;
        }
        if (fds[1].revents != 0 || token.is_cancelled()) return Ready::cancelled;
        if (fds[0].revents != 0) return Ready::socket;
    }
}

Error timed_out() {
    return Error::auth("tempo scaduto");
}

// The head of one request, read until its end, the size bound, the peer's close, a failure or
// the read deadline; none in the last three cases. A cancellation or the end of the whole wait
// is reported as such.
using HeadOutcome = std::variant<std::optional<std::string>, Error>;

HeadOutcome read_head(int connection, const CancelWaker& waker,
                      const base::runtime::CancelToken& token, Steady::time_point read_deadline,
                      Steady::time_point wait_deadline) {
    std::string head;
    std::array<std::uint8_t, kReadChunk> buffer{};
    const auto deadline = std::min(read_deadline, wait_deadline);
    for (;;) {
        switch (wait_readable(connection, waker, token, deadline)) {
            case Ready::socket:
                break;
            case Ready::cancelled:
                return Error::cancelled();
            case Ready::timed_out:
                if (wait_deadline <= read_deadline) return timed_out();
                return std::optional<std::string>();
            case Ready::failed:
                return std::optional<std::string>();
        }
        const auto got =
            base::files::read_some(connection, buffer, base::files::Interrupted::retry);
        if (!got || *got == 0) return std::optional<std::string>();
        head.append(reinterpret_cast<const char*>(buffer.data()), *got);
        if (head.find("\r\n\r\n") != std::string::npos || head.size() > kHeadLimit)
            return std::optional<std::string>(std::move(head));
    }
}

struct Callback {
    const std::string& state;
    const SignInPageTexts& texts;
};

// What one request does to the wait: nothing (it goes on), or the end of it with a code or an
// error. Every reply goes out before the verdict is returned.
using Verdict = std::optional<Result<std::string>>;

Verdict answer(int connection, std::string_view target, const Callback& callback) {
    auto address = Url::parse("http://127.0.0.1" + std::string(target));
    if (!address) {
        send_reply(connection, 400, "");
        return std::nullopt;
    }
    if (address->path() != kCallbackPath) {
        send_reply(connection, 404, "");
        return std::nullopt;
    }
    std::map<std::string, std::string> pairs;
    for (auto& [key, value] : base::encoding::form_decode_pairs(address->query().value_or("")))
        pairs.insert_or_assign(std::move(key), std::move(value));

    // First, so that neither a refusal nor a code from anyone but our own browser ends the wait.
    // Compared in constant time: the state is what keeps a stray page from signing the user in.
    const auto state = pairs.find("state");
    if (state == pairs.end() ||
        !base::crypto::constant_time_equal(base::crypto::bytes_of(state->second),
                                           base::crypto::bytes_of(callback.state))) {
        send_reply(connection, 400, result_page(callback.texts, false));
        return std::nullopt;
    }
    if (const auto refusal = pairs.find("error"); refusal != pairs.end()) {
        send_reply(connection, 200, result_page(callback.texts, false));
        if (refusal->second == "access_denied")
            return Result<std::string>(fail(Error::cancelled()));
        return Result<std::string>(fail(Error::auth(refusal->second)));
    }
    if (const auto code = pairs.find("code"); code != pairs.end() && !code->second.empty()) {
        send_reply(connection, 200, result_page(callback.texts, true));
        return Result<std::string>(code->second);
    }
    send_reply(connection, 400, result_page(callback.texts, false));
    return std::nullopt;
}

// The accept loop: one connection at a time, each served completely before the next.
Result<std::string> wait_for_code(int listener, const Callback& callback, const CancelWaker& waker,
                                  const base::runtime::CancelToken& token,
                                  const SignInLimits& limits) {
    const auto wait_deadline = Steady::now() + limits.callback_wait;
    for (;;) {
        switch (wait_readable(listener, waker, token, wait_deadline)) {
            case Ready::socket:
                break;
            case Ready::cancelled:
                return fail(Error::cancelled());
            case Ready::timed_out:
                return fail(timed_out());
            case Ready::failed:
                return fail(Error::io_errno("ritorno", errno));
        }
        sockaddr_storage peer{};
        socklen_t peer_size = sizeof peer;
        // Accepted sockets are blocking: reads are only made once poll() says there is data,
        // and the small replies fit in the socket's buffer.
        UniqueFd connection(
            ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC));
        if (!connection) {
            // The listener is non-blocking: a connection that went away between poll() and
            // accept() (or a signal) is no failure of the wait.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
                continue;
            return fail(Error::io_errno("ritorno", errno));
        }
        if (!is_loopback_peer(peer)) continue;
        const auto read_deadline = Steady::now() + limits.request_read;
        auto head = read_head(connection.get(), waker, token, read_deadline, wait_deadline);
        if (auto* error = std::get_if<Error>(&head)) return fail(std::move(*error));
        const auto& bytes = std::get<std::optional<std::string>>(head);
        if (!bytes) continue;
        const std::string target = request_target(*bytes);
        if (target.empty()) continue;
        if (auto verdict = answer(connection.get(), target, callback)) return std::move(*verdict);
    }
}

struct Listener {
    UniqueFd fd;
    std::uint16_t port = 0;
};

Result<Listener> listen_on_loopback() {
    Listener listener;
    listener.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.fd) return fail(Error::io_errno("ascolto su 127.0.0.1", errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
            0 ||
        ::listen(listener.fd.get(), SOMAXCONN) != 0)
        return fail(Error::io_errno("ascolto su 127.0.0.1", errno));
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0)
        return fail(Error::io_errno("porta", errno));
    listener.port = ntohs(bound.sin_port);
    return listener;
}

}  // namespace

std::string random_token(std::size_t bytes) {
    std::vector<std::uint8_t> buffer(bytes);
    if (!base::crypto::random_bytes(buffer)) {
        base::log::error(kLogTarget, "generatore casuale del sistema");
        std::abort();
    }
    return base::encoding::base64url_encode(std::span<const std::uint8_t>(buffer));
}

std::string pkce_challenge(std::string_view verifier) {
    const auto digest = base::crypto::sha256(base::crypto::bytes_of(verifier));
    // SHA-256 fails only with a broken OpenSSL provider, which no sign-in survives either.
    if (!digest) {
        base::log::error(kLogTarget, "SHA-256 non disponibile");
        std::abort();
    }
    return base::encoding::base64url_encode(std::span<const std::uint8_t>(*digest));
}

Result<std::string> authorization_address(std::string_view endpoint,
                                          const AuthorizationRequest& request) {
    auto parsed = Url::parse(endpoint);
    if (!parsed) return fail(Error::auth("indirizzo di accesso: " + parsed.error()));
    const std::string pairs = base::encoding::form_encode_pairs({
        {"client_id", request.client_id},
        {"redirect_uri", request.redirect_uri},
        {"response_type", "code"},
        {"scope", "openid profile email offline_access"},
        {"state", request.state},
        {"nonce", request.nonce},
        {"code_challenge", request.code_challenge},
        {"code_challenge_method", "S256"},
        {"ui_locales", request.language},
    });
    std::string address = parsed->text();
    if (parsed->fragment()) address.resize(address.size() - parsed->fragment()->size() - 1);
    if (!parsed->query())
        address += "?";
    else if (!parsed->query()->empty())
        address += "&";
    address += pairs;
    if (parsed->fragment()) address += "#" + *parsed->fragment();
    return address;
}

bool is_loopback_peer(const sockaddr_storage& peer) noexcept {
    if (peer.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(peer);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

std::string request_target(std::string_view head) {
    std::string_view line = head.substr(0, head.find('\n'));
    if (!base::text::is_valid_utf8(line)) return {};
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' ||
                             line.back() == '\n' || line.back() == '\f' || line.back() == '\v'))
        line.remove_suffix(1);
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos || line.substr(0, first) != "GET") return {};
    std::string_view rest = line.substr(first + 1);
    const std::string_view target = rest.substr(0, rest.find(' '));
    if (target.empty() || target.front() != '/') return {};
    return std::string(target);
}

Result<AccountClaims> sign_in_flow(AuthClient& auth, std::string_view language,
                                   const SignInPageTexts& texts, BrowserOpener& opener,
                                   SignInLimits limits) {
    // The source lives in the slot so that cancel_sign_in and sign-out can fire it; the flow
    // keeps only a token, and a token of a source that was taken out and dropped unfired can
    // no longer fire, which is right: nobody is left to cancel.
    base::runtime::CancelSource source;
    const base::runtime::CancelToken token = source.token();
    if (auto earlier = auth.replace_pending_sign_in(std::move(source))) earlier->cancel();

    auto discovery = auth.fetch_discovery();
    if (!discovery) return fail(std::move(discovery.error()));

    auto listener = listen_on_loopback();
    if (!listener) return fail(std::move(listener.error()));
    const std::string redirect_uri =
        "http://127.0.0.1:" + std::to_string(listener->port) + std::string(kCallbackPath);

    const std::string state = random_token(24);
    const std::string nonce = random_token(24);
    const std::string verifier = random_token(32);

    auto address = authorization_address(
        (*discovery)->authorization_endpoint,
        AuthorizationRequest{auth.config().client_id, redirect_uri, state, nonce,
                             pkce_challenge(verifier), std::string(language)});
    if (!address) return fail(std::move(address.error()));

    if (auto opened = opener.open_external(*address); !opened)
        return fail(Error::config("browser: " + opened.error()));

    const CancelWaker waker(token);
    auto code = wait_for_code(listener->fd.get(), Callback{state, texts}, waker, token, limits);
    if (!code) return fail(std::move(code.error()));
    // The browser has its page; nothing more is read from the loopback interface.
    listener->fd.reset();

    auto again = auth.fetch_discovery();
    if (!again) return fail(std::move(again.error()));
    auto reply =
        post_grant(auth.http(), (*again)->token_endpoint,
                   code_grant_body(*code, redirect_uri, auth.config().client_id, verifier), token);
    if (!reply) return fail(std::move(reply.error()));
    auto session = check_id_token(auth.config(), std::move(*reply), nonce, auth.clock());
    if (!session) return fail(std::move(session.error()));
    // A cancel that came while the reply was being checked still wins: the user said no.
    if (token.is_cancelled()) return fail(Error::cancelled());

    // With a nonce the ID token is required, so a checked session always names its account.
    AccountClaims claims = session->claims.value_or(AccountClaims{});
    auth.set_session(std::move(*session));
    return claims;
}

}  // namespace vestrilo::core
