// 16- and 32-bit pixels to 24 bits: one loop shape for every form, which differ only in how one
// pixel becomes its blue, green, red value.
#include "bmpread/bitfield_convert.h"

#include <bit>
#include <cstring>
#include <initializer_list>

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

// Take as an 8-bit window of the pixel: output bit i is pixel bit at + i where keep has bit i,
// else 0. `at` is below 0 for a channel of fewer than 8 bits that starts below bit 8 - width.
struct Window {
    int32_t at;
    uint32_t keep;
};

Window ChannelWindow(const BitFieldChannel& c) {
    return {static_cast<int32_t>(c.down) - static_cast<int32_t>(c.up),
            ((c.mask >> c.down) << c.up) & 0xFF};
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
// Stores four pixels of blue, green, red, unused from the 32-bit lanes of `v` as their twelve
// output bytes: each 64-bit half keeps bytes 0-2 and 4-6 side by side, and the halves go out as
// two 8-byte stores six bytes apart, the second writing over the first's two spare bytes. Writes
// out[0, 14).
TAVRIN_SSE2_TARGET inline void StoreFour(uint8_t* out, __m128i v) {
    const __m128i first = _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF);
    const __m128i second = _mm_set_epi32(0x0000FFFF, static_cast<int>(0xFF000000), 0x0000FFFF,
                                         static_cast<int>(0xFF000000));
    const __m128i six =
        _mm_or_si128(_mm_and_si128(v, first), _mm_and_si128(_mm_srli_epi64(v, 8), second));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), six);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6), _mm_unpackhi_epi64(six, six));
}

// The SSE2 loops take pixels while StoreFour's spare bytes (written over by the next store) stay
// inside the output; ConvertLoop does the rest. They answer how many pixels they took.

// Any masks in vector lanes, each channel in one move: shifted straight from its bits in the pixel
// to its place in the output, left or right by the difference, then cut to the bits it fills
// there. That is Take and the move to the channel's byte in one: the bits Take drops below `down`
// are shifted out or cut off, and the output's bits below `up` lie outside the cut. 32-bit lanes
// hold blue, green and red as bytes 0, 1 and 2; at 16 bits blue and green share a lane as its
// two bytes and red has a lane's low byte. Made once per row from the layout.
struct AnyMoves {
    uint32_t left;     // bit c set: channel c (blue, green, red) moves left, else right
    __m128i count[3];  // the shift, as the shifts by a register take it
    __m128i keep[3];   // the bits the channel fills, in every 16- or 32-bit lane
};

TAVRIN_SSE2_TARGET inline void MakeAnyMoves(const BitFieldLayout& layout, AnyMoves* moves) {
    const BitFieldChannel channels[3] = {layout.blue, layout.green, layout.red};
    const bool sixteen = layout.pixelBytes == 2;
    const uint32_t place[3] = {0, 8, sixteen ? 0u : 16u};
    AnyMoves& m = *moves;
    m.left = 0;
    for (uint32_t c = 0; c < 3; ++c) {
        const Window w = ChannelWindow(channels[c]);
        const int32_t by = static_cast<int32_t>(place[c]) - w.at;
        if (by > 0) m.left |= 1u << c;
        const uint32_t keep = w.keep << place[c];
        m.count[c] = _mm_cvtsi32_si128(by < 0 ? -by : by);
        m.keep[c] = sixteen ? _mm_set1_epi16(static_cast<short>(keep))
                            : _mm_set1_epi32(static_cast<int>(keep));
    }
}

// Channel c of eight 16-bit pixels moved to its place (kLeft as AnyMoves::left). A shift of 16
// or more gives 0, as the pixel has no bits there.
template <uint32_t kLeft, int c>
TAVRIN_SSE2_TARGET inline __m128i AnyMove16(__m128i p, const AnyMoves& m) {
    const __m128i moved =
        (kLeft >> c & 1) ? _mm_sll_epi16(p, m.count[c]) : _mm_srl_epi16(p, m.count[c]);
    return _mm_and_si128(moved, m.keep[c]);
}

// 5-5-5 or 5-6-5 (kGreenBits 5 or 6), or any masks (kGreenBits 0, moving as kLeft says), eight
// pixels a step: each channel shifted to the low byte of 16-bit lanes, blue and green paired, red
// beside them as the third byte.
template <int kGreenBits, uint32_t kLeft = 0>
TAVRIN_SSE2_TARGET uint32_t ConvertSixteenSse2(const uint8_t* source, uint8_t* out,
                                               uint32_t count, const AnyMoves& any) {
    const AnyMoves moves = any;
    const __m128i top5 = _mm_set1_epi16(0xF8);
    const __m128i greenTop = _mm_set1_epi16(kGreenBits == 5 ? 0xF8 : 0xFC);
    uint32_t j = 0;
    for (; j + 9 <= count; j += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * j));
        __m128i blueGreen, red;
        if constexpr (kGreenBits == 0) {
            blueGreen = _mm_or_si128(AnyMove16<kLeft, 0>(p, moves), AnyMove16<kLeft, 1>(p, moves));
            red = AnyMove16<kLeft, 2>(p, moves);
        } else {
            const __m128i blue = _mm_and_si128(_mm_slli_epi16(p, 3), top5);
            const __m128i green =
                _mm_and_si128(_mm_srli_epi16(p, kGreenBits == 5 ? 2 : 3), greenTop);
            red = _mm_and_si128(_mm_srli_epi16(p, kGreenBits == 5 ? 7 : 8), top5);
            blueGreen = _mm_or_si128(blue, _mm_slli_epi16(green, 8));
        }
        StoreFour(out + 3 * j, _mm_unpacklo_epi16(blueGreen, red));
        StoreFour(out + 3 * j + 12, _mm_unpackhi_epi16(blueGreen, red));
    }
    return j;
}

