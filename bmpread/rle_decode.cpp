// RLE-8 and RLE-4 row decoding over the read pass's 4096-byte input buffer.
//
// Code bytes are taken straight from the buffer through a position kept in a register, and runs
// and copies go in whole 8- and 16-byte stores where the row has room for them, even when the run
// is shorter: the row in front of `column` is scratch. Whatever ends the row (its end of line,
// the end of the bitmap, a delta, a failure) clears what the codes did not fill, so the row
// comes out as if it had been cleared first, and no store passes rowBytes.
//
// Three fast paths sit in front of the general code, which takes whatever they leave: runs alone
// (a file written without absolute runs), mixed runs and absolute runs without a branch on their
// kind (RLE-8 after its first absolute run, RLE-4 from every even pixel), and each run or copy in
// 16-byte steps. The mixed codes near the end of a row or of the buffered input, where a whole
// step no longer fits, take the same steps over short copies of the input or the row. RLE-4
// absolute runs from an odd pixel shift whole words of nibbles.
#include "bmpread/rle_decode.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "bmpformat/bmp_layout.h"
#include "platform/stream_call.h"

namespace tavrin {
namespace {

using bmp::kRleDelta;
using bmp::kRleEndOfBitmap;
using bmp::kRleEndOfLine;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the wide loads take bytes in order");

// A run or copy is stored in steps of this many bytes while the row has room for them.
constexpr uint32_t kStep = 16;

inline uint64_t Load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void Store8(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, 8);
}
inline void Copy16(uint8_t* out, const uint8_t* in) {
    std::memcpy(out, in, 16);
}
inline void Fill16(uint8_t* out, uint64_t wide) {
    Store8(out, wide);
    Store8(out + 8, wide);
}
inline uint64_t Spread(uint8_t value) {
    return value * 0x0101010101010101ull;
}

// `count` bytes of `value` at `out`, none elsewhere.
inline void FillBytes(uint8_t* out, uint8_t value, uint32_t count) {
    const uint64_t wide = Spread(value);
    if (count >= 8) {
        for (uint32_t i = 0; i + 8 < count; i += 8)
            Store8(out + i, wide);
        Store8(out + count - 8, wide);  // the last eight, overlapping the one before
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        out[i] = value;
}

// `count` bytes from `in` to `out`, none read or written outside them.
inline void CopyBytes(uint8_t* out, const uint8_t* in, uint32_t count) {
    if (count >= 8) {
        for (uint32_t i = 0; i + 8 < count; i += 8)
            Store8(out + i, Load8(in + i));
        Store8(out + count - 8, Load8(in + count - 8));
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        out[i] = in[i];
}

// `count` bytes from `in` to `out` in 16-byte pieces, the last overlapping the one before, none
// read or written outside them.
inline void CopyWide(uint8_t* out, const uint8_t* in, uint32_t count) {
    if (count < kStep) {
        CopyBytes(out, in, count);
        return;
    }
    for (uint32_t i = 0; i + kStep < count; i += kStep)
        Copy16(out + i, in + i);
    Copy16(out + count - kStep, in + count - kStep);
}

// `count` bytes of `value` at `out` in 16-byte steps when `room` bytes from `out` can take them,
// else exactly.
inline void FillRun(uint8_t* out, uint8_t value, uint32_t count, uint32_t room) {
    if (count + kStep <= room) {
        const uint64_t wide = Spread(value);
        uint32_t i = 0;
        do {
            Fill16(out + i, wide);
            i += kStep;
        } while (i < count);
        return;
    }
    FillBytes(out, value, count);
}

// Clears RLE-4 pixels [from, to): the low nibble of a byte whose high one is decoded keeps
// nothing from scratch.
inline void ClearNibbles(uint8_t* row, uint32_t from, uint32_t to) {
    if (from >= to) return;
    if (from & 1) {
        row[from >> 1] &= 0xF0;
        ++from;
    }
    if (from < to) FillBytes(row + (from >> 1), 0, ((to + 1) >> 1) - (from >> 1));
}

inline uint8_t FetchByte(BmpReadState& state) {
    if (state.bufferPos < state.bufferFill) return state.buffer[state.bufferPos++];
    return RefillReadBuffer(state.stream, state);
}

// The input buffer seen through locals, so that stores into the row (which may alias anything)
// do not make every code reload the state. The state's position is written back before anything
// else reads the buffer; a refill that fails sets the state itself, one that throws leaves it.
class Input {
  public:
    explicit Input(BmpReadState& state) : state_(state), buffer_(state.buffer) { Reload(); }

    // Bytes that can be taken without a refill.
    uint32_t Buffered() const { return static_cast<uint32_t>(fill_ - at_); }
    const uint8_t* Here() const { return buffer_ + at_; }
    void Skip(uint32_t count) { at_ += static_cast<int32_t>(count); }

    uint8_t Byte() {
        if (at_ < fill_) return buffer_[at_++];
        state_.bufferPos = at_;
        uint8_t first = RefillReadBuffer(state_.stream, state_);
        Reload();
        return first;
    }
    void Pair(uint8_t* first, uint8_t* second) {
        if (fill_ - at_ >= 2) {
            *first = buffer_[at_];
            *second = buffer_[at_ + 1];
            at_ += 2;
            return;
        }
        *first = Byte();
        *second = Byte();
    }

    // Copies the next `count` bytes to `out` across refills, a buffered stretch at a time;
    // `column` moves on by `pixelsPerByte` for every byte delivered, so that a failure in
    // between clears only what was not.
    void Bytes(uint8_t* out, uint32_t count, uint32_t& column, uint32_t pixelsPerByte) {
        while (count > 0) {
            uint32_t take = 1;
            if (at_ >= fill_) {
                *out = Byte();
            } else {
                take = std::min(count, Buffered());
                CopyBytes(out, Here(), take);
                Skip(take);
            }
            out += take;
            count -= take;
            column += take * pixelsPerByte;
        }
    }

    // The state, up to date, for code that reads it directly; Reload() after.
    BmpReadState& Sync() {
        state_.bufferPos = at_;
        return state_;
    }
    void Reload() {
        at_ = state_.bufferPos;
        fill_ = std::max(state_.bufferFill, at_);  // a failed refill may have left it below
    }

  private:
    BmpReadState& state_;
    const uint8_t* buffer_;
    int32_t at_ = 0;
    int32_t fill_ = 0;
};

// Decides whether the row is decoded at all: after the end of the bitmap, and for the rows a
// delta jumped over, the empty row is the answer. Otherwise `column` is where decoding starts.
bool BeginRow(BmpReadState& state, uint32_t rowPixels, uint32_t* column) {
    if (state.endOfBitmap) return false;
    if (state.pendingZeroRows > 0) {
        --state.pendingZeroRows;
        return false;
    }
    *column = std::min(state.pendingColumn, rowPixels);
    state.pendingColumn = 0;
    return true;
}

// An escape met inside a row (end of line, end of bitmap or delta). True when it ends the row.
bool TakeEscape(BmpReadState& state, uint8_t escape, uint32_t rowPixels, uint32_t* column) {
    if (escape == kRleEndOfLine) return true;
    if (escape == kRleEndOfBitmap) {
        state.endOfBitmap = true;
        return true;
    }
    assert(escape == kRleDelta);
    uint8_t right = FetchByte(state);
    uint8_t up = FetchByte(state);
    *column = std::min<uint32_t>(*column + right, rowPixels);
    if (up == 0) return false;
    state.pendingZeroRows = up - 1u;
    state.pendingColumn = *column;
    return true;
}

// The pair behind a row that filled up: normally the row's end of line, which is consumed. An end
// of bitmap or a delta upwards still counts; a delta that stays in the full row moves nothing and
// the next pair is looked at. Anything else is dropped.
void TakeRowEnd(BmpReadState& state) {
    for (;;) {
        uint8_t count = FetchByte(state);
        uint8_t value = FetchByte(state);
        if (count != 0 || value == kRleEndOfLine || value > kRleDelta) return;
        if (value == kRleEndOfBitmap) {
            state.endOfBitmap = true;
            return;
        }
        FetchByte(state);  // rightward: no pixel left to skip
        uint8_t up = FetchByte(state);
        if (up > 0) {
            state.pendingZeroRows = up - 1u;
            state.pendingColumn = 0;
            return;
        }
    }
}

// `count` bytes from `in` to `out` in 16-byte steps when `room` bytes from `out` and `buffered`
// from `in` can take them, else exactly.
inline void CopyRun(uint8_t* out, const uint8_t* in, uint32_t count, uint32_t room,
                    uint32_t buffered) {
    if (count + kStep <= room && count + kStep <= buffered) {
        uint32_t i = 0;
        do {
            Copy16(out + i, in + i);
            i += kStep;
        } while (i < count);
        return;
    }
    CopyBytes(out, in, count);
}

// What a mixed code's kind decides, each chosen without a branch: for a kind that changes at
// random a branch would be mispredicted half the time, and compilers turn a conditional (or
// masks) here back into one, so x86 gets its conditional moves written out, one test for each
// group.
//
// A code's pixel count (the count, or the value byte when the count is 0: an absolute run or an
// escape) and its key: count + 2 for a run and the value byte otherwise, so that the runs of 1
// to N - 2 pixels and the absolute runs of 3 to N that a step of N bytes takes are the keys 3
// to N, and the escapes the keys below 3.
struct CodeCounts {
    uint32_t pixels;
    uint32_t key;
};
inline CodeCounts ChooseCounts(uint32_t count, uint32_t value) {
    CodeCounts c{count, count + 2};
#if defined(__i386__) || defined(__x86_64__)
    __asm__("test %k[pixels], %k[pixels]\n\tcmovz %k[value], %k[pixels]\n\tcmovz %k[value], %k[key]"
            : [pixels] "+r"(c.pixels), [key] "+r"(c.key)
            : [value] "r"(value)
            : "cc");
#else
    if (count == 0) c = {value, value};
#endif
    return c;
}

// Where a mixed code's pixels come from (`runFrom` for a run, the code's own bytes at `past`
// otherwise) and where the next code is (`past`, or `absoluteNext` after an absolute run).
struct CodePlaces {
    const uint8_t* from;
    const uint8_t* next;
};
inline CodePlaces ChoosePlaces(uint32_t count, const uint8_t* runFrom, const uint8_t* past,
                               const uint8_t* absoluteNext) {
    CodePlaces p{runFrom, past};
#if defined(__i386__) || defined(__x86_64__)
    __asm__("test %k[count], %k[count]\n\tcmovz %[past], %[from]\n\tcmovz %[absNext], %[next]"
            : [from] "+r"(p.from), [next] "+r"(p.next)
            : [count] "r"(count), [past] "r"(past), [absNext] "r"(absoluteNext)
            : "cc");
#else
    if (count == 0) p = {past, absoluteNext};
#endif
    return p;
}

// 64 copies of every byte value: a run's pixels read like an absolute run's bytes, so that the
// mixed loop below picks its source without a branch.
struct SpreadTable {
    uint8_t bytes[256][64];
};
constexpr SpreadTable MakeSpreadTable() {
    SpreadTable table{};
    for (uint32_t v = 0; v < 256; ++v) {
        for (uint32_t i = 0; i < 64; ++i)
            table.bytes[v][i] = static_cast<uint8_t>(v);
    }
    return table;
}
constexpr SpreadTable kSpread = MakeSpreadTable();

// Fast path for files written in runs alone: runs of 1 to 8 pixels, one 8-byte store each and
// no check but the count's, for as many codes as the buffer and the row surely hold. Stops
// before any other code.
void DecodeShortRuns(uint8_t* row, uint32_t& column, uint32_t rowPixels, Input& in) {
    uint32_t col = column;
    for (;;) {
        const uint32_t safe = std::min(in.Buffered() / 2, (rowPixels - col) / 8);
        const uint8_t* code = in.Here();
        const uint8_t* const start = code;
        uint32_t k = 0;
        // Two codes a step with one check for both; the single loop takes what is left.
        for (; k + 2 <= safe; k += 2, code += 4) {
            const uint32_t first = code[0], second = code[2];
            if (((first - 1) | (second - 1)) >= 8) break;
            Store8(row + col, Spread(code[1]));
            col += first;
            Store8(row + col, Spread(code[3]));
            col += second;
        }
        for (; k < safe; ++k, code += 2) {
            const uint32_t count = code[0];
            if (count - 1 >= 8) break;
            Store8(row + col, Spread(code[1]));
            col += count;
        }
        in.Skip(static_cast<uint32_t>(code - start));
        if (k < safe || safe == 0) break;
    }
    column = col;
}

// Fast path for files that mix runs and absolute runs: runs and absolute runs of up to
// kMixedStep pixels without a branch on the kind of code, which would be mispredicted at every
// change of kind. Both are copied in 16-byte pieces, up to kMixedStep bytes, from a source the
// count picks: the spread table for a run, the code's own bytes for an absolute run. Stops
// before any other code.
constexpr uint32_t kMixedStep = 64;

// Where the mixed codes may go: a whole step reads inside the input while the code is at most
// `codeLimit` and writes inside the row while the column is at most `columnLimit`. Staged
// (DecodeStagedCodes), a code is moreover taken only when its bytes end by `end` and its pixels
// by `columnEnd`. Passed by value: a copy in registers, which the row's stores cannot alias.
struct MixedLimits {
    const uint8_t* codeLimit;
    const uint8_t* end;
    uint32_t columnLimit;
    uint32_t columnEnd;
};

// code + 2, kept in a register of its own: folded with a run's length into one three-part
// address, it would put a cycle more on the chain from each code to the next.
inline const uint8_t* PastPair(const uint8_t* code) {
    const uint8_t* past = code + 2;
    __asm__("" : "+r"(past));
    return past;
}

// The mixed codes from `code` on into `row` from `column`, answering where they stopped.
//
// Each code's two bytes are read before the stores of the code in front of it, which the
// compiler would otherwise keep behind them (the row may alias anything): read after them, they
// wait behind the stores in the processor and the loop runs about a tenth slower. The row is
// the host's buffer or a local copy, never the input. They are read only where the loop goes
// on, as the next code may lie past the buffered input.
template <bool kStaged>
const uint8_t* MixedLoop(uint8_t* row, uint32_t& column, const uint8_t* code, MixedLimits limits) {
    uint32_t col = column;
    if (code > limits.codeLimit || col > limits.columnLimit) return code;
    uint32_t count = code[0];
    uint32_t value = code[1];
    for (;;) {
        const CodeCounts counts = ChooseCounts(count, value);
        if (counts.key - 3 > kMixedStep - 3) break;  // a step takes the keys 3 to kMixedStep
        const uint32_t n = counts.pixels;
        // The next code's place hangs on this one's bytes: as few steps as can be, both places
        // made ahead and one chosen.
        const uint8_t* const past = PastPair(code);
        const CodePlaces places =
            ChoosePlaces(count, kSpread.bytes[value], past, past + ((value + 1) & 0x1FE));
        const uint8_t* const next = places.next;
        const uint8_t* const from = places.from;
        if (kStaged && (next > limits.end || col + n > limits.columnEnd)) break;
        const bool more = next <= limits.codeLimit && col + n <= limits.columnLimit;
        uint32_t nextCount = 0;
        uint32_t nextValue = 0;
        if (more) {
            nextCount = next[0];
            nextValue = next[1];
        }
        // Written out: a loop's own count and branch would cost as much as the copies. The last
        // 16 bytes only where the code reaches them: the codes of a photograph are mostly
        // shorter, so the branch is mostly foreseen, and one store fewer a code makes the loop
        // about a tenth faster.
        Copy16(row + col, from);
        Copy16(row + col + 16, from + 16);
        Copy16(row + col + 32, from + 32);
        if (n > 48) Copy16(row + col + 48, from + 48);
        col += n;
        code = next;
        if (!more) break;
        count = nextCount;
        value = nextValue;
    }
    column = col;
    return code;
}

void DecodeMixedCodes(uint8_t* row, uint32_t& column, uint32_t rowPixels, Input& in) {
    if (in.Buffered() < kMixedStep + 2 || rowPixels - column < kMixedStep) return;
    // The last places from which a whole step still reads inside the buffer and writes inside
    // the row.
    const uint8_t* const start = in.Here();
    const MixedLimits limits{start + in.Buffered() - (kMixedStep + 2), nullptr,
                             rowPixels - kMixedStep, 0};
    const uint8_t* code = MixedLoop<false>(row, column, start, limits);
    in.Skip(static_cast<uint32_t>(code - start));
}

template <uint32_t kPixelsPerByte>
void DecodeStagedCodes(uint8_t* row, uint32_t& column, uint32_t rowBytes, Input& in);

// The RLE-8 codes of one row from `column` on, until the row fills up (true) or an escape ends
// it (false; `column` is then where the codes stopped filling). After a failure `column` still
// tells how far the row is decoded, so that the caller can clear the rest.
bool DecodeRle8Codes(uint8_t* row, BmpReadState& state, uint32_t rowPixels, uint32_t& column) {
    Input in(state);
    uint32_t col = column;  // a plain local: in a register, whatever the row's stores alias
    bool mixed = false;     // an absolute run was met: the row is in mixed codes
    try {
        while (col < rowPixels) {
            if (mixed) {
                DecodeMixedCodes(row, col, rowPixels, in);
                if (col < rowPixels) DecodeStagedCodes<1>(row, col, rowPixels, in);
            } else {
                DecodeShortRuns(row, col, rowPixels, in);
            }
            if (col >= rowPixels) break;
            uint8_t count, value;
            in.Pair(&count, &value);
            const uint32_t room = rowPixels - col;
            if (count > 0) {
                const uint32_t n = std::min<uint32_t>(count, room);
                FillRun(row + col, value, n, room);
                col += n;
            } else if (value <= kRleDelta) {
                uint32_t moved = col;
                const bool ended = TakeEscape(in.Sync(), value, rowPixels, &moved);
                in.Reload();
                if (ended) {
                    column = col;
                    return false;
                }
                FillBytes(row + col, 0, moved - col);
                col = moved;
            } else {
                // An absolute run cut at the row's end leaves its other bytes unread.
                mixed = true;
                const uint32_t n = std::min<uint32_t>(value, room);
                const uint32_t buffered = in.Buffered();
                if (n <= buffered) {
                    CopyRun(row + col, in.Here(), n, room, buffered);
                    in.Skip(n);
                    col += n;
                } else {
                    in.Bytes(row + col, n, col, 1);
                }
                if (value & 1) in.Byte();  // pad to an even code position
            }
        }
    } catch (...) {
        column = col;
        throw;
    }
    in.Sync();
    column = col;
    return true;
}

// Pixels [0, n) of an RLE-4 absolute run that starts at the low nibble of out[0]: each byte after
// the first takes the low nibble of one input byte and the high nibble of the next, eight bytes
// a step from two overlapping loads. Reads in[0, (n + 1) / 2), writes out[0, n / 2].
void ShiftNibbles(uint8_t* out, const uint8_t* in, uint32_t n) {
    const uint32_t inBytes = (n + 1) / 2;
    const uint32_t last = n / 2;
    out[0] = static_cast<uint8_t>((out[0] & 0xF0) | (in[0] >> 4));
    uint32_t j = 1;
    for (; j + 8 <= inBytes; j += 8) {
        const uint64_t low = Load8(in + j - 1) << 4;
        const uint64_t high = Load8(in + j) >> 4;
        Store8(out + j, (low & 0xF0F0F0F0F0F0F0F0ull) | (high & 0x0F0F0F0F0F0F0F0Full));
    }
    for (; j <= last; ++j)
        out[j] = static_cast<uint8_t>((in[j - 1] << 4) | (j < inBytes ? in[j] >> 4 : 0));
}

// DecodeMixedCodes for RLE-4 from an even pixel, where every code's bytes are whole: a run of
// n pixels is (n + 1) / 2 bytes of its value, an absolute run (n + 1) / 2 bytes of its own, so
// that one step of 128 bytes takes any of them. Stops before any other code and at an odd pixel.
constexpr uint32_t kMixedStep4 = 128;

// As MixedLoop for RLE-4; columns count pixels.
template <bool kStaged>
const uint8_t* MixedLoop4(uint8_t* row, uint32_t& column, const uint8_t* code, MixedLimits limits) {
    uint32_t col = column;
    if (code > limits.codeLimit || col > limits.columnLimit || (col & 1) != 0) return code;
    uint32_t count = code[0];
    uint32_t value = code[1];
    for (;;) {
        const CodeCounts counts = ChooseCounts(count, value);
        if (counts.key < 3) break;  // an escape; a step takes every other code
        const uint32_t n = counts.pixels;
        const bool absolute = count == 0;
        // An absolute run's (n + 1) / 2 bytes, rounded up to an even count.
        const uint8_t* const past = PastPair(code);
        const CodePlaces places =
            ChoosePlaces(count, kSpread.bytes[value], past, past + (((value + 3) >> 1) & 0x1FE));
        const uint8_t* const next = places.next;
        const uint8_t* const from = places.from;
        if (kStaged && (next > limits.end || col + n > limits.columnEnd)) break;
        const bool more =
            next <= limits.codeLimit && col + n <= limits.columnLimit && ((col + n) & 1) == 0;
        uint32_t nextCount = 0;
        uint32_t nextValue = 0;
        if (more) {
            nextCount = next[0];
            nextValue = next[1];
        }
        uint8_t* out = row + col / 2;
        // A run's second 64 bytes are its first 64 again.
        const uint32_t wrap = 63 | (0xC0 & (0u - static_cast<uint32_t>(absolute)));
#pragma GCC unroll 8
        for (uint32_t i = 0; i < 64; i += 16)
            Copy16(out + i, from + i);
#pragma GCC unroll 8
        for (uint32_t i = 64; i < kMixedStep4; i += 16)
            Copy16(out + i, from + (i & wrap));
        col += n;
        code = next;
        if (!more) break;
        count = nextCount;
        value = nextValue;
    }
    column = col;
    return code;
}

void DecodeMixedCodes4(uint8_t* row, uint32_t& column, uint32_t rowBytes, Input& in) {
    if (in.Buffered() < kMixedStep4 + 2 || rowBytes - column / 2 < kMixedStep4) return;
    // The last places from which a whole step still reads inside the buffer and writes inside
    // the row (130 input bytes, 128 row bytes).
    const uint8_t* const start = in.Here();
    const MixedLimits limits{start + in.Buffered() - (kMixedStep4 + 2), nullptr,
                             2 * (rowBytes - kMixedStep4), 0};
    const uint8_t* code = MixedLoop4<false>(row, column, start, limits);
    in.Skip(static_cast<uint32_t>(code - start));
}

// The codes DecodeMixedCodes (or DecodeMixedCodes4, from an even pixel) leaves near the end of
// the row or of the buffered input, where a whole step no longer fits: the same steps, over a
// copy of the buffered rest or into a copy of the rest of the row, each with a step of room
// behind it. Two short copies cost less than the general code's branches for each of these
// codes; a code that does not lie wholly inside the input and the row is left to the general
// code. `column` counts pixels, kPixelsPerByte to a row byte.
template <uint32_t kPixelsPerByte>
void DecodeStagedCodes(uint8_t* row, uint32_t& column, uint32_t rowBytes, Input& in) {
    constexpr uint32_t kStepBytes = kPixelsPerByte == 1 ? kMixedStep : kMixedStep4;
    const uint32_t buffered = in.Buffered();
    const uint32_t room = rowBytes - column / kPixelsPerByte;  // row bytes left
    const bool stageIn = buffered < kStepBytes + 2;
    const bool stageOut = room < kStepBytes;
    // Neither: the mixed loop stopped at a code it does not take.
    if ((!stageIn && !stageOut) || buffered < 2 || column % kPixelsPerByte != 0) return;
    uint8_t input[2 * (kStepBytes + 2)];
    uint8_t out[2 * kStepBytes];
    const uint8_t* start = in.Here();
    MixedLimits limits{};
    if (stageIn) {
        CopyWide(input, start, buffered);
        std::memset(input + buffered, 0, kStepBytes + 2);  // a step reads past the code's bytes
        start = input;
        limits.codeLimit = input + buffered - 2;
    } else {
        limits.codeLimit = start + buffered - (kStepBytes + 2);
    }
    limits.end = start + buffered;
    limits.columnLimit = kPixelsPerByte * (stageOut ? room : room - kStepBytes);
    limits.columnEnd = kPixelsPerByte * room;
    uint8_t* const to = stageOut ? out : row + column / kPixelsPerByte;
    uint32_t done = 0;
    const uint8_t* code = kPixelsPerByte == 1 ? MixedLoop<true>(to, done, start, limits)
                                              : MixedLoop4<true>(to, done, start, limits);
    // RLE-4: an odd count ends in a byte whose low nibble is scratch, as in the row.
    if (stageOut) {
        CopyWide(row + column / kPixelsPerByte, out, (done + kPixelsPerByte - 1) / kPixelsPerByte);
    }
    column += done;
    in.Skip(static_cast<uint32_t>(code - start));
}

// As DecodeRle8Codes for RLE-4; `column` counts pixels, pixel c being the high nibble of byte
// c / 2 when c is even.
bool DecodeRle4Codes(uint8_t* row, BmpReadState& state, uint32_t rowPixels, uint32_t& column) {
    const uint32_t rowBytes = state.rowBytes;
    Input in(state);
    uint32_t col = column;
    try {
        while (col < rowPixels) {
            DecodeMixedCodes4(row, col, rowBytes, in);
            if (col < rowPixels) DecodeStagedCodes<2>(row, col, rowBytes, in);
            if (col >= rowPixels) break;
            uint8_t count, value;
            in.Pair(&count, &value);
            const uint32_t room = rowPixels - col;
            if (count > 0) {
                // The run alternates high and low nibble of `value`, starting with the high one
                // wherever it starts: from an odd pixel the bytes hold the nibbles swapped.
                uint32_t n = std::min<uint32_t>(count, room);
                uint8_t pattern = value;
                if (col & 1) {
                    row[col >> 1] = static_cast<uint8_t>((row[col >> 1] & 0xF0) | (value >> 4));
                    ++col;
                    --n;
                    pattern = static_cast<uint8_t>((value << 4) | (value >> 4));
                }
                const uint32_t at = col >> 1;
                FillRun(row + at, pattern, (n + 1) / 2, rowBytes - at);
                col += n;
            } else if (value <= kRleDelta) {
                uint32_t moved = col;
                const bool ended = TakeEscape(in.Sync(), value, rowPixels, &moved);
                in.Reload();
                if (ended) {
                    column = col;
                    return false;
                }
                ClearNibbles(row, col, moved);
                col = moved;
            } else {
                const uint32_t n = std::min<uint32_t>(value, room);
                const uint32_t inBytes = (n + 1) / 2;
                const uint32_t buffered = in.Buffered();
                if (inBytes <= buffered) {
                    const uint32_t at = col >> 1;
                    if (col & 1) {
                        ShiftNibbles(row + at, in.Here(), n);
                    } else {
                        CopyRun(row + at, in.Here(), inBytes, rowBytes - at, buffered);
                    }
                    in.Skip(inBytes);
                    col += n;
                } else if ((col & 1) == 0) {
                    const uint32_t end = col + n;
                    in.Bytes(row + (col >> 1), inBytes, col, 2);
                    col = end;
                } else {
                    // Across a refill from an odd pixel: nibble by nibble, as rarely as refills.
                    for (uint32_t k = 0; k < n; k += 2) {
                        uint8_t pair = in.Byte();
                        row[col >> 1] = static_cast<uint8_t>((row[col >> 1] & 0xF0) | (pair >> 4));
                        ++col;
                        if (k + 1 < n) {
                            row[col >> 1] = static_cast<uint8_t>(pair << 4);
                            ++col;
                        }
                    }
                }
                // The run's bytes, rounded up, are padded to an even count.
                if ((value & 3) == 1 || (value & 3) == 2) in.Byte();
            }
        }
    } catch (...) {
        column = col;
        throw;
    }
    in.Sync();
    column = col;
    return true;
}

}  // namespace

uint8_t RefillReadBuffer(ConvStream* stream, BmpReadState& state) {
    int32_t got = platform::StreamRead(stream, state.buffer, bmp::kRleInputBufferSize,
                                       platform::Claim::Everything);
    // Only after the Read answered: a Read that threw leaves the input as it was.
    state.bufferPos = 1;
    // A stream that claims more than it was asked for has still filled no more than the buffer.
    state.bufferFill = std::min(got, bmp::kRleInputBufferSize);
    if (got < 1) throw RleEndOfData{};
    return state.buffer[0];
}

int32_t DecodeRle8Row(uint8_t* row, BmpReadState& state) {
    const uint32_t rowPixels = state.rowBytes;
    uint32_t column = 0;
    if (!BeginRow(state, rowPixels, &column)) {
        FillBytes(row, 0, rowPixels);
        return CONV_OK;
    }
    FillBytes(row, 0, column);
    try {
        if (DecodeRle8Codes(row, state, rowPixels, column)) {
            TakeRowEnd(state);
            return CONV_OK;
        }
    } catch (...) {
        FillBytes(row + column, 0, rowPixels - column);
        throw;
    }
    FillBytes(row + column, 0, rowPixels - column);
    return CONV_OK;
}

int32_t DecodeRle4Row(uint8_t* row, BmpReadState& state) {
    assert(state.rowBytes <= bmp::kMaxReadRowBytes);
    const uint32_t rowPixels = 2 * state.rowBytes;
    uint32_t column = 0;
    if (!BeginRow(state, rowPixels, &column)) {
        FillBytes(row, 0, state.rowBytes);
        return CONV_OK;
    }
    ClearNibbles(row, 0, column);
    try {
        if (DecodeRle4Codes(row, state, rowPixels, column)) {
            TakeRowEnd(state);
            return CONV_OK;
        }
    } catch (...) {
        ClearNibbles(row, column, rowPixels);
        throw;
    }
    ClearNibbles(row, column, rowPixels);
    return CONV_OK;
}

}  // namespace tavrin
