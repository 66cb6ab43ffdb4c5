// PNG reading and writing with libpng's classic interface (the Linux build).
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "tools/formats/png_io.h"
#include "tools/formats/png_kinds.h"

namespace tavrin::tools {
namespace {

// libpng reports errors by longjmp; the message is kept here for the caller. The functions that
// call setjmp hold no C++ objects of their own, so that the jump skips no destructor.
struct ErrorSink {
    char message[200] = "libpng error";
    // A warning said the compressed data went on after the last row.
    bool dataBehind = false;
};

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

// libpng's words when the last row is decoded and the stream has more ("Extra compressed data
// in IDAT"); its other warnings change nothing that the program keeps.
void OnWarning(png_structp png, png_const_charp message) {
    if (std::strstr(message, "Extra compress") != nullptr) {
        static_cast<ErrorSink*>(png_get_error_ptr(png))->dataBehind = true;
    }
}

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

// The largest chunk libpng may allocate for, other than the pixel data, which it reads in
// pieces. The chunks kept (PLTE, tRNS, pHYs) are under 1 KiB; every other ancillary chunk is
// skipped unread in a small buffer.
constexpr png_alloc_size_t kChunkMemoryLimit = 64 * 1024;
// The one ancillary chunk read besides tRNS, which libpng always handles.
const png_byte kKeptChunks[] = {'p', 'H', 'Y', 's', '\0'};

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

bool ReadOneRow(png_structp png, uint8_t* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

// Each pass of an interlaced file fills in its pixels of the same rows.
bool ReadInterlaced(png_structp png, uint8_t* pixels, uint32_t rowBytes, uint32_t height,
                    int passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < height; ++y)
            png_read_row(png, pixels + static_cast<std::size_t>(y) * rowBytes, nullptr);
    }
    return true;
}

}  // namespace

struct PngReader::State {
    ErrorSink sink;
    ReadSource source;
    png_structp png = nullptr;
    png_infop info = nullptr;
    Picture header;  // the geometry, without pixels
    int bitDepth = 0;
    // An interlaced picture, decoded whole at Begin (never zero-filled: every pass writes).
    std::unique_ptr<uint8_t[]> whole;
    uint32_t rowsRead = 0;
    bool begun = false;
    bool failed = false;
};

PngReader::PngReader(std::FILE* file, const uint8_t* taken, std::size_t takenBytes)
    : state_(new State) {
    state_->source.file = file;
    if (takenBytes > kPngLeadBytes) takenBytes = kPngLeadBytes;
    if (takenBytes > 0) std::memcpy(state_->source.lead, taken, takenBytes);
    state_->source.leadUsed = takenBytes;  // until Begin has the whole lead
}

PngReader::~PngReader() {
    if (state_->png != nullptr) png_destroy_read_struct(&state_->png, &state_->info, nullptr);
}

bool PngReader::Begin(Picture* header, uint64_t maxPixels, std::string* error) {
    State& s = *state_;
    if (s.begun) {
        *error = "the PNG reader has begun already";
        return false;
    }
    s.begun = true;
    s.failed = true;  // until the header is read
    PngHeader lead;
    const std::size_t taken = s.source.leadUsed;
    s.source.leadUsed = 0;
    if (!ReadPngLead(s.source.file, s.source.lead, taken, maxPixels, &lead, error)) return false;
    std::string refusal;
    if (!StartPicture(lead, &s.header, &refusal)) {
        *error = refusal;
        return false;
    }
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.sink, OnError, OnWarning);
    s.info = s.png != nullptr ? png_create_info_struct(s.png) : nullptr;
    if (s.info == nullptr) {
        *error = "out of memory";
        return false;
    }
    png_set_read_fn(s.png, &s.source, ReadData);
    // The size is limited by maxPixels alone, up to what PNG allows.
    png_set_user_limits(s.png, 0x7FFFFFFF, 0x7FFFFFFF);
    // No text, profile or other chunk is kept: each is skipped as it is read.
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_AS_DEFAULT, kKeptChunks, 1);
    png_set_chunk_malloc_max(s.png, kChunkMemoryLimit);
    ReadInfo info;
    if (!ReadHeaderPart(s.png, s.info, &info)) {
        *error = s.sink.message;
        return false;
    }
    Picture& p = s.header;
    s.bitDepth = info.bitDepth;
    p.alphaDropped = info.hasTransparency;
    p.channelsCut = info.bitDepth == 16;
    if (info.physUnit == PNG_RESOLUTION_METER) {
        p.xPixelsPerMetre = info.xPixelsPerUnit;
        p.yPixelsPerMetre = info.yPixelsPerUnit;
    }
    for (int i = 0; i < info.paletteSize && i < 256; ++i) {
        p.palette[i] = {info.palette[i].red, info.palette[i].green, info.palette[i].blue};
    }
    if (info.passes > 1) {
        const uint64_t bytes = static_cast<uint64_t>(p.rowBytes) * p.height;
        if (bytes > std::numeric_limits<std::size_t>::max() / 2) {
            *error = "not enough memory for the picture";
            return false;
        }
        s.whole.reset(new (std::nothrow) uint8_t[static_cast<std::size_t>(bytes)]);
        if (!s.whole) {
            *error = "not enough memory for the picture";
            return false;
        }
        if (!ReadInterlaced(s.png, s.whole.get(), p.rowBytes, p.height, info.passes)) {
            *error = s.sink.message;
            return false;
        }
    }
    *header = p;
    s.failed = false;
    return true;
}

bool PngReader::ReadRow(uint8_t* row, std::string* error) {
    State& s = *state_;
    if (s.failed || !s.begun || s.rowsRead >= s.header.height) {
        *error = "the PNG reader gives no more rows";
        return false;
    }
    const Picture& p = s.header;
    if (s.whole) {
        std::memcpy(row, s.whole.get() + static_cast<std::size_t>(s.rowsRead) * p.rowBytes,
                    p.rowBytes);
    } else if (!ReadOneRow(s.png, row)) {
        s.failed = true;
        *error = s.sink.message;
        return false;
    }
    if (s.bitDepth == 2) WidenTwoBitRow(row, p.width);
    ClearRowPadding(p, row);
    ++s.rowsRead;
    // Nothing is read after the last row: whatever follows (more compressed data, the chunks
    // after the pixels) cannot change the picture.
    if (s.rowsRead == p.height) s.whole.reset();
    return true;
}

std::vector<std::string> PngReader::Warnings() const {
    std::vector<std::string> warnings;
    const State& s = *state_;
    if (s.header.channelsCut) warnings.emplace_back("16-bit channels cut to 8 bits");
    if (s.header.alphaDropped) {
        warnings.emplace_back("transparency dropped, a BMP file has no alpha");
    }
    if (s.sink.dataBehind) {
        warnings.emplace_back("compressed data after the last row was left unread");
    }
    return warnings;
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