// Four 32-bit pixels of any masks as blue, green, red, unused: each channel moved to its byte
// (kLeft as AnyMoves::left). Written out channel by channel: a loop over the three is not
// unrolled, and its vectors go through memory.
template <uint32_t kLeft, int c>
TAVRIN_SSE2_TARGET inline __m128i AnyMove32(__m128i p, const AnyMoves& m) {
    const __m128i moved =
        (kLeft >> c & 1) ? _mm_sll_epi32(p, m.count[c]) : _mm_srl_epi32(p, m.count[c]);
    return _mm_and_si128(moved, m.keep[c]);
}

template <uint32_t kLeft>
TAVRIN_SSE2_TARGET inline __m128i AnyPixels32(__m128i p, const AnyMoves& m) {
    return _mm_or_si128(_mm_or_si128(AnyMove32<kLeft, 0>(p, m), AnyMove32<kLeft, 1>(p, m)),
                        AnyMove32<kLeft, 2>(p, m));
}

// Any 32-bit masks, four pixels a step, stored as StoreFour does.
template <uint32_t kLeft>
TAVRIN_SSE2_TARGET uint32_t ConvertAny32Sse2(const uint8_t* source, uint8_t* out, uint32_t count,
                                             const AnyMoves& any) {
    const AnyMoves moves = any;
    uint32_t j = 0;
    for (; j + 5 <= count; j += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * j));
        StoreFour(out + 3 * j, AnyPixels32<kLeft>(v, moves));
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
        for (; j + 5 <= count; j += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * j));
            StoreFour(out + 3 * j, v);
        }
        return j;
    }
    for (; j + 5 <= count; j += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * j));
        const __m128i blue = _mm_and_si128(_mm_srl_epi32(v, blueShift), byte);
        const __m128i green = _mm_and_si128(_mm_srl_epi32(v, greenShift), byte);
        const __m128i red = _mm_and_si128(_mm_srl_epi32(v, redShift), byte);
        const __m128i bgr =
            _mm_or_si128(_mm_or_si128(blue, _mm_slli_epi32(green, 8)), _mm_slli_epi32(red, 16));
        StoreFour(out + 3 * j, bgr);
    }
    return j;
}
// SSSE3: one byte shuffle puts each pixel's three output bytes in their place, so that the
// loops store whole 16-byte vectors.

// Whole-byte 32-bit masks in any order, four pixels a step: the shuffle picks blue, green and red
// out of each pixel into twelve bytes, and one 16-byte store puts them out, its last four bytes
// spare (the next step writes over them). Stops while those stay inside the output.
TAVRIN_SSSE3_TARGET uint32_t ConvertByteFieldsSsse3(const uint8_t* source, uint8_t* out,
                                                    uint32_t count, const BitFieldLayout& layout) {
    const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layout.bytePick));
    uint32_t j = 0;
    for (; j + 6 <= count; j += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), _mm_shuffle_epi8(v, shuffle));
    }
    return j;
}

// Any 32-bit masks, four pixels a step: the channels moved as in the SSE2 loop, then bytes 0-2 of
// each pixel shuffled together and stored as the whole-byte loop stores them.
template <uint32_t kLeft>
TAVRIN_SSSE3_TARGET uint32_t ConvertAny32Ssse3(const uint8_t* source, uint8_t* out, uint32_t count,
                                               const AnyMoves& any) {
    const AnyMoves moves = any;
    const __m128i pick = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    uint32_t j = 0;
    for (; j + 6 <= count; j += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * j));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j),
                         _mm_shuffle_epi8(AnyPixels32<kLeft>(v, moves), pick));
    }
    return j;
}

