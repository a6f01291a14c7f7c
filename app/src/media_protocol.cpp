/*
 * Turns each scheme request into a job on the worker pool, where serve_media builds the reply and
 * the request's responder sends it back.
 */
#include "vestrilo/app/media_protocol.hpp"

#include <strings.h>

#include <utility>

namespace vestrilo::app {

std::optional<std::string> media_range_of(const shell::SchemeRequest& request) {
    for (const auto& [name, value] : request.headers) {
        // Names match in any letter case, and the first range header settles the result: an
        // unusable value means no range, even if another follows.
        if (strcasecmp(name.c_str(), "range") != 0) continue;
        if (!usable_header_value(value)) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

shell::SchemeHandler media_protocol(std::shared_ptr<const MediaCache> cache,
                                    base::runtime::WorkerPool& workers) {
    // The pool is held by reference, so it must outlive the handler; the cache is shared with each
    // job.
    return [cache = std::move(cache), &workers](shell::SchemeRequest request) {
        if (!request.responder) return;
        auto responder = request.responder;
        const bool taken = workers.spawn(
            [cache, responder, uri = std::move(request.uri), range = media_range_of(request)] {
                MediaReply reply = serve_media(*cache, uri, range);
                responder->respond(shell::SchemeResponse{
                    .status = reply.status,
                    .headers = std::move(reply.headers),
                    .body = std::move(reply.body),
                });
            });
        // No job will run to answer, so the request is ended here.
        if (!taken) responder->fail("media: the launcher is closing");
    };
}

}  // namespace vestrilo::app
