#include "vestrilo/base/zip_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vestrilo::base::zip {
namespace {

std::uint32_t le(std::string_view bytes, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) {
        value =
            (value << 8) | static_cast<unsigned char>(bytes.at(at + static_cast<std::size_t>(i)));
    }
    return value;
}

// The fields of one entry as the local header and the central directory give them.
struct Fields {
    std::uint32_t signature, version, flags, method, time, date, crc, compressed, uncompressed,
        name_length, extra_length;
};

Fields local_at(std::string_view zip, std::size_t at) {
    return {le(zip, at, 4),      le(zip, at + 4, 2),  le(zip, at + 6, 2),  le(zip, at + 8, 2),
            le(zip, at + 10, 2), le(zip, at + 12, 2), le(zip, at + 14, 4), le(zip, at + 18, 4),
            le(zip, at + 22, 4), le(zip, at + 26, 2), le(zip, at + 28, 2)};
}

std::string archive_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    ZipWriter writer;
    for (const auto& [name, bytes] : entries) {
        EXPECT_TRUE(writer.start_entry(name).has_value());
        EXPECT_TRUE(writer.write(bytes).has_value());
    }
    auto zip = writer.finish();
    EXPECT_TRUE(zip.has_value());
    return zip ? *zip : std::string();
}

TEST(ZipWriter, AnEmptyArchiveIsTheEndRecordAlone) {
    const std::string zip = archive_of({});
    EXPECT_EQ(zip, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

TEST(ZipWriter, EveryFieldIsFixedButTheDataItsSizesAndItsCrc) {
    const std::string zip = archive_of({{"a/b.sav", "abc"}, {"\xC3\xBC.sav", ""}});

    const Fields first = local_at(zip, 0);
    EXPECT_EQ(first.signature, 0x04034b50U);
    EXPECT_EQ(first.version, 20U);
    EXPECT_EQ(first.flags, 0U);  // ASCII name: no flag at all
    EXPECT_EQ(first.method, 8U);
    EXPECT_EQ(first.time, 0U);
    EXPECT_EQ(first.date, 0x21U);
    EXPECT_EQ(first.crc, 0x352441C2U);  // CRC-32 of "abc"
    EXPECT_EQ(first.uncompressed, 3U);
    EXPECT_EQ(first.name_length, 7U);
    EXPECT_EQ(first.extra_length, 0U);
    EXPECT_EQ(zip.substr(30, 7), "a/b.sav");

    const std::size_t second_at = 30 + 7 + first.compressed;
    const Fields second = local_at(zip, second_at);
    EXPECT_EQ(second.signature, 0x04034b50U);
    EXPECT_EQ(second.flags, 1U << 11);  // a byte of 0x80 or more in the name
    EXPECT_EQ(second.crc, 0U);
    EXPECT_EQ(second.uncompressed, 0U);
    EXPECT_EQ(second.compressed, 2U);  // the empty deflate stream

    // The central directory, after the last entry's data.
    std::size_t at = second_at + 30 + second.name_length + second.compressed;
    const std::size_t directory_at = at;
    const std::uint32_t offsets[] = {0, static_cast<std::uint32_t>(second_at)};
    const Fields locals[] = {first, second};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(le(zip, at, 4), 0x02014b50U);
        EXPECT_EQ(le(zip, at + 4, 2), 0x0314U);  // made by Unix, 2.0
        EXPECT_EQ(le(zip, at + 6, 2), 20U);      // needed
        EXPECT_EQ(le(zip, at + 8, 2), locals[i].flags);
        EXPECT_EQ(le(zip, at + 10, 2), 8U);
        EXPECT_EQ(le(zip, at + 12, 2), 0U);
        EXPECT_EQ(le(zip, at + 14, 2), 0x21U);
        EXPECT_EQ(le(zip, at + 16, 4), locals[i].crc);
        EXPECT_EQ(le(zip, at + 20, 4), locals[i].compressed);
        EXPECT_EQ(le(zip, at + 24, 4), locals[i].uncompressed);
        EXPECT_EQ(le(zip, at + 28, 2), locals[i].name_length);
        EXPECT_EQ(le(zip, at + 30, 2), 0U);  // extra
        EXPECT_EQ(le(zip, at + 32, 2), 0U);  // comment
        EXPECT_EQ(le(zip, at + 34, 2), 0U);  // disk
        EXPECT_EQ(le(zip, at + 36, 2), 0U);  // internal attributes
        EXPECT_EQ(le(zip, at + 38, 4), 0x81A40000U);
        EXPECT_EQ(le(zip, at + 42, 4), offsets[i]);
        at += 46 + locals[i].name_length;
    }
    EXPECT_EQ(le(zip, at, 4), 0x06054b50U);
    EXPECT_EQ(le(zip, at + 8, 2), 2U);
    EXPECT_EQ(le(zip, at + 10, 2), 2U);
    EXPECT_EQ(le(zip, at + 12, 4), at - directory_at);
    EXPECT_EQ(le(zip, at + 16, 4), directory_at);
    EXPECT_EQ(le(zip, at + 20, 2), 0U);
    EXPECT_EQ(zip.size(), at + 22);
}

TEST(ZipWriter, TheSameEntriesGiveTheSameBytes) {
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"x", std::string(100000, 'x')}, {"y", "why"}};
    EXPECT_EQ(archive_of(entries), archive_of(entries));
}

TEST(ZipWriter, RefusesWhatAZipCannotSayAndStaysSpent) {
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        std::string message;
    };
    const Case cases[] = {
        {"a repeated name", "a.sav", "a.sav", "duplicate entry name: a.sav"},
        {"an empty name", "a.sav", "", "empty entry name"},
        {"a name too long", "a.sav", std::string(65536, 'n'), "entry name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZipWriter writer;
        ASSERT_TRUE(writer.start_entry(c.first).has_value());
        const auto refused = writer.start_entry(c.second);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().message, c.message);
        EXPECT_FALSE(writer.write("x").has_value());
        EXPECT_FALSE(writer.finish().has_value());
    }
    ZipWriter unstarted;
    EXPECT_EQ(unstarted.write("x").error().message, "no entry started");
}

}  // namespace
}  // namespace vestrilo::base::zip
