#include "support/sandbox.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace vestrilo::test {

namespace fs = std::filesystem;

namespace {

// mkdtemp needs a writable template; the test name makes a kept or leaked
// folder easy to attribute.
std::string folder_template() {
    std::string name = "vestrilo-";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        std::string label = std::string{info->test_suite_name()} + "." + info->name();
        for (char& c : label) {
            const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
            if (!safe) c = '_';
        }
        constexpr std::size_t kMaxLabel = 80;
        if (label.size() > kMaxLabel) label.resize(kMaxLabel);
        name += label + "-";
    }
    name += "XXXXXX";

    const char* tmpdir = std::getenv("TMPDIR");
    const fs::path base =
        (tmpdir != nullptr && *tmpdir != '\0') ? fs::path{tmpdir} : fs::path{"/tmp"};
    return (fs::absolute(base) / name).string();
}

bool keep_requested() {
    const char* keep = std::getenv("VESTRILO_KEEP_SANDBOX");
    return keep != nullptr && *keep != '\0' && std::string_view{keep} != "0";
}

// Tests of permission errors leave folders without write or search rights,
// which would stop remove_all() from emptying them.
void make_removable(const fs::path& dir) {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow,
                    ec);
    for (fs::directory_iterator it{dir, ec}, end; !ec && it != end; it.increment(ec)) {
        if (fs::is_directory(it->symlink_status())) make_removable(it->path());
    }
}

}  // namespace

Sandbox::Sandbox() {
    std::string buffer = folder_template();
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + buffer);
    }
    root_ = buffer;
}

Sandbox::~Sandbox() {
    if (keep_requested()) {
        std::cerr << "[ sandbox  ] kept " << root_.string() << '\n';
        return;
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
    if (ec) {
        make_removable(root_);
        ec.clear();
        fs::remove_all(root_, ec);
    }
    if (ec) ADD_FAILURE() << "Sandbox: could not remove " << root_ << ": " << ec.message();
}

fs::path Sandbox::path(std::string_view rel) const {
    const fs::path relative{rel};
    if (relative.is_absolute()) {
        throw std::invalid_argument("Sandbox: absolute path " + std::string{rel});
    }
    const fs::path normal = relative.lexically_normal();
    if (!normal.empty() && *normal.begin() == "..") {
        throw std::invalid_argument("Sandbox: path leaves the sandbox: " + std::string{rel});
    }
    if (normal.empty() || normal == ".") return root_;
    return root_ / normal;
}

fs::path Sandbox::write(std::string_view rel, std::string_view bytes) const {
    const fs::path target = path(rel);
    fs::create_directories(target.parent_path());
    std::ofstream out{target, std::ios::binary | std::ios::trunc};
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("Sandbox: cannot write " + target.string());
    return target;
}

std::string Sandbox::read(std::string_view rel) const {
    const fs::path source = path(rel);
    std::ifstream in{source, std::ios::binary};
    if (!in) throw std::runtime_error("Sandbox: cannot read " + source.string());
    std::string content;
    char chunk[64 * 1024];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        content.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) throw std::runtime_error("Sandbox: cannot read " + source.string());
    return content;
}

bool Sandbox::exists(std::string_view rel) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path(rel), ec));
}

fs::path Sandbox::mkdir(std::string_view rel) const {
    const fs::path dir = path(rel);
    fs::create_directories(dir);
    return dir;
}

bool Sandbox::remove(std::string_view rel) const {
    const fs::path target = path(rel);
    if (target == root_) throw std::invalid_argument("Sandbox: refusing to remove the root");
    return fs::remove_all(target) > 0;
}

std::vector<std::string> Sandbox::list(std::string_view rel) const {
    const fs::path top = path(rel);
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator{top}) {
        std::string name = entry.path().lexically_relative(top).generic_string();
        if (fs::is_directory(entry.symlink_status())) name += '/';
        entries.push_back(std::move(name));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    const int rc = value ? ::setenv(name_.c_str(), value->c_str(), 1) : ::unsetenv(name_.c_str());
    if (rc != 0) throw std::system_error(errno, std::generic_category(), "setenv " + name_);
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace vestrilo::test
