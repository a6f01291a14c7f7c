// vestrilo-devstore: the development store as a program (devstore.hpp).
//
//   vestrilo-devstore DATA_FOLDER [--port N] [--client-id ID] [--catalogue FILE]
//                     [--content FOLDER] [--saves-quota BYTES]
//   vestrilo-devstore DATA_FOLDER [--content FOLDER] --release PRODUCT VERSION
//
// The second form releases another published build of a product (content.hpp), such as the
// update of a demo game, or with PRODUCT "launcher" another launcher build on the update feed,
// and exits; the store reads its releases when it starts.
//
// Its first line on standard output, once it listens, is "listening {origin}" (for instance
// "listening http://127.0.0.1:41234"), so that scripts and tests that asked for port 0 can read
// where it is. It serves until SIGINT or SIGTERM and then exits 0; a data folder it cannot use
// or a port that is taken ends it at once with status 1 and the reason on standard error.
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include "devstore.hpp"

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: vestrilo-devstore DATA_FOLDER [--port N] [--client-id ID] [--catalogue FILE]\n"
        "                         [--content FOLDER] [--saves-quota BYTES]\n"
        "                         [--release PRODUCT VERSION]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    vestrilo::devstore::Options options;
    bool have_data = false;
    std::string release_product;
    std::string release_version;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), options.port);
            if (error != std::errc{} || end != value.data() + value.size()) return usage();
        } else if (arg == "--saves-quota" && i + 1 < argc) {
            const std::string_view value = argv[++i];
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), options.saves_quota);
            if (error != std::errc{} || end != value.data() + value.size()) return usage();
        } else if (arg == "--content" && i + 1 < argc) {
            options.content = argv[++i];
        } else if (arg == "--release" && i + 2 < argc) {
            release_product = argv[++i];
            release_version = argv[++i];
        } else if (arg == "--catalogue" && i + 1 < argc) {
            options.catalogue = argv[++i];
        } else if (arg == "--client-id" && i + 1 < argc) {
            options.client_id = argv[++i];
        } else if (!arg.starts_with("-") && !have_data) {
            options.data = arg;
            have_data = true;
        } else {
            return usage();
        }
    }
    if (!have_data) return usage();
    if (!release_product.empty()) {
        try {
            const vestrilo::devstore::DataFolder folder(options.data);
            vestrilo::devstore::Content content(folder, options.content, options.clock);
            content.set_release(release_product, release_version);
            std::printf("released %s %s\n", release_product.c_str(), release_version.c_str());
            return 0;
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "vestrilo-devstore: %s\n", failure.what());
            return 1;
        }
    }

    // The signals are taken by a thread of their own, so that stopping the server never runs
    // inside a signal handler. Blocked before any other thread starts, so all inherit the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        vestrilo::devstore::DevStore store(std::move(options));
        std::printf("listening %s\n", store.origin().c_str());
        std::fflush(stdout);
        std::thread stopper([&store, stop_signals] {
            int signal = 0;
            sigwait(&stop_signals, &signal);
            store.stop();
        });
        store.run();
        // A loop that ended by itself still has the stopper waiting: wake it.
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vestrilo-devstore: %s\n", failure.what());
        return 1;
    }
    return 0;
}
