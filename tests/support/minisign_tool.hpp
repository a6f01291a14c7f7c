// Keys and signatures made by the real minisign program, for tests of the launcher's own
// minisign check. Each MinisignKey is a fresh key pair without a password (`minisign -G -W`)
// in a folder of its own that the test owns; nothing is ever kept or committed.
//
// What a test may rely on: `sign` writes the file, runs `minisign -S` with the trusted comment
// given (the legacy, non-prehashed form with `legacy`) and gives back the signature file's
// text; a failure of the tool throws, so a test never runs on a signature that was not made.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <vestrilo/base/encoding.hpp>

#include "support/peer_tool.hpp"

namespace vestrilo::test {

class MinisignKey {
  public:
    // `folder` must exist and be the test's own.
    explicit MinisignKey(std::filesystem::path folder) : folder_(std::move(folder)) {
        const PeerRun made =
            run_peer({"minisign", "-G", "-W", "-f", "-p", public_path(), "-s", secret_path()});
        if (made.exit_code != 0) throw std::runtime_error("minisign -G: " + made.output);
    }

    // The two-line public-key file.
    [[nodiscard]] std::string public_file() const { return slurp(public_path()); }
    // Its second line, "RW...".
    [[nodiscard]] std::string key_line() const {
        const std::string file = public_file();
        const std::size_t start = file.find('\n') + 1;
        return file.substr(start, file.find('\n', start) - start);
    }
    // The Base64 of the public-key file, as the updater's settings hold it.
    [[nodiscard]] std::string pubkey_setting() const {
        return base::encoding::base64_encode(public_file());
    }

    // The signature file of `content` with `trusted_comment`.
    [[nodiscard]] std::string sign(std::string_view content, std::string_view trusted_comment,
                                   bool legacy = false) const {
        const std::string message = (folder_ / "message").string();
        const std::string signature = message + ".minisig";
        std::ofstream(message, std::ios::binary) << content;
        std::vector<std::string> args{
            "minisign", "-S", "-s",      secret_path(), "-m",
            message,    "-x", signature, "-t",          std::string(trusted_comment)};
        if (legacy) args.emplace_back("-l");
        const PeerRun signed_ = run_peer(args);
        if (signed_.exit_code != 0) throw std::runtime_error("minisign -S: " + signed_.output);
        return slurp(signature);
    }

  private:
    [[nodiscard]] std::string public_path() const { return (folder_ / "key.pub").string(); }
    [[nodiscard]] std::string secret_path() const { return (folder_ / "key.sec").string(); }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    std::filesystem::path folder_;
};

}  // namespace vestrilo::test
