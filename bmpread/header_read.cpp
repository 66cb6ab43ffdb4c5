// The read set-up: headers, palette and masks into the host's record, and the pass's state.
#include "bmpread/header_read.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "bmpformat/bmp_layout.h"
#include "bmpread/read_state.h"
#include "host/exports.h"
#include "platform/stream_call.h"

namespace tavrin {
namespace {

using namespace bmp;

bool SeekOk(ConvStream* stream, int32_t position) {
    return (platform::StreamSeek(stream, position) & 0xFF) != 0;
}

// Palette entries of a file of `bitCount` bits: 2^bitCount up to 8 bits, shortened by a
// colours-used value between 1 and that (exclusive).
uint32_t PaletteLength(uint16_t bitCount, uint32_t colorsUsed) {
    if (bitCount > 8) return 0;
    uint32_t length = 1u << bitCount;
    if (colorsUsed > 1 && colorsUsed < length) length = colorsUsed;
    return length;
}

// Reads `length` entries of `entryBytes` (blue, green, red[, reserved]) into the host's planes.
// The counts are not tested: bytes that do not arrive are 0, and band reading reports the short
// file.
void ReadPalette(ConvStream* stream, uint32_t length, uint32_t entryBytes, uint8_t* palette) {
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t entry[kWindowsPaletteEntry] = {};
        platform::StreamRead(stream, entry, static_cast<int32_t>(entryBytes));
        if (palette == nullptr) continue;  // a host without a palette buffer still gets the pass
        palette[kPalettePlaneRed + i] = entry[2];
        palette[kPalettePlaneGreen + i] = entry[1];
        palette[kPalettePlaneBlue + i] = entry[0];
    }
}

int32_t ReadHeader(ConvImageDesc* desc) {
    ConvStream* stream = desc->stream;
    BmpHeaders headers;
    int32_t status = ReadBmpHeaders(stream, &headers);
    if (status != CONV_OK) return status;

    const bool windows = headers.infoSize == kInfoHeaderSize;
    // Sizes beyond 16 bits, and empty rows, are outside what the host can be handed.
    const int64_t absHeight = headers.height < 0 ? -static_cast<int64_t>(headers.height)
                                                 : static_cast<int64_t>(headers.height);
    if (headers.width <= 0 || headers.width > static_cast<int32_t>(kMaxReadDimension) ||
        absHeight > kMaxReadDimension) {
        return CONV_ERR_READ;
    }
    const bool topDown = headers.height < 0;
    const uint32_t width = static_cast<uint32_t>(headers.width);
    const uint32_t height = static_cast<uint32_t>(absHeight);

    desc->width = width;
    desc->height = height;
    desc->bitCount = headers.bitCount;
    desc->dataBitCount = headers.bitCount;

    uint16_t compression = kCompressionNone;
    uint32_t masks[3] = {};
    if (windows) {
        if (headers.xPelsPerMeter != 0 && headers.yPelsPerMeter != 0) {
            desc->resolutionUnit = 3;
            desc->xResolution = PelsPerMeterToCentimetre(headers.xPelsPerMeter);
            desc->yResolution = PelsPerMeterToCentimetre(headers.yPelsPerMeter);
        } else {
            desc->resolutionUnit = 0;
        }
        compression = static_cast<uint16_t>(headers.compression);
        bool accepted = compression == kCompressionNone || compression == kCompressionBitFields ||
                        (compression == kCompressionRle4 && headers.bitCount == 4) ||
                        (compression == kCompressionRle8 && headers.bitCount == 8);
        if (!accepted) return CONV_ERR_READ;
        // RLE data run bottom-up by their grammar; a top-down RLE file has no defined meaning.
        if (topDown && compression != kCompressionNone && compression != kCompressionBitFields) {
            return CONV_ERR_READ;
        }
        if (compression == kCompressionBitFields &&
            (headers.bitCount == 16 || headers.bitCount == 32)) {
            uint8_t raw[12] = {};
            platform::StreamRead(stream, raw, sizeof raw);
            for (int i = 0; i < 3; ++i)
                masks[i] = LoadU32(raw + 4 * i);
        }
        ReadPalette(stream, PaletteLength(headers.bitCount, headers.colorsUsed),
                    kWindowsPaletteEntry, desc->palette);
    } else {
        desc->resolutionUnit = 0;
        ReadPalette(stream, PaletteLength(headers.bitCount, 0), kOs2PaletteEntry, desc->palette);
    }

    desc->colorType = headers.bitCount <= 8 ? 2 : 3;
    desc->word32 = 1;
    desc->dword40 = 1;
    desc->dword44 = 0;
    desc->dword48 = 1;

    uint32_t sourceBitCount = 0;
    switch (headers.bitCount) {
        case 1:
        case 4:
        case 8:
        case 24:
            break;
        case 16:
        case 32:
            sourceBitCount = headers.bitCount;
            desc->bitCount = 24;
            desc->dataBitCount = 24;
            break;
        default:
            return CONV_ERR_READ;
    }
    const uint64_t rowBytes = PaddedRowBytes(width, desc->bitCount);
    if (rowBytes > kMaxReadRowBytes) return CONV_ERR_READ;
    desc->rowBytes = static_cast<uint32_t>(rowBytes);
    desc->accessMode = compression == kCompressionNone ? 3 : 2;
    desc->word74 = 2;
    desc->bandHeight = 1;
    if (compression == kCompressionNone && rowBytes < kBandBudget) {
        desc->bandHeight = kBandBudget / desc->rowBytes;
    }
    desc->word76 = 0;

    // The pass's one allocation: the state, and behind it the input buffer of compressed files
    // and the conversion's buffer of 16- and 32-bit files.
    const std::size_t bufferBytes = compression == kCompressionNone ? 0 : kRleInputBufferSize;
    const std::size_t convertBytes =
        sourceBitCount == 0 ? 0 : std::size_t{kConvertReads} * kConvertReadSize;
    void* memory = std::calloc(1, sizeof(BmpReadState) + bufferBytes + convertBytes);
    if (memory == nullptr) return CONV_ERR_NOMEM;
    auto* state = new (memory) BmpReadState{};
    state->stream = stream;
    state->rowBytes = desc->rowBytes;
    state->dataOffset = headers.dataOffset;
    state->compression = compression;
    state->bufferPos = 0;
    state->bufferFill = 0;
    state->buffer = bufferBytes == 0 ? nullptr : reinterpret_cast<uint8_t*>(state + 1);
    state->sourceBitCount = sourceBitCount;
    state->hasMasks = compression == kCompressionBitFields ? 1 : 0;
    std::memcpy(state->masks, masks, sizeof masks);
    if (sourceBitCount != 0) {
        state->layout = MakeBitFieldLayout(sourceBitCount, state->hasMasks != 0, masks);
        state->convertBuffer = reinterpret_cast<uint8_t*>(state + 1) + bufferBytes;
    }
    state->width = width;
    state->height = height;
    state->topDown = topDown;
    desc->filterState = state;
    return CONV_OK;
}

}  // namespace

