// The folder picker answers with a URI; the settings keep a local path.
//
// Only a local "file://" URI becomes a path: an empty host or "localhost", then an absolute
// path, percent-decoded. A folder on another host, any other scheme (a portal's "sftp://", a
// "trash:///"), a URI with a query or fragment, an encoded NUL byte, and a path that is not
// valid UTF-8 once decoded are all refused. The last one is not a limit of the file system but
// of the launcher: the library folder is written into "state.json" and into every overview as
// JSON text, and one folder that cannot be written as text would make every later save of the
// state and every overview fail.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vestrilo::app {

// The local folder the URI names; none when it names no usable local folder.
[[nodiscard]] std::optional<std::filesystem::path> local_folder_from_uri(std::string_view uri);

}  // namespace vestrilo::app