// kPlaced, four pixels a step: the multiply, the shift and the channels that stay, each where
// the layout has them (kMultiply and kShift as BitFieldPlaced's fields), then stored as the
// whole-byte loop stores them.
template <uint32_t kMultiply, uint32_t kShift, bool kStill>
TAVRIN_SSSE3_TARGET uint32_t ConvertPlacedSsse3(const uint8_t* source, uint8_t* out,
                                                uint32_t count, const BitFieldLayout& layout) {
    const BitFieldPlaced& pl = layout.placed;
    const __m128i factor = _mm_set1_epi32(static_cast<int>(pl.factor[0] | pl.factor[1] << 16));
    const __m128i multiplyKeep = _mm_set1_epi32(static_cast<int>(pl.multiplyKeep));
    const __m128i shiftBy = _mm_cvtsi32_si128(static_cast<int>(pl.shiftBy));
    const __m128i shiftKeep = _mm_set1_epi32(static_cast<int>(pl.shiftKeep));
    const __m128i stillKeep = _mm_set1_epi32(static_cast<int>(pl.stillKeep));
    const __m128i pick = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layout.bytePick));
    uint32_t j = 0;
    for (; j + 6 <= count; j += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * j));
        __m128i v = _mm_setzero_si128();
        if constexpr (kMultiply != 0) {
            const __m128i product =
                kMultiply == 1 ? _mm_mulhi_epu16(p, factor) : _mm_mullo_epi16(p, factor);
            v = _mm_and_si128(product, multiplyKeep);
        }
        if constexpr (kShift != 0) {
            const __m128i moved = kShift == 1 ? _mm_srl_epi32(p, shiftBy) : _mm_sll_epi32(p, shiftBy);
            v = _mm_or_si128(v, _mm_and_si128(moved, shiftKeep));
        }
        if constexpr (kStill) v = _mm_or_si128(v, _mm_and_si128(p, stillKeep));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), _mm_shuffle_epi8(v, pick));
    }
    return j;
}

// 5-5-5 or 5-6-5, or any masks (kGreenBits 0), eight pixels a step: blue and green side by side
// and red alone in 16-bit lanes, as in the SSE2 loop; two shuffles of each interleave them into
// the 24 output bytes, stored as 16 and 8 bytes. Writes exactly the output.
template <int kGreenBits, uint32_t kLeft = 0>
TAVRIN_SSSE3_TARGET uint32_t ConvertSixteenSsse3(const uint8_t* source, uint8_t* out,
                                                 uint32_t count, const AnyMoves& any) {
    const AnyMoves moves = any;
    const __m128i blueTop = _mm_set1_epi16(0x00F8);
    const __m128i greenTop = _mm_set1_epi16(static_cast<short>(kGreenBits == 5 ? 0xF800 : 0xFC00));
    const __m128i redTop = _mm_set1_epi16(0x00F8);
    // Output bytes 0-15 (pixels 0-4 and the blue of pixel 5) and 16-23; -1 gives a zero byte.
    const __m128i bgFirst = _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
    const __m128i redFirst =
        _mm_setr_epi8(-1, -1, 0, -1, -1, 2, -1, -1, 4, -1, -1, 6, -1, -1, 8, -1);
    const __m128i bgSecond =
        _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i redSecond =
        _mm_setr_epi8(-1, 10, -1, -1, 12, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    uint32_t j = 0;
    for (; j + 8 <= count; j += 8) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * j));
        __m128i blueGreen, red;
        if constexpr (kGreenBits == 0) {
            blueGreen = _mm_or_si128(AnyMove16<kLeft, 0>(p, moves), AnyMove16<kLeft, 1>(p, moves));
            red = AnyMove16<kLeft, 2>(p, moves);
        } else {
            const __m128i blue = _mm_and_si128(_mm_slli_epi16(p, 3), blueTop);
            const __m128i green =
                _mm_and_si128(_mm_slli_epi16(p, kGreenBits == 5 ? 6 : 5), greenTop);
            red = _mm_and_si128(_mm_srli_epi16(p, kGreenBits == 5 ? 7 : 8), redTop);
            blueGreen = _mm_or_si128(blue, green);
        }
        const __m128i first =
            _mm_or_si128(_mm_shuffle_epi8(blueGreen, bgFirst), _mm_shuffle_epi8(red, redFirst));
        const __m128i second =
            _mm_or_si128(_mm_shuffle_epi8(blueGreen, bgSecond), _mm_shuffle_epi8(red, redSecond));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), first);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * j + 16), second);
    }
    return j;
}

// AVX2: the SSSE3 loops over 32 bytes a step. The byte shuffle works within each 16-byte lane,
// so every lane is converted as the SSSE3 loop converts a vector; what differs is how the two
// lanes' output is put together.

// The shuffles of 16-byte pieces of 5-5-5 and 5-6-5 output from eight pixels, in three phases: a
// piece that starts at the eight's first pixel (a), a third into their second (b), or two thirds
// into their third (c). For each output byte, the byte of blue and green (first row) or of red
// (second row) it takes; -1 gives a zero byte.
constexpr int8_t kSixteenPick[3][2][16] = {
    {{0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10},
     {-1, -1, 0, -1, -1, 2, -1, -1, 4, -1, -1, 6, -1, -1, 8, -1}},
    {{3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10, 11, -1, 12, 13},
     {-1, 2, -1, -1, 4, -1, -1, 6, -1, -1, 8, -1, -1, 10, -1, -1}},
    {{-1, 6, 7, -1, 8, 9, -1, 10, 11, -1, 12, 13, -1, 14, 15, -1},
     {4, -1, -1, 6, -1, -1, 8, -1, -1, 10, -1, -1, 12, -1, -1, 14}},
};