// Layout of the two headers as read here (file offsets):
//   +0 "BM"  +2 file size  +6 reserved  +10 pixel-data offset  +14 information header size
//   Windows, 40 bytes at 14: +18 i32 width  +22 i32 height  +26 planes  +28 u16 bits
//     +30 u32 compression  +34 image size  +38 i32 x/m  +42 i32 y/m  +46 colours used
//   OS/2, 12 bytes at 14: +18 u16 width  +20 u16 height  +22 planes  +24 u16 bits
int32_t ReadBmpHeaders(ConvStream* stream, BmpHeaders* headers) {
    if (!SeekOk(stream, 0)) return CONV_ERR_READ;
    uint8_t file[kFileHeaderSize];
    if (platform::StreamRead(stream, file, kFileHeaderSize) !=
        static_cast<int32_t>(kFileHeaderSize)) {
        return CONV_ERR_NOT_BMP;
    }
    if (LoadU16(file + kFhSignature) != kSignature) return CONV_ERR_NOT_BMP;
    uint8_t info[kInfoHeaderSize] = {};
    if (platform::StreamRead(stream, info, 4) != 4) return CONV_ERR_READ;
    const uint32_t infoSize = LoadU32(info + kIhSize);
    // The information header is then read whole, its size field included.
    platform::StreamSeek(stream, static_cast<int32_t>(kFileHeaderSize));

    *headers = BmpHeaders{};
    headers->dataOffset = LoadU32(file + kFhDataOffset);
    headers->infoSize = infoSize;
    if (infoSize == kInfoHeaderSize) {
        if (platform::StreamRead(stream, info, kInfoHeaderSize) !=
            static_cast<int32_t>(kInfoHeaderSize)) {
            return CONV_ERR_READ;
        }
        headers->width = static_cast<int32_t>(LoadU32(info + kIhWidth));
        headers->height = static_cast<int32_t>(LoadU32(info + kIhHeight));
        headers->bitCount = LoadU16(info + kIhBitCount);
        headers->compression = LoadU32(info + kIhCompression);
        headers->xPelsPerMeter = static_cast<int32_t>(LoadU32(info + kIhXPelsPerMeter));
        headers->yPelsPerMeter = static_cast<int32_t>(LoadU32(info + kIhYPelsPerMeter));
        headers->colorsUsed = LoadU32(info + kIhColorsUsed);
        return CONV_OK;
    }
    if (infoSize == kCoreHeaderSize) {
        if (platform::StreamRead(stream, info, kCoreHeaderSize) !=
            static_cast<int32_t>(kCoreHeaderSize)) {
            return CONV_ERR_READ;
        }
        headers->width = LoadU16(info + kChWidth);
        headers->height = LoadU16(info + kChHeight);
        headers->bitCount = LoadU16(info + kChBitCount);
        return CONV_OK;
    }
    // Later Windows forms (108, 124 bytes) and anything else.
    return CONV_ERR_READ;
}

uint32_t PelsPerMeterToCentimetre(int32_t pelsPerMeter) {
    return static_cast<uint16_t>(pelsPerMeter / 100);
}

}  // namespace tavrin

CONV_EXPORT int32_t CONV_API RDReadHeader(ConvImageDesc* desc, int32_t /*unused1*/,
                                          int32_t /*unused2*/) {
    try {
        return tavrin::ReadHeader(desc);
    } catch (IOStreamException&) {
        return CONV_ERR_READ;
    } catch (const tavrin::platform::HostStreamFault&) {
        return CONV_ERR_READ;
    }
}

CONV_EXPORT int32_t CONV_API RDSetupReading(ConvImageDesc* /*desc*/) {
    return CONV_OK;
}

CONV_EXPORT int32_t CONV_API RDCleanUp(ConvImageDesc* desc) {
    if (desc->filterState != nullptr) {
        std::free(desc->filterState);
        desc->filterState = nullptr;
    }
    return CONV_OK;
}
