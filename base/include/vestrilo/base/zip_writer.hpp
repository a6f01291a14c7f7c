// A zip writer whose output depends only on the entries' names and bytes.
//
// Cloud saves travel as zip archives (PKWARE APPNOTE), and two packings of the same files must
// give the same entries on every computer: nothing of the clock, the user or the machine goes
// in. General zip libraries stamp the current time, the file's mode or an extra field of their
// own, so this writer is ours, over zlib's raw deflate. Every entry is:
//
//   local header  signature 0x04034b50, version needed 20, flags, method 8 (deflate),
//                 time 0x0000 and date 0x0021 (1980-01-01 00:00:00), CRC-32, compressed and
//                 uncompressed sizes, the name, no extra field
//   data          the raw deflate stream (RFC 1951) at the entry's level
//
// The flags hold bit 11 (name in UTF-8) only when the name has a byte of 0x80 or more, and
// nothing else: no data descriptor (the CRC-32 and sizes are written into the local header once
// the entry's data is complete, the buffer being ours), no encryption. The central directory
// repeats each entry with version made by 0x0314 (Unix, 2.0), internal attributes 0 and external
// attributes 0x81A40000 (Unix mode 0100644: a regular file, rw-r--r--), no comment; the end
// record closes the archive, without a comment. There are no folder entries (folders appear only
// inside names) and no ZIP64 records, so an archive, an entry's sizes and its offset stay under
// 4 GiB and there are at most 65,535 entries; the writer refuses what would need more.
//
// Names are written exactly as given. The writer refuses an empty name and a name repeated byte
// for byte; what a name may contain is the caller's rule. Failures are values (ZipError, with a
// short English message, as a library's), never exceptions (std::bad_alloc aside). After a
// failure the writer refuses everything. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace vestrilo::base::zip {

struct ZipError {
    std::string message;
};

template <class T>
using ZipResult = tl::expected<T, ZipError>;

class ZipWriter {
  public:
    ZipWriter();
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    ZipWriter(ZipWriter&&) noexcept;
    ZipWriter& operator=(ZipWriter&&) noexcept;

    // Completes the entry in progress, if any, and starts one named `name`, compressed with
    // deflate at `level` (0 to 9).
    [[nodiscard]] ZipResult<void> start_entry(std::string_view name, int level = 6);

    // Adds bytes to the entry in progress; they are compressed as they arrive.
    [[nodiscard]] ZipResult<void> write(std::span<const std::uint8_t> bytes);
    [[nodiscard]] ZipResult<void> write(std::string_view bytes);

    // Completes the last entry, writes the central directory and the end record, and hands
    // the archive over. The writer is spent afterwards.
    [[nodiscard]] ZipResult<std::string> finish();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vestrilo::base::zip
