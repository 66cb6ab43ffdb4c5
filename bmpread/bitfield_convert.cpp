// 16- and 32-bit pixels to 24 bits: one loop shape for every form, which differ only in how one
// pixel becomes its blue, green, red value.
#include "bmpread/bitfield_convert.h"

#include "bmpformat/bmp_layout.h"

namespace tavrin {
namespace {

using bmp::LoadU16;
using bmp::LoadU32;
using bmp::StoreU32;

BitFieldChannel MakeChannel(uint32_t mask) {
    if (mask == 0) return {0, 0, 0};
    uint32_t low = 0;
    while (((mask >> low) & 1) == 0)
        ++low;
    uint32_t high = 31;
    while (((mask >> high) & 1) == 0)
        --high;
    uint32_t bits = high - low + 1;
    return bits <= 8 ? BitFieldChannel{mask, low, 8 - bits}
                     : BitFieldChannel{mask, low + bits - 8, 0};
}

inline uint32_t Take(uint32_t pixel, const BitFieldChannel& c) {
    return static_cast<uint8_t>(((pixel & c.mask) >> c.down) << c.up);
}

// Each form answers a pixel's output as blue | green << 8 | red << 16.
struct General {
    const BitFieldLayout& layout;
    uint32_t operator()(uint32_t p) const {
        return Take(p, layout.blue) | Take(p, layout.green) << 8 | Take(p, layout.red) << 16;
    }
};
// 5-bit channels land in the top of their byte: blue << 3, green >> 2, red >> 7, each kept to
// its byte, then moved to their place in the output.
struct Five55 {
    uint32_t operator()(uint32_t p) const {
        return ((p << 3) & 0xF8) | ((p << 6) & 0xF800) | ((p << 9) & 0xF80000);
    }
};
struct Five65 {
    uint32_t operator()(uint32_t p) const {
        return ((p << 3) & 0xF8) | ((p << 5) & 0xFC00) | ((p << 8) & 0xF80000);
    }
};
// Masks of one whole byte each take that byte as it is.
struct ByteFields {
    uint32_t blueShift, greenShift, redShift;
    uint32_t operator()(uint32_t p) const {
        return ((p >> blueShift) & 0xFF) | ((p >> greenShift) & 0xFF) << 8 |
               ((p >> redShift) & 0xFF) << 16;
    }
};

// Four pixels at a time become three whole 32-bit stores of their twelve output bytes; the last
// one to three pixels are stored byte by byte. Nothing is read or written outside the pixels.
template <uint32_t kPixelBytes, typename Form>
void ConvertLoop(const uint8_t* source, uint8_t* out, uint32_t count, Form form) {
    auto load = [](const uint8_t* p) -> uint32_t {
        return kPixelBytes == 2 ? LoadU16(p) : LoadU32(p);
    };
    uint32_t j = 0;
    for (; j + 4 <= count; j += 4, source += 4 * kPixelBytes, out += 12) {
        uint32_t c0 = form(load(source));
        uint32_t c1 = form(load(source + kPixelBytes));
        uint32_t c2 = form(load(source + 2 * kPixelBytes));
        uint32_t c3 = form(load(source + 3 * kPixelBytes));
        StoreU32(out, c0 | c1 << 24);
        StoreU32(out + 4, c1 >> 8 | c2 << 16);
        StoreU32(out + 8, c2 >> 16 | c3 << 8);
    }
    for (; j < count; ++j, source += kPixelBytes, out += 3) {
        uint32_t c = form(load(source));
        out[0] = static_cast<uint8_t>(c);
        out[1] = static_cast<uint8_t>(c >> 8);
        out[2] = static_cast<uint8_t>(c >> 16);
    }
}

// The bit at which `mask` starts when it is exactly one whole byte, else -1.
int32_t ByteShift(uint32_t mask) {
    for (int32_t shift = 0; shift < 32; shift += 8) {
        if (mask == 0xFFu << shift) return shift;
    }
    return -1;
}

}  // namespace

BitFieldLayout MakeBitFieldLayout(uint32_t bitCount, bool hasMasks, const uint32_t masks[3]) {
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
    BitFieldLayout layout{bitCount / 8,
                          MakeChannel(red),
                          MakeChannel(green),
                          MakeChannel(blue),
                          BitFieldForm::kGeneral,
                          0,
                          0,
                          0};
    if (bitCount == 16) {
        if (red == 0x7C00 && green == 0x03E0 && blue == 0x001F) layout.form = BitFieldForm::kFive55;
        if (red == 0xF800 && green == 0x07E0 && blue == 0x001F) layout.form = BitFieldForm::kFive65;
    } else {
        int32_t r = ByteShift(red), g = ByteShift(green), b = ByteShift(blue);
        if (r >= 0 && g >= 0 && b >= 0) {
            layout.form = BitFieldForm::kByteFields;
            layout.redShift = static_cast<uint32_t>(r);
            layout.greenShift = static_cast<uint32_t>(g);
            layout.blueShift = static_cast<uint32_t>(b);
        }
    }
    return layout;
}

void ConvertBitFieldPixels(const uint8_t* source, uint8_t* out, uint32_t count,
                           const BitFieldLayout& layout) {
    switch (layout.form) {
        case BitFieldForm::kFive55:
            return ConvertLoop<2>(source, out, count, Five55{});
        case BitFieldForm::kFive65:
            return ConvertLoop<2>(source, out, count, Five65{});
        case BitFieldForm::kByteFields:
            return ConvertLoop<4>(source, out, count,
                                  ByteFields{layout.blueShift, layout.greenShift, layout.redShift});
        case BitFieldForm::kGeneral:
            break;
    }
    if (layout.pixelBytes == 2) return ConvertLoop<2>(source, out, count, General{layout});
    ConvertLoop<4>(source, out, count, General{layout});
}

}  // namespace tavrin
