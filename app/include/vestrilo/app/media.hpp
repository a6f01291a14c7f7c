// Content-network pictures, subtitles and videos for the web view, and the disk cache behind
// them.
//
// The page never reaches the content network itself. It asks for "media://localhost/" followed
// by a content-network path "{slug}/{file}", either plain or percent-encoded as one URI
// component ("/" as "%2F"); `serve_media` answers such an address:
// - pictures and subtitles come from the media cache folder: a copy younger than 7 days is
//   served without touching the network; otherwise the file is fetched and stored, and when the
//   network fails an older copy is still the answer;
// - an AVIF picture is first looked for as the WebP of the same name, preferred when it exists;
// - videos are never cached: each request is passed on to the content network as one window of
//   at most 2 MiB and answered 206, so that the player streams them window by window.
//
// The cache folder holds one plain file per remote path, named by the SHA-256 of the path (64
// lower-case hex digits, no extension), holding the body exactly as fetched; its modification
// time is its age. Files are replaced through a flushed temporary sibling and a rename, so a
// crash or a second request never leaves a half-written picture that later requests would
// serve for a week. The folder is emptied whole when it holds more than 512 MiB.
//
// Threads. `serve_media` blocks its thread for the network and the disk, so it runs on a worker,
// never on the main thread; any number of threads may call it on one `MediaCache` at once.
// Requests for the same missing file at the same time fetch it once: the later ones wait for
// the first one's fetch and answer with its outcome.
//
// Nothing here logs: an address or a failure of the page's pictures says nothing a user could
// act on, and the replies already say what happened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vestrilo/core/http.hpp>

namespace vestrilo::app {

// What every media address starts with; the media path follows, encoded or plain.
inline constexpr std::string_view kMediaAddressPrefix = "media://localhost/";

// A video reply covers at most this many bytes.
inline constexpr std::uint64_t kMediaVideoWindow = 2'097'152;
// A fetched picture or subtitle larger than this is neither cached nor served.
inline constexpr std::size_t kMediaMaxBody = 16'777'216;
// The cache is emptied when its files together hold more than this.
inline constexpr std::uint64_t kMediaCacheLimit = 536'870'912;
// A cached file is fresh while its age in whole seconds is at most this.
inline constexpr std::int64_t kMediaFreshSeconds = 604'799;

// What one media request is answered with.
struct MediaReply {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // in order
    std::string body;
};

// Whether `path` is a media path "{slug}/{file}": exactly one "/"; a slug of 2 to 63 of a-z,
// 0-9, "-", neither starting nor ending with "-"; a file of 1 to 128 of A-Z, a-z, 0-9, "-",
// ".", "_", not starting with ".", whose type `media_mime` knows.
[[nodiscard]] bool check_media_path(std::string_view path);

// The type of a file by its extension (after the last ".", the whole name without one, letter
// case ignored): png, jpg, jpeg, webp, avif, mp4, webm, vtt; none for any other.
[[nodiscard]] std::optional<std::string_view> media_mime(std::string_view file_name);

// The remote paths to try for `path`, best first: for a path ending with ".avif" (lower case)
// the ".webp" of the same name, then the path itself; otherwise the path alone.
[[nodiscard]] std::vector<std::string> media_candidates(std::string_view path);

// The cache file of a remote path: `folder` joined with the hex SHA-256 of the path's bytes.
[[nodiscard]] std::filesystem::path media_cache_file(const std::filesystem::path& folder,
                                                     std::string_view remote_path);

// Removes the whole folder when its entries together hold more than kMediaCacheLimit bytes.
// Never fails: a folder that cannot be listed or removed is left as it is.
void trim_media_cache(const std::filesystem::path& folder);

// A single byte range "bytes=S-" or "bytes=S-E" (white space around the parts allowed, "+"
// before a number allowed); none for anything else: no text, another unit, several ranges, a
// suffix range, an end before the start, a number that does not fit 64 bits.
struct MediaRange {
    std::uint64_t start = 0;
    std::optional<std::uint64_t> end;
    friend bool operator==(const MediaRange&, const MediaRange&) = default;
};
[[nodiscard]] std::optional<MediaRange> parse_range(std::optional<std::string_view> text);

// A reply with Content-Type `type`, "Cache-Control: max-age=86400" and
// "X-Content-Type-Options: nosniff", in that order.
[[nodiscard]] MediaReply media_response(std::uint16_t status, std::string_view type,
                                        std::string body);

// Whether a header value may be passed on: every byte visible ASCII (32 to 126) or a tab.
[[nodiscard]] bool usable_header_value(std::string_view value);

// The media cache folder, the client that reaches the content network and the network's root,
// and the fetches in flight. Shared by the scheme handler, the video server and the
// notification pictures; thread-safe.
class MediaCache {
  public:
    // The wall clock of the files' modification times; tests move it.
    using Clock = std::function<std::filesystem::file_time_type()>;

    // `cdn_root`: the content network's root address, ending with "/"; a remote path is
    // appended to it as it is.
    MediaCache(std::filesystem::path folder, core::http::HttpClient client, std::string cdn_root,
               Clock clock = {});
    ~MediaCache();
    MediaCache(const MediaCache&) = delete;
    MediaCache& operator=(const MediaCache&) = delete;

    [[nodiscard]] const std::filesystem::path& folder() const noexcept { return folder_; }

    // How many requests are waiting for another one's fetch of `remote_path` right now.
    [[nodiscard]] std::size_t waiting_for(std::string_view remote_path) const;

  private:
    friend MediaReply serve_media(const MediaCache&, std::string_view,
                                  std::optional<std::string_view>);
    struct Flights;

    [[nodiscard]] std::optional<std::string> fetch_once(const std::string& remote_path) const;
    [[nodiscard]] std::optional<std::string> fetch_and_store(const std::string& remote_path) const;
    [[nodiscard]] MediaReply serve_video(const std::string& path, std::string_view type,
                                         std::optional<std::string_view> range) const;
    [[nodiscard]] MediaReply serve_cached(const std::string& path, std::string_view type) const;

    std::filesystem::path folder_;
    core::http::HttpClient client_;
    std::string cdn_root_;
    Clock clock_;
    std::unique_ptr<Flights> flights_;
};

// Answers one media request: `uri` is the whole address as the web view gave it
// ("media://localhost/{slug}%2F{file}", query and fragment ignored), `range` the value of its
// Range header when it had a usable one. Always answers:
//   404 "text/plain"  the address names no media path; a picture neither fetched nor cached;
//                     a video the content network answers with anything but 206 or 416
//   200               a picture or subtitle, typed by the candidate that gave it (a WebP found
//                     for an AVIF request is "image/webp")
//   206               a video window, with the content network's Content-Range,
//                     "Accept-Ranges: bytes" and "Cache-Control: no-store"
//   416 / 502         a video range the network refuses / a network that fails
// Blocking (network and disk); call it from a worker thread. A caller that only wants a
// picture's bytes (the notification pictures) passes no range and uses the body of a 2xx reply.
[[nodiscard]] MediaReply serve_media(const MediaCache& cache, std::string_view uri,
                                     std::optional<std::string_view> range);

// The media address of a remote path, in the encoded form the page uses:
// kMediaAddressPrefix + "{slug}%2F{file}".
[[nodiscard]] std::string media_address(std::string_view remote_path);

}  // namespace vestrilo::app