// A shuffle of `low` in the low lane and `high` in the high one.
TAVRIN_AVX2_TARGET inline __m256i LanePicks(const int8_t* low, const int8_t* high) {
    return _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low)),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)));
}

// Channel c of sixteen 16-bit pixels of any masks moved to its place, as AnyMove16 does.
template <uint32_t kLeft, int c>
TAVRIN_AVX2_TARGET inline __m256i AnyMove16(__m256i p, const AnyMoves& m) {
    const __m256i moved =
        (kLeft >> c & 1) ? _mm256_sll_epi16(p, m.count[c]) : _mm256_srl_epi16(p, m.count[c]);
    return _mm256_and_si256(moved, _mm256_broadcastsi128_si256(m.keep[c]));
}

// 5-5-5 or 5-6-5 channels, or those of any masks (kGreenBits 0, moving as kLeft says), of the
// 16-bit pixels in `p`, as the SSSE3 loop makes them: blue and green side by side, and red alone,
// in 16-bit lanes.
template <int kGreenBits, uint32_t kLeft>
TAVRIN_AVX2_TARGET inline void SixteenChannels(__m256i p, __m256i* blueGreen, __m256i* red,
                                               const AnyMoves& moves) {
    if constexpr (kGreenBits == 0) {
        *blueGreen = _mm256_or_si256(AnyMove16<kLeft, 0>(p, moves), AnyMove16<kLeft, 1>(p, moves));
        *red = AnyMove16<kLeft, 2>(p, moves);
        return;
    }
    const __m256i blueTop = _mm256_set1_epi16(0x00F8);
    const __m256i greenTop =
        _mm256_set1_epi16(static_cast<short>(kGreenBits == 5 ? 0xF800 : 0xFC00));
    const __m256i redTop = _mm256_set1_epi16(0x00F8);
    const __m256i blue = _mm256_and_si256(_mm256_slli_epi16(p, 3), blueTop);
    const __m256i green = _mm256_and_si256(_mm256_slli_epi16(p, kGreenBits == 5 ? 6 : 5), greenTop);
    *blueGreen = _mm256_or_si256(blue, green);
    *red = _mm256_and_si256(_mm256_srli_epi16(p, kGreenBits == 5 ? 7 : 8), redTop);
}

// The 32 output bytes at `out` from eight pixels in each lane of `p`: each lane's pick names, for
// each of its 16 output bytes, the byte of blue and green or of red it takes.
template <int kGreenBits, uint32_t kLeft>
TAVRIN_AVX2_TARGET inline void StoreSixteenWindows(__m256i p, __m256i bgPick, __m256i redPick,
                                                   uint8_t* out, const AnyMoves& moves) {
    __m256i blueGreen, red;
    SixteenChannels<kGreenBits, kLeft>(p, &blueGreen, &red, moves);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out),
        _mm256_or_si256(_mm256_shuffle_epi8(blueGreen, bgPick), _mm256_shuffle_epi8(red, redPick)));
}

// 5-5-5 or 5-6-5, 32 pixels a step while they last: their 96 output bytes are six 16-byte
// pieces, each taken by one lane's shuffle from the eight pixels that hold it, and go out as three
// 32-byte stores. The pieces start at pixels 0, 5 1/3, 10 2/3, 16, 21 1/3 and 26 2/3, in the
// three phases of kSixteenPick, which repeat at pixel 16; the lanes hold pixels 0-7 and 4-11, 8-15
// and 16-23, 20-27 and 24-31, moved there in whole 8-byte words. Then sixteen pixels a step, each
// lane's eight becoming their 24 bytes by the SSSE3 loop's shuffles and going out as that loop
// stores them. Writes exactly the output.
template <int kGreenBits, uint32_t kLeft = 0>
TAVRIN_AVX2_TARGET uint32_t ConvertSixteenAvx2(const uint8_t* source, uint8_t* out,
                                               uint32_t count, const AnyMoves& any) {
    const AnyMoves moves = any;
    const __m256i bgAB = LanePicks(kSixteenPick[0][0], kSixteenPick[1][0]);
    const __m256i redAB = LanePicks(kSixteenPick[0][1], kSixteenPick[1][1]);
    const __m256i bgCA = LanePicks(kSixteenPick[2][0], kSixteenPick[0][0]);
    const __m256i redCA = LanePicks(kSixteenPick[2][1], kSixteenPick[0][1]);
    const __m256i bgBC = LanePicks(kSixteenPick[1][0], kSixteenPick[2][0]);
    const __m256i redBC = LanePicks(kSixteenPick[1][1], kSixteenPick[2][1]);
    // The SSSE3 loop's shuffles, in both lanes: output bytes 0-15 (phase a) and 16-23.
    const __m256i bgFirst = LanePicks(kSixteenPick[0][0], kSixteenPick[0][0]);
    const __m256i redFirst = LanePicks(kSixteenPick[0][1], kSixteenPick[0][1]);
    const __m256i bgSecond =
        _mm256_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1,  //
                         11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i redSecond =
        _mm256_setr_epi8(-1, 10, -1, -1, 12, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1,  //
                         -1, 10, -1, -1, 12, -1, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    uint32_t j = 0;
    for (; j + 32 <= count; j += 32, source += 64, out += 96) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 32));
        StoreSixteenWindows<kGreenBits, kLeft>(
            _mm256_permute4x64_epi64(low, _MM_SHUFFLE(2, 1, 1, 0)), bgAB, redAB, out, moves);
        StoreSixteenWindows<kGreenBits, kLeft>(_mm256_permute2x128_si256(low, high, 0x21), bgCA,
                                               redCA, out + 32, moves);
        StoreSixteenWindows<kGreenBits, kLeft>(
            _mm256_permute4x64_epi64(high, _MM_SHUFFLE(3, 2, 2, 1)), bgBC, redBC, out + 64, moves);
    }
    for (; j + 16 <= count; j += 16, source += 32, out += 48) {
        __m256i blueGreen, red;
        SixteenChannels<kGreenBits, kLeft>(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source)), &blueGreen, &red, moves);
        const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(blueGreen, bgFirst),
                                              _mm256_shuffle_epi8(red, redFirst));
        const __m256i second = _mm256_or_si256(_mm256_shuffle_epi8(blueGreen, bgSecond),
                                               _mm256_shuffle_epi8(red, redSecond));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(first));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(first, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(second, 1));
    }
    return j;
}

