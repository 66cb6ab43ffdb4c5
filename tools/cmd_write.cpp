// The writing commands: export (PNG to BMP through a write pass) and convert (a read pass
// feeding a write pass, band by band).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "tools/commands.h"
#include "tools/file_stream.h"
#include "tools/host_passes.h"
#if TAVRIN_HAVE_PNG
#include "tools/png_io.h"
#endif

namespace tavrin::tools {
namespace {

// Turns command arguments into a finished BMP and an exit status. Both commands parse their
// settings before they open the picture, so a bad command line ends in a usage error first. Export
// loads the whole picture into memory and leaves the writing to one call. Convert opens the
// reader, then the output, then a writer set up from the reader's description and palette, and
// loops over bands until the full height is written; a return before the end skips Commit.
constexpr const char* kWriteOptions = "[--form win|rle|os2] [--profile INI] [--dialog]";

std::string FileBytes(const std::string& path) {
    std::error_code error;
    return std::to_string(std::filesystem::file_size(path, error));
}

// The size is looked up by path rather than taken from the writer, so convert calls this only
// after Commit has succeeded.
void ReportWritten(const std::string& path, const ConvImageDesc& desc, const std::string& form) {
    std::printf("wrote %s: %u x %u, %u bits per pixel, form %s, %s bytes\n", path.c_str(),
                desc.width, desc.height, desc.bitCount, form.c_str(), FileBytes(path).c_str());
}

// A cancelled dialog is the user's choice, not a failure: nothing is written and the exit
// status is 0.
int Cancelled() {
    std::printf("cancelled, nothing written\n");
    return kExitOk;
}

}  // namespace

int CmdExport(Context& context, const Args& args) {
    WriteSettings settings;
    std::string error;
    if (args.size() < 2 || !ParseWriteSettings(args, 2, &settings, &error)) {
        // With fewer than two arguments the parser never runs and `error` stays empty, so only the
        // usage line is printed.
        if (!error.empty()) Fail(error);
        return Fail(std::string("usage: tavrin export IN.png OUT.bmp ") + kWriteOptions,
                    kExitUsage);
    }
#if !TAVRIN_HAVE_PNG
    (void)context;
    return Fail("this build of tavrin has no PNG support");
#else
    const std::string& inPath = args[0];
    const std::string& outPath = args[1];
    Picture picture;
    std::FILE* in = std::fopen(inPath.c_str(), "rb");
    if (in == nullptr) return Fail("cannot open " + inPath + ": " + std::strerror(errno));
    // The result is kept so that the file is closed on both paths before a failure returns.
    const bool read = ReadPng(in, &picture, 0, &error);
    std::fclose(in);
    if (!read) return Fail(inPath + ": " + error);
    // Losses in the input are notices on stderr, not failures: the export goes on and can still
    // answer 0.
    if (picture.channelsCut) {
        std::fprintf(stderr, "tavrin: %s: 16-bit channels cut to 8 bits\n", inPath.c_str());
    }
    if (picture.alphaDropped) {
        std::fprintf(stderr, "tavrin: %s: transparency dropped, a BMP file has no alpha\n",
                     inPath.c_str());
    }
    WriteOutcome outcome = WritePictureFile(context, picture, outPath, settings);
    if (!outcome.error.empty()) return Fail(outcome.error);
    // Tested before the general check, which would report a cancelled dialog as a failure because
    // its status is not CONV_OK either.
    if (outcome.status == CONV_CANCELLED) return Cancelled();
    if (outcome.status != CONV_OK) {
        return Fail(outPath + ": " + outcome.step + ": " + StatusMessage(outcome.status));
    }
    std::printf("wrote %s: %u x %u, %u bits per pixel, form %s, %llu bytes\n", outPath.c_str(),
                picture.width, picture.height, picture.bitCount, outcome.form.c_str(),
                static_cast<unsigned long long>(outcome.bytes));
    return kExitOk;
#endif
}

int CmdConvert(Context& context, const Args& args) {
    WriteSettings settings;
    std::string error;
    if (args.size() < 2 || !ParseWriteSettings(args, 2, &settings, &error)) {
        if (!error.empty()) Fail(error);
        return Fail(std::string("usage: tavrin convert IN.bmp OUT.bmp ") + kWriteOptions,
                    kExitUsage);
    }
    const std::string& inPath = args[0];
    const std::string& outPath = args[1];
    std::unique_ptr<FileStream> input(FileStream::Open(inPath, false, &error));
    if (!input) return Fail(error);
    ReadPass reader(context);
    // The input is opened and checked before the output, so an unreadable picture returns without
    // output.Open being called.
    int32_t status = reader.Open(input.get());
    if (status != CONV_OK) return Fail(inPath + ": " + StatusMessage(status));
    const ConvImageDesc& source = reader.desc();

    OutputFile output(outPath);
    ConvStream* stream = output.Open(&error);
    if (stream == nullptr) return Fail(error);
    WritePass writer(context);
    status = writer.Open(stream, source.width, source.height, source.bitCount, reader.palette(),
                         source.resolutionUnit, source.xResolution, source.yResolution, settings);
    if (status == CONV_CANCELLED) return Cancelled();
    if (status != CONV_OK) return Fail(outPath + ": set-up: " + StatusMessage(status));
    const ConvImageDesc& target = writer.desc();
    // Rows pass through one buffer with a single stride and are not repacked, so both sides must
    // agree on the row size.
    if (target.rowBytes != source.rowBytes) {
        return Fail("the module reads rows of " + std::to_string(source.rowBytes) +
                    " bytes and writes rows of " + std::to_string(target.rowBytes));
    }
    status = writer.WriteHeader();
    if (status != CONV_OK) return Fail(outPath + ": header: " + StatusMessage(status));

    // Bands go from the reader to the writer as they come, bottom-up in file order on both
    // sides, through a buffer of one read band and one write band: the memory used depends on
    // the band sizes only, never on the picture's size.
    const uint32_t rowBytes = source.rowBytes;
    const uint32_t readRows = reader.bandRows();
    // At least 1: with 0 the loop below would read nothing, write nothing and never end.
    const uint32_t writeRows = std::max<uint32_t>(target.bandHeight, 1);
    // A read starts only while fewer than writeRows rows are held, so one more read band fits.
    // With readRows 10 and writeRows 16, at most 15 + 10 = 25 of the 26 rows are used.
    std::vector<uint8_t> buffer(static_cast<std::size_t>(readRows + writeRows) * rowBytes);
    uint32_t buffered = 0;
    uint32_t written = 0;
    while (written < source.height) {
        // Gathers a full write band, or what is left once the reader has reached the picture's
        // height; only then can the band be shorter.
        while (buffered < writeRows && reader.rowsRead() < source.height) {
            uint32_t rows = 0;
            status = reader.ReadNext(buffer.data() + static_cast<std::size_t>(buffered) * rowBytes,
                                     &rows);
            if (status != CONV_OK) {
                return Fail(inPath + ": row " +
                            std::to_string(source.height - 1 - reader.rowsRead()) + ": " +
                            StatusMessage(status));
            }
            buffered += rows;
        }
        uint32_t rows = std::min(writeRows, buffered);
        // Rows count from the top but go out from the bottom. For height 100 and bands of 16,
        // `first` is 99, then 83, and finally 3 for the last 4 rows.
        uint32_t first = source.height - 1 - written;
        status = writer.WriteBand(first, rows, buffer.data(), false);
        if (status != CONV_OK) {
            return Fail(outPath + ": row " + std::to_string(first) + ": " + StatusMessage(status));
        }
        written += rows;
        buffered -= rows;
        // Leftover rows move to the front, where the next band starts. They can overlap their new
        // place (10 held, 4 written, 6 left), hence memmove.
        std::memmove(buffer.data(), buffer.data() + static_cast<std::size_t>(rows) * rowBytes,
                     static_cast<std::size_t>(buffered) * rowBytes);
    }
    status = writer.Finish();
    if (status != CONV_OK) return Fail(outPath + ": finishing: " + StatusMessage(status));
    if (!output.Commit(&error)) return Fail(error);
    ReportWritten(outPath, target, writer.form());
    return kExitOk;
}

}  // namespace tavrin::tools
