// PNG reading and writing with libpng's classic interface (the Linux build).
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/formats/png_io.h"
#include "tools/formats/png_kinds.h"

namespace tavrin::tools {
namespace {

// libpng reports errors by longjmp; the message is kept here for the caller. The functions that
// call setjmp hold no C++ objects of their own, so that the jump skips no destructor.
struct ErrorSink {
    char message[200] = "libpng error";
};

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// The file as libpng reads it: the lead that ReadPngLead took, then the rest.
struct ReadSource {
    std::FILE* file = nullptr;
    uint8_t lead[kPngLeadBytes];
    std::size_t leadUsed = 0;
};

// Stream functions of our own, so that a short file says so instead of libpng's "Read Error".
void ReadData(png_structp png, png_bytep data, png_size_t length) {
    auto* source = static_cast<ReadSource*>(png_get_io_ptr(png));
    if (source->leadUsed < kPngLeadBytes) {
        const std::size_t left = kPngLeadBytes - source->leadUsed;
        const std::size_t take = length < left ? length : left;
        std::memcpy(data, source->lead + source->leadUsed, take);
        source->leadUsed += take;
        data += take;
        length -= take;
    }
    if (length == 0 || std::fread(data, 1, length, source->file) == length) return;
    png_error(png, std::ferror(source->file) ? std::strerror(errno) : "the file is truncated");
}

void WriteData(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, file) != length) png_error(png, std::strerror(errno));
}

void FlushData(png_structp) {}

// What the reader learns before the pixels.
struct ReadInfo {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    bool hasTransparency = false;
    png_colorp palette = nullptr;
    int paletteSize = 0;
    png_uint_32 xPixelsPerUnit = 0;
    png_uint_32 yPixelsPerUnit = 0;
    int physUnit = -1;
    int passes = 1;
};

// Reads everything up to the pixels and sets the transformations, so that the rows come out in
// the picture's layout as far as libpng can: packed indices and greys as stored, 16-bit channels
// cut, alpha stripped, RGB as BGR. Only 2-bit rows are left to widen.
bool ReadHeaderPart(png_structp png, png_infop info, ReadInfo* out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_get_IHDR(png, info, &out->width, &out->height, &out->bitDepth, &out->colorType,
                 &out->interlace, nullptr, nullptr);
    out->hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0 ||
                           (out->colorType & PNG_COLOR_MASK_ALPHA) != 0;
    if (out->colorType == PNG_COLOR_TYPE_PALETTE) {
        png_get_PLTE(png, info, &out->palette, &out->paletteSize);
    }
    if (out->bitDepth == 16) png_set_strip_16(png);
    if (out->colorType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
    if (out->colorType & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
    if (png_get_valid(png, info, PNG_INFO_pHYs)) {
        png_get_pHYs(png, info, &out->xPixelsPerUnit, &out->yPixelsPerUnit, &out->physUnit);
    }
    out->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

// Each pass of an interlaced file fills in its pixels of the same rows.
bool ReadRows(png_structp png, png_infop info, Picture* picture, int passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < picture->height; ++y)
            png_read_row(png, picture->Row(y), nullptr);
    }
    png_read_end(png, info);
    return true;
}

}  // namespace

bool ReadPng(std::FILE* file, Picture* picture, uint64_t maxPixels, std::string* error) {
    ReadSource source;
    source.file = file;
    PngHeader lead;
    if (!ReadPngLead(file, source.lead, maxPixels, &lead, error)) return false;
    ErrorSink sink;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        *error = "out of memory";
        return false;
    }
    png_set_read_fn(png, &source, ReadData);
    // The size is limited by maxPixels alone, up to what PNG allows.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    ReadInfo header;
    bool ok = ReadHeaderPart(png, info, &header);
    if (ok) {
        std::string refusal;
        ok = StartPicture(lead, picture, &refusal);
        if (!ok) {
            std::snprintf(sink.message, sizeof sink.message, "%s", refusal.c_str());
        } else {
            Picture& p = *picture;
            p.alphaDropped = header.hasTransparency;
            p.channelsCut = header.bitDepth == 16;
            if (header.physUnit == PNG_RESOLUTION_METER) {
                p.xPixelsPerMetre = header.xPixelsPerUnit;
                p.yPixelsPerMetre = header.yPixelsPerUnit;
            }
            for (int i = 0; i < header.paletteSize && i < 256; ++i) {
                p.palette[i] = {header.palette[i].red, header.palette[i].green,
                                header.palette[i].blue};
            }
            ok = ReadRows(png, info, picture, header.passes);
            if (ok && header.bitDepth == 2) WidenTwoBitRows(picture);
            if (ok) ClearRowPadding(picture);
        }
    }
    if (!ok) *error = sink.message;
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

struct PngWriter::State {
    ErrorSink sink;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* file = nullptr;
    uint32_t height = 0;
    uint32_t rowsWritten = 0;
    bool failed = false;
};

namespace {

bool WriteHeaderPart(png_structp png, png_infop info, const Picture& header, png_colorp palette,
                     int paletteSize) {
    if (setjmp(png_jmpbuf(png))) return false;
    const bool indexed = header.bitCount <= 8;
    png_set_IHDR(png, info, header.width, header.height, indexed ? header.bitCount : 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) png_set_PLTE(png, info, palette, paletteSize);
    if (header.xPixelsPerMetre != 0 && header.yPixelsPerMetre != 0) {
        png_set_pHYs(png, info, header.xPixelsPerMetre, header.yPixelsPerMetre,
                     PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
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
    if (s.info == nullptr) {
        s.failed = true;
        *error = "out of memory";
        return false;
    }
    png_set_write_fn(s.png, file, WriteData, FlushData);
    png_color palette[256];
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
    s.failed = true;  // nothing more after the end
    if (!WriteEnd(s.png, s.info)) {
        *error = s.sink.message;
        return false;
    }
    if (std::fflush(s.file) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tavrin::tools