// Whole-byte 32-bit masks in any order, eight pixels at `source` to 24 bytes at `out`: the SSSE3
// loop's shuffle packs each lane's four pixels into its low twelve bytes, a move of 32-bit words
// closes the gap between the lanes, and one 32-byte store puts out the 24 bytes and 8 spare ones
// (the next step writes over them). Writes out[0, 32).
TAVRIN_AVX2_TARGET inline void StoreEightBytePixels(const uint8_t* source, uint8_t* out,
                                                    __m256i shuffle) {
    // Words 0-2 of the low lane, then 0-2 of the high lane (words 4-6), then the spare ones.
    const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, shuffle), gather));
}

// Channel c of eight 32-bit pixels moved to its byte, as AnyMove32 does, with the counts as
// vectors: the shifts by a vector of counts are one micro-operation, those by a count in a
// register two.
template <uint32_t kLeft, int c>
TAVRIN_AVX2_TARGET inline __m256i AnyMove32(__m256i p, const __m256i* by, const __m256i* keep) {
    const __m256i moved =
        (kLeft >> c & 1) ? _mm256_sllv_epi32(p, by[c]) : _mm256_srlv_epi32(p, by[c]);
    return _mm256_and_si256(moved, keep[c]);
}

// The steps of the 32-bit loops below: `eight` turns 8 pixels (32 bytes) into their 24 bytes
// and 8 spare ones, 32 pixels a step as four independent eights while they last, then eight.
// Stops while the spare bytes stay inside the output; answers the pixels done.
template <typename Eight>
TAVRIN_AVX2_TARGET inline uint32_t EightsAvx2(const uint8_t* source, uint8_t* out, uint32_t count,
                                              const Eight& eight) {
    uint32_t j = 0;
    for (; j + 35 <= count; j += 32, source += 128, out += 96) {
        eight(source, out);
        eight(source + 32, out + 24);
        eight(source + 64, out + 48);
        eight(source + 96, out + 72);
    }
    for (; j + 11 <= count; j += 8, source += 32, out += 24)
        eight(source, out);
    return j;
}

// Any 32-bit masks, 32 pixels a step as four independent eights while they last, then eight:
// the channels moved, then packed as StoreEightBytePixels does, the 24 bytes of each eight and 8
// spare ones (the next store writes over them) in one store. Stops while the spare bytes stay
// inside the output.
template <uint32_t kLeft>
TAVRIN_AVX2_TARGET uint32_t ConvertAny32Avx2(const uint8_t* source, uint8_t* out, uint32_t count,
                                             const AnyMoves& any) {
    __m256i by[3], keep[3];
    for (int c = 0; c < 3; ++c) {
        by[c] = _mm256_broadcastd_epi32(any.count[c]);
        keep[c] = _mm256_broadcastsi128_si256(any.keep[c]);
    }
    // Bytes 0-2 of each pixel of a lane into its low twelve bytes, then the lanes' twelve
    // together.
    const __m256i pick = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                          0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    auto eight = [&](const uint8_t* from, uint8_t* to) TAVRIN_AVX2_TARGET {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        const __m256i bgr = _mm256_or_si256(
            _mm256_or_si256(AnyMove32<kLeft, 0>(p, by, keep), AnyMove32<kLeft, 1>(p, by, keep)),
            AnyMove32<kLeft, 2>(p, by, keep));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bgr, pick), gather));
    };
    return EightsAvx2(source, out, count, eight);
}

