// Byte sums of the install code, which never wrap: a sum past 2^64 - 1 stays there, so a
// manifest or a folder that claims absurd sizes makes a check fail instead of pass.
#pragma once

#include <cstdint>
#include <limits>

#include <vestrilo/manifest/model.hpp>

namespace vestrilo::core::detail {

[[nodiscard]] inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

// The sizes of every file of the manifest, shared content counted once per file.
[[nodiscard]] inline std::uint64_t files_size(const manifest::Manifest& build) {
    std::uint64_t total = 0;
    for (const auto& file : build.files)
        total = saturating_add(total, file.size);
    return total;
}

}  // namespace vestrilo::core::detail
