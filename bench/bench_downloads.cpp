// How fast do content objects come down, and how exactly does the bandwidth cap hold?
//
// 1. download_objects fetching 200 MiB in 50 objects, 3 at once, against
//    `curl --parallel --parallel-max 3` fetching the same objects from the same server in the
//    same run (goal: at least 0.9 of curl's throughput). Ours also hashes every byte, syncs
//    and renames each object; curl only writes.
// 2. The rate achieved under caps of 2, 10 and 50 MB/s over 10 s each (goal: within 2 % of
//    the cap). A short warm-up spends the limiter's burst first, so the 10 s measure the
//    steady pace; between the timed calls the clock simply runs on, as between a job's rounds.
//
// Both sides talk to a small static server in this file: it serves the objects from memory
// with one thread per connection and keep-alive, so that it is not the bottleneck (the test
// suite's scripted server copies every reply and is far slower). Files go to /dev/shm unless
// TMPDIR says otherwise: the comparison is of the download engines, not of the disk; on a
// disk ours pays one fsync per object that curl does not.
//
// Usage: bench_downloads [--runs N] [--skip-caps] [--skip-throughput]
// Takes about 40 s: a few seconds for the throughput runs, 3 x 11 s for the caps.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/json.hpp>
#include <vestrilo/core/api.hpp>
#include <vestrilo/core/banda.hpp>
#include <vestrilo/core/downloads.hpp>
#include <vestrilo/core/http.hpp>
#include <vestrilo/core/job_context.hpp>

#include "harness.hpp"

namespace core = vestrilo::core;
namespace vb = vestrilo::bench;
namespace fs = std::filesystem;

namespace {

// Each figure comes from the fastest of several runs, so a single disturbed run doesn't decide the
// result.
constexpr std::size_t kObjects = 50;
constexpr std::size_t kObjectBytes = std::size_t{4} << 20;  // 50 x 4 MiB = 200 MiB
constexpr int kDefaultRuns = 5;
constexpr double kThroughputGoal = 0.9;
// Relative to the cap: at 2 MB/s, anything from 1.96 to 2.04 MB/s counts as within it.
constexpr double kCapTolerance = 0.02;

// Runs a xorshift generator from the seed, so equal seeds give equal bytes and a run can be
// repeated. Only whole groups of 8 bytes are filled: a size of 7,812,500 leaves its last 4 bytes
// zero.
std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    // The added 1 keeps seed 0 from starting at state zero, which the shifts and xors below could
    // never leave.
    std::uint64_t x = seed * 0x9e3779b97f4a7c15ULL + 1;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(bytes.data() + i, &x, 8);
    }
    return bytes;
}

// The digest is at once the key in the server's map and the name in the object's URL, so objects
// with the same content would collapse into one entry.
std::string sha_hex(std::string_view bytes) {
    namespace crypto = vestrilo::base::crypto;
    return crypto::digest_hex(*crypto::sha256(crypto::bytes_of(bytes)));
}

// `send` may accept only part of the data, so the loop drops what went out and tries again with
// the rest. An empty view succeeds without a call.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a connection closed by the client an ordinary error here; otherwise
        // SIGPIPE would end the whole benchmark.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// GET "/o/{sha}" (with "Range: bytes=N-" honoured) and POST "/v1/me/downloads/objects" (links
