// 16- and 32-bit pixels to 24 bits: one loop shape for every form, which differ only in how one
// pixel becomes its blue, green, red value.
#include "bmpread/bitfield_convert.h"

#include <cstring>

#include "bmpformat/sse2.h"

namespace tavrin {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixels are loaded as whole words");

// Whole-word loads and stores: the byte-wise ones of bmp_layout.h are not always merged.
inline uint32_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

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
// The general form, channel by channel and byte by byte: its time goes into the channels, and
// packing them would only add to it. The channels are copied, not referred to: the output's
// stores could alias the layout and have every pixel read it again.
template <uint32_t kPixelBytes>
void ConvertGeneral(const uint8_t* source, uint8_t* out, uint32_t count,
                    const BitFieldLayout& layout) {
    const BitFieldChannel red = layout.red, green = layout.green, blue = layout.blue;
    for (uint32_t j = 0; j < count; ++j, source += kPixelBytes, out += 3) {
        uint32_t pixel = kPixelBytes == 2 ? Load16(source) : Load32(source);
        out[0] = static_cast<uint8_t>(Take(pixel, blue));
        out[1] = static_cast<uint8_t>(Take(pixel, green));
        out[2] = static_cast<uint8_t>(Take(pixel, red));
    }
}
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
// Blue, green, red, unused: the first three bytes as they are.
struct Standard {
    uint32_t operator()(uint32_t p) const { return p & 0xFFFFFF; }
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
// one to three pixels are stored byte by byte. Nothing is
// read or written outside the pixels.
template <uint32_t kPixelBytes, typename Form>
void ConvertLoop(const uint8_t* source, uint8_t* out, uint32_t count, Form form) {
    auto load = [](const uint8_t* p) -> uint32_t {
        return kPixelBytes == 2 ? Load16(p) : Load32(p);
    };
    uint32_t j = 0;
    for (; j + 4 <= count; j += 4, source += 4 * kPixelBytes, out += 12) {
        uint32_t c0 = form(load(source));
        uint32_t c1 = form(load(source + kPixelBytes));
        uint32_t c2 = form(load(source + 2 * kPixelBytes));
        uint32_t c3 = form(load(source + 3 * kPixelBytes));
        Store32(out, c0 | c1 << 24);
        Store32(out + 4, c1 >> 8 | c2 << 16);
        Store32(out + 8, c2 >> 16 | c3 << 8);
    }
    for (; j < count; ++j, source += kPixelBytes, out += 3) {
        uint32_t c = form(load(source));
        out[0] = static_cast<uint8_t>(c);
        out[1] = static_cast<uint8_t>(c >> 8);
        out[2] = static_cast<uint8_t>(c >> 16);
    }
}

#ifdef TAVRIN_HAVE_SSE2
// Four pixels of blue, green, red, unused in the 32-bit lanes of `v` to their twelve output bytes,
// in the low 12 bytes of the answer: each 64-bit half keeps bytes 0-2 and 4-6 side by side, then
// the upper half moves down next to the lower one.
TAVRIN_SSE2_TARGET inline __m128i PackFour(__m128i v) {
    const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i second = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000), 0x0000FFFF,
                                         static_cast<int>(0xFF000000));
    const __m128i six =
        _mm_or_si128(_mm_and_si128(v, first), _mm_and_si128(_mm_srli_epi64(v, 8), second));
    const __m128i lowHalf = _mm_set_epi32(0, 0, -1, -1);
    return _mm_or_si128(_mm_and_si128(six, lowHalf),
                        _mm_srli_si128(_mm_andnot_si128(lowHalf, six), 2));
}

// The SSE2 loops take pixels while their 16-byte stores (12 bytes of output each, the rest
// written over by the next) stay inside the output; ConvertLoop does the rest. They answer how
// many pixels they took.

