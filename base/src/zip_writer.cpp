/*
 * Builds a ZIP archive in memory, one deflated entry at a time, within the limits of the format
 * without ZIP64. The calls run start_entry, any number of writes, then another start_entry or
 * finish, and both of these first complete the open entry. State holds the growing bytes, a record
 * per entry and one zlib stream, live only while deflating is set. A local header goes out with
 * zero CRC and sizes and is patched once they are known; finish then repeats those fields in the
 * central directory. A failure marks the writer, and later calls are refused.
 */
#include "vestrilo/base/zip_writer.hpp"

#include <zlib.h>

#include <array>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vestrilo::base::zip {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kVersionMadeBy = 0x0314;  // Unix, 2.0
constexpr std::uint16_t kUtf8Flag = 1U << 11;
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kDosTime = 0x0000;
// Year 0 counted from 1980, month 1 shifted left by 5, day 1: 0x0021. A fixed date and time keep
// the output independent of the clock.
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
// The Unix mode of a regular file, 0644, sits in the upper half; the Unix host in kVersionMadeBy
// tells readers to take it so.
constexpr std::uint32_t kExternalAttributes = 0100644U << 16;
constexpr std::size_t kLocalHeaderSize = 30;
// The signature takes 4 bytes, then version, flags, method, time and date take 2 each: 14.
constexpr std::size_t kLocalCrcOffset = 14;  // CRC-32, then the two sizes
constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::size_t kMaxEntries = std::numeric_limits<std::uint16_t>::max();

// Written byte by byte, low byte first, whatever the host's byte order: 0x0314 becomes 14 03.
void put16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// Overwrites bytes already in the buffer, so `at` + 4 must not pass its end.
void patch32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool has_high_byte(std::string_view name) {
    for (const char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

tl::unexpected<ZipError> refuse(std::string message) {
    return tl::unexpected(ZipError{std::move(message)});
}

struct Entry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    // Sizes are counted in 64 bits so that passing the 32-bit limit can be noticed instead of
    // wrapping.
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint64_t offset = 0;
};

// The fields a local header and its central directory record share, in their order: from
// "version needed to extract" to the extra field's length (always 0).
void put_entry_fields(std::string& out, const Entry& entry) {
    put16(out, kVersionNeeded);
    put16(out, entry.flags);
    put16(out, kDeflate);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, entry.crc);
    // The narrowing loses nothing: the sizes are 0 in the local header, and complete_entry() has
    // checked them before the directory is written.
    put32(out, static_cast<std::uint32_t>(entry.compressed));
    put32(out, static_cast<std::uint32_t>(entry.uncompressed));
    put16(out, static_cast<std::uint16_t>(entry.name.size()));
    put16(out, 0);  // no extra field
}

}  // namespace

struct ZipWriter::State {
    std::string out;
    std::vector<Entry> entries;
    std::unordered_set<std::string> names;
    // zlib's internal state points back to this struct, so it must not change address while live.
    // Moving a ZipWriter moves only the pointer to State.
    z_stream stream{};
    bool deflating = false;
    bool failed = false;
    bool finished = false;

    ~State() {
        // Frees zlib's memory when the writer is dropped, or has failed, in the middle of an
        // entry.
        if (deflating) ::deflateEnd(&stream);
    }

    ZipResult<void> fail(std::string message) {
        failed = true;
        return refuse(std::move(message));
    }

    ZipResult<void> usable() {
        if (finished) return refuse("the archive is already finished");
        if (failed) return refuse("the writer failed before");
        return {};
    }

    // Runs deflate over the input with `flush`, appending what comes out.
    ZipResult<void> pump(int flush) {
        std::array<unsigned char, 16384> chunk{};
        for (;;) {
            stream.next_out = chunk.data();
            stream.avail_out = static_cast<uInt>(chunk.size());
            const int status = ::deflate(&stream, flush);
            // Z_BUF_ERROR is not a failure: it only says that no progress was possible, as when
            // the previous round used up the input and exactly filled the chunk.
            if (status == Z_STREAM_ERROR) return fail("deflate failed");
            const std::size_t produced = chunk.size() - stream.avail_out;
            out.append(reinterpret_cast<const char*>(chunk.data()), produced);
            entries.back().compressed += produced;
            // A full chunk may mean more output is waiting, so a plain write ends only when the
            // input is used up and room remains. Finishing must go on until zlib reports the end
            // of the stream.
            if (flush == Z_FINISH ? status == Z_STREAM_END
                                  : stream.avail_in == 0 && stream.avail_out != 0) {
                return {};
            }
        }
    }

    ZipResult<void> complete_entry() {
        if (!deflating) return {};
        if (auto pumped = pump(Z_FINISH); !pumped) return pumped;
        ::deflateEnd(&stream);
        // Cleared before the size check, which can fail, so the destructor does not end the same
        // stream twice.
        deflating = false;
        Entry& entry = entries.back();
        if (entry.compressed > kMax32 || entry.uncompressed > kMax32) {
            return fail("entry too large for an archive without ZIP64: " + entry.name);
        }
        patch32(out, entry.offset + kLocalCrcOffset, entry.crc);
        patch32(out, entry.offset + kLocalCrcOffset + 4,
                static_cast<std::uint32_t>(entry.compressed));
        patch32(out, entry.offset + kLocalCrcOffset + 8,
                static_cast<std::uint32_t>(entry.uncompressed));
        return {};
    }
};

