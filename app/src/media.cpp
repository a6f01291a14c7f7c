/*
 * Answers the launcher's local media addresses from a disk cache or the remote media host.
 * serve_media extracts and checks the path, then sends videos to serve_video and everything else
 * to serve_cached. Cached files are stored under a hash of their remote path, and simultaneous
 * requests for one path share a single fetch through the Flights table. Videos are never stored:
 * each request is forwarded as one bounded byte window. The path check comes first because later
 * code joins the path to the remote root as it is and counts on a known file type.
 */
#include "vestrilo/app/media.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/files.hpp>

#include "vestrilo/core/atomic_file.hpp"

namespace vestrilo::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAddressMark = "localhost/";

bool is_lower_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Accepts 2 to 63 characters: "ab-1" passes, while "a", "-ab" and "ab-" do not. The size test
// comes first because front and back need a non-empty text.
bool valid_slug(std::string_view slug) {
    if (slug.size() < 2 || slug.size() > 63) return false;
    if (!is_lower_or_digit(slug.front()) || slug.back() == '-') return false;
    return std::all_of(slug.begin(), slug.end(),
                       [](char c) { return is_lower_or_digit(c) || c == '-'; });
}

// With no slash in the allowed characters and no leading dot, names such as ".." cannot pass. The
// type test is what lets serve_media read media_mime without checking it again.
bool valid_file(std::string_view file) {
    if (file.empty() || file.size() > 128 || file.front() == '.') return false;
    const bool characters = std::all_of(file.begin(), file.end(), [](char c) {
        return is_lower_or_digit(c) || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_';
    });
    return characters && media_mime(file).has_value();
}

std::string lower_ascii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

// One leading plus is allowed and the whole text must be digits: "+5" gives 5, while "", "-5",
// "5x" and a value past 64 bits give none.
std::optional<std::uint64_t> range_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// The media path of an address: after the first "localhost/", up to a query or fragment, form
// decoded up to the first "&". A "%" without two hex digits fails the decoding; since "%" is no
// character of a media path, that address would be refused anyway. Bytes that are not UTF-8
// are refused by the path rules too, so nothing needs replacing here.
std::string media_path_of(std::string_view uri) {
    const auto mark = uri.find(kAddressMark);
    if (mark == std::string_view::npos) return {};
    std::string_view rest = uri.substr(mark + kAddressMark.size());
    // Cut before decoding, so an encoded "?" or "&" counts as part of the path and is then refused
    // by the path check. After the mark, "demo%2Fa.png?v=2" becomes "demo/a.png".
    rest = rest.substr(0, rest.find_first_of("?#"));
    rest = rest.substr(0, rest.find('&'));
    return base::encoding::percent_decode(rest, base::encoding::Plus::space).value_or("");
}

std::string_view file_of(std::string_view path) {
    return path.substr(path.find('/') + 1);
}

MediaReply not_found() {
    return media_response(404, "text/plain", {});
}

// The stored copy of a remote path, when it can be read whole.
std::optional<std::string> read_cached(const fs::path& file) {
    auto bytes = base::files::read_file(file, kMediaMaxBody);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

bool fresh(const fs::path& file, fs::file_time_type now) {
    std::error_code error;
    const auto written = fs::last_write_time(file, error);
    // A missing file is not fresh, and neither is one dated in the future, which could otherwise
    // stay fresh for as long as the clock lags. An age equal to the limit still counts.
    if (error || written > now) return false;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - written).count();
    return age <= kMediaFreshSeconds;
}

MediaReply picture_reply(std::string_view candidate, std::string_view requested_type,
                         std::string body) {
    // The type follows the file actually served: a request for .avif answered with the .webp copy
    // must say image/webp.
    const auto type = media_mime(file_of(candidate));
    return media_response(200, type ? *type : requested_type, std::move(body));
}

}  // namespace

bool check_media_path(std::string_view path) {
    const auto slash = path.find('/');
    if (slash == std::string_view::npos || path.find('/', slash + 1) != std::string_view::npos) {
        return false;
    }
    return valid_slug(path.substr(0, slash)) && valid_file(path.substr(slash + 1));
}

// Letter case does not matter, so "a.PNG" is image/png. A name without a dot is taken as the
// extension itself, so "png" matches too. The returned view points at static text and outlives the
// call.
std::optional<std::string_view> media_mime(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    const std::string extension =
        lower_ascii(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"png", "image/png"},   {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"}, {"webp", "image/webp"},
        {"avif", "image/avif"}, {"mp4", "video/mp4"},
        {"webm", "video/webm"}, {"vtt", "text/vtt; charset=utf-8"},
    };
    for (const auto& [known, type] : kTypes) {
        if (extension == known) return type;
    }
    return std::nullopt;
}

// In order of preference: "demo/a.avif" gives "demo/a.webp" first and then itself; other paths
// give only themselves.
std::vector<std::string> media_candidates(std::string_view path) {
    constexpr std::string_view kAvif = ".avif";
    if (path.ends_with(kAvif)) {
        std::string webp(path.substr(0, path.size() - kAvif.size()));
        webp += ".webp";
        return {std::move(webp), std::string(path)};
    }
    return {std::string(path)};
}

