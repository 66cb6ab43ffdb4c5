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
#include "tools/module/row_passes.h"

namespace tavrin::tools {
namespace {

// The PNG writers of every file of the run deflate on this one pool.
WorkPool* g_pool = nullptr;

}  // namespace

// Opens the input in layers: the view reads through the stream and the pass through the view, so
// `source` has to outlive all use of `pass`. On failure the message has already been printed and
// the result is the exit code to return.
int OpenBmpSource(const Context& context, const Request& request, const std::string& inPath,
                  BmpSource* source, ReadPass* pass) {
    std::string error;
    int fd = OpenInput(inPath, true, &error, request.maxPixels);
    if (fd < 0) return FailFile(inPath, error);
    const int64_t size = FileSizeOf(fd);
    source->file.reset(FileStream::Adopt(fd, false));
    // A size that cannot be told is negative and is passed on as 0; a plain cast would turn it
    // into a huge number.
    source->view = std::make_unique<BmpHeaderView>(source->file.get(),
                                                   static_cast<uint64_t>(size < 0 ? 0 : size));
    const int32_t status = pass->Open(source->view.get());
    if (status != CONV_OK) {
        return FailFile(inPath, ReadFailureWords(*source->view, status, context.verbose));
    }
    WarnRead(inPath, *source->view);
    const ConvImageDesc& d = pass->desc();
    // The dimensions are known once the set-up has succeeded, so the limit is applied here, before
    // any row is read.
    const std::string limit = LimitMessage(d.width, d.height, request.maxPixels);
    if (!limit.empty()) return FailFile(inPath, limit);
    return kExitOk;
}

int ImportFile(Context& context, const Request& request, const std::string& inPath,
               const OutputTarget& out) {
    const std::string& outPath = out.path;
    std::string error;
    // Declared before the pass, so it is destroyed after it, while the pass still refers to the
    // view inside.
    BmpSource source;
    ReadPass pass(context);
    if (int code = OpenBmpSource(context, request, inPath, &source, &pass); code != kExitOk)
        return code;
    const ConvImageDesc& d = pass.desc();
    // Refused before the output is opened, so an empty picture leaves an existing output file
    // alone.
    if (d.height == 0 || d.width == 0) return FailFile(inPath, "the picture has no pixels");

    const Picture header = PictureOf(pass);

    // Only the Commit near the end completes the output; every earlier return leaves it
    // uncommitted.
    OutputFile output(outPath);
    int outFd = output.Open(false, &error);
    if (outFd < 0) return FailFile(outPath, error);
    std::FILE* file = StreamOf(outFd, true, &error);
    if (file == nullptr) return FailFile(outPath, error);
    bool ok;
    ReadOutcome trouble;
    std::vector<std::string> losses;
    {
        PngSettings settings;
        settings.level = request.pngLevel;
        settings.pool = g_pool;
        std::unique_ptr<PictureWriter> writer = MakePictureWriter(out.format, settings);
        ok = writer->Begin(file, header, &error);
        if (ok) {
            trouble = ReadRowsTo(
                ReadSource{pass, *source.view, InputFailedOf(*source.file), context.verbose},
                *writer);
        }
        if (ok && trouble.reason.empty()) ok = writer->Finish(&error);
        // The warnings are copied out because the writer ends with this block, before the stream
        // it writes to is closed.
        losses = writer->Warnings();
    }
    // A failure while rows are moving may come from either side, so `input` selects which file the
    // message names. The stream is closed first, and Commit is never reached.
    if (!trouble.reason.empty()) {
        std::fclose(file);
        return FailFile(trouble.input ? inPath : outPath, trouble.reason);
    }
    // Closing flushes what is still buffered, so a full disk may show only here. The call stands
    // first in the condition so that it always runs, and `ok` keeps an earlier error from being
    // overwritten.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    // Commit is skipped when anything before it failed. The warnings below therefore speak only of
    // an output that was completed.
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
    // A request of 0 threads means as many as there are processors.
    const unsigned threads =
        request.threads != 0 ? request.threads : WorkPool::ProcessorsAvailable();
    WorkPool pool(threads, request.jobs <= 1);
    // A job's parameters have no place for the pool, so it is handed over through this pointer.
    // RunFiles joins its workers before it returns, so no job can still be using the pool when the
    // pointer is cleared and the pool is destroyed.
    g_pool = &pool;
    const int status = RunFiles(context, request, kRule, ImportFile);
    g_pool = nullptr;
    return status;
}

}  // namespace tavrin::tools
