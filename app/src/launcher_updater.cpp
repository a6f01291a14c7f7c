/*
 * Finds, verifies and installs a newer version of the launcher. set_up refuses a bad key or an
 * empty endpoint list, so a built facility has a parsed key and somewhere to ask. check turns the
 * first usable feed into an UpdateRecord, and download_and_install takes that record through
 * download, signature check and replacement of the target file. The package stays in memory until
 * its signature holds, so a refused one never touches the disk. Failures travel up as Italian text
 * ready to show.
 */
#include "vestrilo/app/launcher_updater.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <utility>

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/files.hpp>
#include <vestrilo/base/json.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/core/api.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/core/launcher_feed.hpp>
#include <vestrilo/manifest/rules.hpp>

namespace vestrilo::app {

namespace {

namespace log = base::log;
namespace minisign = base::minisign;
namespace fs = std::filesystem;
using base::json::Value;

constexpr std::string_view kTarget = "vestrilo_launcher_lib::aggiornamento";
// The feed's entry for the platform this launcher runs on.
constexpr std::string_view kFeedPlatform = "linux-x86_64";
// A feed is a few hundred bytes; anything past this is not one.
constexpr std::size_t kFeedLimit = 1 << 20;

tl::unexpected<std::string> failed(std::string text) {
    return tl::unexpected(std::move(text));
}

// Names a feed in error texts: "a/b/latest.json?x=1" gives "latest.json". Without a slash, rfind
// returns npos and npos + 1 wraps to 0, so the whole text is kept.
std::string last_segment(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    return std::string(url.substr(url.rfind('/') + 1));
}

// The member `key` of an object; none when it is missing.
const Value* member(const Value& object, std::string_view key) {
    if (!object.is_object() || !object.contains(key)) return nullptr;
    // The pointer borrows from object and is valid only while that lives; text_of returns a copy
    // instead.
    return &object.at(std::string(key));
}

std::optional<std::string> text_of(const Value& object, std::string_view key) {
    const Value* found = member(object, key);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The record a feed body offers; none when it is no usable feed.
std::optional<UpdateRecord> read_feed(std::string_view body) {
    const auto feed = base::json::read<Value>(body);
    if (!feed) return std::nullopt;
    auto version = text_of(*feed, "version");
    if (!version) return std::nullopt;
    const Value* entry = &*feed;
    // The root object is the fallback entry: a feed without platforms, or without ours among them,
    // must carry url and signature at its top level. Version, notes and date come from the root in
    // either case.
    if (const Value* platforms = member(*feed, "platforms")) {
        if (const Value* ours = member(*platforms, kFeedPlatform); ours && ours->is_object()) {
            entry = ours;
        }
    }
    auto url = text_of(*entry, "url");
    auto signature = text_of(*entry, "signature");
    if (!url || !signature) return std::nullopt;
    // Leading v's are dropped after trimming, so " v1.4.0" and "1.4.0" both give "1.4.0", the form
    // compared with the running version.
    std::string_view bare = base::text::trim(*version);
    while (bare.starts_with('v'))
        bare.remove_prefix(1);
    return UpdateRecord{std::string(bare), std::move(*url), std::move(*signature),
                        text_of(*feed, "notes"), text_of(*feed, "pub_date")};
}

// The client's own text for a failure of the client: an `Offline` carries it as it is.
std::string client_text(const core::Error& error) {
    if (const auto* offline = error.get_if<core::errors::Offline>()) {
        return offline->text;
    }
    return core::error_text(error);
}

// Sends the request and accepts only a status from 200 to 299; the body is still unread on return.
// The what text prefixes status failures only, since transport failures carry their own words.
tl::expected<core::http::Response, std::string> get(const core::http::HttpClient& http,
                                                    const std::string& url, std::string_view what) {
    core::http::Request request;
    request.url = url;
    auto reply = http.send(std::move(request));
    if (!reply) return failed(client_text(reply.error()));
    if (reply->status() < 200 || reply->status() > 299) {
        return failed(std::string(what) + ": " + core::status_display(reply->status()));
    }
    return std::move(*reply);
}

// The whole package, its progress logged at every tenth of its announced length.
tl::expected<std::string, std::string> download(const core::http::HttpClient& http,
                                                const std::string& url) {
    auto reply = get(http, url, "download");
    if (!reply) return failed(std::move(reply.error()));
    std::uint64_t total = 0;
    // A missing or unreadable length leaves total at 0, which turns off the reservation and the
    // progress steps; one closing line then logs the final size.
    if (const auto length = reply->headers().get("Content-Length")) {
        total = std::strtoull(length->c_str(), nullptr, 10);
    }
    std::string package;
    // The announced length is only a hint for the reservation; from 4 GiB up it is ignored and the
    // string grows as pieces arrive.
    if (total > 0 && total < (std::uint64_t{1} << 32)) package.reserve(total);
    std::uint64_t next_tenth = 1;
    log::info(kTarget, "launcher: scaricamento",
              {log::field("scaricati", std::uint64_t{0}), log::field("totale", total)});
    for (;;) {
        auto piece = reply->read_some();
        if (!piece) return failed(client_text(piece.error()));
        if (piece->empty()) break;
        package += *piece;
        // One piece may cross several tenths, hence a loop. With total 1000 and a first piece of
        // 250 bytes, 2500 reaches 1000 and 2000 but not 3000: two lines are logged and next_tenth
        // becomes 3. Multiplying instead of dividing avoids rounding.
        while (total > 0 && next_tenth <= 10 && package.size() * 10 >= total * next_tenth) {
            log::info(kTarget, "launcher: scaricamento",
                      {log::field("scaricati", std::uint64_t{package.size()}),
                       log::field("totale", total)});
            ++next_tenth;
        }
    }
    if (total == 0) {
        log::info(
            kTarget, "launcher: scaricamento",
            {log::field("scaricati", std::uint64_t{package.size()}), log::field("totale", total)});
    }
    return package;
}

std::string_view step_name(base::files::AtomicFailure::Step step) {
    using Step = base::files::AtomicFailure::Step;
    switch (step) {
        case Step::folder:
            return "cartella";
        case Step::temporary:
            return "file temporaneo";
        case Step::write:
            return "scrittura";
        case Step::rename:
            return "sostituzione";
    }
    // Reached only by a value outside the cases above, which is then reported as a write failure.
    return "scrittura";
}

}  // namespace

UpdaterFacility::UpdaterFacility(UpdaterSettings settings, minisign::PublicKey key,
                                 core::http::HttpClient http, fs::path target,
                                 std::string current_version)
    : settings_(std::move(settings)),
      key_(key),
      http_(std::move(http)),
      target_(std::move(target)),
      current_version_(std::move(current_version)) {}

tl::expected<UpdaterFacility, std::string> UpdaterFacility::set_up(const UpdaterSettings& settings,
                                                                   core::http::HttpClient http,
                                                                   fs::path target,
                                                                   std::string current_version) {
    // The setting holds a whole public key file in Base64, so it is decoded first and parsed
    // second; either failure gives the same text.
    const auto file = base::encoding::base64_decode(settings.pubkey);
    const auto key = file ? minisign::parse_public_key_file(*file) : std::nullopt;
    if (!key) return failed("chiave di aggiornamento non valida");
    if (settings.endpoints.empty()) return failed("nessun indirizzo di aggiornamento");
    return UpdaterFacility(settings, *key, std::move(http), std::move(target),
                           std::move(current_version));
}

// Endpoints are tried in order, and the first usable feed decides. If its version is not newer the
// answer is "no update" and later endpoints are not asked; only a failed fetch or an unusable feed
// moves on. When all fail, the caller gets the last failure.
tl::expected<std::optional<UpdateRecord>, std::string> UpdaterFacility::check() const {
    std::string failure;
    for (const auto& endpoint : settings_.endpoints) {
        const std::string file = last_segment(endpoint);
        auto body = fetch_feed(http_, endpoint);
        if (!body) {
            failure = std::move(body.error());
            continue;
        }
        auto record = read_feed(*body);
        if (!record) {
            failure = file + ": feed non valido";
            continue;
        }
        if (!manifest::version_is_newer(record->version, current_version_)) return std::nullopt;
        return std::move(*record);
    }
    return failed(std::move(failure));
}

tl::expected<void, std::string> UpdaterFacility::download_and_install(
    const UpdateRecord& record) const {
    auto package = download(http_, record.url);
    if (!package) return failed(std::move(package.error()));
    const auto signature = base::encoding::base64_decode(base::text::trim(record.signature));
    if (!signature) return failed("firma del pacchetto non valida: not Base64");
    // Must stay ahead of install_over: the signature covers the package bytes, and nothing else
    // here checks them, not even against the announced length.
    if (auto verified = minisign::verify(key_, *signature, *package); !verified) {
        return failed("firma del pacchetto non valida: " +
                      std::string(minisign::failure_text(verified.error())));
    }
    // This check receives the signature as the feed gave it, still in Base64, unlike verify above,
    // which takes the decoded text.
    if (settings_.require_signed_version) {
        if (auto named = core::check_signed_version(record.signature, record.version, key_);
            !named) {
            return failed(std::move(named.error()));
        }
    }
    log::info(kTarget, "launcher: pacchetto verificato",
              {log::field("versione", record.version),
               log::field("dimensione", std::uint64_t{package->size()})});
    return install_over(target_, *package);
}

tl::expected<std::string, std::string> fetch_feed(const core::http::HttpClient& http,
                                                  const std::string& url) {
    const std::string file = last_segment(url);
    auto reply = get(http, url, file);
    if (!reply) return failed(std::move(reply.error()));
    auto body = reply->read_to_end(kFeedLimit);
    // Two layers can fail: the outer one is a read error in the client's words, while an empty
    // inner value is reported as an invalid feed.
    if (!body) return failed(client_text(body.error()));
    if (!*body) return failed(file + ": feed non valido");
    return std::move(**body);
}

tl::expected<void, std::string> install_over(const fs::path& target, std::string_view package) {
    struct stat status {};
    // The target must already exist, because its type and mode are taken from it; this replaces a
    // launcher and does not place a first one.
    if (::stat(target.c_str(), &status) != 0) {
        return failed("installazione: " + base::files::os_error(errno).message());
    }
    if (!S_ISREG(status.st_mode)) return failed("installazione: non e' un file");
    base::files::AtomicPolicy policy;
    policy.temporary = base::files::TemporaryName::suffix_appended;
    policy.creation = base::files::AtomicPolicy::Creation::exclusive;
    // Keeps the permission bits of the file being replaced, so an executable launcher stays
    // executable. The mask drops the file type: 0100755 becomes 0755.
    policy.mode = status.st_mode & 07777;
    policy.exact_mode = true;
    policy.sync_folder = true;
    if (auto replaced = base::files::replace_file(target, package, policy); !replaced) {
        return failed("installazione: " + std::string(step_name(replaced.error().step)) + ": " +
                      replaced.error().code.message());
    }
    return {};
}

}  // namespace vestrilo::app
