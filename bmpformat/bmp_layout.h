// The BMP file layout, named once for the reader and the writer: header offsets, codes, limits,
// and little-endian field access.
#ifndef TAVRIN_BMPFORMAT_BMP_LAYOUT_H
#define TAVRIN_BMPFORMAT_BMP_LAYOUT_H

#include <cstdint>

namespace tavrin::bmp {

// File header, 14 bytes at offset 0:
//   +0 u16 signature "BM"   +2 u32 file size   +6 u16, +8 u16 reserved   +10 u32 pixel-data offset
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint16_t kSignature = 0x4D42;
enum FileHeaderOffset : uint32_t {
    kFhSignature = 0,
    kFhFileSize = 2,
    kFhReserved1 = 6,
    kFhReserved2 = 8,
    kFhDataOffset = 10,
};

// Windows information header, 40 bytes at offset 14 (offsets within the header):
//   +0 u32 size  +4 i32 width  +8 i32 height  +12 u16 planes  +14 u16 bits per pixel
//   +16 u32 compression  +20 u32 image size  +24 i32 x pixels/m  +28 i32 y pixels/m
//   +32 u32 colours used  +36 u32 colours important
constexpr uint32_t kInfoHeaderSize = 40;
enum InfoHeaderOffset : uint32_t {
    kIhSize = 0,
    kIhWidth = 4,
    kIhHeight = 8,
    kIhPlanes = 12,
    kIhBitCount = 14,
    kIhCompression = 16,
    kIhImageSize = 20,
    kIhXPelsPerMeter = 24,
    kIhYPelsPerMeter = 28,
    kIhColorsUsed = 32,
    kIhColorsImportant = 36,
};

// OS/2 core header, 12 bytes at offset 14:
//   +0 u32 size  +4 u16 width  +6 u16 height  +8 u16 planes  +10 u16 bits per pixel
constexpr uint32_t kCoreHeaderSize = 12;
enum CoreHeaderOffset : uint32_t {
    kChSize = 0,
    kChWidth = 4,
    kChHeight = 6,
    kChPlanes = 8,
    kChBitCount = 10,
};

// File offsets that the finishing step patches in an RLE file.
constexpr int32_t kFileSizeOffset = kFhFileSize;                            // 2
constexpr int32_t kImageSizeOffset = kFileHeaderSize + kIhImageSize;        // 34
constexpr uint32_t kWindowsPaletteOffset = kFileHeaderSize + kInfoHeaderSize;  // 54
constexpr uint32_t kOs2PaletteOffset = kFileHeaderSize + kCoreHeaderSize;      // 26
constexpr uint32_t kWindowsPaletteEntry = 4;  // blue, green, red, reserved
constexpr uint32_t kOs2PaletteEntry = 3;      // blue, green, red

enum Compression : uint16_t {
    kCompressionNone = 0,
    kCompressionRle8 = 1,
    kCompressionRle4 = 2,
    kCompressionBitFields = 3,
};

// RLE escapes: a count byte of 0 followed by one of these.
constexpr uint8_t kRleEndOfLine = 0;
constexpr uint8_t kRleEndOfBitmap = 1;
constexpr uint8_t kRleDelta = 2;

// The host's palette buffer: three planes of 256 entries.
constexpr uint32_t kPaletteEntries = 256;
constexpr uint32_t kPalettePlaneRed = 0;
constexpr uint32_t kPalettePlaneGreen = 256;
constexpr uint32_t kPalettePlaneBlue = 512;

// Limits. The band budget bounds a band of stored rows and the RLE work area of a write pass.
constexpr uint32_t kBandBudget = 32512;
// The RLE decoders' input buffer.
constexpr int32_t kRleInputBufferSize = 4096;
// Stored rows of 16 and 32 bits are read in reads of at most kConvertReadSize bytes, kConvertReads
// of them into the pass's buffer before they are converted.
constexpr uint32_t kConvertReadSize = 16384;
constexpr uint32_t kConvertReads = 3;
// Widths and heights are 16-bit on reading; a delivered row holds at most 65532 bytes.
constexpr uint32_t kMaxReadDimension = 65535;
constexpr uint32_t kMaxReadRowBytes = 65532;
// The OS/2 core header holds width and height in 16 bits.
constexpr uint32_t kMaxOs2Dimension = 65535;
// The write set-up counts a row's 32-bit words in 16 bits.
constexpr uint32_t kMaxWriteRowWords = 65535;
// Stream positions are signed 32-bit.
constexpr uint64_t kMaxFileSize = 0x7FFFFFFF;

// Bytes of a row of `width` pixels at `bitCount` bits, padded to whole 32-bit words, in 64 bits
// so that no product of untrusted sizes wraps.
constexpr uint64_t PaddedRowBytes(uint64_t width, uint64_t bitCount) {
    return (width * bitCount + 31) / 32 * 4;
}

inline uint16_t LoadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace tavrin::bmp

#endif  // TAVRIN_BMPFORMAT_BMP_LAYOUT_H