// kPlaced, 32 pixels a step as four independent eights while they last, then eight: as the
// SSSE3 loop, packed and stored as ConvertAny32Avx2 does.
template <uint32_t kMultiply, uint32_t kShift, bool kStill>
TAVRIN_AVX2_TARGET uint32_t ConvertPlacedAvx2(const uint8_t* source, uint8_t* out, uint32_t count,
                                              const BitFieldLayout& layout) {
    const BitFieldPlaced& pl = layout.placed;
    const __m256i factor = _mm256_set1_epi32(static_cast<int>(pl.factor[0] | pl.factor[1] << 16));
    const __m256i multiplyKeep = _mm256_set1_epi32(static_cast<int>(pl.multiplyKeep));
    const __m256i shiftBy = _mm256_set1_epi32(static_cast<int>(pl.shiftBy));
    const __m256i shiftKeep = _mm256_set1_epi32(static_cast<int>(pl.shiftKeep));
    const __m256i stillKeep = _mm256_set1_epi32(static_cast<int>(pl.stillKeep));
    const __m256i pick = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(layout.bytePick)));
    const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    auto eight = [&](const uint8_t* from, uint8_t* to) TAVRIN_AVX2_TARGET {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
        __m256i v = _mm256_setzero_si256();
        if constexpr (kMultiply != 0) {
            const __m256i product =
                kMultiply == 1 ? _mm256_mulhi_epu16(p, factor) : _mm256_mullo_epi16(p, factor);
            v = _mm256_and_si256(product, multiplyKeep);
        }
        if constexpr (kShift != 0) {
            const __m256i moved =
                kShift == 1 ? _mm256_srlv_epi32(p, shiftBy) : _mm256_sllv_epi32(p, shiftBy);
            v = _mm256_or_si256(v, _mm256_and_si256(moved, shiftKeep));
        }
        if constexpr (kStill) v = _mm256_or_si256(v, _mm256_and_si256(p, stillKeep));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pick), gather));
    };
    return EightsAvx2(source, out, count, eight);
}

// Whole-byte 32-bit masks, 32 pixels a step while they last, then eight: four independent steps
// an iteration take a third less time than one. Stops while the spare bytes stay inside the
// output.
TAVRIN_AVX2_TARGET uint32_t ConvertByteFieldsAvx2(const uint8_t* source, uint8_t* out,
                                                  uint32_t count, const BitFieldLayout& layout) {
    const __m256i shuffle = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(layout.bytePick)));
    auto eight = [&](const uint8_t* from, uint8_t* to) TAVRIN_AVX2_TARGET {
        StoreEightBytePixels(from, to, shuffle);
    };
    return EightsAvx2(source, out, count, eight);
}

// The general vector loop of `path` for masks whose channels move as kLeft says; 0 for the
// portable path.
template <uint32_t kLeft>
uint32_t ConvertAnyVector(ConvertPath path, bool sixteen, const uint8_t* source, uint8_t* out,
                          uint32_t count, const AnyMoves& moves) {
    switch (path) {
        case ConvertPath::kAvx2:
            return sixteen ? ConvertSixteenAvx2<0, kLeft>(source, out, count, moves)
                           : ConvertAny32Avx2<kLeft>(source, out, count, moves);
        case ConvertPath::kSsse3:
            return sixteen ? ConvertSixteenSsse3<0, kLeft>(source, out, count, moves)
                           : ConvertAny32Ssse3<kLeft>(source, out, count, moves);
        case ConvertPath::kSse2:
            return sixteen ? ConvertSixteenSse2<0, kLeft>(source, out, count, moves)
                           : ConvertAny32Sse2<kLeft>(source, out, count, moves);
        case ConvertPath::kPortable:
            break;
    }
    return 0;
}

// By AnyMoves::left: the shift's direction is part of each loop, as a count of either sign
// would cost every channel a second shift.
constexpr uint32_t (*kAnyVector[8])(ConvertPath, bool, const uint8_t*, uint8_t*, uint32_t,
                                    const AnyMoves&) = {
    ConvertAnyVector<0>, ConvertAnyVector<1>, ConvertAnyVector<2>, ConvertAnyVector<3>,
    ConvertAnyVector<4>, ConvertAnyVector<5>, ConvertAnyVector<6>, ConvertAnyVector<7>,
};

// The kPlaced loop of `path` (AVX2 or SSSE3) by the layout's multiply, shift and still channels.
template <uint32_t kMultiply, uint32_t kShift, bool kStill>
uint32_t ConvertPlacedVector(ConvertPath path, const uint8_t* source, uint8_t* out,
                             uint32_t count, const BitFieldLayout& layout) {
    return path == ConvertPath::kAvx2
               ? ConvertPlacedAvx2<kMultiply, kShift, kStill>(source, out, count, layout)
               : ConvertPlacedSsse3<kMultiply, kShift, kStill>(source, out, count, layout);
}

template <uint32_t kMultiply, uint32_t kShift>
constexpr uint32_t (*kPlacedStill[2])(ConvertPath, const uint8_t*, uint8_t*, uint32_t,
                                      const BitFieldLayout&) = {
    ConvertPlacedVector<kMultiply, kShift, false>, ConvertPlacedVector<kMultiply, kShift, true>};

