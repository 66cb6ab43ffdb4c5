// The bounds of picture files on standard input, by format.
#include "tools/files/input_bound.h"

#include <algorithm>
#include <limits>

namespace tavrin::tools {
namespace {

constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();

uint64_t Times(uint64_t a, uint64_t b) {
    return a != 0 && b > kNoEnd / a ? kNoEnd : a * b;
}

uint64_t Plus(uint64_t a, uint64_t b) {
    return b > kNoEnd - a ? kNoEnd : a + b;
}

uint32_t U16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0] | p[1] << 8);
}

uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t Magnitude(uint32_t stored) {
    const auto value = static_cast<int32_t>(stored);
    return value < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(value))
                     : static_cast<uint64_t>(value);
}

// +0 "BM", +2 file size, +10 pixel-data offset, +14 information header size, then
//   OS/2 1.x (12 bytes): +18 width u16, +20 height u16, +24 bits per pixel u16;
//   the others (16 to 124): +18 width i32, +22 height i32, +28 bits u16, +30 compression u32
//   (of which the read pass takes the low 16 bits),
//   +46 colours used u32.
constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kOs2CoreHeader = 12;
constexpr std::size_t kLargestHeader = 124;
constexpr uint32_t kRle8 = 1;
constexpr uint32_t kRle4 = 2;
// Behind a 40-byte header, three masks or four (alpha); later headers hold them.
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kAlphaBitFields = 6;

// What a read pass takes of RLE codes for one row of `rowBytes` bytes, at worst: each code pair
// puts at least one pixel, which is a byte at 8 bits and half of one at 4; an absolute run cut
// at the row's end takes its pad byte for one pixel, and a full row is followed by two bytes
// that are dropped.
uint64_t WorstRleRow(uint64_t rowBytes, bool four) {
    return Plus(Times(rowBytes, four ? 4 : 2), 4);
}

// The bounds of the formats the program reads, tried in turn.
constexpr InputBoundFn kBounds[] = {BmpInputBound};

}  // namespace

bool BmpInputBound(const uint8_t* head, std::size_t size, uint64_t maxPixels,
                   InputBoundAnswer* answer) {
    uint64_t* bytes = &answer->bytes;
    if (size < 2 || head[0] != 'B' || head[1] != 'M') return false;
    // A header that is cut short or of no known size: its bytes are all the reader can use.
    *bytes = size;
    if (size < kFileHeader + 4) return true;
    const uint32_t infoSize = U32(head + kFileHeader);
    const bool core = infoSize == kOs2CoreHeader;
    if ((!core && infoSize < 16) || infoSize > kLargestHeader) return true;
    if (size < kFileHeader + std::min<std::size_t>(infoSize, 20)) return true;
    const uint8_t* info = head + kFileHeader;
    uint64_t width, height;
    uint32_t bits, compression = 0;
    if (core) {
        width = U16(info + 4);
        height = U16(info + 6);
        bits = U16(info + 10);
    } else {
        width = Magnitude(U32(info + 4));
        height = Magnitude(U32(info + 8));
        bits = U16(info + 14);
        // The read set-up looks at the code's low 16 bits only.
        if (infoSize >= 20) compression = U16(info + 16);
    }
    uint64_t entries = bits <= 8 ? uint64_t{1} << bits : 0;
    // A Windows file's colours-used value shortens its palette when it lies between 1 and 2^b.
    if (!core && infoSize >= 36 && size >= kFileHeader + 36) {
        const uint32_t used = U32(info + 32);
        if (used > 1 && used < entries) entries = used;
    }
    uint64_t masks = 0;
    if (infoSize == 40 && compression == kBitFields) masks = 12;
    if (infoSize == 40 && compression == kAlphaBitFields) masks = 16;
    const uint64_t headers = kFileHeader + infoSize + masks + entries * (core ? 3 : 4);
    *bytes = headers;
    if (maxPixels != 0 && Times(width, height) > maxPixels) {
        answer->overLimit = true;
        return true;
    }
    if (!core && (compression == kRle8 || compression == kRle4)) {
        // The module reads a 40-byte file's codes from behind the palette, wherever the
        // pixel-data offset points; the view of a later header reads them from that offset when
        // the file holds it. Either way they start at neither place's far side.
        const bool four = compression == kRle4;
        const uint64_t rowBytes = (Times(width, four ? 4 : 8) + 31) / 32 * 4;
        const uint64_t start = std::max<uint64_t>(headers, U32(head + 10));
        *bytes = Plus(Plus(start, Times(height, WorstRleRow(rowBytes, four))), 2);
        return true;
    }
    const uint64_t stored = Plus(Times(width, bits), 31) / 32 * 4;
    *bytes = Plus(std::max<uint64_t>(headers, U32(head + 10)), Times(stored, height));
    return true;
}

bool InputBound(const uint8_t* head, std::size_t size, uint64_t maxPixels,
                InputBoundAnswer* answer) {
    for (InputBoundFn bound : kBounds) {
        *answer = InputBoundAnswer{};
        if (bound(head, size, maxPixels, answer)) return true;
    }
    return false;
}

}  // namespace tavrin::tools
