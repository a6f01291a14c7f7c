// vestrilo-devstore-publish: what a studio's build pipeline does for one build of a demo game,
// run by the build for each demo build. It splits the build's files into content objects named
// by their SHA-256, writes the manifest, signs it with the development studio key and puts
// what the store serves into the content folder:
//
//   objects/{sha256}                 one per distinct content
//   builds/{product}/{version}.json  the API's build reply (build_id, version, total_size,
//                                    signed_manifest); the store makes the release pointer of
//                                    the build it releases from it (content.hpp)
//
//   vestrilo-devstore-publish --key STUDIO_KEY.pem --out CONTENT_FOLDER --product SLUG
//       --version VERSION --created-at RFC3339 --exe PATH [--arg ARG]...
//       --file PATH=SOURCE[:x]... [--saves ROOT:PATH[:INCLUDE]]
//
// The same program publishes a build of the launcher itself for the update feed, signed with
// the development update key (cmake/DevStoreKey.cmake) as minisign signs a file:
//
//   vestrilo-devstore-publish --key UPDATE_KEY.pem --out CONTENT_FOLDER --launcher VERSION
//       --created-at RFC3339 --notes TEXT
//
//   launcher/linux-x64/Vestrilo_{version}_amd64.AppImage   the package: a stand-in, since the
//                                    development build makes no AppImage; only its signature
//                                    is real
//   launcher/linux-x64/{version}.json   {version, notes, pub_date, file, signature}: what the
//                                    store's feed announces for that version (content.hpp)
// The signature is a whole minisign signature file (prehashed Ed25519, "ED"), whose trusted
// comment carries "version:{version}" and "file:{package}", in Base64, as the feed carries it.
//
// The manifest passes the launcher's own rules before anything is written, and is signed with
// the manifest library's own signing input and key id, so a demo build is refused by nothing
// but what the launcher would refuse in a real one. The key is the PEM Ed25519 private key the
// configure step made in the build folder (cmake/DevStoreKey.cmake); it never leaves it.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/files.hpp>
#include <vestrilo/base/json.hpp>
#include <vestrilo/manifest/model.hpp>
#include <vestrilo/manifest/rules.hpp>
#include <vestrilo/manifest/signature.hpp>

namespace {

namespace fs = std::filesystem;
namespace files = vestrilo::base::files;
namespace manifest = vestrilo::manifest;

constexpr std::string_view kPlatform = "linux-x64";
constexpr std::size_t kMaxFileBytes = 256 * 1024 * 1024;

struct Seed {
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> bytes{};
    ~Seed() { sodium_memzero(bytes.data(), bytes.size()); }
};

void read_seed(const fs::path& pem, Seed& seed) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pem.c_str(), "re"), &std::fclose);
    if (!file) throw std::runtime_error(pem.string() + ": cannot be read");
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    std::size_t length = seed.bytes.size();
    if (!key || EVP_PKEY_get_raw_private_key(key.get(), seed.bytes.data(), &length) != 1 ||
        length != seed.bytes.size()) {
        throw std::runtime_error(pem.string() + ": not an Ed25519 private key");
    }
}

void write_file(const fs::path& path, std::string_view bytes) {
    files::AtomicPolicy policy;
    if (auto written = files::replace_file(path, bytes, policy); !written) {
        throw std::runtime_error(written.error().path.string() + ": " +
                                 written.error().code.message());
    }
}

std::string sha256_hex(std::string_view bytes) {
    return vestrilo::base::crypto::digest_hex(
        vestrilo::base::crypto::sha256(vestrilo::base::crypto::bytes_of(bytes)).value());
}

struct Options {
    fs::path key;
    fs::path out;
    std::string launcher;  // a launcher build's version, for the update feed
    std::string notes;
    manifest::Manifest manifest;
    std::vector<std::pair<std::string, fs::path>> sources;  // manifest path, file
};

manifest::Saves parse_saves(std::string_view text) {
    const auto first = text.find(':');
    if (first == std::string_view::npos) throw std::runtime_error("--saves ROOT:PATH[:INCLUDE]");
    manifest::Saves saves;
    auto root = vestrilo::base::json::read<manifest::SaveRoot>(
        "\"" + std::string(text.substr(0, first)) + "\"");
    if (!root) throw std::runtime_error("--saves: unknown root");
    saves.root = *root;
    const auto rest = text.substr(first + 1);
    const auto second = rest.find(':');
    saves.path = std::string(rest.substr(0, second));
    if (second != std::string_view::npos) saves.include.emplace_back(rest.substr(second + 1));
    return saves;
}