// for the digests asked), over HTTP/1.1 with keep-alive.
class StaticServer {
  public:
    StaticServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port stays zero, so the system picks a free one at `bind`; `getsockname` below reads
        // it back for the URLs.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 64);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, once the socket is listening and the port is known.
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    // The order matters: waking and joining the acceptor first means that no connection can be
    // added afterwards. Shutting down the open sockets then makes blocked `recv` calls return, so
    // that the connection threads can be joined.
    ~StaticServer() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            // Released before the joins below: each connection thread takes the same mutex in
            // `finish` and would otherwise wait for it forever.
            const std::lock_guard lock(mutex_);
            for (const int fd : open_)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& connection : connections_)
            connection.join();
        ::close(listener_);
    }
    // The threads hold `this`, so the server has to stay at one address for its whole life.
    StaticServer(const StaticServer&) = delete;
    StaticServer& operator=(const StaticServer&) = delete;

    [[nodiscard]] std::string root() const { return fmt::format("http://127.0.0.1:{}/", port_); }
    [[nodiscard]] std::string object_url(std::string_view sha) const {
        return root() + "o/" + std::string(sha);
    }

    // Adds an object; returns its digest.
    std::string add(std::string bytes) {
        // Hashed before the bytes are moved away, and outside the lock so that running connections
        // aren't held up.
        auto sha = sha_hex(bytes);
        const std::lock_guard lock(mutex_);
        // Shared ownership lets `answer` send an object without holding the lock, even if the
        // entry is replaced or cleared meanwhile.
        objects_[sha] = std::make_shared<const std::string>(std::move(bytes));
        return sha;
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        objects_.clear();
    }

  private:
    void accept_loop() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                // Any error but an interruption ends the loop; this is also how the destructor's
                // shutdown of the listener stops the thread.
                return;
            }
            // Replies go out as a head and then a body in separate sends; without this the second
            // could be held back until the first is acknowledged.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Held over both insertions: a connection that ends at once must wait in `finish`
            // until its descriptor is listed and its thread stored.
            const std::lock_guard lock(mutex_);
            open_.push_back(fd);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Handles one request after another on the same connection. Bytes received beyond the current
    // request stay in `buffer` and begin the next one, so a read needn't end on a request
    // boundary.
    void serve(int fd) {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            std::size_t head_end;
            while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                // Zero means the client closed the connection or the destructor shut it down.
                if (got <= 0) return finish(fd);
                buffer.append(chunk, static_cast<std::size_t>(got));
            }
            // The head keeps the line break before each header but not the final blank line; the
            // header searches rely on that leading break, which also keeps them from matching
            // inside the request line.
            const std::string head = buffer.substr(0, head_end);
            buffer.erase(0, head_end + 4);
            // A GET without this header gives 0, so the body loop is skipped and the body is
            // empty.
            const auto content_length = header_number(head, "content-length");
            while (buffer.size() < content_length) {
                const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0) return finish(fd);
                buffer.append(chunk, static_cast<std::size_t>(got));
            }
            const std::string body = buffer.substr(0, content_length);
            buffer.erase(0, content_length);
            if (!answer(fd, head, body)) return finish(fd);
        }
    }

    // The descriptor leaves `open_` before it is closed. In the other order the system could give
    // the number to a new socket, and the destructor or this erase would hit the wrong one. The
    // thread object itself stays in `connections_` until the destructor joins it.
    void finish(int fd) {
        {
            const std::lock_guard lock(mutex_);
            open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
        }
        ::close(fd);
    }

    // The value of a header in a lower-cased copy of the head, as a number; 0 when absent.
    static std::uint64_t header_number(std::string head, std::string_view name) {
        std::transform(head.begin(), head.end(), head.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Only the head is lower-cased, so `name` must be passed in lower case.
        const auto at = head.find("\r\n" + std::string(name) + ":");
        if (at == std::string::npos) return 0;
        // Skips the line break (2), the name and the colon (1): for "content-length" that is 17
        // characters past `at`.
        std::size_t pos = at + 3 + name.size();
        while (pos < head.size() && head[pos] == ' ')
            ++pos;
        // Conversion stops at the first character that isn't a digit, normally the carriage return
        // ending the header.
        return std::strtoull(head.c_str() + pos, nullptr, 10);
    }

    // An absent header gives nullopt, which keeps it apart from an explicit start at 0: the first
    // is answered with 200, the second with 206.
    static std::optional<std::uint64_t> range_start(const std::string& head) {
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto at = lower.find("\r\nrange: bytes=");
        if (at == std::string::npos) return std::nullopt;
        // 15 is the length of the text searched for, line break included. Reading stops at the
        // dash, so "bytes=1048576-" gives 1048576.
        return std::strtoull(lower.c_str() + at + 15, nullptr, 10);
    }

    // False means that sending failed and the connection must end. An unknown path is still a
    // complete answer and returns true, so the connection stays usable.
    bool answer(int fd, const std::string& head, const std::string& body) {
        const auto line_end = head.find("\r\n");
        const std::string line = head.substr(0, line_end);
        if (line.starts_with("POST /v1/me/downloads/objects ")) {
            auto request = vestrilo::base::json::read_value(std::string_view(body));
            vestrilo::base::json::Value urls = vestrilo::base::json::Value::object();
            // A body that can't be parsed gets a reply with an empty "urls" object.
            if (request) {
                for (const auto& sha : (*request)["sha256"])
                    urls[sha.get<std::string>()] = object_url(sha.get<std::string>());
            }
            vestrilo::base::json::Value reply = vestrilo::base::json::Value::object();
            reply["urls"] = urls;
            const std::string text = reply.dump();
            return send_all(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                            "Content-Length: {}\r\n\r\n",
                                            text.size())) &&
                   send_all(fd, text);
        }
        if (line.starts_with("GET /o/")) {
            // The digest starts after the 7 characters of "GET /o/" and runs to the space before
            // the protocol version.
            const std::string sha = line.substr(7, line.find(' ', 7) - 7);
            std::shared_ptr<const std::string> object;
            {
                // Covers the lookup alone; holding it while sending would make parallel downloads
                // take turns and distort the measured throughput.
                const std::lock_guard lock(mutex_);
                if (const auto found = objects_.find(sha); found != objects_.end())
                    object = found->second;
            }
            if (object) {
                const auto from = range_start(head);
                // A start at or past the end falls through to the whole object with 200. For a
                // 4,194,304-byte object, a start at 1,048,576 gives the range 1048576-4194303 and
                // a length of 3,145,728.
                if (from && *from < object->size()) {
                    return send_all(fd, fmt::format("HTTP/1.1 206 Partial Content\r\n"
                                                    "Content-Range: bytes {}-{}/{}\r\n"
                                                    "Content-Length: {}\r\n\r\n",
                                                    *from, object->size() - 1, object->size(),
                                                    object->size() - *from)) &&
                           send_all(fd, std::string_view(*object).substr(*from));
                }
                return send_all(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n",
                                                object->size())) &&
                       send_all(fd, *object);
            }
        }
        // The explicit zero length tells a keep-alive client that the reply is over; without it
        // the client would wait for more.
        return send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    // Guards `open_`, `connections_` and `objects_`, which the acceptor, the connection threads
    // and the benchmark's own thread share. The destructor reads `connections_` without it only
    // after the acceptor has been joined.
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> connections_;
    std::map<std::string, std::shared_ptr<const std::string>, std::less<>> objects_;
};

