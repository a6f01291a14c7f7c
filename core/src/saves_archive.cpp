/*
 * Packs a list of save files into one zip held in memory. write_save_archive starts an entry for
 * each file and pack_file then streams the file's bytes into it, so the two calls must stay paired
 * in that order. The first failure ends the work and no partial archive is returned.
 */
#include <algorithm>
#include <array>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/zip_writer.hpp>
#include <vestrilo/core/saves_archive.hpp>

namespace vestrilo::core {
namespace {

namespace files = base::files;

Error read_failed(const SaveFile& file, std::error_code code) {
    return Error::io("lettura di " + file.rel, IoFailure{code, {}});
}

Error writer_failed_on_bytes(const SaveFile& file, const base::zip::ZipError& error) {
    return Error::io("lettura di " + file.rel,
                     IoFailure::custom(std::errc::io_error, error.message));
}

// Appends to the entry started last. The file is opened with links refused, and reading stops at
// its end or after kMaxPackedFileBytes, whichever comes first.
Result<void> pack_file(base::zip::ZipWriter& writer, const SaveFile& file) {
    auto opened = files::open_regular_file(file.path, files::Links::refuse);
    if (!opened) return fail(read_failed(file, opened.error()));
    std::array<std::uint8_t, kPackBlock> buffer{};
    std::uint64_t left = kMaxPackedFileBytes;
    while (left > 0) {
        // The last block shrinks to what is left of the cap: with 10 bytes left, 10 are asked for,
        // so the subtraction below cannot go under zero.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
        const auto got = files::read_some(opened->fd.get(), std::span(buffer).first(want),
                                          files::Interrupted::retry);
        if (!got) return fail(read_failed(file, got.error()));
        if (*got == 0) break;
        if (auto written = writer.write(std::span<const std::uint8_t>(buffer.data(), *got));
            !written) {
            return fail(writer_failed_on_bytes(file, written.error()));
        }
        left -= *got;
    }
    return {};
}

}  // namespace

Error save_archive_error(std::string_view message) {
    return Error::salvataggi("archivio dei salvataggi: " + std::string(message));
}

Result<std::string> write_save_archive(LocalSaves saves) {
    base::zip::ZipWriter writer;
    for (const SaveFile& file : saves.files) {
        if (auto started = writer.start_entry(file.rel, kSaveDeflateLevel); !started) {
            return fail(save_archive_error(started.error().message));
        }
        if (auto packed = pack_file(writer, file); !packed) return fail(packed.error());
    }
    auto archive = writer.finish();
    if (!archive) return fail(save_archive_error(archive.error().message));
    // The limit applies to the compressed result, whose size is known once finish has written the
    // end of the archive.
    if (archive->size() > kMaxSaveArchiveBytes)
        return fail(saves_too_big("l'archivio supera i 5 MB"));
    return std::move(*archive);
}

}  // namespace vestrilo::core
