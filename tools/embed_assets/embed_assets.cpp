// Turns the front-end build folder into one C++ source that defines the program's asset table
// (vestrilo/app/embedded_assets.hpp), so that the window serves only what was built with the
// program.
//
//   vestrilo_embed_assets <front-end build folder> <output .cpp>
//
// Every file is brotli-compressed at the highest quality, fonts and pictures included: they
// hardly shrink, but one rule for every file keeps the shell's serving path single. The content
// type comes from the file's extension; an extension without a known type stops the build, so
// that a new kind of file gets its type decided here instead of being served as something else.
//
// The window's policy admits its page's scripts by origin and by the hash of the one script
// module, which is computed here from the module's bytes. So the build is refused when the entry
// document loads no module or several, or when any HTML file carries script text of its own:
// the policy would block it and the page would break only when it runs.
//
// The output depends on the folder's content alone (files in byte order of their paths, fixed
// compression settings, no dates or folder names), and it is rewritten only when it changes, so
// an unchanged front end does not rebuild the library that holds it.
#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "file_io.hpp"
#include "html_scripts.hpp"
#include "vestrilo/base/crypto.hpp"
#include "vestrilo/base/encoding.hpp"
#include "vestrilo/shell/assets.hpp"

namespace {

namespace fs = std::filesystem;
using vestrilo::tools::read_whole;
using vestrilo::tools::write_if_changed;
namespace embed = vestrilo::tools::embed;

template <typename T>
using Checked = tl::expected<T, std::string>;

constexpr std::string_view kEntryDocument = "/index.html";

struct ContentType {
    std::string_view extension;
    std::string_view mime;
    BrotliEncoderMode mode;
};

// The formats that are UTF-8 text carry their character set.
constexpr ContentType kContentTypes[] = {
    {".html", "text/html; charset=utf-8", BROTLI_MODE_TEXT},
    {".js", "text/javascript; charset=utf-8", BROTLI_MODE_TEXT},
    {".css", "text/css; charset=utf-8", BROTLI_MODE_TEXT},
    {".svg", "image/svg+xml; charset=utf-8", BROTLI_MODE_TEXT},
    {".json", "application/json; charset=utf-8", BROTLI_MODE_TEXT},
    {".woff2", "font/woff2", BROTLI_MODE_FONT},
    {".webp", "image/webp", BROTLI_MODE_GENERIC},
    {".avif", "image/avif", BROTLI_MODE_GENERIC},
    {".png", "image/png", BROTLI_MODE_GENERIC},
    {".ico", "image/x-icon", BROTLI_MODE_GENERIC},
};

struct File {
    std::string path;  // "/" and the path under the build folder, "/" separated
    const ContentType* type = nullptr;
    std::string bytes;
    std::vector<std::uint8_t> brotli;
};

Checked<const ContentType*> content_type(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const ContentType& type : kContentTypes) {
        if (type.extension == extension) return &type;
    }
    return tl::unexpected(path.string() + ": no content type is known for the extension \"" +
                          extension + "\"; add it to tools/embed_assets");
}

Checked<std::vector<File>> collect(const fs::path& dist) {
    std::vector<File> files;
    std::error_code error;
    fs::recursive_directory_iterator walk(dist, error);
    if (error) return tl::unexpected(dist.string() + ": " + error.message());
    for (const fs::directory_entry& entry : walk) {
        if (entry.is_directory()) continue;
        if (!entry.is_regular_file()) {
            return tl::unexpected(entry.path().string() + " is not a regular file");
        }
        auto type = content_type(entry.path());
        if (!type) return tl::unexpected(type.error());
        auto bytes = read_whole(entry.path());
        if (!bytes) return tl::unexpected(bytes.error());
        files.push_back({"/" + entry.path().lexically_relative(dist).generic_string(),
                         *type,
                         std::move(*bytes),
                         {}});
    }
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.path < b.path; });
    return files;
}

Checked<std::vector<std::uint8_t>> compress(const File& file) {
    std::size_t size = BrotliEncoderMaxCompressedSize(file.bytes.size());
    if (size == 0) return tl::unexpected(file.path + " is too large to compress");
    std::vector<std::uint8_t> out(size);
    if (!BrotliEncoderCompress(
            BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, file.type->mode, file.bytes.size(),
            reinterpret_cast<const std::uint8_t*>(file.bytes.data()), &size, out.data())) {
        return tl::unexpected(file.path + " could not be compressed");
    }
    out.resize(size);
    // The shell decodes with its own function; check here that it gets the file back.
    const vestrilo::shell::Asset stored{file.path, file.type->mime, out, file.bytes.size()};
    if (vestrilo::shell::decompress_asset(stored) != file.bytes) {
        return tl::unexpected(file.path + " does not decompress to itself");
    }
    return out;
}

bool is_html(const File& file) {
    return file.type->mime.starts_with("text/html");
}