fs::path media_cache_file(const fs::path& folder, std::string_view remote_path) {
    const auto digest = base::crypto::sha256(base::crypto::ByteView(
        reinterpret_cast<const std::uint8_t*>(remote_path.data()), remote_path.size()));
    // Hashing memory fails only when the crypto library cannot start at all; an empty name then
    // points at the folder itself, which no read accepts and no write can replace.
    return digest ? folder / base::crypto::digest_hex(*digest) : folder;
}

// Past the limit the whole folder is removed, not just the oldest files. Entries whose size cannot
// be read are left out of the sum. It runs before a new copy is written, so that copy survives and
// the total may pass the limit until a later fetch.
void trim_media_cache(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) return;
    std::uint64_t total = 0;
    for (const auto& entry : entries) {
        std::error_code size_error;
        const auto size = entry.is_regular_file(size_error) ? entry.file_size(size_error) : 0;
        if (!size_error) total += size;
    }
    if (total > kMediaCacheLimit) fs::remove_all(folder, error);
}

// Takes a single range with an explicit start: "bytes=100-199" gives 100 and 199, "bytes=100-" an
// open end. A suffix such as "bytes=-500", a list or a reversed range gives none, which
// serve_video treats as a request from byte 0.
std::optional<MediaRange> parse_range(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    std::string_view value = trim(*text);
    constexpr std::string_view kUnit = "bytes=";
    if (!value.starts_with(kUnit)) return std::nullopt;
    value.remove_prefix(kUnit.size());
    if (value.find(',') != std::string_view::npos) return std::nullopt;
    const auto dash = value.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto start = range_number(trim(value.substr(0, dash)));
    if (!start) return std::nullopt;
    const std::string_view after = trim(value.substr(dash + 1));
    if (after.empty()) return MediaRange{*start, std::nullopt};
    const auto end = range_number(after);
    if (!end || *end < *start) return std::nullopt;
    return MediaRange{*start, *end};
}

// Shared headers for whole bodies and errors; the partial video reply builds its own, since it
// needs range headers and no-store.
MediaReply media_response(std::uint16_t status, std::string_view type, std::string body) {
    return MediaReply{
        status,
        {{"Content-Type", std::string(type)},
         {"Cache-Control", "max-age=86400"},
         {"X-Content-Type-Options", "nosniff"}},
        std::move(body),
    };
}

bool usable_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        // The cast matters where char is signed, as bytes above 127 would turn negative. Line
        // breaks are refused, so a forwarded value cannot begin another header.
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 32 && byte <= 126);
    });
}

std::string media_address(std::string_view remote_path) {
    return std::string(kMediaAddressPrefix) + base::encoding::percent_encode(remote_path);
}

// ---- The cache -----------------------------------------------------------------------------

namespace {

// One fetch in flight: the first request for a remote path runs it, later ones wait for it.
struct Flight {
    std::mutex mutex;
    std::condition_variable landed;
    bool done = false;
    std::optional<std::string> body;  // guarded by mutex; none when the fetch failed
    std::size_t waiting = 0;          // guarded by the Flights mutex
};

}  // namespace

struct MediaCache::Flights {
    mutable std::mutex mutex;
    // std::less<> lets waiting_for search with a string_view without building a string.
    std::map<std::string, std::shared_ptr<Flight>, std::less<>> active;
};

MediaCache::MediaCache(fs::path folder, core::http::HttpClient client, std::string cdn_root,
                       Clock clock)
    : folder_(std::move(folder)),
      client_(std::move(client)),
      cdn_root_(std::move(cdn_root)),
      clock_(clock ? std::move(clock) : Clock([] { return fs::file_time_type::clock::now(); })),
      flights_(std::make_unique<Flights>()) {}

// Defined here, where Flights is complete, because the unique_ptr must be able to delete it.
MediaCache::~MediaCache() = default;

// Counts the requests waiting on a running fetch, without the one that runs it; 0 when no fetch is
// active.
std::size_t MediaCache::waiting_for(std::string_view remote_path) const {
    const std::lock_guard lock(flights_->mutex);
    const auto found = flights_->active.find(remote_path);
    return found == flights_->active.end() ? 0 : found->second->waiting;
}

std::optional<std::string> MediaCache::fetch_and_store(const std::string& remote_path) const {
    core::http::Request request;
    // Plain joining: the checked path holds no character that needs encoding, and the root has to
    // bring its own separator.
    request.url = cdn_root_ + remote_path;
    auto response = client_.send(std::move(request));
    if (!response || response->status() < 200 || response->status() > 299) return std::nullopt;
    auto body = response->read_to_end(kMediaMaxBody);
    if (!body || !*body) return std::nullopt;
    trim_media_cache(folder_);
    // A copy that cannot be stored is still the answer; the next request simply fetches again.
    (void)core::write_atomic(media_cache_file(folder_, remote_path), **body);
    return std::move(**body);
}