Options parse(int argc, char** argv) {
    Options options;
    options.manifest.schema = 1;
    options.manifest.platform = std::string(kPlatform);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--key") {
            options.key = value();
        } else if (arg == "--out") {
            options.out = value();
        } else if (arg == "--launcher") {
            options.launcher = value();
        } else if (arg == "--notes") {
            options.notes = value();
        } else if (arg == "--product") {
            options.manifest.product = value();
        } else if (arg == "--version") {
            options.manifest.version = value();
        } else if (arg == "--created-at") {
            options.manifest.created_at = value();
        } else if (arg == "--exe") {
            options.manifest.launch.exe = value();
        } else if (arg == "--arg") {
            options.manifest.launch.args.push_back(value());
        } else if (arg == "--saves") {
            options.manifest.saves = parse_saves(value());
        } else if (arg == "--file") {
            std::string given = value();
            const auto equals = given.find('=');
            if (equals == std::string::npos) throw std::runtime_error("--file PATH=SOURCE[:x]");
            manifest::FileEntry entry;
            entry.path = given.substr(0, equals);
            std::string source = given.substr(equals + 1);
            if (source.ends_with(":x")) {
                entry.executable = true;
                source.resize(source.size() - 2);
            }
            options.manifest.files.push_back(entry);
            options.sources.emplace_back(entry.path, source);
        } else {
            throw std::runtime_error("unknown argument " + std::string(arg));
        }
    }
    if (options.key.empty() || options.out.empty()) throw std::runtime_error("--key and --out");
    return options;
}

// The key pair of a PEM seed; the secret half is wiped by the caller.
struct KeyPair {
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_bytes{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
    ~KeyPair() { sodium_memzero(secret.data(), secret.size()); }
};

void read_key_pair(const fs::path& pem, KeyPair& pair) {
    Seed seed;
    read_seed(pem, seed);
    crypto_sign_seed_keypair(pair.public_bytes.data(), pair.secret.data(), seed.bytes.data());
}

std::string sign_detached(const KeyPair& pair, std::string_view message) {
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         pair.secret.data());
    return {signature.begin(), signature.end()};
}

// A minisign signature file of `bytes`: the BLAKE2b-512 of the file signed under "ED" and the
// key id, then the trusted comment signed together with that signature.
std::string minisign_signature(const KeyPair& pair, std::string_view bytes,
                               const std::string& trusted_comment) {
    // The key id, as cmake/DevStoreKey.cmake derives it: the first 8 bytes of the key's SHA-256.
    const auto key_digest = vestrilo::base::crypto::sha256(pair.public_bytes).value();
    const std::string id(key_digest.begin(), key_digest.begin() + 8);
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                       0);
    const std::string signature = sign_detached(
        pair, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    const std::string global = sign_detached(pair, signature + trusted_comment);
    namespace encoding = vestrilo::base::encoding;
    return "untrusted comment: signature from the development update key\n" +
           encoding::base64_encode("ED" + id + signature) +
           "\ntrusted comment: " + trusted_comment + "\n" + encoding::base64_encode(global) + "\n";
}

void publish_launcher(const Options& options) {
    const std::string& version = options.launcher;
    const std::string file = "Vestrilo_" + version + "_amd64.AppImage";
    const std::string package = "A stand-in for the Vestrilo launcher " + version +
                                " AppImage, published by the development store.\n";
    KeyPair pair;
    read_key_pair(options.key, pair);
    const std::string signature =
        minisign_signature(pair, package, "version:" + version + "\tfile:" + file);
    const fs::path folder = options.out / "launcher" / std::string(kPlatform);
    write_file(folder / file, package);
    const nlohmann::json record = {
        {"version", version},
        {"notes", options.notes},
        {"pub_date", options.manifest.created_at},
        {"file", file},
        {"signature", vestrilo::base::encoding::base64_encode(signature)}};
    write_file(folder / (version + ".json"), record.dump(2) + "\n");
}

void publish(Options options) {
    if (!options.launcher.empty()) return publish_launcher(options);
    auto& m = options.manifest;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < m.files.size(); ++i) {
        auto bytes =
            files::read_file(options.sources[i].second, kMaxFileBytes, files::Links::follow);
        if (!bytes) {
            throw std::runtime_error(options.sources[i].second.string() + ": " +
                                     bytes.error().message());
        }
        m.files[i].size = bytes->size();
        m.files[i].sha256 = sha256_hex(*bytes);
        total += bytes->size();
        const auto object = options.out / "objects" / m.files[i].sha256;
        if (!fs::exists(object)) write_file(object, *bytes);
    }
    if (auto valid = manifest::validate_manifest(m); !valid) {
        throw std::runtime_error(manifest::manifest_error_text(valid.error()));
    }

    KeyPair pair;
    read_key_pair(options.key, pair);
    const auto key = manifest::public_key_from_bytes(pair.public_bytes);
    if (!key) throw std::runtime_error("the studio key is no curve point");

    manifest::SignedManifest envelope;
    envelope.payload = vestrilo::base::json::write_compact(m);
    const std::string signature = sign_detached(pair, manifest::signing_input(envelope.payload));
    envelope.key_id = manifest::key_id_of(*key);
    envelope.signature = vestrilo::base::encoding::base64_encode(signature);

    // The build reply of the API: the build id names product and version, which is all a demo
    // store needs to find the build again when the launcher asks for its download links.
    const std::string build_id = m.product + "-" + m.version;
    const std::string envelope_json = manifest::write_signed_manifest(envelope);
    write_file(options.out / "builds" / m.product / (m.version + ".json"),
               "{\"build_id\":\"" + build_id + "\",\"version\":\"" + m.version +
                   "\",\"total_size\":" + std::to_string(total) +
                   ",\"signed_manifest\":" + envelope_json + "}\n");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (sodium_init() < 0) throw std::runtime_error("libsodium could not initialise");
        publish(parse(argc, argv));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vestrilo-devstore-publish: %s\n", failure.what());
        return 1;
    }
    return 0;
}