// The asset path a script's `src` names, for a src of this origin; none for another origin.
std::optional<std::string> local_path(std::string_view src) {
    src = src.substr(0, src.find_first_of("?#"));
    if (src.starts_with("//") || src.find(':') < src.find('/')) return std::nullopt;
    if (src.starts_with("/")) return std::string(src);
    while (src.starts_with("./"))
        src.remove_prefix(2);
    return "/" + std::string(src);
}

// The path of the one script module that the entry document loads; every HTML file has been
// checked for script text of its own.
Checked<std::string> script_module(const std::vector<File>& files) {
    std::set<std::string> paths;
    for (const File& file : files)
        paths.insert(file.path);

    std::vector<std::string> modules;
    for (const File& file : files) {
        if (!is_html(file)) continue;
        const embed::HtmlScripts found = embed::find_scripts(file.bytes);
        if (!found.error.empty()) return tl::unexpected(file.path + ": " + found.error);
        for (const embed::ScriptElement& script : found.scripts) {
            if (!script.src) {
                return tl::unexpected(
                    file.path +
                    " has an inline script; the window's policy admits only the script module");
            }
            if (file.path == kEntryDocument && script.type == "module")
                modules.push_back(*script.src);
        }
    }
    if (modules.size() != 1) {
        return tl::unexpected("index.html loads " + std::to_string(modules.size()) +
                              " script modules; the window's policy admits exactly one");
    }
    const auto path = local_path(modules.front());
    if (!path || !paths.contains(*path)) {
        return tl::unexpected("the script module \"" + modules.front() +
                              "\" of index.html is not a file of the build");
    }
    return *path;
}

Checked<std::string> hash_source(const std::string& bytes) {
    const auto digest = vestrilo::base::crypto::sha256(vestrilo::base::crypto::bytes_of(bytes));
    if (!digest) return tl::unexpected("SHA-256 failed: " + digest.error().message());
    return "'sha256-" + vestrilo::base::encoding::base64_encode(*digest) + "'";
}

// A C++ string literal of `text`; octal escapes cannot run on into the next character.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
            out += c;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", byte);
            out += escape;
        }
    }
    return out + "\"";
}

std::string generated_source(const std::vector<File>& files, const std::string& module_hash) {
    std::size_t served = 0, stored = 0;
    for (const File& file : files) {
        served += file.bytes.size();
        stored += file.brotli.size();
    }
    std::ostringstream out;
    out << "// Generated by tools/embed_assets from the front-end build; do not edit.\n"
        << "// " << files.size() << " files, " << served << " bytes, stored as " << stored << ".\n"
        << "#include <cstdint>\n#include <string_view>\n\n"
        << "#include \"vestrilo/app/embedded_assets.hpp\"\n\n"
        << "namespace vestrilo::app {\n\nnamespace {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "\n// " << literal(files[i].path) << "\nconstexpr std::uint8_t kFile" << i
            << "[] = {";
        const std::vector<std::uint8_t>& data = files[i].brotli;
        for (std::size_t at = 0; at < data.size(); ++at) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x,", data[at]);
            out << (at % 16 == 0 ? "\n    " : " ") << hex;
        }
        out << "\n};\n";
    }
    out << "\nconstexpr shell::Asset kAssets[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "    {" << literal(files[i].path) << ", " << literal(files[i].type->mime)
            << ", kFile" << i << ", " << files[i].bytes.size() << "},\n";
    }
    out << "};\n\nconstexpr std::string_view kGlobalScriptHashes[] = {\n    "
        << literal(module_hash) << ",\n};\n\n"
        << "// No HTML file has script text of its own, so no page adds a hash.\n"
        << "constexpr shell::PageHashes kPageHashes[] = {\n";
    for (const File& file : files) {
        if (is_html(file)) out << "    {" << literal(file.path) << ", {}},\n";
    }
    out << "};\n\n}  // namespace\n\n"
        << "shell::AssetTable embedded_assets() {\n"
        << "    return {kAssets, kGlobalScriptHashes, kPageHashes};\n}\n\n"
        << "}  // namespace vestrilo::app\n";
    return out.str();
}

Checked<void> embed_folder(const fs::path& dist, const fs::path& output) {
    if (!fs::is_regular_file(dist / "index.html")) {
        return tl::unexpected((dist / "index.html").string() +
                              " is missing: the front end has not been built");
    }
    auto files = collect(dist);
    if (!files) return tl::unexpected(files.error());
    const auto module = script_module(*files);
    if (!module) return tl::unexpected(module.error());

    std::string module_hash;
    for (File& file : *files) {
        auto compressed = compress(file);
        if (!compressed) return tl::unexpected(compressed.error());
        file.brotli = std::move(*compressed);
        if (file.path == *module) {
            auto hash = hash_source(file.bytes);
            if (!hash) return tl::unexpected(hash.error());
            module_hash = std::move(*hash);
        }
    }
    return write_if_changed(output, generated_source(*files, module_hash));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <front-end build folder> <output .cpp>\n", argv[0]);
        return 2;
    }
    const auto done = embed_folder(argv[1], argv[2]);
    if (!done) {
        std::fprintf(stderr, "embed_assets: %s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
