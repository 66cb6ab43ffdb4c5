// The first PNG writer of the Linux build, kept unchanged but for its names.
#include "fuzz/png_write_reference.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/formats/png_kinds.h"

namespace tavrin::reference {

using tools::CheckWritable;
using tools::Picture;

namespace {

// libpng reports errors by longjmp; the message is kept here for the caller. The functions that
// call setjmp hold no C++ objects of their own, so that the jump skips no destructor.
struct ErrorSink {
    char message[200] = "libpng error";
};

// Copies at most 199 characters of libpng's message into the sink, since libpng's own text may not
// outlive the call. The jump then lands in the setjmp of whichever Write helper below is running,
// which returns false.
[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// A short write becomes a libpng error, so a full disk ends up as a false return from the helper
// that was writing.
void WriteData(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, file) != length) png_error(png, std::strerror(errno));
}

// Left empty because Finish flushes the file itself.
void FlushData(png_structp) {}

}  // namespace

// libpng keeps the address of sink from creation on, so this object must stay in place until the
// write struct is destroyed.
struct PngWriter::State {
    ErrorSink sink;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* file = nullptr;
    uint32_t height = 0;
    uint32_t rowsWritten = 0;
    // Set after an error and also by Finish, so it really means that no further call is accepted.
    bool failed = false;
};

namespace {

bool WriteHeaderPart(png_structp png, png_infop info, const Picture& header, png_colorp palette,
                     int paletteSize) {
    // Each helper sets its own jump target, because a jump buffer is valid only while the function
    // that called setjmp is still active.
    if (setjmp(png_jmpbuf(png))) return false;
    const bool indexed = header.bitCount <= 8;
    // PNG counts bits per channel for RGB, so a bitCount of 24 is written as depth 8, while 1, 4
    // or 8 pass through with a palette.
    png_set_IHDR(png, info, header.width, header.height, indexed ? header.bitCount : 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) png_set_PLTE(png, info, palette, paletteSize);
    if (header.xPixelsPerMetre != 0 && header.yPixelsPerMetre != 0) {
        png_set_pHYs(png, info, header.xPixelsPerMetre, header.yPixelsPerMetre,
                     PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    // Rows hold blue first; libpng swaps the channels as each row is written.
    if (!indexed) png_set_bgr(png);
    return true;
}

bool WriteOneRow(png_structp png, const uint8_t* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_row(png, row);
    return true;
}

bool WriteEnd(png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_write_end(png, info);
    return true;
}

}  // namespace

PngWriter::PngWriter() = default;

PngWriter::~PngWriter() {
    if (state_ && state_->png != nullptr) png_destroy_write_struct(&state_->png, &state_->info);
}

bool PngWriter::Begin(std::FILE* file, const Picture& header, std::string* error) {
    // State stays after a failure or a finish, so one writer makes one file. Only a header refused
    // by CheckWritable, or a failed allocation of State, leaves Begin callable again.
    if (state_) {
        *error = "the PNG writer is already in use";
        return false;
    }
    if (!CheckWritable(header, error)) return false;
    state_.reset(new (std::nothrow) State);
    if (!state_) {
        *error = "out of memory";
        return false;
    }
    State& s = *state_;
    s.file = file;
    s.height = header.height;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.sink, OnError, OnWarning);
    if (s.png != nullptr) s.info = png_create_info_struct(s.png);
    // Also catches a failed write struct, as info then stays null.
    if (s.info == nullptr) {
        s.failed = true;
        *error = "out of memory";
        return false;
    }
    png_set_write_fn(s.png, file, WriteData, FlushData);
    png_color palette[256];
    // A bitCount of 4 gives 16 entries; above 8 there is no palette.
    const int paletteSize = header.bitCount <= 8 ? 1 << header.bitCount : 0;
    for (int i = 0; i < paletteSize; ++i) {
        palette[i] = {header.palette[i][0], header.palette[i][1], header.palette[i][2]};
    }
    if (!WriteHeaderPart(s.png, s.info, header, palette, paletteSize)) {
        s.failed = true;
        *error = s.sink.message;
        return false;
    }
    return true;
}

bool PngWriter::WriteRow(const uint8_t* row, std::string* error) {
    if (!state_ || state_->failed || state_->rowsWritten >= state_->height) {
        *error = "the PNG writer takes no more rows";
        return false;
    }
    if (!WriteOneRow(state_->png, row)) {
        state_->failed = true;
        *error = state_->sink.message;
        return false;
    }
    ++state_->rowsWritten;
    return true;
}

bool PngWriter::Finish(std::string* error) {
    if (!state_ || state_->failed || state_->rowsWritten != state_->height) {
        *error = "the PNG writer has not had every row";
        return false;
    }
    State& s = *state_;
    // Set before the end is written, so a second Finish or a late WriteRow is refused whatever the
    // outcome.
    s.failed = true;  // nothing more after the end
    if (!WriteEnd(s.png, s.info)) {
        *error = s.sink.message;
        return false;
    }
    // Buffered bytes may fail only now. The file stays open for the caller to close.
    if (std::fflush(s.file) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tavrin::reference
