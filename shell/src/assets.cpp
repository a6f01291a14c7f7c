#include "vestrilo/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

#include "vestrilo/base/encoding.hpp"

namespace vestrilo::shell {

namespace {

constexpr std::string_view kEntryDocument = "/index.html";

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const noexcept {
        BrotliDecoderDestroyInstance(state);
    }
};

// The key a request path stands for: query and fragment cut, escapes decoded, trailing "/"
// removed, a leading "/" supplied. None when an escape is broken.
std::optional<std::string> lookup_key(std::string_view request_path) {
    request_path = request_path.substr(0, request_path.find_first_of("?#"));
    auto decoded = base::encoding::percent_decode(request_path);
    if (!decoded) return std::nullopt;
    while (!decoded->empty() && decoded->back() == '/')
        decoded->pop_back();
    if (!decoded->empty() && decoded->front() != '/') decoded->insert(0, 1, '/');
    return decoded;
}

}  // namespace

const Asset* find_asset(const AssetTable& table, std::string_view path) {
    const auto found = std::lower_bound(
        table.assets.begin(), table.assets.end(), path,
        [](const Asset& asset, std::string_view wanted) { return asset.path < wanted; });
    if (found == table.assets.end() || found->path != path) return nullptr;
    return &*found;
}

const Asset* resolve_asset(const AssetTable& table, std::string_view request_path) {
    if (const auto key = lookup_key(request_path)) {
        for (const std::string_view suffix : {"", ".html", "/index.html"}) {
            if (const Asset* asset = find_asset(table, *key + std::string(suffix))) return asset;
        }
    }
    return find_asset(table, kEntryDocument);
}

std::optional<std::string> decompress_asset(const Asset& asset) {
    if (asset.size > std::string().max_size()) return std::nullopt;
    const std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    std::string out(static_cast<std::size_t>(asset.size), '\0');
    // The decoder writes through next_out even when nothing is left to write; an empty file
    // still needs a valid pointer.
    std::uint8_t empty = 0;
    std::size_t available_in = asset.brotli.size();
    const std::uint8_t* next_in = asset.brotli.data();
    std::size_t available_out = out.size();
    std::uint8_t* next_out = out.empty() ? &empty : reinterpret_cast<std::uint8_t*>(out.data());

    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Anything but one finished stream that filled the buffer exactly and used all the input is a
    // broken table: a truncated stream asks for more input, a longer file for more output, and
    // bytes after the stream's end mean the data is not what the build stored.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_out != 0 || available_in != 0) {
        return std::nullopt;
    }
    return out;
}

bool is_html(const Asset& asset) {
    const std::string_view type = asset.mime.substr(0, asset.mime.find(';'));
    return type == "text/html";
}

std::vector<std::string> page_script_hashes(const AssetTable& table, std::string_view page_path) {
    std::vector<std::string> hashes(table.global_script_hashes.begin(),
                                    table.global_script_hashes.end());
    for (const PageHashes& page : table.page_hashes) {
        if (page.path != page_path) continue;
        hashes.insert(hashes.end(), page.sources.begin(), page.sources.end());
        break;
    }
    return hashes;
}

std::string content_security_policy(std::span<const CspDirective> directives,
                                    std::span<const std::string> extra_script) {
    std::string header;
    for (const CspDirective& directive : directives) {
        if (!header.empty()) header += "; ";
        header += directive.name;
        for (const std::string& source : directive.sources)
            header += ' ' + source;
        if (directive.name == "script-src") {
            for (const std::string& source : extra_script)
                header += ' ' + source;
        }
    }
    return header;
}

}  // namespace vestrilo::shell