// Joins the real download code to the local server. The context points into this same object, so
// an Engine has to stay where it was built.
struct Engine {
    explicit Engine(const StaticServer& server)
        : api(*core::Url::parse(server.root()), core::http::build_http_client()) {
        context.api = &api;
        context.http = api.http();
        // A fixed token is enough because the server never looks at the request's authorization.
        context.tokens = [] {
            return core::Result<std::string>(std::string("bench"));
        };
        context.progress = [](const core::JobProgress&) {
        };
        context.is_running = [] {
            return false;
        };
    }

    core::Result<void> run(const fs::path& cache, const core::ObjectSizes& objects) {
        return core::download_objects(context, "bench-build", cache, objects, net_bytes);
    }

    // Declared before `context`, so it is destroyed after the context that points to it.
    core::ApiClient api;
    core::JobContext context;
    std::atomic<std::uint64_t> net_bytes{0};
};

// Makes every fetch start with nothing on disk; files from an earlier run would otherwise already
// be in place. Errors are dropped here, so a folder that can't be created shows up only when a
// download fails.
void empty_folder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder, ignored);
}

// Alternates the two engines within each run, so that both meet similar conditions on the machine,
// and compares their best times. Missing the goal only changes the printed status; a nonzero
// return means that a download failed.
int compare_with_curl(int runs, const fs::path& work) {
    StaticServer server;
    core::ObjectSizes objects;
    for (std::size_t i = 0; i < kObjects; ++i)
        objects[server.add(random_bytes(kObjectBytes, i + 1))] = kObjectBytes;
    const std::uint64_t total = kObjects * kObjectBytes;

    // With `--fail`, an HTTP error gives a nonzero exit code instead of a saved error page. Each
    // object then adds its own output name and URL.
    std::vector<std::string> curl = {"curl",   "--silent",     "--no-progress-meter",
                                     "--fail", "--parallel",   "--parallel-max",
                                     "3",      "--output-dir", (work / "curl").string()};
    for (const auto& [sha, size] : objects) {
        curl.push_back("-o");
        curl.push_back(sha);
        curl.push_back(server.object_url(sha));
    }

    // The cap is set apart from any engine, so it is lifted explicitly before throughput is
    // measured.
    core::set_bandwidth_limit(std::nullopt);
    // Built once, before the clock starts, so that setting up the client isn't counted in any run.
    Engine engine(server);
    double ours_best = std::numeric_limits<double>::infinity();
    double curl_best = std::numeric_limits<double>::infinity();
    for (int run = 0; run < runs; ++run) {
        empty_folder(work / "ours");
        const auto start = vb::Clock::now();
        const auto done = engine.run(work / "ours", objects);
        const double seconds = vb::seconds_between(start, vb::Clock::now());
        if (!done) {
            std::fprintf(stderr, "bench_downloads: %s\n", core::error_text(done.error()).c_str());
            return 1;
        }
        ours_best = std::min(ours_best, seconds);

        empty_folder(work / "curl");
        auto tool = vb::run_command(curl);
        if (!tool || tool->exit_code != 0) {
            std::fprintf(stderr, "bench_downloads: curl failed\n");
            return 1;
        }
        // Checks sizes as well as the exit code, so that a short file can't make curl look faster.
        // It happens after curl's time was taken and so costs it nothing.
        for (const auto& [sha, size] : objects) {
            std::error_code error;
            if (fs::file_size(work / "curl" / sha, error) != size || error) {
                std::fprintf(stderr, "bench_downloads: curl left %s incomplete\n", sha.c_str());
                return 1;
            }
        }
        curl_best = std::min(curl_best, tool->seconds);
    }
    // Frees up to 400 MiB, which is memory when the files are in /dev/shm, before the caps are
    // measured.
    empty_folder(work / "ours");
    empty_folder(work / "curl");

    const double ours_mb_s = vb::megabytes_per_second(total, ours_best);
    const double curl_mb_s = vb::megabytes_per_second(total, curl_best);
    const double ratio = ours_mb_s / curl_mb_s;
    vb::ResultLine("download_objects")
        .add("objects", static_cast<std::uint64_t>(kObjects))
        .add("size_mib", static_cast<std::uint64_t>(total >> 20))
        .add("runs", static_cast<std::uint64_t>(runs))
        .add("ours_mb_s", ours_mb_s)
        .add("curl_mb_s", curl_mb_s)
        .add("ratio", ratio, 2)
        .add("goal", kThroughputGoal, 2)
        .add("status", ratio >= kThroughputGoal ? "ok" : "below-goal")
        .print();
    return 0;
}