constexpr uint32_t (*const* kPlacedVector[3][3])(ConvertPath, const uint8_t*, uint8_t*, uint32_t,
                                                 const BitFieldLayout&) = {
    {kPlacedStill<0, 0>, kPlacedStill<0, 1>, kPlacedStill<0, 2>},
    {kPlacedStill<1, 0>, kPlacedStill<1, 1>, kPlacedStill<1, 2>},
    {kPlacedStill<2, 0>, kPlacedStill<2, 1>, kPlacedStill<2, 2>},
};
#endif

// The bit at which `mask` starts when it is exactly one whole byte, else -1.
int32_t ByteShift(uint32_t mask) {
    for (int32_t shift = 0; shift < 32; shift += 8) {
        if (mask == 0xFFu << shift) return shift;
    }
    return -1;
}

// The factor that moves window `w` to the low byte of the pixel's half at bit `base` (0 or 16):
// a power of two whose product's high half is a right shift (`multiply` 1), or whose low half is
// a left one (2). False when the window's bits are not all in that half or move the other way.
bool HalfFactor(const Window& w, int32_t base, uint32_t multiply, uint16_t* factor) {
    const int32_t lowest = w.at + std::countr_zero(w.keep);
    const int32_t highest = w.at + 31 - std::countl_zero(w.keep);
    if (lowest < base || highest > base + 15) return false;
    const int32_t right = w.at - base;  // at most 15 by the test above, at least -7
    if (multiply == 1 ? right < 1 : right > 0) return false;
    *factor = static_cast<uint16_t>(multiply == 1 ? 1u << (16 - right) : 1u << -right);
    return true;
}

// The kPlaced form of `channels` (blue, green, red) when it takes fewer operations than one shift
// a channel; also fills the layout's byte shuffle. Tries every way: each channel multiplied in
// either half, shifted to any byte, or left where it is, and keeps the cheapest that puts the
// three in bytes of their own.
bool MakePlaced(const BitFieldChannel (&channels)[3], BitFieldLayout* layout) {
    enum Way : uint32_t { kLowHalf, kHighHalf, kShifted, kStill, kWays };
    const Window w[3] = {ChannelWindow(channels[0]), ChannelWindow(channels[1]),
                         ChannelWindow(channels[2])};
    // Operations per vector: a multiply or a shift and its cut, a cut of the channels that stay,
    // and an or between any two; one shift and one cut a channel and two ors is what it must beat.
    uint32_t best = 8;
    bool found = false;
    for (uint32_t multiply = 1; multiply <= 2; ++multiply) {
        for (uint32_t ways = 0; ways < kWays * kWays * kWays; ++ways) {
            for (uint32_t shiftByte = 0; shiftByte < 4; ++shiftByte) {
                const uint32_t way[3] = {ways % kWays, ways / kWays % kWays, ways / (kWays * kWays)};
                BitFieldPlaced pl{};
                uint32_t place[3] = {0, 0, 0};
                uint32_t usedBytes = 0, usedWays = 0;
                bool fits = true;
                for (uint32_t c = 0; c < 3 && fits; ++c) {
                    if (w[c].keep == 0) {
                        place[c] = 4;  // a zero byte, whatever the way
                        continue;
                    }
                    switch (way[c]) {
                        case kLowHalf:
                        case kHighHalf: {
                            const uint32_t half = way[c] == kLowHalf ? 0 : 1;
                            fits = HalfFactor(w[c], 16 * static_cast<int32_t>(half), multiply,
                                              &pl.factor[half]);
                            place[c] = 2 * half;
                            pl.multiplyKeep |= w[c].keep << (16 * half);
                            break;
                        }
                        case kShifted: {
                            place[c] = shiftByte;
                            const int32_t by = static_cast<int32_t>(8 * shiftByte) - w[c].at;
                            pl.shift = by > 0 ? 2 : 1;
                            pl.shiftBy = static_cast<uint32_t>(by > 0 ? by : -by);
                            pl.shiftKeep = w[c].keep << (8 * shiftByte);
                            break;
                        }
                        case kStill:
                            fits = w[c].at >= 0 && w[c].at % 8 == 0;
                            if (!fits) break;
                            place[c] = static_cast<uint32_t>(w[c].at) / 8;
                            pl.stillKeep |= w[c].keep << w[c].at;
                            break;
                    }
                    if (!fits) break;
                    // One channel a way, but any number that stay; one channel a byte.
                    const uint32_t wayBit = 1u << way[c];
                    fits = fits && !(usedWays & wayBit & ~(1u << kStill)) &&
                           !(usedBytes & 1u << place[c]);
                    usedWays |= wayBit;
                    usedBytes |= 1u << place[c];
                }
                if (!fits) continue;
                if (usedWays & (1u << kLowHalf | 1u << kHighHalf)) pl.multiply = multiply;
                const uint32_t terms = (pl.multiply != 0) + (pl.shift != 0) + (pl.stillKeep != 0);
                const uint32_t cost = 2 * (pl.multiply != 0) + 2 * (pl.shift != 0) +
                                      (pl.stillKeep != 0) + (terms > 0 ? terms - 1 : 0);
                if (cost >= best) continue;
                best = cost;
                found = true;
                layout->placed = pl;
                for (uint32_t i = 0; i < 4; ++i) {
                    for (uint32_t c = 0; c < 3; ++c) {
                        layout->bytePick[3 * i + c] =
                            place[c] == 4 ? 0x80 : static_cast<uint8_t>(4 * i + place[c]);
                    }
                }
                for (uint32_t i = 12; i < 16; ++i)
                    layout->bytePick[i] = 0x80;
            }
        }
    }
    if (found) layout->form = BitFieldForm::kPlaced;
    return found;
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
                          0,
                          {},
                          {}};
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
            for (uint32_t i = 0; i < 4; ++i) {
                layout.bytePick[3 * i] = static_cast<uint8_t>(4 * i + layout.blueShift / 8);
                layout.bytePick[3 * i + 1] = static_cast<uint8_t>(4 * i + layout.greenShift / 8);
                layout.bytePick[3 * i + 2] = static_cast<uint8_t>(4 * i + layout.redShift / 8);
            }
            for (uint32_t i = 12; i < 16; ++i)
                layout.bytePick[i] = 0x80;
        } else {
            const BitFieldChannel channels[3] = {layout.blue, layout.green, layout.red};
            MakePlaced(channels, &layout);
        }
    }
    return layout;
}

