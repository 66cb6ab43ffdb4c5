// The import command: BMP to PNG or netpbm through one read pass, streamed row by row into the
// picture writer, so that memory stays flat whatever size the header claims.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "tools/cli/commands.h"
#include "tools/files/file_stream.h"
#include "tools/files/safe_files.h"
#include "tools/formats/bmp_header_view.h"
#include "tools/formats/picture.h"
#include "tools/formats/picture_formats.h"
#include "tools/formats/work_pool.h"
#include "tools/module/host_passes.h"

namespace tavrin::tools {
namespace {

// The PNG writers of every file of the run deflate on this one pool.
WorkPool* g_pool = nullptr;

// Rows of a sequential (RLE or bit-field) pass are read back from the spool in groups this big.
constexpr std::size_t kSpoolChunkBytes = std::size_t{1} << 20;

// What went wrong while rows streamed, and whether it was the input's fault.
struct Trouble {
    std::string reason;  // "" when all went well
    bool input = false;
};

// Hands the pass's rows to `writer` top row first.
Trouble StreamRows(const Context& context, const BmpHeaderView& view, ReadPass& pass,
                   const FileStream& input, PictureWriter& writer) {
    const ConvImageDesc& d = pass.desc();
    const std::size_t rowBytes = d.rowBytes;
    std::string error;
    auto rowFailed = [&](uint32_t row, int32_t status) {
        return Trouble{BandFailure(context, view, row, status), true};
    };
    auto writeFailed = [&] { return Trouble{error, false}; };
    if (d.accessMode == 3) {
        // Any order: bands from the top down, each one's rows bottom-up in the buffer.
        const uint32_t bandRows = std::max<uint32_t>(d.bandHeight, 1);
        std::vector<uint8_t> band(bandRows * rowBytes);
        for (uint32_t top = 0; top < d.height;) {
            const uint32_t rows = std::min(bandRows, d.height - top);
            const uint32_t first = top + rows - 1;
            int32_t status = pass.ReadBandOrFill(first, rows, band.data(), input);
            if (status != CONV_OK) return rowFailed(first, status);
            for (uint32_t j = rows; j-- > 0;) {
                if (!writer.WriteRow(band.data() + j * rowBytes, &error)) return writeFailed();
            }
            top += rows;
        }
        return Trouble{};
    }
    // In file order the bottom row comes first: the rows wait in a temporary file.
    Spool spool;
    if (!spool.Open(&error)) return writeFailed();
    std::vector<uint8_t> row(rowBytes);
    for (uint32_t rows = 1; rows > 0;) {
        const uint32_t done = pass.rowsRead();
        int32_t status = pass.ReadNextOrFill(row.data(), &rows, input);
        if (status != CONV_OK) return rowFailed(d.height - 1 - done, status);
        if (rows > 0 && !spool.Append(row.data(), rowBytes, &error)) return writeFailed();
    }
    const uint32_t chunkRows =
        static_cast<uint32_t>(std::max<std::size_t>(kSpoolChunkBytes / rowBytes, 1));
    std::vector<uint8_t> chunk(chunkRows * rowBytes);
    // Spool row k is image row height - 1 - k: the top rows are at its end.
    for (uint32_t top = 0; top < d.height;) {
        const uint32_t rows = std::min(chunkRows, d.height - top);
        const uint64_t firstSpoolRow = d.height - top - rows;
        if (!spool.ReadAt(firstSpoolRow * rowBytes, chunk.data(), rows * rowBytes, &error)) {
            return writeFailed();
        }
        for (uint32_t j = rows; j-- > 0;) {
            if (!writer.WriteRow(chunk.data() + j * rowBytes, &error)) return writeFailed();
        }
        top += rows;
    }
    return Trouble{};
}

}  // namespace

int OpenBmpSource(const Context& context, const Request& request, const std::string& inPath,
                  BmpSource* source, ReadPass* pass) {
    std::string error;
    int fd = OpenInput(inPath, true, &error, request.maxPixels);
    if (fd < 0) return FailFile(inPath, error);
    const int64_t size = FileSizeOf(fd);
    source->file.reset(FileStream::Adopt(fd, false));
    source->view = std::make_unique<BmpHeaderView>(source->file.get(),
                                                   static_cast<uint64_t>(size < 0 ? 0 : size));
    const int32_t status = pass->Open(source->view.get());
    if (status != CONV_OK) return FailFile(inPath, ReadFailure(context, *source->view, status));
    WarnRead(inPath, *source->view);
    const ConvImageDesc& d = pass->desc();
    const std::string limit = LimitMessage(d.width, d.height, request.maxPixels);
    if (!limit.empty()) return FailFile(inPath, limit);
    return kExitOk;
}

int ImportFile(Context& context, const Request& request, const std::string& inPath,
               const OutputTarget& out) {
    const std::string& outPath = out.path;
    std::string error;
    BmpSource source;
    ReadPass pass(context);
    if (int code = OpenBmpSource(context, request, inPath, &source, &pass); code != kExitOk)
        return code;
    const ConvImageDesc& d = pass.desc();
    if (d.height == 0 || d.width == 0) return FailFile(inPath, "the picture has no pixels");

    Picture header;
    header.width = d.width;
    header.height = d.height;
    header.bitCount = d.bitCount;
    header.rowBytes = d.rowBytes;
    if (d.resolutionUnit == 3) {
        header.xPixelsPerMetre = d.xResolution * 100;
        header.yPixelsPerMetre = d.yResolution * 100;
    }
    for (int i = 0; i < 256; ++i) {
        header.palette[i] = {pass.palette()[i], pass.palette()[256 + i], pass.palette()[512 + i]};
    }

    OutputFile output(outPath);
    int outFd = output.Open(false, &error);
    if (outFd < 0) return FailFile(outPath, error);
    std::FILE* file = StreamOf(outFd, true, &error);
    if (file == nullptr) return FailFile(outPath, error);
    bool ok;
    Trouble trouble;
    std::vector<std::string> losses;
    {
        PngSettings settings;
        settings.level = request.pngLevel;
        settings.pool = g_pool;
        std::unique_ptr<PictureWriter> writer = MakePictureWriter(out.format, settings);
        ok = writer->Begin(file, header, &error);
        if (ok) trouble = StreamRows(context, *source.view, pass, *source.file, *writer);
        if (ok && trouble.reason.empty()) ok = writer->Finish(&error);
        losses = writer->Warnings();
    }
    if (!trouble.reason.empty()) {
        std::fclose(file);
        return FailFile(trouble.input ? inPath : outPath, trouble.reason);
    }
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok || !output.Commit(&error)) return FailFile(outPath, error);
    std::string filled = FilledRowsWarning(pass);
    if (!filled.empty()) Warn(inPath, filled);
    if (context.verbose) {
        Tell("wrote " + Shown(outPath) + ": " + std::to_string(d.width) + " x " +
             std::to_string(d.height) + ", " + std::to_string(d.bitCount) + " bits per pixel");
    }
    for (const std::string& loss : losses)
        Warn(outPath, loss);
    return kExitOk;
}

int CmdImport(Context& context, const Request& request) {
    static const OutputRule kRule{
        PictureFormat::Png,
        {PictureFormat::Png, PictureFormat::Pbm, PictureFormat::Pgm, PictureFormat::Ppm,
         PictureFormat::Pam, PictureFormat::Pnm},
        "import writes PNG and netpbm files; convert writes BMP"};
    const unsigned threads =
        request.threads != 0 ? request.threads : WorkPool::ProcessorsAvailable();
    WorkPool pool(threads, request.jobs <= 1);
    g_pool = &pool;
    const int status = RunFiles(context, request, kRule, ImportFile);
    g_pool = nullptr;
    return status;
}

}  // namespace tavrin::tools