// Objects for one call under a cap: `count` objects that together take `seconds` at `rate`.
core::ObjectSizes objects_for(StaticServer& server, double rate, double seconds, std::size_t count,
                              std::uint64_t seed) {
    core::ObjectSizes objects;
    // The fraction is cut off. For 2 MB/s over 10 s in 8 objects: 2,000,000 * 10 / 8 = 2,500,000
    // bytes each.
    const auto size = static_cast<std::size_t>(rate * seconds / static_cast<double>(count));
    for (std::size_t i = 0; i < count; ++i)
        objects[server.add(random_bytes(size, seed + i))] = size;
    return objects;
}

// Adds up the real sizes, so the rounding in `objects_for` doesn't enter the achieved rate.
std::uint64_t sum_of(const core::ObjectSizes& objects) {
    std::uint64_t total = 0;
    for (const auto& [sha, size] : objects)
        total += size;
    return total;
}

int measure_caps(const fs::path& work) {
    struct Cap {
        // Thousands of bytes per second, not bits: 2'000 becomes a rate of 2,000,000 bytes per
        // second below.
        std::uint32_t kbps;
        int calls;  // the 10 s are split into calls re-fetching one set, to bound the memory
    };
    const Cap caps[] = {{2'000, 1}, {10'000, 2}, {50'000, 8}};
    for (const auto& cap : caps) {
        // A new server for each cap lets go of the previous cap's objects before larger ones are
        // made.
        StaticServer server;
        Engine engine(server);
        const double rate = cap.kbps * 1000.0;
        const auto warm_up = objects_for(server, rate, 1.0, 1, 1000);
        // At 50 MB/s each of the 8 calls lasts 1.25 s and fetches 62.5 MB, so the server holds
        // that much instead of 500 MB. The seeds differ from the warm-up's, so the two sets share
        // no object.
        const auto timed = objects_for(server, rate, 10.0 / cap.calls, 8, 2000);
        core::set_bandwidth_limit(cap.kbps);

        // The first second spends the burst the limiter allows after a change of the rate.
        empty_folder(work / "cap");
        if (!engine.run(work / "cap", warm_up)) return 1;

        const auto start = vb::Clock::now();
        for (int call = 0; call < cap.calls; ++call) {
            empty_folder(work / "cap");
            const auto done = engine.run(work / "cap", timed);
            if (!done) {
                std::fprintf(stderr, "bench_downloads: %s\n",
                             core::error_text(done.error()).c_str());
                return 1;
            }
        }
        const double seconds = vb::seconds_between(start, vb::Clock::now());
        // The same set is fetched on each call, so its size counts once per call: 62.5 MB * 8 =
        // 500 MB at the highest cap.
        const std::uint64_t bytes = sum_of(timed) * static_cast<std::uint64_t>(cap.calls);
        const double achieved = static_cast<double>(bytes) / seconds;
        const double ratio = achieved / rate;
        // Being too slow counts as much as being too fast. At 2 MB/s the 20 MB must take between
        // about 9.80 and 10.20 s.
        const bool within = std::abs(ratio - 1.0) <= kCapTolerance;
        vb::ResultLine(fmt::format("download_cap_{}mb_s", cap.kbps / 1000))
            .add("cap_mb_s", rate / 1e6, 1)
            .add("achieved_mb_s", achieved / 1e6, 3)
            .add("seconds", seconds, 2)
            .add("ratio", ratio, 3)
            .add("goal", fmt::format("1+-{}", kCapTolerance))
            .add("status", within ? "ok" : "off-cap")
            .print();
        empty_folder(work / "cap");
    }
    core::set_bandwidth_limit(std::nullopt);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = vb::take_int_option(argc, argv, "--runs", kDefaultRuns);
    const bool skip_caps = vb::take_flag(argc, argv, "--skip-caps");
    const bool skip_throughput = vb::take_flag(argc, argv, "--skip-throughput");
    // The page cache's twin in memory: what is compared is the engines, not the disk.
    if (std::getenv("TMPDIR") == nullptr && fs::is_directory("/dev/shm"))
        ::setenv("TMPDIR", "/dev/shm", 1);
    // Comes after TMPDIR is settled, since that decides where the folder is made.
    auto work = vb::TempDir::create("bench-downloads");
    if (!work) {
        std::fprintf(stderr, "bench_downloads: %s\n", work.error().c_str());
        return 1;
    }
    std::printf("bench_downloads: files under %s\n", work->path().c_str());
    if (!skip_throughput) {
        // A failed comparison ends the program before the caps are measured.
        if (const int failed = compare_with_curl(runs, work->path()); failed != 0) return failed;
    }
    if (!skip_caps) return measure_caps(work->path());
    return 0;
}
