// The front end as the program carries it: every file of the front-end build, brotli-compressed
// into a read-only table at build time, looked up by the path the page asks for.
//
// Nothing of the page is ever read from disk or fetched from the network, so what the window
// shows is exactly what was built and signed with the program. The table is generated
// (tools/embed_assets) into the application; the shell only reads it. It is plain constant data:
// every function here may be called from any thread at once.
//
// Serving rules. A request's path is taken without its trailing "/" and looked up exactly;
// when missing, with ".html" added, then with "/index.html" added; and when still missing the
// entry document "/index.html" answers in its place, so the bare origin and any client-side
// route get the page. HTML responses carry the content-security-policy header: the window's
// policy with the page's script hashes added to `script-src`.
//
// What a request path can do. The lookup is an exact match against the table's keys, so no
// request reaches the disk and ".." or "//" only ever spell a key that is not there (and get
// the entry document). Percent escapes are decoded first, as the page's URL means them
// ("/brand/a%20b.svg" is the file "/brand/a b.svg"); a broken escape names no file. A query or
// fragment, should a caller pass one along, never names a file and is cut off.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vestrilo::shell {

struct Asset {
    std::string_view path;  // begins with "/"
    std::string_view mime;  // the Content-Type to send, with "; charset=utf-8" for text
    std::span<const std::uint8_t> brotli;  // the file, brotli-compressed
    std::uint64_t size = 0;                // the file's own length
};

struct PageHashes {
    std::string_view path;                      // an HTML asset
    std::span<const std::string_view> sources;  // its inline scripts' hash sources
};

struct AssetTable {
    std::span<const Asset> assets;  // sorted by path (byte order), each path once
    // "'sha256-<base64>'" of the script module, added to every HTML page's `script-src`.
    std::span<const std::string_view> global_script_hashes;
    std::span<const PageHashes> page_hashes;
};

// One content-security-policy directive and its sources, as the configuration lists them.
struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

// The asset that answers `request_path` (a URI path, without query or fragment) by the serving
// rules; none only when the table has no "/index.html" either.
[[nodiscard]] const Asset* resolve_asset(const AssetTable& table, std::string_view request_path);

// The asset stored under exactly `path`, or none; no serving rule applies.
[[nodiscard]] const Asset* find_asset(const AssetTable& table, std::string_view path);

// The decompressed bytes, decoded anew on every call; none when the stored data is not one
// complete brotli stream of exactly the recorded size (a broken build, never a request's fault).
[[nodiscard]] std::optional<std::string> decompress_asset(const Asset& asset);

// Whether the asset is an HTML document (its type is text/html).
[[nodiscard]] bool is_html(const Asset& asset);

// The global hashes followed by the page's own; only the global ones for a page the table
// lists no hashes for.
[[nodiscard]] std::vector<std::string> page_script_hashes(const AssetTable& table,
                                                          std::string_view page_path);

// The header text: directives in the given order, "name src src; name src", with `extra_script`
// appended to the sources of `script-src` (and nowhere else: a policy without `script-src`
// leaves scripts to `default-src`, which hashes cannot widen). A directive without sources is
// its name alone.
[[nodiscard]] std::string content_security_policy(std::span<const CspDirective> directives,
                                                  std::span<const std::string> extra_script);

}  // namespace vestrilo::shell
