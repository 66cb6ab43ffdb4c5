// The two searches of the RLE encoders, many units per step, and the pair mask from which most
// codes are found: a portable form on 8-byte words and one on SSE2's 16-byte vectors.
#ifndef TAVRIN_BMPWRITE_RLE_SCAN_H
#define TAVRIN_BMPWRITE_RLE_SCAN_H

#include <algorithm>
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
//   PairBits(units, n, count, pairs): bit i of the 16-bit words `pairs` is set where units[i]
//   equals units[i + 1], for i < count (a multiple of 16); only units among the n count. Reads
//   units[0, min(n, count + 1)); writes count / 16 words. Three equal units start where bits i
//   and i + 1 are both set.
struct PortableScan {
    static void PairBits(const uint8_t* units, int32_t n, int32_t count, uint16_t* pairs) {
        for (int32_t w = 0; w * 16 < count; ++w) {
            uint32_t pairBits = 0;
            const int32_t end = std::min(w * 16 + 16, n - 1);
            for (int32_t i = w * 16; i < end; ++i)
                pairBits |= static_cast<uint32_t>(units[i] == units[i + 1]) << (i - w * 16);
            pairs[w] = static_cast<uint16_t>(pairBits);
        }
    }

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
    TAVRIN_SSE2_TARGET static void PairBits(const uint8_t* units, int32_t n, int32_t count,
                                            uint16_t* pairs) {
        int32_t i = 0;
        for (; i + 16 <= count && i + 17 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 1));
            pairs[i / 16] = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
        }
        if (i < count && n >= 17 && i < n) {
            // The row's last pairs, off a vector that ends at its last unit: bit 16 - s is its
            // last pair, so the bits past it are zeros. Cheaper than a unit at a time.
            const int32_t s = i - (n - 17);
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + n - 17));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + n - 16));
            const auto last = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
            pairs[i / 16] = static_cast<uint16_t>(last >> s);
            for (i += 16; i < count; i += 16)
                pairs[i / 16] = 0;
        }
        if (i < count) PortableScan::PairBits(units + i, n - i, count - i, pairs + i / 16);
    }

    // PairBits 64 units a step, where the processor has AVX2 (HasAvx2()).
    TAVRIN_AVX2_TARGET static void PairBitsAvx2(const uint8_t* units, int32_t n, int32_t count,
                                                uint16_t* pairs) {
        int32_t i = 0;
        // Two vectors a step: one 8-byte store of their bits, and half the loop's own work.
        for (; i + 64 <= count && i + 65 <= n; i += 64) {
            const auto* p = units + i;
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
            const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
            const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 33));
            const auto low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
            const auto high = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(c, d)));
            const uint64_t bits = low | uint64_t{high} << 32;
            std::memcpy(pairs + i / 16, &bits, 8);
        }
        for (; i + 32 <= count && i + 33 <= n; i += 32) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i + 1));
            const auto pairBits =
                static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, b)));
            std::memcpy(pairs + i / 16, &pairBits, 4);
        }
        if (i < count) PairBits(units + i, n - i, count - i, pairs + i / 16);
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
