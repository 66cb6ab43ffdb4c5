// The RLE row encoders. Both run one procedure over units: a pixel for RLE-8, a byte of two
// pixels for RLE-4; only the run cap and the count byte differ.
//
// Most codes are read off a bit mask of the row, built ahead many units a step (rle_scan.h):
// where a unit equals the next; three equal units start where two neighbouring bits are set. A
// code then costs a few word operations, the same for a run and an absolute run, without a branch
// on the kind of code. Each code still depends on where the one before ended, so several rows are
// encoded at once, one code of each in turn, and their chains of codes overlap in the processor.
// Long runs and long absolute runs follow the masks a window at a time; the last units of a row
// take the searches of rle_scan.h, its lane apart from the others.
#include "bmpwrite/rle_encode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "bmpformat/bmp_layout.h"
#include "bmpwrite/rle_scan.h"

namespace tavrin {
namespace {

// RLE-4 caps at 127 units so that the pixel count, twice that, still fits the count byte.
template <int32_t kCap, int32_t kScale>
struct UnitRules {
    static constexpr int32_t runCap = kCap;      // the most units one run may hold
    static constexpr int32_t countScale = kScale;  // pixels per unit: the count byte holds pixels
};
using Rle8Rules = UnitRules<255, 1>;
using Rle4Rules = UnitRules<127, 2>;

// Mask words as wide as the processor's registers: a 32-bit build would take two of them, and
// twice the operations, for each 64-bit word.
using MaskWord = std::conditional_t<sizeof(void*) >= 8, uint64_t, uint32_t>;
constexpr int32_t kWordBits = sizeof(MaskWord) * 8;
// A word loaded at any byte of a mask, shifted by the bit within that byte, holds kWindow bits.
constexpr int32_t kWindow = kWordBits - 8;
// Masks are built for a stretch of kStretch units plus the most that a code starting in it may
// look at beyond it; a code starting past the stretch builds them again from there. Most rows
// take one build.
constexpr int32_t kStretch = 4096;
constexpr int32_t kMaskBits = kStretch + 320;
// A window is loaded from any byte of the mask bits; the words behind them are zeros.
constexpr int32_t kMaskWords16 = kMaskBits / 16 + sizeof(MaskWord) / 2;
constexpr int32_t kLanes = 6;                                      // rows encoded at once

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

// One row being encoded. Pointers, not indexes, so that a code costs no address arithmetic.
struct Lane {
    const uint8_t* next;     // the next unit to encode
    uint8_t* out;            // where its code goes
    const uint8_t* base;     // the unit of mask bit 0
    const uint8_t* fastEnd;  // below it the masks answer, and a word of units is left to copy
    const uint8_t* rebuild;  // from this unit on the masks are built again
    const uint8_t* end;      // the row's end
    uint8_t* codes;          // the row's first code
    int32_t* written;        // where the row's code bytes are told
};

struct LaneMasks {
    uint16_t pairs[kMaskWords16];  // bit i: units base + i and base + i + 1 are equal
};

// The masks of the units from lane.next on: kMaskBits bits, or the row's bits when fewer.
template <typename Scan>
inline void BuildMasks(Lane& lane, LaneMasks& masks) {
    const auto left = static_cast<int32_t>(lane.end - lane.next);
    const int32_t bits = std::min(kMaskBits, (left + 16) & ~15);
#ifdef TAVRIN_HAVE_SSE2
    if (std::is_same_v<Scan, Sse2Scan> && HasAvx2()) {
        Sse2Scan::PairBitsAvx2(lane.next, left, bits, masks.pairs);
    } else {
        Scan::PairBits(lane.next, left, bits, masks.pairs);
    }
#else
    Scan::PairBits(lane.next, left, bits, masks.pairs);
#endif
    // The window loads read at most a word past the bits.
    for (int32_t w = bits / 16; w < bits / 16 + static_cast<int32_t>(sizeof(MaskWord)) / 2; ++w)
        masks.pairs[w] = 0;
    lane.base = lane.next;
    // Built to the row's end: never again.
    const int32_t rebuild = (left + 16) / 16 * 16 <= kMaskBits ? left : kStretch;
    lane.rebuild = lane.next + rebuild;
    lane.fastEnd = lane.next + std::max(0, std::min(rebuild, left - kWordBits + 1));
}

inline int32_t LowestBit(MaskWord word) {
    if constexpr (kWordBits == 64) {
        return __builtin_ctzll(word);
    } else {
        return __builtin_ctz(word);
    }
}

// One code of the searches' kinds: a run of `k` units like units[0]...
template <typename Rules>
inline void PutRun(Lane& lane, int32_t k) {
    lane.out[0] = static_cast<uint8_t>(k * Rules::countScale);
    lane.out[1] = lane.next[0];
    lane.out += 2;
    lane.next += k;
}

// ...or an absolute run that ends at unit `j` (at least 4; `cap` the most it may hold). An even
// unit count keeps every code on a 16-bit boundary without a pad byte: an odd one takes the next
// unit, or gives back its last at the cap.
template <typename Rules>
inline void PutAbsolute(Lane& lane, int32_t j, int32_t cap) {
    const int32_t odd = j & 1;
    j += odd - 2 * (odd & static_cast<int32_t>(j >= cap));
    lane.out[0] = 0;
    lane.out[1] = static_cast<uint8_t>(j * Rules::countScale);
    CopyUnits(lane.out + 2, lane.next, j);
    lane.out += 2 + j;
    lane.next += j;
}

// One code found by the searches: what the masks cannot answer within a window, and the row's
// end.
template <typename Scan, typename Rules>
inline void SearchStep(Lane& lane) {
    const uint8_t* units = lane.next;
    const auto n = static_cast<int32_t>(lane.end - units);
    const int32_t cap = n < Rules::runCap ? n : Rules::runCap;
    const int32_t k = Scan::RunLength(units, cap);
    // Runs of one or two units are coded as runs only near the row's end, where fewer than
    // four units are left for an absolute run (whose shortest form is four units).
    if (k > 2 || n < 4) return PutRun<Rules>(lane, k);
    // An absolute run goes on until three equal units follow one another; the search starts
    // at the fifth unit, so equal units among the first four never end it.
    PutAbsolute<Rules>(lane, Scan::FindTriple(units, 4, cap), cap);
}

// The mask from bit `at` on: a word of which at least kWindow + 1 bits are the mask's.
inline MaskWord LoadAt(const uint16_t* mask, uint32_t at) {
    MaskWord bits;
    std::memcpy(&bits, reinterpret_cast<const uint8_t*>(mask) + at / 8, sizeof bits);
    return bits >> at % 8;
}

constexpr MaskWord kWindowBits = (MaskWord{1} << kWindow) - 1;

// Bit i is set where three equal units start at the unit of pair bit i: that pair and the next.
inline MaskWord Triples(MaskWord pairs) {
    return pairs & pairs >> 1;
}

// One code of a lane below its fastEnd whose end lies past the first window: a long run or a
// long absolute run, found window by window on the masks, which hold a cap's bits past any
// unit below fastEnd.
template <typename Rules>
void LongStep(Lane& lane, const LaneMasks& masks) {
    const auto at = static_cast<uint32_t>(lane.next - lane.base);
    const auto n = static_cast<int32_t>(lane.end - lane.next);
    const int32_t cap = n < Rules::runCap ? n : Rules::runCap;
    if (Triples(LoadAt(masks.pairs, at)) & 1) {
        // A run: the units like the first, up to the first unequal pair.
        int32_t k = cap;
        for (int32_t off = 0; off + 1 < cap; off += kWindow) {
            const MaskWord unequal = ~LoadAt(masks.pairs, at + off) & kWindowBits;
            if (unequal != 0) {
                k = std::min(cap, 1 + off + LowestBit(unequal));
                break;
            }
        }
        return PutRun<Rules>(lane, k);
    }
    // An absolute run: up to the first triple from the fifth unit that ends before the cap.
    int32_t j = cap;
    for (int32_t off = 0; off + 2 < cap; off += kWindow) {
        MaskWord triples = Triples(LoadAt(masks.pairs, at + off)) & kWindowBits;
        if (off == 0) triples &= ~MaskWord{0xF};
        if (triples != 0) {
            const int32_t t = off + LowestBit(triples);
            if (t + 2 < cap) j = t;
            break;
        }
    }
    PutAbsolute<Rules>(lane, j, cap);
}

// A code off the masks ends within a window; a long one within this many windows.
template <typename Rules>
constexpr int32_t kLongWindows = (Rules::runCap + kWindow - 1) / kWindow;

// One code of a lane below its fastEnd, off the masks when the window holds its end; answers
// the windows beyond the first that it may have passed.
// Inlined into each lane's turn of EncodeLanes: a call would cost as much as the code.
template <typename Scan, typename Rules>
[[gnu::always_inline]] inline int32_t FastStep(Lane& lane, const LaneMasks& masks) {
    const auto at = static_cast<uint32_t>(lane.next - lane.base);
    const MaskWord pairs = LoadAt(masks.pairs, at);
    const MaskWord triples = Triples(pairs);
    // All ones for a run: three equal units start here. A run is the units like the first, an
    // absolute run goes on to the first triple from the fifth unit.
    const MaskWord run = MaskWord{0} - (triples & 1);
    const MaskWord stretchEnd = triples & ~MaskWord{0xF};
    constexpr MaskWord kTop = MaskWord{1} << kWindow;
    if ((((~pairs & run) | (stretchEnd & ~run)) & kWindowBits) == 0) {
        LongStep<Rules>(lane, masks);
        return kLongWindows<Rules> - 1;
    }
    // The same code as SearchStep's, both kinds made and one chosen: the kind is anyone's
    // guess. A word of units is left, so neither reaches the cap: a run ends within the window,
    // and an odd absolute run always takes the next unit.
    const auto k = static_cast<uint32_t>(1 + LowestBit(~pairs));
    const auto t = static_cast<uint32_t>(LowestBit(stretchEnd | kTop));
    const uint32_t j = t + (t & 1);
    const auto isRun = static_cast<uint32_t>(run);
    // Most absolute runs end where three equal units start: that run is coded in the same step
    // when it ends within the window. Only runs and absolute runs far from the cap are made, so
    // it is the code SearchStep would make next.
    const auto k2 = static_cast<uint32_t>(1 + LowestBit(~(pairs >> j)));
    const uint32_t follows =
        0u - (static_cast<uint32_t>(triples >> j) & 1u & static_cast<uint32_t>(j + k2 <= kWindow));
    const uint32_t length = (k & isRun) | ((j + (k2 & follows)) & ~isRun);
    constexpr auto kScale = static_cast<uint32_t>(Rules::countScale);
    uint8_t* out = lane.out;
    const uint8_t* units = lane.next;
    // The two bytes of the code at once: count and index of a run, or 0 and the count.
    const auto code = static_cast<uint16_t>(((k * kScale | uint32_t{units[0]} << 8) & isRun) |
                                            (j * kScale << 8 & ~isRun));
    std::memcpy(out, &code, 2);
    // The absolute run's units; after a run they are scratch for the codes that follow. Codes
    // take at most 3/2 bytes a unit, so with a word of units left the scratch is inside the room.
    std::memcpy(out + 2, units, 16);
    std::memcpy(out + 18, units + 16, 16);
    if constexpr (kWordBits == 64) {
        std::memcpy(out + 34, units + 32, 16);
        std::memcpy(out + 50, units + 48, 16);
    }
    // The run that follows, or scratch.
    const auto next = static_cast<uint16_t>(k2 * kScale | uint32_t{units[j]} << 8);
    std::memcpy(out + 2 + j, &next, 2);
    lane.out += 2 + ((j + (2 & follows)) & ~isRun);
    lane.next += length;
    return 0;
}

// One code, or the masks built again, for a lane at or past its fastEnd with units left.
template <typename Scan, typename Rules>
inline void SlowStep(Lane& lane, LaneMasks& masks) {
    if (lane.next >= lane.rebuild) {
        BuildMasks<Scan>(lane, masks);
    } else {
        SearchStep<Scan, Rules>(lane);
    }
}

// The rest of a lane's row the slow way, from its fastEnd on: to the row's end, or until the
// masks built again answer for the units that follow.
template <typename Scan, typename Rules>
[[gnu::noinline]] void SlowStretch(Lane& lane, LaneMasks& masks) {
    while (lane.next < lane.end) {
        SlowStep<Scan, Rules>(lane, masks);
        if (lane.next < lane.fastEnd) return;
    }
}

template <typename Scan, typename Rules>
void EncodeLaneCount(Lane* lanes, LaneMasks* masks, int32_t count);

// Encodes the rows of kCount lanes to their ends. While every lane is below its fastEnd, one
// code of each in turn; a lane that reaches it goes on alone the slow way, so that the others
// keep to the fast rounds, and a lane whose row is done leaves them.
template <typename Scan, typename Rules, int32_t kCount>
void EncodeLanes(Lane* lanes, LaneMasks* masks) {
    for (;;) {
        for (;;) {
            // Each lane stays below its fastEnd for this many windows: a round of codes passes
            // one, and a long code counts as the windows it may pass.
            std::ptrdiff_t room = PTRDIFF_MAX;
#pragma GCC unroll 8
            for (int32_t i = 0; i < kCount; ++i)
                room = std::min(room, lanes[i].fastEnd - lanes[i].next);
            const auto sure = static_cast<int32_t>(room / kWindow);
            if (sure <= 0) break;
            for (int32_t windows = 0; windows < sure; ++windows) {
#pragma GCC unroll 8
                for (int32_t i = 0; i < kCount; ++i)
                    windows += FastStep<Scan, Rules>(lanes[i], masks[i]);
            }
        }
        // A lane is within a window of its fastEnd: one code of each.
        bool done = false;
#pragma GCC unroll 8
        for (int32_t i = 0; i < kCount; ++i) {
            if (lanes[i].next < lanes[i].fastEnd) {
                FastStep<Scan, Rules>(lanes[i], masks[i]);
            } else {
                SlowStretch<Scan, Rules>(lanes[i], masks[i]);
                done |= lanes[i].next >= lanes[i].end;
            }
        }
        if (done) break;
    }
    // The lanes left, with their masks, close up and go on.
    int32_t left = 0;
    for (int32_t i = 0; i < kCount; ++i) {
        if (lanes[i].next >= lanes[i].end) {
            *lanes[i].written = static_cast<int32_t>(lanes[i].out - lanes[i].codes);
            continue;
        }
        if (left != i) {
            lanes[left] = lanes[i];
            std::memcpy(&masks[left], &masks[i], sizeof masks[i]);
        }
        ++left;
    }
    EncodeLaneCount<Scan, Rules>(lanes, masks, left);
}

template <typename Scan, typename Rules>
void EncodeLaneCount(Lane* lanes, LaneMasks* masks, int32_t count) {
    switch (count) {
        case 0:
            return;
        case 1:
            return EncodeLanes<Scan, Rules, 1>(lanes, masks);
        case 2:
            return EncodeLanes<Scan, Rules, 2>(lanes, masks);
        case 3:
            return EncodeLanes<Scan, Rules, 3>(lanes, masks);
        case 4:
            return EncodeLanes<Scan, Rules, 4>(lanes, masks);
        case 5:
            return EncodeLanes<Scan, Rules, 5>(lanes, masks);
        default:
            return EncodeLanes<Scan, Rules, kLanes>(lanes, masks);
    }
}

// Encodes `count` (1 to kLanes) rows of `n` (at least 1) units, row i's codes at outs[i]; sets
// the bytes written of each.
template <typename Scan, typename Rules>
inline void EncodeUnitRowsWith(const uint8_t* const* rows, uint8_t* const* outs, int32_t count,
                               int32_t n, int32_t* written) {
    Lane lanes[kLanes];
    LaneMasks masks[kLanes];
    for (int32_t i = 0; i < count; ++i) {
        // Built at the first code.
        lanes[i] =
            Lane{rows[i], outs[i], rows[i], rows[i], rows[i], rows[i] + n, outs[i], &written[i]};
    }
    EncodeLaneCount<Scan, Rules>(lanes, masks, count);
}

#ifdef TAVRIN_HAVE_SSE2
template <typename Rules>
TAVRIN_SSE2_TARGET void EncodeUnitRowsSse2(const uint8_t* const* rows, uint8_t* const* outs,
                                           int32_t count, int32_t n, int32_t* written) {
    EncodeUnitRowsWith<Sse2Scan, Rules>(rows, outs, count, n, written);
}
#endif

// Encodes `count` (1 to kLanes) rows of `n` units.
template <typename Rules>
void EncodeUnitRows(const uint8_t* const* rows, uint8_t* const* outs, int32_t count, int32_t n,
                    int32_t* written) {
    if (n <= 0) {
        for (int32_t i = 0; i < count; ++i)
            written[i] = 0;
        return;
    }
#ifdef TAVRIN_HAVE_SSE2
    if (HasSse2()) return EncodeUnitRowsSse2<Rules>(rows, outs, count, n, written);
#endif
    EncodeUnitRowsWith<PortableScan, Rules>(rows, outs, count, n, written);
}

int32_t EndLine(uint8_t* out, int32_t written) {
    out[written++] = 0;
    out[written++] = bmp::kRleEndOfLine;
    return written;
}

// Up to kLanes rows at once: each row's codes are made in a work row of its own, then moved to
// follow the codes before them. `workRow` is RleWorkRowBytes of the rows' stored length.
int32_t EncodeRows(const uint8_t* rows, std::size_t stride, int32_t count, int32_t width,
                   bool rle4, uint8_t* out, std::size_t workRow) {
    const int32_t units = rle4 ? width / 2 : width;
    int32_t used = 0;
    // Groups as even as may be: a lone row gains nothing from the others.
    const int32_t groups = (count + kLanes - 1) / kLanes;
    for (int32_t first = 0, group = 0; first < count; ++group) {
        const int32_t lanes = (count - first) / (groups - group);
        const uint8_t* in[kLanes];
        uint8_t* at[kLanes];
        int32_t written[kLanes];
        for (int32_t i = 0; i < lanes; ++i) {
            in[i] = rows + static_cast<std::size_t>(first + i) * stride;
            // The codes so far take at most a work row per row, so each lane's work row lies
            // inside the count's work rows.
            at[i] = out + used + static_cast<std::size_t>(i) * workRow;
        }
        if (rle4) {
            EncodeUnitRows<Rle4Rules>(in, at, lanes, units, written);
        } else {
            EncodeUnitRows<Rle8Rules>(in, at, lanes, units, written);
        }
        for (int32_t i = 0; i < lanes; ++i) {
            int32_t bytes = written[i];
            if (rle4 && width > 0 && width % 2 != 0) {
                // The last pixel is the high nibble of its byte; the low nibble goes out as the
                // row holds it.
                at[i][bytes++] = 1;
                at[i][bytes++] = in[i][units];
            }
            bytes = EndLine(at[i], bytes);
            if (at[i] != out + used) {
                std::memmove(out + used, at[i], static_cast<std::size_t>(bytes));
            }
            used += bytes;
        }
        first += lanes;
    }
    return used;
}

}  // namespace

int32_t EncodeRle8Row(const uint8_t* row, uint8_t* out, int32_t width) {
    return EncodeRows(row, 0, 1, width, false, out, 0);
}

int32_t EncodeRle4Row(const uint8_t* row, uint8_t* out, int32_t width) {
    return EncodeRows(row, 0, 1, width, true, out, 0);
}

int32_t EncodeRle8Rows(const uint8_t* rows, std::size_t stride, int32_t count, int32_t width,
                       uint8_t* out) {
    return EncodeRows(rows, stride, count, width, false, out, RleWorkRowBytes(
                                                                   static_cast<uint32_t>(stride)));
}

int32_t EncodeRle4Rows(const uint8_t* rows, std::size_t stride, int32_t count, int32_t width,
                       uint8_t* out) {
    return EncodeRows(rows, stride, count, width, true, out,
                      RleWorkRowBytes(static_cast<uint32_t>(stride)));
}

}  // namespace tavrin
