#include "file_io.hpp"

#include <fstream>
#include <system_error>

namespace vestrilo::tools {

namespace fs = std::filesystem;

tl::expected<std::string, std::string> read_whole(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) return tl::unexpected(path.string() + ": " + error.message());
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::ifstream in(path, std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in || in.peek() != std::ifstream::traits_type::eof()) {
        return tl::unexpected(path.string() + " cannot be read whole");
    }
    return bytes;
}

tl::expected<void, std::string> write_if_changed(const fs::path& output, const std::string& text) {
    if (const auto previous = read_whole(output); previous && *previous == text) return {};
    std::error_code error;
    fs::create_directories(output.parent_path(), error);
    const fs::path temporary = output.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) return tl::unexpected(temporary.string() + " cannot be written");
    }
    fs::rename(temporary, output, error);
    if (error) return tl::unexpected(output.string() + ": " + error.message());
    return {};
}

}  // namespace vestrilo::tools
