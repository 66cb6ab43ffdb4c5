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
#include "tools/files/safe_files.h"
#include "tools/formats/bmp_header_view.h"
#include "tools/formats/picture_formats.h"
#include "tools/formats/picture_rows.h"
#include "tools/module/host_passes.h"
#include "tools/module/row_passes.h"

namespace tavrin::tools {
namespace {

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

// A write pass that failed, in the program's words: a cancel, or what failed on which side.
int WriteFailed(const Context& context, const WriteOutcome& outcome, const std::string& inPath,
                const std::string& outPath) {
    if (outcome.error.empty() && outcome.status == CONV_CANCELLED && outcome.step == "set-up") {
        return Cancelled(outPath, outcome.dialogOpened);
    }
    return FailFile(outcome.inputFailed ? inPath : outPath,
                    WriteFailureWords(outcome, context.verbose));
}

// One picture from `reader` to the BMP file `outPath` through a write pass, its rows streamed:
// the memory is one band, or one row where they wait in a spool for file order.
int ExportPicture(Context& context, const Request& request, PictureReader& reader,
                  const std::string& inPath, const std::string& outPath) {
    std::string error;
    Picture header;
    if (!reader.Begin(&header, request.maxPixels, &error)) return FailFile(inPath, error);
    ReaderRows rows(reader, header.height);
    // A picture file's resolution is kept only when it gives both directions.
    const WriteOutcome outcome =
        WriteBandsToFile(context, PassPictureOf(header, false), rows, outPath, request.write);
    if (!outcome.written()) return WriteFailed(context, outcome, inPath, outPath);
    for (const std::string& warning : reader.Warnings())
        Warn(inPath, warning);
    WarnIfNotRle(inPath, request.write, outcome.form);
    ReportWritten(context, outPath, header.width, header.height, header.bitCount, outcome.form,
                  outcome.bytes);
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
    BmpSource input;
    std::optional<ReadPass> pass(std::in_place, context);
    ReadPass& reader = *pass;
    if (int code = OpenBmpSource(context, request, inPath, &input, &reader); code != kExitOk)
        return code;
    const PassPicture picture = PassPictureOf(reader);
    // Bands go from the reader to the writer as they come, bottom-up in file order on both
    // sides, through a buffer of one read band and one write band: the memory used depends on
    // the band sizes only, never on the picture's size. The buffer is kept for the thread's
    // next file: in a batch new memory would be faulted in for each.
    thread_local std::vector<uint8_t> buffer;
    PassRows rows(ReadSource{reader, *input.view, InputFailedOf(*input.file), context.verbose},
                  buffer);
    std::string filled;
    const WriteOutcome outcome =
        WriteBandsToFile(context, picture, rows, outPath, request.write, [&] {
            // The input is closed before the output takes its place: Windows replaces no file
            // that is open, and the output may be the input itself.
            filled = FilledRowsWarning(reader);
            pass.reset();
            input.file.reset();
        });
    if (!outcome.written()) return WriteFailed(context, outcome, inPath, outPath);
    WarnIfNotRle(inPath, request.write, outcome.form);
    if (!filled.empty()) Warn(inPath, filled);
    ReportWritten(context, outPath, picture.width, picture.height, picture.bitCount, outcome.form,
                  outcome.bytes);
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