// 5-5-5 or 5-6-5 (kGreenBits 5 or 6), eight pixels a step: each channel shifted to the top of
// its byte in 16-bit lanes, blue and green paired, red beside them as the third byte.
template <int kGreenBits>
TAVRIN_SSE2_TARGET uint32_t ConvertSixteenSse2(const uint8_t* source, uint8_t* out,
                                               uint32_t count) {
    const __m128i top5 = _mm_set1_epi16(0xF8);
    const __m128i greenTop = _mm_set1_epi16(kGreenBits == 5 ? 0xF8 : 0xFC);
    uint32_t j = 0;
    for (; j + 10 <= count; j += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * j));
        const __m128i blue = _mm_and_si128(_mm_slli_epi16(p, 3), top5);
        const __m128i green = _mm_and_si128(_mm_srli_epi16(p, kGreenBits == 5 ? 2 : 3), greenTop);
        const __m128i red = _mm_and_si128(_mm_srli_epi16(p, kGreenBits == 5 ? 7 : 8), top5);
        const __m128i blueGreen = _mm_or_si128(blue, _mm_slli_epi16(green, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j),
                         PackFour(_mm_unpacklo_epi16(blueGreen, red)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j + 12),
                         PackFour(_mm_unpackhi_epi16(blueGreen, red)));
    }
    return j;
}

// Whole-byte 32-bit masks, four pixels a step; the standard order needs no moving at all.
TAVRIN_SSE2_TARGET uint32_t ConvertByteFieldsSse2(const uint8_t* source, uint8_t* out,
                                                  uint32_t count, const BitFieldLayout& layout) {
    const bool standard = layout.blueShift == 0 && layout.greenShift == 8 && layout.redShift == 16;
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i blueShift = _mm_cvtsi32_si128(static_cast<int>(layout.blueShift));
    const __m128i greenShift = _mm_cvtsi32_si128(static_cast<int>(layout.greenShift));
    const __m128i redShift = _mm_cvtsi32_si128(static_cast<int>(layout.redShift));
    uint32_t j = 0;
    if (standard) {
        for (; j + 6 <= count; j += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * j));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), PackFour(v));
        }
        return j;
    }
    for (; j + 6 <= count; j += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * j));
        const __m128i blue = _mm_and_si128(_mm_srl_epi32(v, blueShift), byte);
        const __m128i green = _mm_and_si128(_mm_srl_epi32(v, greenShift), byte);
        const __m128i red = _mm_and_si128(_mm_srl_epi32(v, redShift), byte);
        const __m128i bgr =
            _mm_or_si128(_mm_or_si128(blue, _mm_slli_epi32(green, 8)), _mm_slli_epi32(red, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), PackFour(bgr));
    }
    return j;
}
#endif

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
    uint32_t done = 0;  // pixels the SSE2 loops took
#ifdef TAVRIN_HAVE_SSE2
    if (layout.form != BitFieldForm::kGeneral && HasSse2()) {
        if (layout.form == BitFieldForm::kFive55) done = ConvertSixteenSse2<5>(source, out, count);
        if (layout.form == BitFieldForm::kFive65) done = ConvertSixteenSse2<6>(source, out, count);
        if (layout.form == BitFieldForm::kByteFields) {
            done = ConvertByteFieldsSse2(source, out, count, layout);
        }
    }
#endif
    source += done * layout.pixelBytes;
    out += 3 * done;
    count -= done;
    switch (layout.form) {
        case BitFieldForm::kFive55:
            return ConvertLoop<2>(source, out, count, Five55{});
        case BitFieldForm::kFive65:
            return ConvertLoop<2>(source, out, count, Five65{});
        case BitFieldForm::kByteFields:
            if (layout.blueShift == 0 && layout.greenShift == 8 && layout.redShift == 16) {
                return ConvertLoop<4>(source, out, count, Standard{});
            }
            return ConvertLoop<4>(source, out, count,
                                  ByteFields{layout.blueShift, layout.greenShift, layout.redShift});
        case BitFieldForm::kGeneral:
            break;
    }
    if (layout.pixelBytes == 2) return ConvertGeneral<2>(source, out, count, layout);
    ConvertGeneral<4>(source, out, count, layout);
}

}  // namespace tavrin
