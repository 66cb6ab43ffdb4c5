// The writing commands: export (PNG to BMP through a write pass) and convert (a read pass
// feeding a write pass, band by band).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/cli/commands.h"
#include "tools/files/file_stream.h"
#include "tools/module/host_passes.h"
#include "tools/formats/png_io.h"
#include "tools/files/safe_files.h"

namespace tavrin::tools {
namespace {

void ReportWritten(const std::string& path, uint32_t width, uint32_t height, uint16_t bits,
                   const std::string& form, uint64_t bytes) {
    // Standard output may be the file itself.
    if (path == "-") return;
    Say("wrote " + path + ": " + std::to_string(width) + " x " + std::to_string(height) + ", " +
        std::to_string(bits) + " bits per pixel, form " + form + ", " + std::to_string(bytes) +
        " bytes");
}

// The module writes RLE only for 4- and 8-bit pictures and falls back to no compression.
void WarnIfNotRle(const std::string& path, const WriteSettings& settings, const std::string& form) {
    if (settings.form == "rle" && form != "RLE") {
        Warn(path, "RLE needs a 4- or 8-bit picture; written without compression");
    }
}

// The dialog was closed without OK, or never appeared at all.
int Cancelled(const std::string& path, bool dialogOpened) {
    return FailFile(path, dialogOpened ? "cancelled, nothing written"
                                       : "the dialog could not be opened, nothing written");
}

int ExportFile(Context& context, const Request& request, const std::string& inPath,
               const std::string& outPath) {
    std::string error;
    int fd = OpenInput(inPath, false, &error);
    if (fd < 0) return FailFile(inPath, error);
    std::FILE* in = StreamOf(fd, false, &error);
    if (in == nullptr) return FailFile(inPath, error);
    Picture picture;
    const bool read = ReadPng(in, &picture, request.maxPixels, &error);
    std::fclose(in);
    if (!read) return FailFile(inPath, error);
    if (picture.channelsCut) Warn(inPath, "16-bit channels cut to 8 bits");
    if (picture.alphaDropped) Warn(inPath, "transparency dropped, a BMP file has no alpha");
    WriteOutcome outcome = WritePictureFile(context, picture, outPath, request.write);
    if (!outcome.error.empty()) return FailFile(outPath, outcome.error);
    if (outcome.status == CONV_CANCELLED) return Cancelled(outPath, outcome.dialogOpened);
    if (outcome.status != CONV_OK) {
        return FailFile(outPath, outcome.step + ": " + StatusMessage(context, outcome.status));
    }
    WarnIfNotRle(inPath, request.write, outcome.form);
    ReportWritten(outPath, picture.width, picture.height, picture.bitCount, outcome.form,
                  outcome.bytes);
    return kExitOk;
}

int ConvertFile(Context& context, const Request& request, const std::string& inPath,
                const std::string& outPath) {
    std::string error;
    int fd = OpenInput(inPath, true, &error);
    if (fd < 0) return FailFile(inPath, error);
    std::unique_ptr<FileStream> input(FileStream::Adopt(fd, false));
    ReadPass reader(context);
    int32_t status = reader.Open(input.get());
    if (status != CONV_OK) return FailFile(inPath, StatusMessage(context, status));
    const ConvImageDesc& source = reader.desc();
    std::string limit = LimitMessage(source.width, source.height, request.maxPixels);
    if (!limit.empty()) return FailFile(inPath, limit);

    OutputFile output(outPath);
    if (!output.Check(&error)) return FailFile(outPath, error);
    LazyOutput stream(output);
    WritePass writer(context);
    status =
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
    std::vector<uint8_t> buffer(static_cast<std::size_t>(readRows + writeRows) * rowBytes);
    uint32_t buffered = 0;
    uint32_t written = 0;
    while (written < source.height) {
        while (buffered < writeRows && reader.rowsRead() < source.height) {
            uint32_t rows = 0;
            const uint32_t row = source.height - 1 - reader.rowsRead();
            status = reader.ReadNext(buffer.data() + static_cast<std::size_t>(buffered) * rowBytes,
                                     &rows);
            if (status != CONV_OK) {
                return FailFile(
                    inPath, "row " + std::to_string(row) + ": " + StatusMessage(context, status));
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
    if (!stream.Finish(&error)) return FailFile(outPath, error);
    WarnIfNotRle(inPath, request.write, writer.form());
    ReportWritten(outPath, target.width, target.height, target.bitCount, writer.form(),
                  stream.bytes());
    return kExitOk;
}

}  // namespace

int CmdExport(Context& context, const Request& request) {
    return RunFiles(context, request, ".bmp", ExportFile);
}

int CmdConvert(Context& context, const Request& request) {
    return RunFiles(context, request, ".bmp", ConvertFile);
}

}  // namespace tavrin::tools
