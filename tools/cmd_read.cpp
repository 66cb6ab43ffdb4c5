// The reading commands: info (describe a BMP file) and import (BMP to PNG through a read pass).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "tools/commands.h"
#include "tools/file_stream.h"
#include "tools/host_passes.h"
#include "tools/picture.h"
#if TAVRIN_HAVE_PNG
#include "tools/png_io.h"
#endif

namespace tavrin::tools {
namespace {

// The module's names are localized; their leading ASCII word is the same on every system, so
// the report prints that, and identical bytes on both builds.
std::string AsciiPrefix(const char* text) {
    std::string out;
    // The cast is needed where char is signed: bytes from 0x80 up would be negative there and pass
    // the comparison.
    for (const char* p = text; *p != '\0' && *p != ' ' && static_cast<unsigned char>(*p) < 0x80;
         ++p) {
        out += *p;
    }
    return out;
}

const char* ColorTypeName(uint16_t colorType) {
    switch (colorType) {
        case 0:
            return "black and white";
        case 2:
            return "palette";
        case 3:
            return "direct colour";
        default:
            return "unknown";
    }
}

// A null stream means that the open failed, and error then holds the text to print. The struct
// owns the stream, while a ReadPass gets only a plain pointer, so it has to outlive the pass.
struct OpenedStream {
    std::unique_ptr<FileStream> stream;
    std::string error;
};

OpenedStream OpenForReading(const std::string& path) {
    OpenedStream opened;
    opened.stream.reset(FileStream::Open(path, false, &opened.error));
    return opened;
}

}  // namespace

int CmdInfo(Context& context, const Args& args) {
    if (args.size() != 1) return Fail("usage: tavrin info FILE", kExitUsage);
    auto checkFile = Need<RDCheckFileFn>(context, "RDCheckFile");
    auto getImageInfo = Need<RDGetImageInfoFn>(context, "RDGetImageInfo");
    OpenedStream opened = OpenForReading(args[0]);
    if (!opened.stream) return Fail(opened.error);
    ConvStream* stream = opened.stream.get();

    if (checkFile(stream, 0) != 1) return Fail(args[0] + ": " + StatusMessage(CONV_ERR_NOT_BMP));
    ConvImageInfo info{};
    int32_t status = getImageInfo(stream, 0, 0, &info);
    if (status != CONV_OK) return Fail(args[0] + ": " + StatusMessage(status));
    ReadPass pass(context);
    // A refusal here does not end the command: the header facts are still printed, the last line
    // gives the reason, and the exit code stays kExitOk. The pass's desc() is read only when setup
    // is CONV_OK.
    int32_t setup = pass.Open(stream);

    const std::string form = AsciiPrefix(info.formatName);
    const std::string compression = AsciiPrefix(info.compressionName);
    std::printf("format: %s bitmap\n", form.c_str());
    // When the module gives no usable name, the way the rows can be read decides: access mode 3
    // prints "none", another mode "bit fields".
    if (!compression.empty()) {
        std::printf("compression: %s\n", compression.c_str());
    } else if (setup == CONV_OK) {
        std::printf("compression: %s\n", pass.desc().accessMode == 3 ? "none" : "bit fields");
    } else {
        std::printf("compression: not supported\n");
    }
    std::printf("size: %u x %u\n", info.width, info.height);
    std::printf("bits per pixel: %u\n", info.bitCount);
    std::printf("colour type: %u (%s)\n", info.colorType, ColorTypeName(info.colorType));
    if (info.resolutionUnit == 3) {
        std::printf("resolution: %u x %u pixels per centimetre\n", info.xResolution,
                    info.yResolution);
    } else {
        std::printf("resolution: none\n");
    }
    if (setup == CONV_OK) {
        const ConvImageDesc& d = pass.desc();
        std::printf("import: %u bits per pixel, rows of %u bytes, band height %u%s\n", d.bitCount,
                    d.rowBytes, d.bandHeight,
                    d.accessMode == 3 ? " in any order" : ", one after the other");
    } else {
        std::printf("import: refused: %s\n", StatusMessage(setup).c_str());
    }
    return kExitOk;
}

int CmdImport(Context& context, const Args& args) {
    if (args.size() != 2) return Fail("usage: tavrin import FILE.bmp OUT.png", kExitUsage);
#if !TAVRIN_HAVE_PNG
    (void)context;
    return Fail("this build of tavrin has no PNG support");
#else
    const std::string& inPath = args[0];
    const std::string& outPath = args[1];
    OpenedStream opened = OpenForReading(inPath);
    if (!opened.stream) return Fail(opened.error);

    Picture picture;
    {
        ReadPass pass(context);
        int32_t status = pass.Open(opened.stream.get());
        if (status != CONV_OK) return Fail(inPath + ": " + StatusMessage(status));
        const ConvImageDesc& d = pass.desc();
        // Needed before the loop below, which reads at least once, and before height - 1, which
        // would wrap at zero.
        if (d.height == 0) return Fail(inPath + ": the picture has no rows");
        try {
            picture.width = d.width;
            picture.height = d.height;
            picture.bitCount = d.bitCount;
            picture.rowBytes = d.rowBytes;
            // Widened before multiplying: 70000 bytes by 70000 rows is 4,900,000,000, more than 32
            // bits hold.
            picture.pixels.assign(static_cast<std::size_t>(d.rowBytes) * d.height, 0);
        } catch (const std::bad_alloc&) {
            return Fail(inPath + ": not enough memory for the picture");
        }
        if (d.resolutionUnit == 3) {
            // From pixels per centimetre to pixels per metre: 28 becomes 2800. With another unit
            // the picture's fields are left as they were.
            picture.xPixelsPerMetre = d.xResolution * 100;
            picture.yPixelsPerMetre = d.yResolution * 100;
        }
        // The pass keeps its palette as three runs of 256 values, one per component, so entry 5 is
        // gathered from positions 5, 261 and 517.
        for (int i = 0; i < 256; ++i) {
            picture.palette[i] = {pass.palette()[i], pass.palette()[256 + i],
                                  pass.palette()[512 + i]};
        }
        // Band rows lie bottom-up, so the picture is kept bottom-up too.
        picture.bottomUp = true;
        // rows starts at 1 only to enter the loop; ReadNext then sets it, and 0 ends the reading.
        // rowsRead is taken before the call, as it gives the place of the coming band in the
        // buffer.
        for (uint32_t rows = 1; rows > 0;) {
            const uint32_t done = pass.rowsRead();
            uint8_t* band = picture.pixels.data() + static_cast<std::size_t>(done) * d.rowBytes;
            status = pass.ReadNext(band, &rows);
            if (status != CONV_OK) {
                // Bands arrive from the bottom, while the message counts rows from the top,
                // starting at 0: with 100 rows and 30 done it names row 69.
                return Fail(inPath + ": row " + std::to_string(d.height - 1 - done) + ": " +
                            StatusMessage(status));
            }
        }
    }
    // The whole picture is in memory now, so nothing below needs the input any more.
    opened.stream->Close();

    // Written beside the target and renamed into place, so that a failure leaves nothing behind.
    const std::string temporary = outPath + ".tmp";
    std::string error;
    // Binary mode matters on Windows, where text mode would put a 0x0D before each 0x0A and spoil
    // the PNG.
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) return Fail("cannot create " + temporary + ": " + std::strerror(errno));
    bool written = WritePng(out, picture, &error);
    // fclose writes out what is still buffered, so a full disk may show only here. It runs even
    // after a failed write, and the first error text is kept.
    if (std::fclose(out) != 0 && written) {
        written = false;
        error = std::strerror(errno);
    }
    if (!written) {
        std::remove(temporary.c_str());
        return Fail("cannot write " + outPath + ": " + error);
    }
    std::error_code renameError;
    // Takes the place of an existing file at outPath. The error_code form reports failure without
    // throwing, so the temporary file can still be removed.
    std::filesystem::rename(temporary, outPath, renameError);
    if (renameError) {
        std::remove(temporary.c_str());
        return Fail("cannot write " + outPath + ": " + renameError.message());
    }
    return kExitOk;
#endif
}

}  // namespace tavrin::tools
