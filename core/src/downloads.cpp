#include "vestrilo/core/downloads.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/files.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/base/runtime_notify.hpp>
#include <vestrilo/base/runtime_sleep.hpp>

#include "vestrilo/core/banda.hpp"

namespace vestrilo::core {

namespace fs = std::filesystem;
namespace rt = base::runtime;
namespace files = base::files;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_core::install";
constexpr std::size_t kLinkBatch = 1000;
constexpr std::size_t kObjectsAtOnce = 3;
constexpr int kMaxAttempts = 4;
constexpr int kMaxWaits = 60;
constexpr std::size_t kReadChunk = std::size_t{1} << 20;  // resuming re-hashes in 1 MiB reads
constexpr std::chrono::milliseconds kProgressTick{250};

using Links = std::map<std::string, std::string, std::less<>>;

// The transfer slots of the whole process: every object download of every job and call takes
// one for as long as it works on its object, so never more than kObjectsAtOnce run at once.
// A count beside a Notify: a release wakes one waiter, and a taker that leaves a slot free
// passes the wake-up on, so that no waiter sleeps past a free slot (the Notify banks only one).
class TransferSlots {
  public:
    // False when the token fires first.
    [[nodiscard]] bool acquire(const rt::CancelToken& cancel) {
        for (;;) {
            {
                const std::lock_guard lock(mutex_);
                if (free_ > 0) {
                    --free_;
                    if (free_ > 0) wake_.notify_one();
                    return true;
                }
            }
            if (!wake_.wait(cancel)) return false;
        }
    }

    void release() {
        {
            const std::lock_guard lock(mutex_);
            ++free_;
        }
        wake_.notify_one();
    }

  private:
    std::mutex mutex_;
    std::size_t free_ = kObjectsAtOnce;
    rt::Notify wake_;
};

TransferSlots& transfer_slots() {
    static TransferSlots slots;
    return slots;
}

// How one attempt at one object failed.
struct LinkExpired {};
struct Interrupted {
    Error error;
};
struct RetryAfter {
    std::chrono::seconds delay;
};
struct Fatal {
    Error error;
};
using DownloadFailure = std::variant<LinkExpired, Interrupted, RetryAfter, Fatal>;

fs::path part_path(const fs::path& cache, std::string_view digest) {
    return cache / fmt::format("{}.part", digest);
}

// What the part file holds towards the object: its length, or 0 when it cannot be read or is
// longer than the object.
std::uint64_t part_length(const fs::path& part, std::uint64_t size) {
    std::error_code error;
    const auto length = fs::file_size(part, error);
    if (error || length > size) return 0;
    return length;
}

Fatal io_failure(std::string_view digest, std::string_view stage, int number) {
    return Fatal{Error::io_errno(fmt::format("download di {} ({})", digest, stage), number)};
}

Fatal io_failure(std::string_view digest, std::string_view stage, std::error_code code) {
    return Fatal{Error::io(fmt::format("download di {} ({})", digest, stage), IoFailure{code, {}})};
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// Everything one call shares with its object workers.
struct Shared {
    const JobContext& context;
    const http::HttpClient& http;
    std::string_view build_id;
    const fs::path& cache;
    std::atomic<std::uint64_t>& net_bytes;
    const RetryWait& wait;
    rt::CancelToken cancel;  // fires with the job's token, or when another object failed

    std::mutex links_mutex;
    Links links;
};

// Re-hashes the first `have` bytes of the part, so that resuming needs no second download.
std::optional<Fatal> rehash_part(const fs::path& part, std::uint64_t have, std::string_view digest,
                                 base::crypto::Sha256& hash, const rt::CancelToken& cancel) {
    auto file = files::open_regular_file(part);
    if (!file) return io_failure(digest, "lettura della parte", file.error());
    std::vector<std::uint8_t> buffer(kReadChunk);
    std::uint64_t left = have;
    while (left > 0) {
        if (cancel.is_cancelled()) return Fatal{Error::cancelled()};
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadChunk));
        const auto got = files::read_some(file->fd.get(), std::span(buffer).first(want),
                                          files::Interrupted::retry);
        if (!got) return io_failure(digest, "lettura della parte", got.error());
        if (*got == 0) break;
        hash.update(base::crypto::ByteView(buffer.data(), *got));
        left -= *got;
    }
    return std::nullopt;
}

// The decision on a reply's status, before any body is read: a failure, or none to go on.
std::optional<DownloadFailure> refused(const http::Response& reply, std::uint64_t have,
                                       const fs::path& part) {
    const auto status = reply.status();
    if (status == 200 || (status == 206 && have > 0)) return std::nullopt;
    if (status == 403 || status == 410) return LinkExpired{};
    if (status == 416) {
        remove_quietly(part);
        return Interrupted{Error::server(416, "intervallo non valido")};
    }
    if (status == 429 || status == 503)
        return RetryAfter{retry_after_delay(reply.headers().get("Retry-After"))};
    if (status >= 500) return Interrupted{Error::offline(fmt::format("server {}", status))};
    return Fatal{Error::server(status, "download rifiutato")};
}

