#include "content.hpp"

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/files.hpp>
#include <vestrilo/manifest/model.hpp>
#include <vestrilo/manifest/release_pointer.hpp>
#include <vestrilo/manifest/rules.hpp>
#include <vestrilo/manifest/signature.hpp>

namespace vestrilo::devstore {

namespace fs = std::filesystem;
namespace crypto = base::crypto;

namespace {

constexpr std::string_view kReleasesFile = "releases.json";
constexpr std::string_view kLinkKeyFile = "link-key.json";
constexpr auto kLinkLifetime = std::chrono::hours{1};
constexpr std::size_t kMaxReplyBytes = 64 * 1024 * 1024;
constexpr std::size_t kMaxObjectBytes = 512 * 1024 * 1024;

Build read_build(const fs::path& file) {
    auto text = base::files::read_file(file, kMaxReplyBytes);
    if (!text) throw DataError(file.string() + ": " + text.error().message());
    Build build;
    build.reply = std::move(*text);
    build.parsed = nlohmann::json::parse(build.reply, nullptr, false);
    try {
        build.build_id = build.parsed.at("build_id");
        build.version = build.parsed.at("version");
        const auto manifest = manifest::read_manifest(
            build.parsed.at("signed_manifest").at("payload").get<std::string>());
        if (!manifest) throw DataError(file.string() + ": the manifest does not read");
        build.product = manifest->product;
        for (const auto& entry : manifest->files)
            build.objects.insert(entry.sha256);
    } catch (const nlohmann::json::exception& failure) {
        throw DataError(file.string() + ": " + failure.what());
    }
    return build;
}

}  // namespace

Content::Content(const DataFolder& folder, fs::path content,
                 std::shared_ptr<const base::time::Clock> clock)
    : folder_(folder), content_(std::move(content)), clock_(std::move(clock)) {
    std::error_code missing;
    for (const auto& product : fs::directory_iterator(content_ / "builds", missing)) {
        for (const auto& file : fs::directory_iterator(product.path())) {
            if (file.path().extension() != ".json") continue;
            Build build = read_build(file.path());
            builds_[build.product][build.version] = std::move(build);
        }
    }

    if (const auto stored = folder_.load(kLinkKeyFile)) {
        const auto bytes = base::encoding::base64_decode(stored->value("key", ""));
        if (!bytes || bytes->size() != link_key_.size()) {
            throw DataError((folder_.root() / kLinkKeyFile).string() + ": no 32-byte key");
        }
        std::copy(bytes->begin(), bytes->end(), link_key_.begin());
    } else {
        if (!crypto::random_bytes(link_key_)) throw std::runtime_error("random source failed");
        folder_.save(kLinkKeyFile, {{"key", base::encoding::base64_encode(link_key_)}});
    }

    for (const auto& file :
         fs::directory_iterator(content_ / "launcher" / std::string(kPlatform), missing)) {
        if (file.path().extension() != ".json") continue;
        auto text = base::files::read_file(file.path(), kMaxReplyBytes);
        auto record = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
        if (!record.is_object() || !record.contains("version") || !record.contains("file") ||
            !record.contains("signature")) {
            throw DataError(file.path().string() + ": not a published launcher build");
        }
        const std::string version = record["version"];
        launcher_[version] = std::move(record);
    }
    // The oldest launcher, until another is released.
    std::string oldest_launcher;
    for (const auto& [version, record] : launcher_) {
        if (oldest_launcher.empty() || manifest::version_is_newer(oldest_launcher, version))
            oldest_launcher = version;
    }

    if (const auto stored = folder_.load(kReleasesFile)) {
        releases_ = stored->at("releases").get<std::map<std::string, std::string>>();
        if (!oldest_launcher.empty())
            releases_.try_emplace(std::string(kLauncher), oldest_launcher);
        return;
    }
    if (!oldest_launcher.empty()) releases_[std::string(kLauncher)] = oldest_launcher;
    for (const auto& [product, versions] : builds_) {
        const Build* oldest = nullptr;
        for (const auto& [version, build] : versions) {
            if (oldest == nullptr || manifest::version_is_newer(oldest->version, version)) {
                oldest = &build;
            }
        }
        releases_[product] = oldest->version;
    }
    folder_.save(kReleasesFile, {{"releases", releases_}});
}

const Build* Content::released(std::string_view product, std::string_view platform) const {
    if (platform != kPlatform) return nullptr;
    const auto release = releases_.find(std::string(product));
    if (release == releases_.end()) return nullptr;
    const auto versions = builds_.find(release->first);
    if (versions == builds_.end()) return nullptr;
    const auto build = versions->second.find(release->second);
    return build == versions->second.end() ? nullptr : &build->second;
}

const Build* Content::find_build(std::string_view build_id) const {
    for (const auto& [product, versions] : builds_) {
        for (const auto& [version, build] : versions) {
            if (build.build_id == build_id) return &build;
        }
    }
    return nullptr;
}

void Content::set_release(std::string_view product, std::string_view version) {
    const auto versions = builds_.find(std::string(product));
    const bool launcher = product == kLauncher && launcher_.contains(std::string(version));
    if (!launcher &&
        (versions == builds_.end() || !versions->second.contains(std::string(version)))) {
        throw std::runtime_error("no build " + std::string(version) + " of " +
                                 std::string(product) + " in " + content_.string());
    }
    releases_[std::string(product)] = std::string(version);
    folder_.save(kReleasesFile, {{"releases", releases_}});
}

std::string Content::link_signature(std::string_view sha256, std::string_view expires) const {
    const std::string message = std::string(sha256) + "\n" + std::string(expires);
    return crypto::digest_hex(crypto::hmac_sha256(link_key_, crypto::bytes_of(message)).value());
}

bool Content::has_media(std::string_view slug, std::string_view file) const {
    std::error_code error;
    return std::filesystem::is_regular_file(content_ / "media" / slug / file, error);
}

std::string Content::object_link(const std::string& cdn_root, std::string_view sha256) const {
    const auto expires =
        std::chrono::floor<std::chrono::seconds>(clock_->wall_now() + kLinkLifetime);
    const std::string when = std::to_string(expires.time_since_epoch().count());
    return cdn_root + "objects/" + std::string(sha256) + "?expires=" + when +
           "&sig=" + link_signature(sha256, when);
}

void Content::mount_launcher(httplib::Server& server, const std::string& cdn_root) const {
    const std::string folder = "launcher/" + std::string(kPlatform) + "/";
    const std::string root = "/cdn/" + folder;
    server.Get(root + "latest.json", [this, packages = cdn_root + folder](
                                         const httplib::Request&, httplib::Response& response) {
        const auto release = releases_.find(std::string(kLauncher));
        if (release == releases_.end() || !launcher_.contains(release->second)) {
            response.status = 404;
            return;
        }
        const auto& record = launcher_.at(release->second);
        const std::string url = packages + record["file"].get<std::string>();
        const nlohmann::json entry = {{"signature", record["signature"]}, {"url", url}};
        response.set_content(nlohmann::json{{"version", record["version"]},
                                            {"notes", record.value("notes", "")},
                                            {"pub_date", record.value("pub_date", "")},
                                            {"url", url},
                                            {"signature", record["signature"]},
                                            {"platforms", {{"linux-x86_64", entry}}}}
                                 .dump(),
                             "application/json");
    });
    server.Get(root + R"((Vestrilo_[0-9A-Za-z.+-]+_amd64\.AppImage))",
               [this](const httplib::Request& request, httplib::Response& response) {
                   auto bytes = base::files::read_file(
                       content_ / "launcher" / std::string(kPlatform) / request.matches[1].str(),
                       kMaxObjectBytes);
                   if (!bytes) {
                       response.status = 404;
                       return;
                   }
                   response.set_content(std::move(*bytes), "application/octet-stream");
               });
}

void Content::mount(httplib::Server& server, const std::string& cdn_root) const {
    mount_launcher(server, cdn_root);
    server.Get(R"(/cdn/releases/([a-z0-9-]+)/([a-z0-9-]+)/stable\.json)",
               [this](const httplib::Request& request, httplib::Response& response) {
                   const Build* build =
                       released(request.matches[1].str(), request.matches[2].str());
                   if (build == nullptr) {
                       response.status = 404;
                       return;
                   }
                   auto envelope =
                       manifest::read_signed_manifest(build->parsed.at("signed_manifest").dump());
                   auto payload = manifest::read_manifest(envelope->payload);
                   const manifest::ReleasePointer pointer{
                       1,
                       build->product,
                       payload->platform,
                       "stable",
                       build->version,
                       manifest::signed_manifest_sha256(*envelope),
                       build->parsed.at("total_size").get<std::uint64_t>(),
                       payload->created_at,
                       *envelope};
                   response.set_content(base::json::write_compact(pointer), "application/json");
               });
    server.Get(R"(/cdn/objects/([0-9a-f]{64}))", [this](const httplib::Request& request,
                                                        httplib::Response& response) {
        const std::string sha256 = request.matches[1].str();
        const std::string expires = request.get_param_value("expires");
        const std::string signature = request.get_param_value("sig");
        if (!crypto::constant_time_equal(crypto::bytes_of(signature),
                                         crypto::bytes_of(link_signature(sha256, expires)))) {
            response.status = 403;
            return;
        }
        // The signature holds, so `expires` is the number this store wrote.
        const auto now = std::chrono::floor<std::chrono::seconds>(clock_->wall_now());
        if (std::stoll(expires) < now.time_since_epoch().count()) {
            response.status = 410;
            return;
        }
        auto bytes = base::files::read_file(content_ / "objects" / sha256, kMaxObjectBytes);
        if (!bytes) {
            response.status = 404;
            return;
        }
        // httplib answers a Range header from the content: 206 with Content-Range, 416 for a
        // range past the end.
        response.set_content(std::move(*bytes), "application/octet-stream");
    });
    // After the objects, whose folder name would pass for a slug.
    server.Get(R"(/cdn/([a-z0-9][a-z0-9-]*)/([A-Za-z0-9_-][A-Za-z0-9_.-]*\.(png|webp|webm)))",
               [this](const httplib::Request& request, httplib::Response& response) {
                   auto bytes = base::files::read_file(
                       content_ / "media" / request.matches[1].str() / request.matches[2].str(),
                       kMaxObjectBytes);
                   if (!bytes) {
                       response.status = 404;
                       return;
                   }
                   const std::string kind = request.matches[3].str();
                   response.set_content(std::move(*bytes), kind == "webm"   ? "video/webm"
                                                           : kind == "webp" ? "image/webp"
                                                                            : "image/png");
               });
}

}  // namespace vestrilo::devstore
