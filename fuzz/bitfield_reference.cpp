// The reference bit-field conversion: every channel masked and shifted on its own, pixel by pixel.
#include <cstdint>

#include "bmpformat/bmp_layout.h"
#include "fuzz/reference.h"

namespace tavrin::reference {
namespace {

// Masks become shift pairs once per call, then each pixel is taken through them into three bytes:
// blue, green, red. Either shift pair puts the mask's highest bit at bit 7.
struct Channel {
    uint32_t mask;
    uint32_t down;
    uint32_t up;
};

Channel MakeChannel(uint32_t mask) {
    // An absent channel reads as 0; without this exit the search for a set bit would shift past
    // bit 31.
    if (mask == 0) return {0, 0, 0};
    uint32_t low = 0;
    while (((mask >> low) & 1) == 0)
        ++low;
    uint32_t high = 31;
    while (((mask >> high) & 1) == 0)
        --high;
    uint32_t bits = high - low + 1;
    // Mask 0x03E0 gives low 5 and 5 bits, so down 5, up 3: a full 31 becomes 248, as the vacated
    // bits stay zero. A 10-bit mask drops its two lowest bits.
    return bits <= 8 ? Channel{mask, low, 8 - bits} : Channel{mask, low + bits - 8, 0};
}

inline uint8_t Take(uint32_t pixel, const Channel& c) {
    return static_cast<uint8_t>(((pixel & c.mask) >> c.down) << c.up);
}

}  // namespace

void ConvertBitFields(const uint8_t* source, uint8_t* out, uint32_t count, uint32_t bitCount,
                      bool hasMasks, const uint32_t masks[3]) {
    uint32_t red, green, blue;
    if (hasMasks) {
        red = masks[0];
        green = masks[1];
        blue = masks[2];
    } else if (bitCount == 16) {
        red = 0x7C00;
        green = 0x03E0;
        blue = 0x001F;
    } else {
        red = 0x00FF0000;
        green = 0x0000FF00;
        blue = 0x000000FF;
    }
    const Channel r = MakeChannel(red), g = MakeChannel(green), b = MakeChannel(blue);
    const uint32_t pixelBytes = bitCount / 8;
    for (uint32_t j = 0; j < count; ++j, source += pixelBytes, out += 3) {
        uint32_t pixel = pixelBytes == 2 ? bmp::LoadU16(source) : bmp::LoadU32(source);
        out[0] = Take(pixel, b);
        out[1] = Take(pixel, g);
        out[2] = Take(pixel, r);
    }
}

}  // namespace tavrin::reference