// One attempt at one object: resume or start its part file, stream the body into it while
// hashing and pacing, then check size and digest and rename it to the digest.
std::optional<DownloadFailure> download_object(Shared& shared, const std::string& url,
                                               const std::string& digest, std::uint64_t size,
                                               std::atomic<std::uint64_t>& received) {
    const auto& cancel = shared.cancel;
    const fs::path part = part_path(shared.cache, digest);
    const fs::path final_path = shared.cache / digest;

    std::uint64_t have = part_length(part, size);
    base::crypto::Sha256 hash;
    if (have > 0) {
        if (auto failed = rehash_part(part, have, digest, hash, cancel)) return *failed;
    }
    received.store(have);

    if (have < size) {
        http::Request request;
        request.url = url;
        request.cancel = cancel;
        if (have > 0) request.headers.emplace_back("Range", fmt::format("bytes={}-", have));
        auto reply = shared.http.send(std::move(request));
        if (!reply) {
            if (cancel.is_cancelled()) return Fatal{Error::cancelled()};
            return Interrupted{std::move(reply.error())};
        }
        if (auto failed = refused(*reply, have, part)) return *failed;

        files::UniqueFd fd;
        if (reply->status() == 200) {
            // The whole object, whatever was asked: start the part over.
            received.store(0);
            have = 0;
            hash = base::crypto::Sha256();
            fd.reset(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
            if (!fd) return io_failure(digest, "creazione", errno);
        } else {
            fd.reset(::open(part.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
            if (!fd) return io_failure(digest, "ripresa", errno);
        }

        for (;;) {
            auto piece = reply->read_some();
            if (piece && piece->empty()) break;  // the end of the body
            if (cancel.is_cancelled()) return Fatal{Error::cancelled()};
            if (!piece) return Interrupted{std::move(piece.error())};
            const std::uint64_t n = piece->size();
            if (have + n > size) {
                fd.reset();
                remove_quietly(part);
                return Fatal{
                    Error::verification(fmt::format("{}: piu' byte del previsto", digest))};
            }
            if (auto written = files::write_all(fd.get(), *piece); !written)
                return io_failure(digest, "scrittura", written.error());
            hash.update(*piece);
            have += n;
            received.fetch_add(n);
            shared.net_bytes.fetch_add(n);
            throttle(n, cancel);
        }
        // The bytes are on the device before the part can become the object.
        if (auto synced = files::sync(fd.get()); !synced)
            return io_failure(digest, "sync", synced.error());
    }

    if (have != size) {
        return Interrupted{Error::offline(
            fmt::format("{}: download incompleto ({} di {} byte)", digest, have, size))};
    }
    const auto finished = hash.finish();
    if (!finished || base::crypto::digest_hex(*finished) != digest) {
        remove_quietly(part);
        return Interrupted{
            Error::verification(fmt::format("{}: contenuto diverso dal manifest", digest))};
    }
    if (::rename(part.c_str(), final_path.c_str()) != 0)
        return io_failure(digest, "rinomina", errno);
    return std::nullopt;
}

void wait_or_sleep(const Shared& shared, std::chrono::seconds delay) {
    if (shared.wait) {
        shared.wait(delay, shared.cancel);
    } else {
        (void)rt::sleep_for(delay, shared.cancel);
    }
}

// One object to the end: attempts, link refreshes and the waits between them.
Result<void> fetch_object(Shared& shared, const std::string& digest, std::uint64_t size,
                          std::atomic<std::uint64_t>& received) {
    int attempts = 0;
    int waits = 0;
    for (;;) {
        std::string url;
        {
            const std::lock_guard lock(shared.links_mutex);
            const auto found = shared.links.find(digest);
            if (found == shared.links.end())
                return fail(Error::verification(fmt::format("nessun link per {}", digest)));
            url = found->second;
        }
        auto failure = download_object(shared, url, digest, size, received);
        if (!failure) {
            received.store(size);
            return {};
        }
        received.store(part_length(part_path(shared.cache, digest), size));

        if (auto* fatal = std::get_if<Fatal>(&*failure)) return fail(std::move(fatal->error));
        if (std::holds_alternative<LinkExpired>(*failure)) {
            if (attempts >= kMaxAttempts)
                return fail(Error::forbidden("link di download rifiutato"));
            auto token = shared.context.tokens();
            if (!token) return fail(std::move(token.error()));
            const std::array<std::string, 1> one{digest};
            auto fresh =
                object_urls(*shared.context.api, *token, shared.build_id, one, shared.cancel);
            if (!fresh) return fail(std::move(fresh.error()));
            {
                const std::lock_guard lock(shared.links_mutex);
                for (auto& [sha, link] : *fresh)
                    shared.links.insert_or_assign(sha, std::move(link));
            }
            ++attempts;
        } else if (auto* interrupted = std::get_if<Interrupted>(&*failure)) {
            if (attempts >= kMaxAttempts) return fail(std::move(interrupted->error));
            base::log::warn(kTarget, "download interrotto, riprendo",
                            {{"sha", digest}, {"error", error_text(interrupted->error)}});
            wait_or_sleep(shared, std::chrono::seconds(std::int64_t{1} << attempts));
            ++attempts;
        } else {
            const auto delay = std::get<RetryAfter>(*failure).delay;
            if (waits >= kMaxWaits) return fail(Error::too_many_requests());
            ++waits;
            wait_or_sleep(shared, delay);
        }
        if (shared.cancel.is_cancelled()) return fail(Error::cancelled());
    }
}

bool visible_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte < 0x7f);
    });
}

}  // namespace

