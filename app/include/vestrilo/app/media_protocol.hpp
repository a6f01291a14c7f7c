// The handler of the web view's `media` scheme: every request is answered by serve_media
// (media.hpp) on a worker thread, since a picture may wait on the network for a minute and
// the shell calls its scheme handlers on the main thread, which must never wait.
//
// What the handler takes of a request: its address, and its "range" header when every byte of
// the value is visible ASCII or a tab (any other value counts as no Range). Method, body and
// other headers are not looked at. Every request is answered exactly once, whatever the
// status; one the worker pool no longer takes (the process is ending) is failed at once.
#pragma once

#include <memory>

#include <vestrilo/base/runtime.hpp>
#include <vestrilo/shell/shell.hpp>

#include "vestrilo/app/media.hpp"

namespace vestrilo::app {

// The Range value of a scheme request, as above.
[[nodiscard]] std::optional<std::string> media_range_of(const shell::SchemeRequest& request);

// The scheme handler over `cache`, answering on `workers`.
[[nodiscard]] shell::SchemeHandler media_protocol(std::shared_ptr<const MediaCache> cache,
                                                  base::runtime::WorkerPool& workers);

}  // namespace vestrilo::app
