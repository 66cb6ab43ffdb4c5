// The two searches of the RLE encoders, many units per step: a portable one on 8-byte words and
// one on SSE2's 16-byte vectors.
#ifndef TAVRIN_BMPWRITE_RLE_SCAN_H
#define TAVRIN_BMPWRITE_RLE_SCAN_H

#include <cstdint>
#include <cstring>

#include "bmpformat/sse2.h"

namespace tavrin {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte k of a loaded word is unit k");

// Both scans answer the same as a loop over single units:
//   RunLength(units, cap): how many units from units[0] on equal units[0], at most cap (>= 1);
//   reads units[0, cap).
//   FindTriple(units, from, limit): the first t >= from at which three equal units start and
//   end before limit, else limit; reads units[from, limit).
struct PortableScan {
    static constexpr bool kHasWindow = false;  // see Sse2Scan::Window

    static uint64_t Load(const uint8_t* p) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }

    static int32_t RunLength(const uint8_t* units, int32_t cap) {
        const uint64_t pattern = units[0] * 0x0101010101010101ull;
        int32_t k = 1;
        for (; k + 8 <= cap; k += 8) {
            // The lowest byte that differs is the first unit that ends the run.
            uint64_t differ = Load(units + k) ^ pattern;
            if (differ != 0) return k + __builtin_ctzll(differ) / 8;
        }
        while (k < cap && units[k] == units[0])
            ++k;
        return k;
    }

    static int32_t FindTriple(const uint8_t* units, int32_t from, int32_t limit) {
        int32_t t = from;
        for (; t + 10 <= limit; t += 8) {
            // Byte i of `apart` is zero where units t+i, t+i+1 and t+i+2 are equal; the usual
            // zero-byte test marks the lowest such byte exactly (a borrow only runs upwards).
            const uint64_t a = Load(units + t), b = Load(units + t + 1), c = Load(units + t + 2);
            const uint64_t apart = (a ^ b) | (b ^ c);
            const uint64_t zero = (apart - 0x0101010101010101ull) & ~apart & 0x8080808080808080ull;
            if (zero != 0) return t + __builtin_ctzll(zero) / 8;
        }
        for (; t + 2 < limit; ++t) {
            if (units[t] == units[t + 1] && units[t + 1] == units[t + 2]) return t;
        }
        return limit;
    }
};

#ifdef TAVRIN_HAVE_SSE2
struct Sse2Scan {
    // Window(units, ...): both searches' answers for the first 32 units at once, as two masks:
    // bit i of `pairs` is set where units[i] equals units[i + 1], bit i of `triples` where three
    // equal units start at i. Reads units[0, kWindowReads).
    static constexpr bool kHasWindow = true;
    static constexpr int32_t kWindowReads = 34;
    TAVRIN_SSE2_TARGET static void Window(const uint8_t* units, uint32_t* pairs,
                                          uint32_t* triples) {
        uint32_t pairMask[2], tripleMask[2];
        for (int32_t half = 0; half < 2; ++half) {
            const uint8_t* at = units + 16 * half;
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 2));
            const __m128i ab = _mm_cmpeq_epi8(a, b);
            pairMask[half] = static_cast<uint32_t>(_mm_movemask_epi8(ab));
            tripleMask[half] =
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(ab, _mm_cmpeq_epi8(b, c))));
        }
        *pairs = pairMask[0] | pairMask[1] << 16;
        *triples = tripleMask[0] | tripleMask[1] << 16;
    }

    TAVRIN_SSE2_TARGET static int32_t RunLength(const uint8_t* units, int32_t cap) {
        int32_t k = 1;
        for (; k + 16 <= cap; k += 16) {
            // Each unit beside the one before it: the run so far is all units[0], so the first
            // unequal pair ends it (cheaper than spreading units[0] over a vector).
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + k - 1));
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + k));
            const int equal = _mm_movemask_epi8(_mm_cmpeq_epi8(v, before));
            if (equal != 0xFFFF) return k + __builtin_ctz(~equal);
        }
        return k + PortableScan::RunLength(units + k - 1, cap - k + 1) - 1;
    }

    TAVRIN_SSE2_TARGET static int32_t FindTriple(const uint8_t* units, int32_t from,
                                                 int32_t limit) {
        int32_t t = from;
        for (; t + 18 <= limit; t += 16) {
            const auto* p = reinterpret_cast<const __m128i*>(units + t);
            const __m128i a = _mm_loadu_si128(p);
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + t + 1));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + t + 2));
            const int triple =
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c)));
            if (triple != 0) return t + __builtin_ctz(triple);
        }
        return PortableScan::FindTriple(units, t, limit);
    }
};
#endif

}  // namespace tavrin

#endif  // TAVRIN_BMPWRITE_RLE_SCAN_H