std::chrono::seconds retry_after_delay(const std::optional<std::string>& value) {
    constexpr std::chrono::seconds kUnreadable{2};
    if (!value || !visible_ascii(*value)) return kUnreadable;
    std::string_view text = *value;
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return kUnreadable;
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return kUnreadable;
    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size()) return kUnreadable;
    return std::chrono::seconds(std::clamp<std::uint64_t>(seconds, 1, 60));
}

Result<Links> object_urls(const ApiClient& api, std::string_view token, std::string_view build_id,
                          std::span<const std::string> digests,
                          const base::runtime::CancelToken& cancel) {
    Links result;
    for (std::size_t at = 0; at < digests.size(); at += kLinkBatch) {
        const auto batch = digests.subspan(at, std::min(kLinkBatch, digests.size() - at));
        base::json::Value body = base::json::Value::object();
        body["build_id"] = std::string(build_id);
        body["sha256"] = base::json::Value::array();
        for (const auto& digest : batch)
            body["sha256"].push_back(digest);
        auto reply = api_get_json<ObjectUrlsReply>(api, http::Method::post,
                                                   "/v1/me/downloads/objects", token, body, cancel);
        if (!reply) return fail(std::move(reply.error()));
        for (auto& [digest, link] : reply->urls)
            result.insert_or_assign(digest, std::move(link));
    }
    return result;
}

Result<void> download_objects(const JobContext& context, std::string_view build_id,
                              const std::filesystem::path& cache, const ObjectSizes& objects,
                              std::atomic<std::uint64_t>& net_bytes, const RetryWait& wait) {
    std::uint64_t total = 0;
    std::vector<std::string> digests;
    std::vector<std::uint64_t> sizes;
    digests.reserve(objects.size());
    for (const auto& [digest, size] : objects) {
        total += size;
        digests.push_back(digest);
        sizes.push_back(size);
    }
    const std::size_t count = digests.size();
    const auto received = std::make_unique<std::atomic<std::uint64_t>[]>(count);
    for (std::size_t i = 0; i < count; ++i)
        received[i].store(part_length(part_path(cache, digests[i]), sizes[i]));

    const auto report = [&] {
        if (!context.progress) return;
        std::uint64_t done = 0;
        for (std::size_t i = 0; i < count; ++i)
            done += received[i].load(std::memory_order_relaxed);
        context.progress(JobProgress{done, total, JobPhase::downloading});
    };

    auto token = context.tokens();
    if (!token) return fail(std::move(token.error()));
    auto links = object_urls(*context.api, *token, build_id, digests);
    if (!links) return fail(std::move(links.error()));
    report();

    // The call's own stop: fired by the job's token, or by the first object that fails, so that
    // the other objects end where they stand.
    auto stop = rt::CancelSource::child_of(context.cancel);
    Shared shared{context,          context.http ? *context.http : context.api->http(),
                  build_id,         cache,
                  net_bytes,        wait,
                  stop.token(),     {},
                  std::move(*links)};

    std::atomic<std::size_t> next{0};
    std::mutex outcome_mutex;
    std::optional<Error> first_failure;
    std::size_t finished_workers = 0;
    rt::Notify changed;

    const auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count || shared.cancel.is_cancelled()) break;
            if (!transfer_slots().acquire(shared.cancel)) break;
            auto fetched = fetch_object(shared, digests[i], sizes[i], received[i]);
            transfer_slots().release();
            if (!fetched) {
                {
                    const std::lock_guard lock(outcome_mutex);
                    if (!first_failure) first_failure = std::move(fetched.error());
                }
                stop.cancel();
                break;
            }
        }
        {
            const std::lock_guard lock(outcome_mutex);
            ++finished_workers;
        }
        changed.notify_one();
    };

    const std::size_t worker_count = std::min(kObjectsAtOnce, count);
    std::vector<std::jthread> workers;
    workers.reserve(worker_count);
    for (std::size_t w = 0; w < worker_count; ++w)
        workers.emplace_back(work);

    // The progress ticker and the stop watch, on the calling thread.
    auto tick = std::chrono::steady_clock::now() + kProgressTick;
    for (;;) {
        if (context.cancel.is_cancelled()) break;
        {
            const std::lock_guard lock(outcome_mutex);
            if (first_failure || finished_workers == worker_count) break;
        }
        if (changed.wait_until(tick, context.cancel) == rt::WaitStatus::timed_out) {
            report();
            tick += kProgressTick;
        }
    }
    stop.cancel();
    workers.clear();  // joins: each worker ends within one chunk of the stop

    if (context.cancel.is_cancelled()) return fail(Error::cancelled());
    if (first_failure) return fail(std::move(*first_failure));
    report();
    return {};
}

}  // namespace vestrilo::core