ZipWriter::ZipWriter() : state_(std::make_unique<State>()) {}
ZipWriter::~ZipWriter() = default;
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;

ZipResult<void> ZipWriter::start_entry(std::string_view name, int level) {
    State& s = *state_;
    if (auto ok = s.usable(); !ok) return ok;
    // Must come before the new header is appended, because the last deflated bytes of the previous
    // entry still have to go out.
    if (auto done = s.complete_entry(); !done) return done;
    if (name.empty()) return s.fail("empty entry name");
    if (name.size() > std::numeric_limits<std::uint16_t>::max()) {
        return s.fail("entry name too long");
    }
    // The directory counts entries in 16 bits: 65535 are accepted, the next is refused.
    if (s.entries.size() == kMaxEntries)
        return s.fail("too many entries for an archive without ZIP64");
    if (level < 0 || level > 9) return s.fail("compression level out of range");
    if (!s.names.insert(std::string(name)).second) {
        return s.fail("duplicate entry name: " + std::string(name));
    }
    // The current size becomes this entry's offset, which has a 32-bit field in the directory.
    if (s.out.size() > kMax32) return s.fail("archive too large for an archive without ZIP64");

    s.stream = z_stream{};
    // Negative window bits select raw deflate, without zlib's own header and checksum, as ZIP
    // entries require.
    if (::deflateInit2(&s.stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return s.fail("deflate could not start");
    }
    s.deflating = true;

    Entry entry;
    entry.name = std::string(name);
    entry.flags = has_high_byte(name) ? kUtf8Flag : 0;
    entry.crc = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
    entry.offset = s.out.size();

    put32(s.out, kLocalSignature);
    put_entry_fields(s.out, entry);  // CRC-32 and sizes still 0, filled in at the entry's end
    s.out += name;
    // From here entries.back() is the open entry, where pump() counts compressed bytes.
    s.entries.push_back(std::move(entry));
    return {};
}

ZipResult<void> ZipWriter::write(std::span<const std::uint8_t> bytes) {
    State& s = *state_;
    if (auto ok = s.usable(); !ok) return ok;
    if (!s.deflating) return s.fail("no entry started");
    Entry& entry = s.entries.back();
    // Empty input writes nothing. An entry with no data at all still gets a valid deflate stream
    // when it is completed.
    while (!bytes.empty()) {
        // zlib counts in uInt; hand it pieces it can count.
        const auto piece = bytes.first(std::min<std::size_t>(bytes.size(), 1U << 30));
        entry.crc = static_cast<std::uint32_t>(
            ::crc32(entry.crc, piece.data(), static_cast<uInt>(piece.size())));
        entry.uncompressed += piece.size();
        s.stream.next_in = const_cast<Bytef*>(piece.data());  // zlib does not write through it
        s.stream.avail_in = static_cast<uInt>(piece.size());
        // pump() succeeds only once the piece is used up, so the stream does not need the caller's
        // bytes after this call.
        if (auto pumped = s.pump(Z_NO_FLUSH); !pumped) return pumped;
        bytes = bytes.subspan(piece.size());
    }
    return {};
}

ZipResult<void> ZipWriter::write(std::string_view bytes) {
    return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                               bytes.size()));
}

ZipResult<std::string> ZipWriter::finish() {
    State& s = *state_;
    if (auto ok = s.usable(); !ok) return tl::unexpected(ok.error());
    if (auto done = s.complete_entry(); !done) return tl::unexpected(done.error());

    // Taken after the last entry is complete, so it is where the directory starts. With no entries
    // the archive is just the 22-byte end record.
    const std::uint64_t directory_offset = s.out.size();
    for (const Entry& entry : s.entries) {
        put32(s.out, kCentralSignature);
        put16(s.out, kVersionMadeBy);
        put_entry_fields(s.out, entry);
        put16(s.out, 0);  // comment
        put16(s.out, 0);  // disk
        put16(s.out, 0);  // internal attributes
        put32(s.out, kExternalAttributes);
        put32(s.out, static_cast<std::uint32_t>(entry.offset));
        s.out += entry.name;
    }
    const std::uint64_t directory_size = s.out.size() - directory_offset;
    if (directory_offset > kMax32 || directory_size > kMax32) {
        // Set directly because fail() returns a ZipResult<void>, not the string result needed
        // here.
        s.failed = true;
        return refuse("archive too large for an archive without ZIP64");
    }
    put32(s.out, kEndSignature);
    put16(s.out, 0);  // this disk
    put16(s.out, 0);  // the directory's disk
    put16(s.out, static_cast<std::uint16_t>(s.entries.size()));
    put16(s.out, static_cast<std::uint16_t>(s.entries.size()));
    put32(s.out, static_cast<std::uint32_t>(directory_size));
    put32(s.out, static_cast<std::uint32_t>(directory_offset));
    put16(s.out, 0);  // no comment
    // The buffer is moved out next, so the flag makes later calls stop in usable() before they
    // touch it.
    s.finished = true;
    return std::move(s.out);
}

}  // namespace vestrilo::base::zip