std::optional<std::string> MediaCache::fetch_once(const std::string& remote_path) const {
    std::shared_ptr<Flight> flight;
    bool leader = false;
    {
        const std::lock_guard lock(flights_->mutex);
        // operator[] creates an empty slot for an unknown path, so a null pointer marks the first
        // request as the leader. Looking and claiming under one lock keeps two requests from both
        // leading.
        auto& slot = flights_->active[remote_path];
        if (!slot) {
            slot = std::make_shared<Flight>();
            leader = true;
        } else {
            ++slot->waiting;
        }
        flight = slot;
    }
    if (!leader) {
        std::unique_lock lock(flight->mutex);
        // The predicate covers a fetch that landed before this wait began as well as spurious
        // wake-ups.
        flight->landed.wait(lock, [&] { return flight->done; });
        return flight->body;
    }
    // Whatever happens to the fetch, the waiters are released and the slot is freed, so a
    // later request tries again instead of waiting on a fetch that has ended.
    struct Land {
        const MediaCache& cache;
        const std::string& path;
        Flight& flight;
        std::optional<std::string> body;
        // The slot is erased before the result is published: newcomers start a new fetch, while
        // waiters still reach this flight through their shared_ptr. The two locks are taken one
        // after the other, never nested. If the fetch throws, body is still empty and the waiters
        // get none.
        ~Land() {
            {
                const std::lock_guard lock(cache.flights_->mutex);
                cache.flights_->active.erase(path);
            }
            const std::lock_guard lock(flight.mutex);
            flight.body = std::move(body);
            flight.done = true;
            flight.landed.notify_all();
        }
    } land{*this, remote_path, *flight, std::nullopt};
    auto body = fetch_and_store(remote_path);
    land.body = body;
    return body;
}

// Three passes over the candidates: fresh copies, then the network, then copies of any age. A
// stale picture is thus served only when every fetch failed, and 404 follows when there is no copy
// at all.
MediaReply MediaCache::serve_cached(const std::string& path, std::string_view type) const {
    const std::vector<std::string> candidates = media_candidates(path);
    const auto now = clock_();
    for (const auto& candidate : candidates) {
        const fs::path file = media_cache_file(folder_, candidate);
        if (!fresh(file, now)) continue;
        if (auto body = read_cached(file)) return picture_reply(candidate, type, std::move(*body));
    }
    for (const auto& candidate : candidates) {
        if (auto body = fetch_once(candidate)) {
            return picture_reply(candidate, type, std::move(*body));
        }
    }
    for (const auto& candidate : candidates) {
        if (auto body = read_cached(media_cache_file(folder_, candidate))) {
            return picture_reply(candidate, type, std::move(*body));
        }
    }
    return not_found();
}

MediaReply MediaCache::serve_video(const std::string& path, std::string_view type,
                                   std::optional<std::string_view> range) const {
    const auto asked = parse_range(range);
    const std::uint64_t start = asked ? asked->start : 0;
    // A start within a window of the largest offset would wrap around; the window then ends
    // at the largest offset instead.
    constexpr auto kLargest = std::numeric_limits<std::uint64_t>::max();
    // The window is inclusive, hence the minus one: from start 100 it ends at 100 +
    // kMediaVideoWindow - 1. A shorter end asked for is kept, a longer one is cut to the window.
    const std::uint64_t last =
        start > kLargest - (kMediaVideoWindow - 1) ? kLargest : start + (kMediaVideoWindow - 1);
    const std::uint64_t end = asked && asked->end ? std::min(*asked->end, last) : last;

    core::http::Request request;
    request.url = cdn_root_ + path;
    request.headers.emplace_back("Range",
                                 "bytes=" + std::to_string(start) + "-" + std::to_string(end));
    auto response = client_.send(std::move(request));
    if (!response) return media_response(502, "text/plain", {});
    std::optional<std::string> content_range = response->headers().get("Content-Range");
    if (content_range && !usable_header_value(*content_range)) content_range.reset();
    // Tested before the missing header, since a 416 is passed on with or without Content-Range. A
    // full 200 reply is not accepted as a window and ends as 404.
    if (response->status() == 416) return media_response(416, "text/plain", {});
    if (response->status() != 206) return not_found();
    if (!content_range) return media_response(502, "text/plain", {});
    // Never more than the window asked for: a network that sends more would otherwise have the
    // launcher hold a whole film in memory.
    auto body = response->read_to_end(static_cast<std::size_t>(end - start + 1));
    if (!body || !*body) return media_response(502, "text/plain", {});
    return MediaReply{
        206,
        {{"Content-Type", std::string(type)},
         {"Content-Range", std::move(*content_range)},
         {"Accept-Ranges", "bytes"},
         {"Cache-Control", "no-store"},
         {"X-Content-Type-Options", "nosniff"}},
        std::move(**body),
    };
}

MediaReply serve_media(const MediaCache& cache, std::string_view uri,
                       std::optional<std::string_view> range) {
    const std::string path = media_path_of(uri);
    if (!check_media_path(path)) return not_found();
    // Safe to dereference only because check_media_path has already required a known type. The
    // range is used for videos alone.
    const std::string_view type = *media_mime(file_of(path));
    if (type.starts_with("video/")) return cache.serve_video(path, type, range);
    return cache.serve_cached(path, type);
}

}  // namespace vestrilo::app
