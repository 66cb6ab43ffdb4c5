// PNG reading with libpng's classic interface (the Linux build); the writer is png_write.cpp.
#include <png.h>

#include <cerrno>
#include <algorithm>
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
    // The last warning: the progressive reader only warns of damaged compressed data, then
    // ends the pixels early.
    char warning[200] = "";
};

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

// libpng's words when the last row is decoded and the stream has more ("Extra compressed data
// in IDAT"); its other warnings change nothing that the program keeps.
void OnWarning(png_structp png, png_const_charp message) {
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    if (std::strstr(message, "Extra compress") != nullptr) sink->dataBehind = true;
    std::snprintf(sink->warning, sizeof sink->warning, "%s", message);
}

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

// Takes what IHDR, PLTE, tRNS and pHYs said and sets the transformations, so that the rows
// come out in the picture's layout as far as libpng can: packed indices and greys as stored,
// 16-bit channels cut, alpha stripped, RGB as BGR. Only 2-bit rows are left to widen.
void TakeHeader(png_structp png, png_infop info, ReadInfo* out) {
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
}

// The file is read in pieces of kReadBytes and pushed to libpng's progressive reader in steps
// of kPushStepBytes. The reader inflates a whole step at once, so the rows of one step wait in a
// queue: at most what deflate's largest ratio (about 1032 to 1) makes of one step.
constexpr std::size_t kReadBytes = 64 * 1024;
constexpr std::size_t kPushStepBytes = 1024;

// Only the chunks that make the pixels reach libpng: the progressive reader holds any other
// chunk whole before it looks at it, whatever its size. A header that libpng must refuse (a
// length above 2^31 - 1, a type that is not four letters) is passed on for its words.
bool PassedToLibpng(const uint8_t* head) {
    const uint8_t* type = head + 4;
    if (BigEndian32(head) > 0x7FFFFFFF) return true;
    for (int i = 0; i < 4; ++i) {
        const int letter = type[i] & ~0x20;
        if (letter < 'A' || letter > 'Z') return true;
    }
    const bool critical = (type[0] & 0x20) == 0;
    return critical || std::memcmp(type, "tRNS", 4) == 0 || std::memcmp(type, "pHYs", 4) == 0;
}

}  // namespace

struct PngReader::State {
    ErrorSink sink;
    std::FILE* file = nullptr;
    uint8_t lead[kPngLeadBytes];
    std::size_t taken = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ReadInfo read;
    Picture header;  // the geometry, without pixels
    std::unique_ptr<uint8_t[]> input;
    std::size_t inputAt = 0;
    std::size_t inputEnd = 0;
    // The chunk being passed on or skipped: its header while it comes, then the bytes of data
    // and CRC still to come.
    uint8_t chunkHead[kPngChunkHeadBytes];
    std::size_t chunkHeadHave = 0;
    uint64_t chunkLeft = 0;
    bool chunkPassed = false;
    // Set by the callbacks.
    bool haveHeader = false;
    bool haveEnd = false;
    uint8_t* target = nullptr;  // where the next row goes, null once it has come
    std::vector<uint8_t> queue;  // rows that came after it, libpngRowBytes each
    std::size_t queueAt = 0;
    std::size_t libpngRowBytes = 0;
    // An interlaced picture, decoded whole at Begin (never zero-filled: every pass writes).
    std::unique_ptr<uint8_t[]> whole;
    uint32_t rowsRead = 0;
    bool begun = false;
    bool failed = false;
    std::string tailDamage;  // what libpng said of the bytes after the last row
    std::string queueError;  // the queue could not grow

    // Pushes the next step of the file; false with the reason.
    bool PushSome(std::string* error);
    bool Push(const uint8_t* data, std::size_t size, std::string* error);
};

namespace {

void OnHeader(png_structp png, png_infop info) {
    auto* s = static_cast<PngReader::State*>(png_get_progressive_ptr(png));
    TakeHeader(png, info, &s->read);
    s->libpngRowBytes = png_get_rowbytes(png, info);
    s->haveHeader = true;
    png_process_data_pause(png, 1);  // libpng keeps what is left of the step
}

void OnRow(png_structp png, png_bytep row, png_uint_32 number, int) {
    auto* s = static_cast<PngReader::State*>(png_get_progressive_ptr(png));
    if (row == nullptr) return;  // an interlaced pass that leaves this row as it is
    if (s->whole) {
        if (number < s->header.height) {
            png_progressive_combine_row(
                png, s->whole.get() + static_cast<std::size_t>(number) * s->header.rowBytes, row);
        }
        return;
    }
    if (s->target != nullptr) {
        std::memcpy(s->target, row, s->libpngRowBytes);
        s->target = nullptr;
        return;
    }
    try {
        s->queue.insert(s->queue.end(), row, row + s->libpngRowBytes);
    } catch (const std::bad_alloc&) {
        s->queueError = "out of memory";
    }
}

void OnEnd(png_structp png, png_infop) {
    static_cast<PngReader::State*>(png_get_progressive_ptr(png))->haveEnd = true;
}

// One call of the progressive reader, with the jump buffer it needs.
bool Process(png_structp png, png_infop info, png_bytep data, std::size_t size) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_process_data(png, info, data, size);
    return true;
}

}  // namespace

bool PngReader::State::Push(const uint8_t* data, std::size_t size, std::string* error) {
    if (!Process(png, info, const_cast<uint8_t*>(data), size)) {
        *error = sink.message;
        return false;
    }
    if (!queueError.empty()) {
        *error = queueError;
        return false;
    }
    return true;
}

