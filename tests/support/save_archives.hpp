// Save archives for the cloud-save tests: an archive of exactly the given entries (our writer
// checks no names, so hostile ones can be made too), and the digest the cloud names one by.
// Header-only: the test executables link the base library these need.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/zip_writer.hpp>

namespace vestrilo::test {

using SaveEntries = std::vector<std::pair<std::string, std::string>>;

inline std::string save_zip_of(const SaveEntries& entries) {
    base::zip::ZipWriter writer;
    for (const auto& [name, bytes] : entries) {
        EXPECT_TRUE(writer.start_entry(name).has_value()) << name;
        EXPECT_TRUE(writer.write(bytes).has_value());
    }
    return writer.finish().value();
}

// SHA-256 as 64 lower-case hexadecimal digits.
inline std::string sha256_hex(std::string_view bytes) {
    return base::crypto::digest_hex(*base::crypto::sha256(base::crypto::bytes_of(bytes)));
}

}  // namespace vestrilo::test
