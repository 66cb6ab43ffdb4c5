// A picture in memory as the host program keeps it between the module and PNG files.
#ifndef TAVRIN_TOOLS_FORMATS_PICTURE_H
#define TAVRIN_TOOLS_FORMATS_PICTURE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin::tools {

// Rows have the layout of the module's band rows: 1-, 4- and 8-bit palette indices packed from
// the most significant bits down, leftmost pixel first, or 24-bit pixels as blue, green, red;
// each row is `rowBytes` long, padded to a multiple of 4. `pixels` holds the rows top row first
// unless `bottomUp` is set, in which case the bottom row comes first (as in a BMP file); Row(y)
// hides the difference.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitCount = 0;  // 1, 4, 8 or 24
    // Colours of the palette pictures, red, green, blue; 2^bitCount entries are meaningful.
    std::array<std::array<uint8_t, 3>, 256> palette{};
    uint32_t rowBytes = 0;
    bool bottomUp = false;
    std::vector<uint8_t> pixels;
    // Pixels per metre, 0 when unknown.
    uint32_t xPixelsPerMetre = 0;
    uint32_t yPixelsPerMetre = 0;
    // Set by the PNG reader when it dropped transparency that the picture cannot carry.
    bool alphaDropped = false;
    // Set by the PNG reader when it cut 16-bit channels to 8 bits.
    bool channelsCut = false;

    static uint32_t RowBytesFor(uint32_t width, uint16_t bitCount) {
        return static_cast<uint32_t>((static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4);
    }
    // Sets the geometry and makes room for the rows (zero-filled).
    void Allocate(uint32_t newWidth, uint32_t newHeight, uint16_t newBitCount) {
        width = newWidth;
        height = newHeight;
        bitCount = newBitCount;
        rowBytes = RowBytesFor(newWidth, newBitCount);
        pixels.assign(static_cast<std::size_t>(rowBytes) * newHeight, 0);
    }
    // Row y counted from the top.
    uint8_t* Row(uint32_t y) {
        return pixels.data() + static_cast<std::size_t>(bottomUp ? height - 1 - y : y) * rowBytes;
    }
    const uint8_t* Row(uint32_t y) const {
        return pixels.data() + static_cast<std::size_t>(bottomUp ? height - 1 - y : y) * rowBytes;
    }
};

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FORMATS_PICTURE_H