bool PngReader::State::PushSome(std::string* error) {
    if (inputAt == inputEnd) {
        inputAt = 0;
        inputEnd = std::fread(input.get(), 1, kReadBytes, file);
        if (inputEnd == 0) {
            *error = std::ferror(file) ? std::strerror(errno) : "the file is truncated";
            return false;
        }
    }
    const uint8_t* data = input.get() + inputAt;
    const std::size_t have = inputEnd - inputAt;
    if (chunkHeadHave < kPngChunkHeadBytes) {
        const std::size_t take = std::min(kPngChunkHeadBytes - chunkHeadHave, have);
        std::memcpy(chunkHead + chunkHeadHave, data, take);
        chunkHeadHave += take;
        inputAt += take;
        if (chunkHeadHave < kPngChunkHeadBytes) return true;
        chunkLeft = static_cast<uint64_t>(BigEndian32(chunkHead)) + kPngChunkCrcBytes;
        chunkPassed = PassedToLibpng(chunkHead);
        return !chunkPassed || Push(chunkHead, sizeof chunkHead, error);
    }
    const std::size_t take =
        static_cast<std::size_t>(std::min<uint64_t>({chunkLeft, have, kPushStepBytes}));
    inputAt += take;
    chunkLeft -= take;
    if (chunkLeft == 0) chunkHeadHave = 0;
    return !chunkPassed || Push(data, take, error);
}

PngReader::PngReader(std::FILE* file, const uint8_t* taken, std::size_t takenBytes)
    : state_(new State) {
    state_->file = file;
    state_->taken = takenBytes < kPngLeadBytes ? takenBytes : kPngLeadBytes;
    if (state_->taken > 0) std::memcpy(state_->lead, taken, state_->taken);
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
    if (!ReadPngLead(s.file, s.lead, s.taken, maxPixels, &lead, error)) return false;
    std::string refusal;
    if (!StartPicture(lead, &s.header, &refusal)) {
        *error = refusal;
        return false;
    }
    s.input.reset(new (std::nothrow) uint8_t[kReadBytes]);
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.sink, OnError, OnWarning);
    s.info = s.png != nullptr ? png_create_info_struct(s.png) : nullptr;
    if (s.info == nullptr || !s.input) {
        *error = "out of memory";
        return false;
    }
    png_set_progressive_read_fn(s.png, &s, OnHeader, OnRow, OnEnd);
    // The size is limited by maxPixels alone, up to what PNG allows.
    png_set_user_limits(s.png, 0x7FFFFFFF, 0x7FFFFFFF);
    // No text, profile or other chunk is kept: each is skipped as it is read.
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(s.png, PNG_HANDLE_CHUNK_AS_DEFAULT, kKeptChunks, 1);
    png_set_chunk_malloc_max(s.png, kChunkMemoryLimit);
    if (!s.Push(s.lead, kPngLeadBytes, error)) return false;
    while (!s.haveHeader) {
        if (!s.PushSome(error)) return false;
    }
    Picture& p = s.header;
    const ReadInfo& info = s.read;
    p.alphaDropped = info.hasTransparency;
    p.channelsCut = info.bitDepth == 16;
    if (info.physUnit == PNG_RESOLUTION_METER) {
        p.xPixelsPerMetre = info.xPixelsPerUnit;
        p.yPixelsPerMetre = info.yPixelsPerUnit;
    }
    for (int i = 0; i < info.paletteSize && i < 256; ++i) {
        p.palette[i] = {info.palette[i].red, info.palette[i].green, info.palette[i].blue};
    }
    if (s.libpngRowBytes > p.rowBytes) {
        *error = "the PNG decoder gives longer rows than the picture has";
        return false;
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
        // The passes end only with the file: it is read to its end.
        while (!s.haveEnd) {
            if (!s.PushSome(error)) return false;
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
    } else if (s.queueAt < s.queue.size()) {
        std::memcpy(row, s.queue.data() + s.queueAt, s.libpngRowBytes);
        s.queueAt += s.libpngRowBytes;
        if (s.queueAt == s.queue.size()) {
            s.queue.clear();
            s.queueAt = 0;
        }
    } else {
        s.target = row;
        while (s.target != nullptr) {
            if (s.haveEnd) {
                // libpng's own words for the damage, when it gave some.
                *error = s.sink.warning[0] != '\0' ? s.sink.warning
                                                   : "the PNG data ends before the last row";
            } else if (s.PushSome(error)) {
                continue;
            }
            s.target = nullptr;
            s.failed = true;
            return false;
        }
    }
    if (s.read.bitDepth == 2) WidenTwoBitRow(row, p.width);
    ClearRowPadding(p, row);
    ++s.rowsRead;
    if (s.rowsRead == p.height) {
        s.whole.reset();
        // One more step of the file goes to libpng, so that it says whether the compressed
        // data goes on; nothing more is read, and libpng inflates nothing past the first byte
        // too many.
        std::string damage;
        if (!s.haveEnd && s.inputAt < s.inputEnd && !s.PushSome(&damage)) {
            s.tailDamage = damage;
        }
    }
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
    if (!s.tailDamage.empty()) {
        warnings.emplace_back("after the last row: " + s.tailDamage);
    }
    return warnings;
}

}  // namespace tavrin::tools
