// The RLE row encoders. Both run one procedure over units: a pixel for RLE-8, a byte of two
// pixels for RLE-4; only the run cap and the count byte differ. Its two searches go many units
// a step (rle_scan.h), with SSE2 where the processor has it; with SSE2, most codes come out of
// one window of 32 units that answers both searches, without a branch on the kind of code.
#include "bmpwrite/rle_encode.h"

#include <cstring>

#include "bmpformat/bmp_layout.h"
#include "bmpwrite/rle_scan.h"

namespace tavrin {
namespace {

struct UnitRules {
    int32_t runCap;      // the most units one run may hold
    int32_t countScale;  // pixels per unit: the count byte holds pixels
};

// RLE-4 caps at 127 units so that the pixel count, twice that, still fits the count byte.
constexpr UnitRules kRle8Rules{255, 1};
constexpr UnitRules kRle4Rules{127, 2};

// Copies `count` (at least 4) units without a library call, which would cost more than most
// absolute runs: 16 bytes a step, the last step overlapping the one before; short runs in two
// overlapping halves. Reads and writes exactly the `count` bytes.
inline void CopyUnits(uint8_t* out, const uint8_t* in, int32_t count) {
    if (count >= 16) {
        for (int32_t i = 0; i + 16 < count; i += 16)
            std::memcpy(out + i, in + i, 16);
        std::memcpy(out + count - 16, in + count - 16, 16);
    } else if (count >= 8) {
        std::memcpy(out, in, 8);
        std::memcpy(out + count - 8, in + count - 8, 8);
    } else {
        std::memcpy(out, in, 4);
        std::memcpy(out + count - 4, in + count - 4, 4);
    }
}

// Encodes `n` units from `units` into `out`; answers the bytes written. Each unit is looked at a
// bounded number of times: the two searches never pass the cap. Scan is one of rle_scan.h's.
template <typename Scan>
inline int32_t EncodeUnitsWith(const uint8_t* units, int32_t n, const UnitRules& rules,
                               uint8_t* out) {
    int32_t written = 0;
    int32_t p = 0;
    // The room `out` surely has: a work row for a row of at least n units (rle_encode.h).
    const int32_t room = n * 3 / 2 + 16;
    while (n > 0) {
        int32_t cap = n < rules.runCap ? n : rules.runCap;
        if constexpr (Scan::kHasWindow) {
            // Fast step, where both answers lie in the next 32 units: the kind of code is anyone's
            // guess, so both are made and one chosen without a branch. The same code as below:
            // far from the row's end a run is one of at least three units, else an absolute run
            // goes on to the first triple from the fifth unit, made even by the next unit.
            if (cap >= Scan::kWindowReads && written + 2 + 32 <= room) {
                uint32_t pairs, triples;
                Scan::Window(units + p, &pairs, &triples);
                const uint32_t run = 0u - (triples & 1);  // all ones for a run
                const uint32_t runEnd = ~pairs;           // the first unit unlike the one before
                const uint32_t stretchEnd = triples & ~0xFu;
                if (((runEnd & run) | (stretchEnd & ~run)) != 0) {
                    const auto k = static_cast<uint32_t>(1 + __builtin_ctz(runEnd | 0x80000000u));
                    uint32_t j = static_cast<uint32_t>(__builtin_ctz(stretchEnd | 0x80000000u));
                    j += j & 1;
                    const uint32_t length = (k & run) | (j & ~run);
                    out[written] = static_cast<uint8_t>(k * rules.countScale & run);
                    out[written + 1] = static_cast<uint8_t>(
                        (units[p] & run) | (j * static_cast<uint32_t>(rules.countScale) & ~run));
                    // The absolute run's units; after a run they are scratch for the codes that
                    // follow, inside the room.
                    std::memcpy(out + written + 2, units + p, 16);
                    std::memcpy(out + written + 18, units + p + 16, 16);
                    written += 2 + static_cast<int32_t>(j & ~run);
                    p += static_cast<int32_t>(length);
                    n -= static_cast<int32_t>(length);
                    continue;
                }
            }
        }
        int32_t k = Scan::RunLength(units + p, cap);
        // Runs of one or two units are coded as runs only near the row's end, where fewer than
        // four units are left for an absolute run (whose shortest form is four units).
        if (k > 2 || n < 4) {
            out[written++] = static_cast<uint8_t>(k * rules.countScale);
            out[written++] = units[p];
            p += k;
            n -= k;
            continue;
        }
        // An absolute run goes on until three equal units follow one another; the search starts
        // at the fifth unit, so equal units among the first four never end it.
        int32_t j = Scan::FindTriple(units + p, 4, cap);
        // An even unit count keeps every code on a 16-bit boundary without a pad byte: an odd
        // one takes the next unit, or gives back its last at the cap. Computed, not branched:
        // the parity is anyone's guess.
        const int32_t odd = j & 1;
        j += odd - 2 * (odd & static_cast<int32_t>(j >= cap));
        out[written++] = 0;
        out[written++] = static_cast<uint8_t>(j * rules.countScale);
        if (j <= 32 && n >= 32 && written + 32 <= room) {
            // Most absolute runs: 32 bytes in two steps, the bytes past the run left as scratch
            // for the codes that follow (still inside the row and inside the room).
            std::memcpy(out + written, units + p, 16);
            std::memcpy(out + written + 16, units + p + 16, 16);
        } else {
            CopyUnits(out + written, units + p, j);
        }
        written += j;
        p += j;
        n -= j;
    }
    return written;
}

#ifdef TAVRIN_HAVE_SSE2
TAVRIN_SSE2_TARGET int32_t EncodeUnitsSse2(const uint8_t* units, int32_t n, const UnitRules& rules,
                                           uint8_t* out) {
    return EncodeUnitsWith<Sse2Scan>(units, n, rules, out);
}
#endif

int32_t EncodeUnits(const uint8_t* units, int32_t n, const UnitRules& rules, uint8_t* out) {
#ifdef TAVRIN_HAVE_SSE2
    if (HasSse2()) return EncodeUnitsSse2(units, n, rules, out);
#endif
    return EncodeUnitsWith<PortableScan>(units, n, rules, out);
}

int32_t EndLine(uint8_t* out, int32_t written) {
    out[written++] = 0;
    out[written++] = bmp::kRleEndOfLine;
    return written;
}

}  // namespace

int32_t EncodeRle8Row(const uint8_t* row, uint8_t* out, int32_t width) {
    int32_t written = width > 0 ? EncodeUnits(row, width, kRle8Rules, out) : 0;
    return EndLine(out, written);
}

int32_t EncodeRle4Row(const uint8_t* row, uint8_t* out, int32_t width) {
    if (width <= 0) return EndLine(out, 0);
    int32_t units = width / 2;
    int32_t written = EncodeUnits(row, units, kRle4Rules, out);
    if (width % 2 != 0) {
        // The last pixel is the high nibble of its byte; the low nibble goes out as the row
        // holds it.
        out[written++] = 1;
        out[written++] = row[units];
    }
    return EndLine(out, written);
}

}  // namespace tavrin
