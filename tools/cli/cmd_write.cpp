// The writing commands: export (a PNG or netpbm file's rows streamed into a write pass) and
// convert (a read pass feeding a write pass, band by band).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "tools/cli/commands.h"
#include "tools/files/file_stream.h"
#include "tools/module/host_passes.h"
#include "tools/formats/picture_rows.h"
#include "tools/formats/bmp_header_view.h"
#include "tools/formats/picture_formats.h"
#include "tools/files/safe_files.h"

namespace tavrin::tools {
namespace {

constexpr uint16_t kAnyOrder = 3;  // the module takes bands in any order

// Success is quiet: what was written is told with --verbose alone.
void ReportWritten(const Context& context, const std::string& path, uint32_t width, uint32_t height,
                   uint16_t bits, const std::string& form, uint64_t bytes) {
    if (!context.verbose) return;
    Tell("wrote " + Shown(path) + ": " + std::to_string(width) + " x " + std::to_string(height) +
         ", " + std::to_string(bits) + " bits per pixel, form " + form + ", " +
         std::to_string(bytes) + " bytes");
}

void WarnIfNotRle(const std::string& path, const WriteSettings& settings, const std::string& form) {
    std::string warning = FormWarning(settings, form);
    if (!warning.empty()) Warn(path, warning);
}

// The dialog was closed without OK, or never appeared at all.
int Cancelled(const std::string& path, bool dialogOpened) {
    return FailFile(path, dialogOpened ? "cancelled, nothing written"
                                       : "the dialog could not be opened, nothing written");
}

// What went wrong while rows streamed into the write pass: on which side, and why.
struct ExportTrouble {
    std::string reason;  // "" when all went well
    bool input = false;  // the picture file's fault, else the output's or the module's
};

// Streams `reader`'s rows into the write pass, whose header is written. Top-down rows go
// straight into bands placed by seek when the module takes any order; otherwise they wait in a
// spool and go out bottom band first, as the file holds them. Either way the memory is one band.
ExportTrouble StreamExportRows(const Context& context, PictureReader& reader, WritePass& pass,
                               LazyOutput& stream, uint32_t height) {
    const ConvImageDesc& desc = pass.desc();
    const std::size_t rowBytes = desc.rowBytes;
    const uint32_t bandHeight = std::max<uint32_t>(desc.bandHeight, 1);
    std::vector<uint8_t> band(bandHeight * rowBytes);
    std::string error;
    auto readFailed = [&] { return ExportTrouble{error, true}; };
    auto writeFailed = [&](uint32_t first, int32_t status) {
        std::string reason = stream.error();
        if (reason.empty()) {
            reason = "row " + std::to_string(first) + ": " + StatusMessage(context, status);
        }
        return ExportTrouble{reason, false};
    };
    if (desc.accessMode == kAnyOrder) {
        // A band's rows lie bottom-up in the buffer: image row top + k is buffer row rows-1-k.
        for (uint32_t top = 0; top < height;) {
            const uint32_t rows = std::min(bandHeight, height - top);
            for (uint32_t k = 0; k < rows; ++k) {
                if (!reader.ReadRow(band.data() + (rows - 1 - k) * rowBytes, &error)) {
                    return readFailed();
                }
            }
            const uint32_t first = top + rows - 1;
            const int32_t status = pass.WriteBand(first, rows, band.data(), true);
            if (status != CONV_OK) return writeFailed(first, status);
            top += rows;
        }
        return ExportTrouble{};
    }
    // Spool row k is image row k.
    Spool spool;
    if (!spool.Open(&error)) return ExportTrouble{error, false};
    for (uint32_t y = 0; y < height; ++y) {
        if (!reader.ReadRow(band.data(), &error)) return readFailed();
        if (!spool.Append(band.data(), rowBytes, &error)) return ExportTrouble{error, false};
    }
    std::vector<uint8_t> swap(rowBytes);
    for (uint32_t done = 0; done < height;) {
        const uint32_t rows = std::min(bandHeight, height - done);
        const uint32_t first = height - 1 - done;
        const uint64_t lowest = first - (rows - 1);
        if (!spool.ReadAt(lowest * rowBytes, band.data(), rows * rowBytes, &error)) {
            return ExportTrouble{error, false};
        }
        // The spool's rows come top-down; the band wants them bottom-up.
        for (uint32_t j = 0; j < rows / 2; ++j) {
            uint8_t* upper = band.data() + j * rowBytes;
            uint8_t* lower = band.data() + (rows - 1 - j) * rowBytes;
            std::memcpy(swap.data(), upper, rowBytes);
            std::memcpy(upper, lower, rowBytes);
            std::memcpy(lower, swap.data(), rowBytes);
        }
        const int32_t status = pass.WriteBand(first, rows, band.data(), false);
        if (status != CONV_OK) return writeFailed(first, status);
        done += rows;
    }
    return ExportTrouble{};
}

// One picture from `reader` to the BMP file `outPath` through a write pass.
int ExportPicture(Context& context, const Request& request, PictureReader& reader,
                  const std::string& inPath, const std::string& outPath) {
    std::string error;
    Picture header;
    if (!reader.Begin(&header, request.maxPixels, &error)) return FailFile(inPath, error);
    OutputFile output(outPath);
    if (!output.Check(&error)) return FailFile(outPath, error);
    LazyOutput stream(output);
    uint8_t planes[768];
    PalettePlanes(header, planes);
    // Pixels per metre reach the module in pixels per centimetre, rounded.
    const bool resolution = header.xPixelsPerMetre != 0 && header.yPixelsPerMetre != 0;
    WritePass pass(context);
    int32_t status =
        pass.Open(&stream, header.width, header.height, header.bitCount, planes,
                  resolution ? 3 : 0, (header.xPixelsPerMetre + 50) / 100,
                  (header.yPixelsPerMetre + 50) / 100, request.write);
    if (status == CONV_CANCELLED) return Cancelled(outPath, pass.dialogOpened());
    if (status != CONV_OK) return FailFile(outPath, "set-up: " + StatusMessage(context, status));
    const ConvImageDesc& desc = pass.desc();
    if (desc.rowBytes != header.rowBytes) {
        return FailFile(outPath, "the module asks for rows of " + std::to_string(desc.rowBytes) +
                                     " bytes, the picture has " +
                                     std::to_string(header.rowBytes));
    }
    stream.set_seekable(desc.accessMode == kAnyOrder || pass.form() == "RLE");
    status = pass.WriteHeader();
    if (status != CONV_OK) {
        const std::string reason = stream.error();
        return FailFile(outPath,
                        reason.empty() ? "header: " + StatusMessage(context, status) : reason);
    }
    const ExportTrouble trouble = StreamExportRows(context, reader, pass, stream, header.height);
    if (!trouble.reason.empty()) return FailFile(trouble.input ? inPath : outPath, trouble.reason);
    status = pass.Finish();
    if (status != CONV_OK) {
        const std::string reason = stream.error();
        return FailFile(outPath,
                        reason.empty() ? "finishing: " + StatusMessage(context, status) : reason);
    }
    if (!stream.Finish(&error)) return FailFile(outPath, error);
    for (const std::string& warning : reader.Warnings())
        Warn(inPath, warning);
    WarnIfNotRle(inPath, request.write, pass.form());
    ReportWritten(context, outPath, header.width, header.height, header.bitCount, pass.form(),
                  stream.bytes());
    return kExitOk;
}

int ExportFile(Context& context, const Request& request, const std::string& inPath,
               const OutputTarget& out) {
    const std::string& outPath = out.path;
    std::string error;
    int fd = OpenInput(inPath, false, &error);
    if (fd < 0) return FailFile(inPath, error);
    std::FILE* in = StreamOf(fd, false, &error);
    if (in == nullptr) return FailFile(inPath, error);
    int result;
    {
        // The file's signature decides, never its name.
        std::unique_ptr<PictureReader> reader = OpenPictureReader(in, &error);
        result = reader ? ExportPicture(context, request, *reader, inPath, outPath)
                        : FailFile(inPath, error);
    }
    std::fclose(in);
    return result;
}

int ConvertFile(Context& context, const Request& request, const std::string& inPath,
                const OutputTarget& out) {
    // The output's name decides: a BMP read pass into another picture format is import's work.
    if (out.format != PictureFormat::Bmp) return ImportFile(context, request, inPath, out);
    const std::string& outPath = out.path;
    std::string error;
    BmpSource input;
    std::optional<ReadPass> pass(std::in_place, context);
    ReadPass& reader = *pass;
    if (int code = OpenBmpSource(context, request, inPath, &input, &reader); code != kExitOk)
        return code;
    const ConvImageDesc& source = reader.desc();

    OutputFile output(outPath);
    if (!output.Check(&error)) return FailFile(outPath, error);
    LazyOutput stream(output);
    WritePass writer(context);
    int32_t status =
        writer.Open(&stream, source.width, source.height, source.bitCount, reader.palette(),
                    source.resolutionUnit, source.xResolution, source.yResolution, request.write);
    if (status == CONV_CANCELLED) return Cancelled(outPath, writer.dialogOpened());
    if (status != CONV_OK) {
        return FailFile(outPath, "set-up: " + StatusMessage(context, status));
    }
    const ConvImageDesc& target = writer.desc();
    if (target.rowBytes != source.rowBytes) {
        return FailFile(outPath, "the module reads rows of " + std::to_string(source.rowBytes) +
                                     " bytes and writes rows of " +
                                     std::to_string(target.rowBytes));
    }
    auto writeFailed = [&](const std::string& step, int32_t failure) {
        std::string reason = stream.error();
        return FailFile(outPath,
                        reason.empty() ? step + ": " + StatusMessage(context, failure) : reason);
    };
    // Bands go in file order, so only an RLE file's finishing seeks back.
    stream.set_seekable(writer.form() == "RLE");
    status = writer.WriteHeader();
    if (status != CONV_OK) return writeFailed("header", status);

    // Bands go from the reader to the writer as they come, bottom-up in file order on both
    // sides, through a buffer of one read band and one write band: the memory used depends on
    // the band sizes only, never on the picture's size.
    const uint32_t rowBytes = source.rowBytes;
    const uint32_t readRows = reader.bandRows();
    const uint32_t writeRows = std::max<uint32_t>(target.bandHeight, 1);
    // Kept for the thread's next file: in a batch new memory would be faulted in for each.
    thread_local std::vector<uint8_t> buffer;
    buffer.resize(
        std::max(buffer.size(), static_cast<std::size_t>(readRows + writeRows) * rowBytes));
    uint32_t buffered = 0;
    uint32_t written = 0;
    while (written < source.height) {
        while (buffered < writeRows && reader.rowsRead() < source.height) {
            uint32_t rows = 0;
            const uint32_t row = source.height - 1 - reader.rowsRead();
            status = reader.ReadNextOrFill(
                buffer.data() + static_cast<std::size_t>(buffered) * rowBytes, &rows, *input.file);
            if (status != CONV_OK) {
                return FailFile(inPath, BandFailure(context, *input.view, row, status));
            }
            buffered += rows;
        }
        uint32_t rows = std::min(writeRows, buffered);
        uint32_t first = source.height - 1 - written;
        status = writer.WriteBand(first, rows, buffer.data(), false);
        if (status != CONV_OK) return writeFailed("row " + std::to_string(first), status);
        written += rows;
        buffered -= rows;
        std::memmove(buffer.data(), buffer.data() + static_cast<std::size_t>(rows) * rowBytes,
                     static_cast<std::size_t>(buffered) * rowBytes);
    }
    status = writer.Finish();
    if (status != CONV_OK) return writeFailed("finishing", status);
    // The input is closed before the output takes its place: Windows replaces no file that is
    // open, and the output may be the input itself.
    const std::string filled = FilledRowsWarning(reader);
    pass.reset();
    input.file.reset();
    if (!stream.Finish(&error)) return FailFile(outPath, error);
    WarnIfNotRle(inPath, request.write, writer.form());
    if (!filled.empty()) Warn(inPath, filled);
    ReportWritten(context, outPath, target.width, target.height, target.bitCount, writer.form(),
                  stream.bytes());
    return kExitOk;
}

}  // namespace

int CmdExport(Context& context, const Request& request) {
    static const OutputRule kRule{PictureFormat::Bmp, {PictureFormat::Bmp},
                                  "export writes BMP files (.bmp); import writes the others"};
    return RunFiles(context, request, kRule, ExportFile);
}

int CmdConvert(Context& context, const Request& request) {
    static const OutputRule kRule{
        PictureFormat::Bmp,
        {PictureFormat::Bmp, PictureFormat::Png, PictureFormat::Pbm, PictureFormat::Pgm,
         PictureFormat::Ppm, PictureFormat::Pam, PictureFormat::Pnm},
        ""};
    return RunFiles(context, request, kRule, ConvertFile);
}

}  // namespace tavrin::tools