bool ConvertPathRuns(ConvertPath path) {
    switch (path) {
        case ConvertPath::kPortable:
            return true;
        case ConvertPath::kSse2:
            return HasSse2();
        case ConvertPath::kSsse3:
            return HasSsse3();
        case ConvertPath::kAvx2:
            return HasAvx2();
    }
    return false;
}

void ConvertBitFieldPixels(const uint8_t* source, uint8_t* out, uint32_t count,
                           const BitFieldLayout& layout) {
    const ConvertPath path = HasAvx2()    ? ConvertPath::kAvx2
                             : HasSsse3() ? ConvertPath::kSsse3
                             : HasSse2()  ? ConvertPath::kSse2
                                          : ConvertPath::kPortable;
    ConvertBitFieldPixels(source, out, count, layout, path);
}

void ConvertBitFieldPixels(const uint8_t* source, uint8_t* out, uint32_t count,
                           const BitFieldLayout& layout, ConvertPath path) {
    uint32_t done = 0;  // pixels the vector loops took
#ifdef TAVRIN_HAVE_SSE2
    AnyMoves any{};
    // The placed channels have loops where a byte shuffle puts them in order; the SSE2 loops take
    // those masks as any others.
    const bool placed = layout.form == BitFieldForm::kPlaced &&
                        (path == ConvertPath::kAvx2 || path == ConvertPath::kSsse3);
    if (placed) {
        const BitFieldPlaced& pl = layout.placed;
        done = kPlacedVector[pl.multiply][pl.shift][pl.stillKeep != 0](path, source, out, count,
                                                                      layout);
    } else if ((layout.form == BitFieldForm::kGeneral || layout.form == BitFieldForm::kPlaced) &&
               path != ConvertPath::kPortable) {
        MakeAnyMoves(layout, &any);
        done = kAnyVector[any.left](path, layout.pixelBytes == 2, source, out, count, any);
    }
    if (path == ConvertPath::kAvx2) {
        if (layout.form == BitFieldForm::kFive55) done = ConvertSixteenAvx2<5>(source, out, count, any);
        if (layout.form == BitFieldForm::kFive65) done = ConvertSixteenAvx2<6>(source, out, count, any);
        if (layout.form == BitFieldForm::kByteFields) {
            done = ConvertByteFieldsAvx2(source, out, count, layout);
        }
    }
    if (path == ConvertPath::kSsse3) {
        if (layout.form == BitFieldForm::kFive55) done = ConvertSixteenSsse3<5>(source, out, count, any);
        if (layout.form == BitFieldForm::kFive65) done = ConvertSixteenSsse3<6>(source, out, count, any);
        if (layout.form == BitFieldForm::kByteFields) {
            done = ConvertByteFieldsSsse3(source, out, count, layout);
        }
    }
    if (path == ConvertPath::kSse2) {
        if (layout.form == BitFieldForm::kFive55) done = ConvertSixteenSse2<5>(source, out, count, any);
        if (layout.form == BitFieldForm::kFive65) done = ConvertSixteenSse2<6>(source, out, count, any);
        if (layout.form == BitFieldForm::kByteFields) {
            done = ConvertByteFieldsSse2(source, out, count, layout);
        }
    }
#else
    (void)path;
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
        case BitFieldForm::kPlaced:
            break;
    }
    if (layout.pixelBytes == 2) return ConvertGeneral<2>(source, out, count, layout);
    ConvertGeneral<4>(source, out, count, layout);
}

}  // namespace tavrin
