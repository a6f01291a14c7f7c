// The client's trust in server certificates: only the roots compiled into the launcher count.
// A loopback TLS server presents a certificate from a test root; a plain libcurl handle told to
// trust that root gets through (so the server and its certificate are sound), while the
// launcher's client is refused even when OpenSSL's own default store has been pointed at the
// test root through SSL_CERT_FILE and SSL_CERT_DIR.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <vestrilo/base/files.hpp>
#include <vestrilo/core/http.hpp>

#include "support/http_server.hpp"  // for its proxy bypass

namespace vestrilo::core::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Made by the build (tools/test_ca), never kept in the repository.
const std::string kData = VESTRILO_TEST_CA_DIR;

[[maybe_unused]] const bool kEnvironment = [] {
    // What OpenSSL would fall back to if libcurl let it use its default store.
    setenv("SSL_CERT_FILE", (kData + "test-ca.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", kData.c_str(), 1);
    return true;
}();

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};

// Answers every request on every connection with "200 ok", one connection at a time.
class TlsServer {
  public:
    TlsServer() {
        ctx_.reset(SSL_CTX_new(TLS_server_method()));
        if (!ctx_ ||
            SSL_CTX_use_certificate_chain_file(ctx_.get(), (kData + "server.pem").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_.get(), (kData + "server-key.pem").c_str(),
                                        SSL_FILETYPE_PEM) != 1) {
            ADD_FAILURE() << "TLS server set-up failed";
            return;
        }
        listener_.reset(socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_.get(), 8) != 0 ||
            getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "listen failed";
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~TlsServer() {
        stopping_ = true;
        shutdown(listener_.get(), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
    }

    TlsServer(const TlsServer&) = delete;
    TlsServer& operator=(const TlsServer&) = delete;

    [[nodiscard]] std::string url() const {
        return "https://127.0.0.1:" + std::to_string(port_) + "/v1/home?sig=secret";
    }
    [[nodiscard]] int answered() const { return answered_.load(); }

  private:
    void serve() {
        while (!stopping_) {
            const base::files::UniqueFd connection(accept(listener_.get(), nullptr, nullptr));
            if (!connection) continue;
            timeval guard{10, 0};
            setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
            const std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx_.get()));
            SSL_set_fd(ssl.get(), connection.get());
            if (SSL_accept(ssl.get()) != 1) {
                ERR_clear_error();
                continue;
            }
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int got = SSL_read(ssl.get(), buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            SSL_write(ssl.get(), reply.data(), static_cast<int>(reply.size()));
            SSL_shutdown(ssl.get());
            ++answered_;
        }
    }

    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx_;
    base::files::UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

TEST(HttpClientTls, ThePlainLibraryTrustsTheTestRootWhenToldTo) {
    const TlsServer server;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
    std::string body;
    const auto url = server.url();
    const auto ca = kData + "test-ca.pem";
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(easy.get(), CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, 20'000L);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
    ASSERT_EQ(curl_easy_perform(easy.get()), CURLE_OK);
    EXPECT_EQ(body, "ok");
}

TEST(HttpClientTls, TheLaunchersClientTrustsOnlyItsEmbeddedRoots) {
    const TlsServer server;
    auto made = make_http_client();
    ASSERT_TRUE(made.has_value());
    Request request;
    request.url = server.url();
    request.bearer = "tls-token";
    const auto reply = made->send(std::move(request));
    ASSERT_FALSE(reply.has_value());
    const auto* offline = reply.error().get_if<errors::Offline>();
    ASSERT_NE(offline, nullptr) << error_diagnostic(reply.error());
    EXPECT_THAT(offline->text, HasSubstr("certificate"));
    EXPECT_THAT(offline->text, Not(HasSubstr("127.0.0.1")));
    EXPECT_THAT(offline->text, Not(HasSubstr("secret")));
    EXPECT_EQ(server.answered(), 0);
}

}  // namespace
}  // namespace vestrilo::core::http
