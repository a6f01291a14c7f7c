// The loopback address from which the page's <video> elements play content-network videos.
//
// A video element of the web view cannot read a custom scheme, so the `media` scheme that
// serves every picture cannot serve videos. This small HTTP server stands in for it: bound to
// 127.0.0.1 on a port the kernel picks, it answers "GET /{token}/{media path}" with exactly
// what serve_media answers the `media` scheme for "media://localhost/{media path}" (a video
// window of at most 2 MiB, 206). The token is 32 random hex digits made per run, so another
// program of the same user cannot guess the address and use the launcher to fetch from the
// content network; the page learns the address as the bridge's `videoBase`, and the window's
// content security policy allows its origin, and only it, for media besides the scheme.
//
// Refused: a peer that is not on the loopback interface (403), a missing or wrong token and
// any other path (404), a method other than GET and HEAD (405); a media path serve_media
// refuses is its 404. Until `serve_with` gives it the media cache it answers 503.
//
// Threads: the server runs its own GLib main loop on a thread of its own; each request is
// answered by serve_media on a worker of `workers` and handed back to that loop. Safe to
// destroy from any thread but its own; requests still in flight then end with their
// connections.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tl/expected.hpp>

#include <vestrilo/base/runtime.hpp>

#include "vestrilo/app/media.hpp"

namespace vestrilo::app {

class VideoServer {
  public:
    struct Options {
        // The address to listen on. Always the loopback one in the launcher; tests bind another
        // to show that peers elsewhere are refused.
        std::string bind = "127.0.0.1";
        // The path's secret; empty makes a random one.
        std::string token;
    };

    // Listens at once; the text of the failure when it cannot.
    [[nodiscard]] static tl::expected<std::unique_ptr<VideoServer>, std::string> start(
        base::runtime::WorkerPool& workers, Options options);
    [[nodiscard]] static tl::expected<std::unique_ptr<VideoServer>, std::string> start(
        base::runtime::WorkerPool& workers) {
        return start(workers, Options{});
    }
    ~VideoServer();
    VideoServer(const VideoServer&) = delete;
    VideoServer& operator=(const VideoServer&) = delete;

    // "http://{address}:{port}", the origin the content security policy allows.
    [[nodiscard]] std::string origin() const;
    // origin() + "/{token}/", the page's `videoBase`.
    [[nodiscard]] std::string base() const;

    // From now on requests are answered from `cache`.
    void serve_with(std::shared_ptr<const MediaCache> cache);

    struct Impl;

  private:
    explicit VideoServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vestrilo::app
