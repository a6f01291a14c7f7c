/*
 * Builds the store in one constructor and then serves it. The constructor opens the data folder,
 * binds the port, derives the origin from the bound port and hands it to the parts that need it,
 * and then each service mounts its routes on the one server. Because the socket is bound before
 * `run`, the port and origin are final as soon as the object exists, even when port 0 was asked
 * for.
 */
#include "devstore.hpp"

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vestrilo::devstore {

namespace {

// The constructor's origin and the error text in `bind` spell this address out again, so all three
// must change together.
constexpr const char* kHost = "127.0.0.1";

std::uint16_t bind(httplib::Server& server, std::uint16_t port) {
    // httplib's own default is SO_REUSEPORT, with which a second store binds the same port and
    // the kernel shares the connections between the two. SO_REUSEADDR alone still lets a
    // restarted store take its port back from connections in TIME_WAIT.
    server.set_socket_options([](socket_t socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // For 0 the system picks the port and httplib returns it, or a value below 1 on failure;
    // either kind of failure falls through to the throw.
    if (port == 0) {
        const int bound = server.bind_to_any_port(kHost);
        if (bound > 0) return static_cast<std::uint16_t>(bound);
    } else if (server.bind_to_port(kHost, port)) {
        return port;
    }
    throw std::runtime_error("port " + std::to_string(port) + " on 127.0.0.1 is taken");
}

}  // namespace

// Members are initialised in the order the class declares them, and these rely on it: `server_`
// must exist before `port_` binds it, `port_` before `origin_`, and `origin_` before the provider
// that uses it as issuer.
DevStore::DevStore(Options options)
    : options_(std::move(options)),
      folder_(options_.data),
      accounts_(folder_),
      signer_(folder_),
      port_(bind(server_, options_.port)),
      origin_("http://127.0.0.1:" + std::to_string(port_)),
      provider_(folder_, accounts_, signer_, {origin_, options_.client_id}, options_.clock),
      catalogue_(options_.catalogue, origin_ + "/cdn/"),
      content_(folder_, options_.content, options_.clock),
      api_(folder_, accounts_.subjects(), catalogue_, provider_, content_, origin_ + "/cdn/",
           *options_.clock),
      social_(folder_, catalogue_, provider_, options_.clock),
      play_(folder_, catalogue_, api_, provider_, origin_ + "/cdn/", options_.clock,
            [this](const std::string& sub, const Product& product, std::size_t count) {
                social_.notify(
                    sub, "achievement",
                    {{"game", product.slug}, {"game_title", Catalogue::title(product, "en")}}, "",
                    static_cast<std::int64_t>(count));
            }),
      saves_(folder_, catalogue_, api_, provider_, options_.saves_quota, options_.clock),
      telemetry_(folder_, provider_, options_.clock) {
    provider_.mount(server_);
    api_.mount(server_);
    social_.mount(server_);
    play_.mount(server_);
    saves_.mount(server_);
    telemetry_.mount(server_);
    content_.mount(server_, origin_ + "/cdn/");
    if (options_.log_requests) {
        server_.set_logger([](const httplib::Request& request, const httplib::Response& response) {
            std::fprintf(stderr, "%s %s %d\n", request.method.c_str(), request.path.c_str(),
                         response.status);
        });
    }
}

void DevStore::run() {
    server_.listen_after_bind();
}

void DevStore::stop() {
    while (!server_.is_running() && !ran_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server_.stop();
}

}  // namespace vestrilo::devstore
