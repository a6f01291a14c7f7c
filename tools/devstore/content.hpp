// The content network of the development store, and the builds behind it.
//
// The demo builds come from a content folder the build makes (demo/CMakeLists.txt, with
// publish.cpp): "objects/{sha256}" and "builds/{product}/{version}.json", the API's build reply.
// Which build of a product is released is the store's own state, "releases.json" in the data
// folder: a new folder releases the oldest build of each product, so that a newer one is an
// update waiting to be released (`vestrilo-devstore DATA --release PRODUCT VERSION`).
//
// Served under "/cdn/", the content network's root:
//   GET /cdn/releases/{product}/{platform}/stable.json   the release pointer of the released
//                                                        build, made from its build reply
//   GET /cdn/objects/{sha256}?expires=..&sig=..          a content object, with Range (206,
//                                                        416), behind a signed link
//   GET /cdn/{slug}/{file}                               a product's artwork, screenshots,
//                                                        icon and trailer (artwork.hpp), and
//                                                        the avatars' icons, from "media/" of
//                                                        the content folder, with Range, open
//                                                        to everyone (PNG, WebP, WebM)
//   GET /cdn/launcher/linux-x64/latest.json              the launcher update feed: {version,
//                                                        notes, pub_date, url, signature, and
//                                                        the same per platform under
//                                                        "platforms"} of the released launcher
//   GET /cdn/launcher/linux-x64/{package}                a launcher package, with Range
// The launcher builds come from "launcher/linux-x64/" of the content folder (publish.cpp,
// --launcher); the released one is "launcher" in "releases.json", the oldest unless another was
// released (`vestrilo-devstore DATA --release launcher 0.9.0`), so that a newer one is an
// update of the launcher waiting to be announced.
// Links are signed with HMAC-SHA256 under a key kept in "link-key.json" and live an hour: a
// link whose signature fails is 403, an expired one 410, the two answers the launcher takes
// for a link to ask again.
//
// Immutable after construction except through `set_release`, which only the command line uses
// while no store runs.
#pragma once

#include <httplib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <vestrilo/base/time.hpp>

#include "data_folder.hpp"

namespace vestrilo::devstore {

inline constexpr std::string_view kPlatform = "linux-x64";
// The launcher's own entry in the releases.
inline constexpr std::string_view kLauncher = "launcher";

struct Build {
    std::string product;
    std::string version;
    std::string build_id;
    std::string reply;              // the build reply's text, as published
    nlohmann::json parsed;          // the same, parsed
    std::set<std::string> objects;  // the digests of its files
};

class Content {
  public:
    // Reads the builds of `content` (a missing folder has none) and the releases of `folder`.
    Content(const DataFolder& folder, std::filesystem::path content,
            std::shared_ptr<const base::time::Clock> clock);

    // The released build of a product on the platform, if any.
    [[nodiscard]] const Build* released(std::string_view product, std::string_view platform) const;
    [[nodiscard]] const Build* find_build(std::string_view build_id) const;

    // Whether the content network has the file `file` of `slug`'s media (pictures, trailer).
    [[nodiscard]] bool has_media(std::string_view slug, std::string_view file) const;

    // A signed link to an object, under `cdn_root` ("http://127.0.0.1:{port}/cdn/").
    [[nodiscard]] std::string object_link(const std::string& cdn_root,
                                          std::string_view sha256) const;

    // Releases `version` of `product` ("launcher" for the launcher itself); std::runtime_error
    // when there is no such build.
    void set_release(std::string_view product, std::string_view version);

    // Adds the "/cdn/" routes above; `cdn_root` ("http://127.0.0.1:{port}/cdn/") names the
    // launcher packages in the feed.
    void mount(httplib::Server& server, const std::string& cdn_root) const;

  private:
    [[nodiscard]] std::string link_signature(std::string_view sha256,
                                             std::string_view expires) const;
    void mount_launcher(httplib::Server& server, const std::string& cdn_root) const;

    const DataFolder& folder_;
    std::filesystem::path content_;
    std::shared_ptr<const base::time::Clock> clock_;
    std::map<std::string, std::map<std::string, Build>> builds_;  // product, version
    std::map<std::string, std::string> releases_;                 // product, version
    std::map<std::string, nlohmann::json> launcher_;              // version, published record
    std::array<std::uint8_t, 32> link_key_{};
};

}  // namespace vestrilo::devstore
