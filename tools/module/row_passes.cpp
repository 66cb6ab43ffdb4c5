// The band loops of whole read and write passes, and the words of their failures.
#include "tools/module/row_passes.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tools/files/file_stream.h"
#include "tools/files/safe_files.h"
#include "tools/formats/bmp_header_view.h"

namespace tavrin::tools {
namespace {

// Drives read and write passes over whole pictures and puts their failures into words. Reading
// takes bands from a ReadPass either into the caller's rows or, top row first, to a PictureWriter,
// by way of a temporary spool when the module gives file order only. Writing has one loop,
// WriteBands, which pulls bands from a BandSource (memory, a reader or a read pass) and pushes
// them through a WritePass to a PassOutput; WriteBandsToFile puts a file around it. A finished
// band holds its rows bottom-up, so its row j is image row first - j.
constexpr uint16_t kPixelsPerCentimetre = 3;

// Rows of a file-order pass are read back from the spool in groups this big.
constexpr std::size_t kSpoolChunkBytes = std::size_t{1} << 20;

std::string Numbered(std::string words, int32_t status, bool numbered) {
    if (numbered) words += " (status " + std::to_string(status) + ")";
    return words;
}

// The "row N: " in front means the reason is never empty, which the loops count on: they test the
// reason and not the status.
ReadOutcome BandFailed(const ReadSource& source, uint32_t row, int32_t status) {
    return ReadOutcome{status, ReadFailureWords(source.view, status, source.numbered, row), true};
}

// The pass's next band in file order into `into`; `rows` gets its row count, 0 after the top row.
ReadOutcome ReadNext(const ReadSource& source, uint8_t* into, uint32_t* rows) {
    ReadPass& pass = source.pass;
    // Taken before the read, which moves rowsRead() on: with height 10 and 4 rows read, the band
    // starts at row 5. After the top row the subtraction wraps, but the number is used only in a
    // failure's words.
    const uint32_t row = pass.desc().height - 1 - pass.rowsRead();
    // Without an inputFailed callback the read is strict, and a picture that ends early fails
    // instead of being filled.
    const int32_t status = source.inputFailed ? pass.ReadNextOrFill(into, rows, source.inputFailed)
                                              : pass.ReadNext(into, rows);
    return status == CONV_OK ? ReadOutcome{} : BandFailed(source, row, status);
}

// The band ending at image row `first`, in any order.
ReadOutcome ReadAt(const ReadSource& source, uint32_t first, uint32_t rows, uint8_t* into) {
    ReadPass& pass = source.pass;
    const int32_t status = source.inputFailed
                               ? pass.ReadBandOrFill(first, rows, into, source.inputFailed)
                               : pass.ReadBand(first, rows, into);
    return status == CONV_OK ? ReadOutcome{} : BandFailed(source, first, status);
}

// The status stays CONV_OK because the module did not fail; the reason alone carries the failure,
// so callers must look at it.
ReadOutcome WriterFailed(std::string reason) {
    return ReadOutcome{CONV_OK, std::move(reason), false};
}

// Hands `rows` rows lying bottom-up in `band` to `writer`, top row first.
bool WriteBandRows(PictureWriter& writer, const uint8_t* band, uint32_t rows, std::size_t rowBytes,
                   std::string* error) {
    // The test comes before the decrement, so three rows go out as 2, 1, 0 and zero rows as
    // nothing, without the unsigned counter wrapping below 0.
    for (uint32_t j = rows; j-- > 0;) {
        if (!writer.WriteRow(band + j * rowBytes, error)) return false;
    }
    return true;
}

}  // namespace

// ----- failure words ----------------------------------------------------------------------------

std::string ReadFailureWords(const BmpHeaderView& view, int32_t status, bool numbered,
                             std::optional<uint32_t> row) {
    const BmpVerdict& verdict = view.verdict();
    std::string words;
    // With a row, the pass was already open and the words concern its data; without one, the
    // header's verdict explains the failure, but only for a BMP file it calls unreadable.
    if (row) {
        words = BandFailureReason(view.facts(), verdict);
    } else if (view.isBmp() && !verdict.readable) {
        words = verdict.reason;
    }
    // StatusWords adds the number itself, so Numbered is applied only to words found above;
    // otherwise the number would appear twice.
    words = words.empty() ? StatusWords(status, numbered) : Numbered(words, status, numbered);
    return row ? "row " + std::to_string(*row) + ": " + words : words;
}

std::string WriteFailureWords(const WriteOutcome& outcome, bool numbered) {
    // When the output fails, both the error and a status may be set; the error names the cause, so
    // it wins.
    if (!outcome.error.empty()) return outcome.error;
    return outcome.step + ": " + StatusWords(outcome.status, numbered);
}

// ----- reading ----------------------------------------------------------------------------------

ReadOutcome ReadRowsInto(const ReadSource& source, const RowPlace& place) {
    ReadPass& pass = source.pass;
    const ConvImageDesc& d = pass.desc();
    const std::size_t rowBytes = d.rowBytes;
    const uint32_t bandRows = pass.bandRows();
    // The bytes that hold pixels, rounded up: 10 pixels of 4 bits are 40 bits, so 5 bytes of a row
    // padded to 8.
    const std::size_t used = (static_cast<std::size_t>(d.width) * d.bitCount + 7) / 8;
    // One-row bands need no buffer, as the module reads straight into the caller's row. A real
    // band buffer starts zeroed, so the padding copied from it is clear as well.
    std::vector<uint8_t> band(bandRows > 1 ? bandRows * rowBytes : 0);
    while (pass.rowsRead() < d.height) {
        const uint32_t first = d.height - 1 - pass.rowsRead();
        uint8_t* into = bandRows > 1 ? band.data() : place(first);
        // The module leaves a row's padding as it finds it; rows are delivered cleared.
        if (bandRows == 1) std::memset(into + used, 0, rowBytes - used);
        uint32_t rows = 0;
        ReadOutcome outcome = ReadNext(source, into, &rows);
        if (!outcome.reason.empty()) return outcome;
        // A band's rows lie bottom-up.
        for (uint32_t j = 0; bandRows > 1 && j < rows; ++j) {
            std::memcpy(place(first - j), band.data() + j * rowBytes, rowBytes);
        }
    }
    return ReadOutcome{};
}

ReadOutcome ReadRowsTo(const ReadSource& source, PictureWriter& writer) {
    ReadPass& pass = source.pass;
    const ConvImageDesc& d = pass.desc();
    const std::size_t rowBytes = d.rowBytes;
    std::string error;
    if (d.accessMode == kAnyOrder) {
        // Any order: bands from the top down, each one's rows bottom-up in the buffer.
        const uint32_t bandRows = pass.bandRows();
        std::vector<uint8_t> band(bandRows * rowBytes);
        for (uint32_t top = 0; top < d.height;) {
            const uint32_t rows = std::min(bandRows, d.height - top);
            // The read is named by its bottom row: for height 10 and bands of 4 the calls are rows
            // 3, 7 and 9, the last with 2 rows.
            ReadOutcome outcome = ReadAt(source, top + rows - 1, rows, band.data());
            if (!outcome.reason.empty()) return outcome;
            if (!WriteBandRows(writer, band.data(), rows, rowBytes, &error)) {
                return WriterFailed(error);
            }
            top += rows;
        }
        return ReadOutcome{};
    }
    // In file order the bottom row comes first: the rows wait in a temporary file.
    Spool spool;
    if (!spool.Open(&error)) return WriterFailed(error);
    // One row is room enough, because bandRows() is 1 when the order is not free.
    std::vector<uint8_t> row(rowBytes);
    // Starts at 1 only to enter the loop; the read after the top row sets it to 0 and ends it.
    for (uint32_t rows = 1; rows > 0;) {
        ReadOutcome outcome = ReadNext(source, row.data(), &rows);
        if (!outcome.reason.empty()) return outcome;
        if (rows > 0 && !spool.Append(row.data(), rowBytes, &error)) return WriterFailed(error);
    }
    // Rows of 4000 bytes give chunks of 262 rows; a row longer than the chunk size still gives 1,
    // so the loop below advances.
    const uint32_t chunkRows =
        static_cast<uint32_t>(std::max<std::size_t>(kSpoolChunkBytes / rowBytes, 1));
    std::vector<uint8_t> chunk(chunkRows * rowBytes);
    // Spool row k is image row height - 1 - k: the top rows are at its end.
    for (uint32_t top = 0; top < d.height;) {
        const uint32_t rows = std::min(chunkRows, d.height - top);
        // With height 1000 and chunks of 262, the first read takes spool rows 738 to 999, which
        // are image rows 261 to 0. They lie bottom-up like a band, so WriteBandRows can turn them
        // round.
        const uint64_t firstSpoolRow = d.height - top - rows;
        if (!spool.ReadAt(firstSpoolRow * rowBytes, chunk.data(), rows * rowBytes, &error) ||
            !WriteBandRows(writer, chunk.data(), rows, rowBytes, &error)) {
            return WriterFailed(error);
        }
        top += rows;
    }
    return ReadOutcome{};
}

Picture PictureOf(const ReadPass& pass) {
    const ConvImageDesc& d = pass.desc();
    Picture header;
    header.width = d.width;
    header.height = d.height;
    header.bitCount = d.bitCount;
    header.rowBytes = d.rowBytes;
    // With another unit the picture keeps its default resolution. Only whole pixels per centimetre
    // arrive here, so 28 becomes 2800 per metre.
    if (d.resolutionUnit == kPixelsPerCentimetre) {
        header.xPixelsPerMetre = d.xResolution * 100;
        header.yPixelsPerMetre = d.yResolution * 100;
    }
    const uint8_t* planes = pass.palette();
    for (int i = 0; i < 256; ++i) {
        // Entry i is spread over the planes, at bytes i, 256 + i and 512 + i.
        header.palette[i] = {planes[i], planes[256 + i], planes[512 + i]};
    }
    return header;
}

int32_t ReadPictureFile(const Context& context, const std::string& path, Picture* picture,
                        std::string* error) {
    int fd = OpenInput(path, true, error);
    // Here `error` has the reason; when the pass fails further down, only the status tells.
    if (fd < 0) return CONV_ERR_READ;
    const int64_t size = FileSizeOf(fd);
    std::unique_ptr<FileStream> stream(FileStream::Adopt(fd, false));
    BmpHeaderView view(stream.get(), static_cast<uint64_t>(size < 0 ? 0 : size));
    // Declared after the stream and the view it reads through, so that its clean-up runs while
    // both still exist.
    ReadPass pass(context);
    int32_t status = pass.Open(&view);
    if (status != CONV_OK) return status;
    const ConvImageDesc& desc = pass.desc();
    *picture = PictureOf(pass);
    picture->Allocate(desc.width, desc.height, desc.bitCount);
    // ReadRowsInto clears and fills rows of the module's length, so a picture that allocated
    // another length must not get them.
    if (picture->rowBytes != desc.rowBytes) {
        *error = "unexpected row length";
        return CONV_ERR_READ;
    }
    picture->bottomUp = true;
    // The files checked here were written whole: a band that fails is a failure, never filled.
    const ReadOutcome outcome = ReadRowsInto(ReadSource{pass, view, nullptr},
                                             [picture](uint32_t y) { return picture->Row(y); });
    // The reason in words is dropped; a failed band always comes with a status other than CONV_OK.
    return outcome.status;
}

// ----- writing ----------------------------------------------------------------------------------

PassPicture PassPictureOf(const ReadPass& pass) {
    const ConvImageDesc& d = pass.desc();
    PassPicture picture;
    picture.width = d.width;
    picture.height = d.height;
    picture.bitCount = d.bitCount;
    picture.rowBytes = d.rowBytes;
    std::memcpy(picture.planes, pass.palette(), sizeof picture.planes);
    // The resolution stays in the unit the read pass gave, so a copy from pass to pass loses
    // nothing to rounding.
    picture.resolutionUnit = d.resolutionUnit;
    picture.xResolution = d.xResolution;
    picture.yResolution = d.yResolution;
    return picture;
}

PassPicture PassPictureOf(const Picture& picture, bool eitherResolution) {
    PassPicture pass;
    pass.width = picture.width;
    pass.height = picture.height;
    pass.bitCount = picture.bitCount;
    pass.rowBytes = picture.rowBytes;
    PalettePlanes(picture, pass.planes);
    const bool x = picture.xPixelsPerMetre != 0;
    const bool y = picture.yPixelsPerMetre != 0;
    // With x 2835 and y 0, eitherResolution passes on 28 by 0; without it both axes must be known
    // and no resolution is set.
    if (eitherResolution ? x || y : x && y) {
        pass.resolutionUnit = kPixelsPerCentimetre;
        // Rounds to the nearest centimetre value: 2835 gives 28, 2850 gives 29, and anything below
        // 50 gives 0.
        pass.xResolution = (picture.xPixelsPerMetre + 50) / 100;
        pass.yResolution = (picture.yPixelsPerMetre + 50) / 100;
    }
    return pass;
}

std::string BandSource::RowBytesMismatch(uint32_t moduleRowBytes, uint32_t rowBytes) const {
    return "the module asks for rows of " + std::to_string(moduleRowBytes) +
           " bytes, the picture has " + std::to_string(rowBytes);
}

const uint8_t* MemoryRows::Band(uint32_t first, uint32_t rows, uint32_t rowBytes, std::string*,
                                bool*) {
    // The buffer only grows, so a short last band reuses it. The returned pointer is good until
    // the next call.
    band_.resize(std::max(band_.size(), static_cast<std::size_t>(rows) * rowBytes));
    for (uint32_t j = 0; j < rows; ++j) {
        // The whole row length is copied, so row_ must give rows with their padding.
        std::memcpy(band_.data() + static_cast<std::size_t>(j) * rowBytes, row_(first - j),
                    rowBytes);
    }
    // Bands come bottom-up: the next one's rows are fetched from memory while the module works
    // on this one, so that its copy finds them in the cache.
    for (uint32_t j = rows; j < 2 * rows && j <= first; ++j) {
        const uint8_t* row = row_(first - j);
        for (uint32_t at = 0; at < rowBytes; at += 64)
            __builtin_prefetch(row + at, 0, 3);
    }
    return band_.data();
}

const uint8_t* ReaderRows::Band(uint32_t first, uint32_t rows, uint32_t rowBytes,
                                std::string* reason, bool* input) {
    band_.resize(std::max(band_.size(), static_cast<std::size_t>(rows) * rowBytes));
    // The band's highest image row; `rows` must be at least 1.
    const uint32_t top = first - (rows - 1);
    // Rows go straight through while bands follow the file's order. For height 10, a first band of
    // rows 9 to 6 has top 6 while next_ is 0, so the spool is used; a single band covering the
    // whole picture has top 0 and needs none.
    if (!spool_ && top == next_) {
        // The next rows of the file: a band's rows lie bottom-up in the buffer.
        for (uint32_t k = 0; k < rows; ++k) {
            // A failure here leaves `input` as the caller set it, and WriteBands sets it to true.
            if (!reader_.ReadRow(band_.data() + (rows - 1 - k) * rowBytes, reason)) return nullptr;
        }
        next_ += rows;
        return band_.data();
    }
    *input = false;
    if (!spool_) {
        // Bottom-up bands of a top-down file: its rows wait in a spool, where row k is image
        // row k.
        spool_.emplace();
        if (!spool_->Open(reason)) return nullptr;
        for (; next_ < height_; ++next_) {
            *input = true;
            // `input` is true only around this read, so that a spool failure is not blamed on the
            // picture. band_ serves as the row buffer meanwhile.
            if (!reader_.ReadRow(band_.data(), reason)) return nullptr;
            *input = false;
            if (!spool_->Append(band_.data(), rowBytes, reason)) return nullptr;
        }
    }
    if (!spool_->ReadAt(static_cast<uint64_t>(top) * rowBytes, band_.data(),
                        static_cast<std::size_t>(rows) * rowBytes, reason)) {
        return nullptr;
    }
    // The spool's rows come top-down; the band wants them bottom-up.
    for (uint32_t j = 0; j < rows / 2; ++j) {
        std::swap_ranges(band_.data() + j * rowBytes, band_.data() + (j + 1) * rowBytes,
                         band_.data() + (rows - 1 - j) * rowBytes);
    }
    return band_.data();
}

const uint8_t* PassRows::Band(uint32_t first, uint32_t rows, uint32_t rowBytes, std::string* reason,
                              bool* input) {
    (void)first;  // bands come bottom-up, each above the last
    ReadPass& pass = source_.pass;
    const std::size_t rowSize = rowBytes;
    // The rows the last band took leave the buffer; those read beyond it move to its start.
    if (taken_ > 0) {
        // The last band's rows are dropped only now, because the caller was still using the
        // pointer to them until this call.
        buffered_ -= taken_;
        std::memmove(buffer_.data(), buffer_.data() + taken_ * rowSize, buffered_ * rowSize);
        taken_ = 0;
    }
    // Fewer than `rows` rows are waiting whenever a read starts, and a read adds at most
    // bandRows(), so this size always suffices and no read moves the buffer.
    buffer_.resize(
        std::max(buffer_.size(), static_cast<std::size_t>(pass.bandRows() + rows) * rowSize));
    // Read and write bands may differ in height: reading 16 and writing 10, the first call keeps 6
    // rows, and the second reads 16 more behind them.
    while (buffered_ < rows && pass.rowsRead() < pass.desc().height) {
        uint32_t got = 0;
        ReadOutcome outcome = ReadNext(source_, buffer_.data() + buffered_ * rowSize, &got);
        if (!outcome.reason.empty()) {
            *reason = outcome.reason;
            *input = true;
            return nullptr;
        }
        buffered_ += got;
    }
    // Only noted here; the rows are removed at the start of the next call.
    taken_ = std::min(rows, buffered_);
    return buffer_.data();
}

std::string PassRows::RowBytesMismatch(uint32_t moduleRowBytes, uint32_t rowBytes) const {
    return "the module reads rows of " + std::to_string(rowBytes) + " bytes and writes rows of " +
           std::to_string(moduleRowBytes);
}

WriteOutcome WriteBands(const Context& context, const PassPicture& picture, BandSource& source,
                        PassOutput* output, const WriteSettings& settings) {
    WriteOutcome outcome;
    // Its destructor cleans up on every return below, so the early ones need no call of their own.
    WritePass pass(context);
    outcome.status =
        pass.Open(output, picture.width, picture.height, picture.bitCount, picture.planes,
                  picture.resolutionUnit, picture.xResolution, picture.yResolution, settings);
    // Copied before the status is tested, so that a cancelled dialog is still reported as shown.
    outcome.form = pass.form();
    outcome.dialogOpened = pass.dialogOpened();
    if (outcome.status != CONV_OK) {
        outcome.step = "set-up";
        return outcome;
    }
    const ConvImageDesc& desc = pass.desc();
    if (desc.rowBytes != picture.rowBytes) {
        // The status stays CONV_OK here, so only written(), which tests the error too, shows the
        // failure.
        outcome.error = source.RowBytesMismatch(desc.rowBytes, picture.rowBytes);
        return outcome;
    }
    // Top-down when the module takes bands in any order, so that they are placed by seek;
    // otherwise in file order, the bottom band first. Only then, or an RLE file's finishing,
    // seeks.
    const bool topDown = desc.accessMode == kAnyOrder && source.TopDown();
    // Must come before WriteHeader, whose first write may open the file and so settle whether a
    // spool is needed.
    output->set_seekable(topDown || pass.form() == "RLE");
    // The uncompressed size, so for an RLE form this is only an estimate.
    output->set_expected_bytes(static_cast<uint64_t>(desc.rowBytes) * picture.height);
    auto failed = [&](std::string step) {
        // Empty when the output is not at fault; the step and the status then make the words.
        outcome.error = output->error();
        outcome.step = std::move(step);
        return outcome;
    };
    outcome.status = pass.WriteHeader();
    if (outcome.status != CONV_OK) return failed("header");
    // A band height of 0 would keep the loop below from advancing.
    const uint32_t bandHeight = std::max<uint32_t>(desc.bandHeight, 1);
    for (uint32_t done = 0; done < picture.height;) {
        const uint32_t rows = std::min(bandHeight, picture.height - done);
        // For height 100 and bands of 32, top-down gives 31, 63, 95 and 99, bottom-up 99, 67, 35
        // and 3; the last band has 4 rows either way.
        const uint32_t first = topDown ? done + rows - 1 : picture.height - 1 - done;
        // A source that leaves this alone has its failures counted as the input's.
        bool input = true;
        const uint8_t* band = source.Band(first, rows, desc.rowBytes, &outcome.error, &input);
        if (band == nullptr) {
            outcome.inputFailed = input;
            return outcome;
        }
        outcome.status = pass.WriteBand(first, rows, band, topDown);
        if (outcome.status != CONV_OK) return failed("row " + std::to_string(first));
        done += rows;
    }
    // Reached only when every band was taken; after an earlier failure the pass is just cleaned
    // up.
    outcome.status = pass.Finish();
    if (outcome.status != CONV_OK) return failed("finishing");
    return outcome;
}

WriteOutcome WriteRows(const Context& context, const Picture& header, const MemoryRows::Row& row,
                       PassOutput* output, const WriteSettings& settings) {
    MemoryRows source(row);
    // `true` lets a resolution known on one axis only go to the module.
    return WriteBands(context, PassPictureOf(header, true), source, output, settings);
}

WriteOutcome WriteBandsToFile(const Context& context, const PassPicture& picture,
                              BandSource& source, const std::string& path,
                              const WriteSettings& settings,
                              const std::function<void()>& beforeCommit) {
    OutputFile output(path);
    WriteOutcome outcome;
    // Done before the module's set-up, so that a path that fails the check does not first bring up
    // a dialog.
    if (!output.Check(&outcome.error)) return outcome;
    // Holds a reference to `output`, so it must be declared after it and go first.
    LazyOutput stream(output);
    outcome = WriteBands(context, picture, source, &stream, settings);
    // Without Finish nothing is committed, so a failed or cancelled write stops here.
    if (!outcome.written()) return outcome;
    // The last step before the commit, run only once the module has written the whole picture.
    if (beforeCommit) beforeCommit();
    // A failure here sets the error while the status stays CONV_OK; written() then answers false
    // and `bytes` stays 0.
    if (!stream.Finish(&outcome.error)) return outcome;
    outcome.bytes = stream.bytes();
    return outcome;
}

WriteOutcome WriteRowsToFile(const Context& context, const Picture& header,
                             const MemoryRows::Row& row, const std::string& path,
                             const WriteSettings& settings) {
    MemoryRows source(row);
    return WriteBandsToFile(context, PassPictureOf(header, true), source, path, settings);
}

WriteOutcome WritePictureFile(const Context& context, const Picture& picture,
                              const std::string& path, const WriteSettings& settings) {
    // The lambda may hold the picture by reference, since the write is over before this returns.
    return WriteRowsToFile(
        context, picture, [&picture](uint32_t y) { return picture.Row(y); }, path, settings);
}

}  // namespace tavrin::tools
