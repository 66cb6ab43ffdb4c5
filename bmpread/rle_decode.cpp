// RLE-8 and RLE-4 row decoding over the read pass's 4096-byte input buffer.
//
// Fast paths: the code bytes are taken straight from the buffer while it holds them, runs and
// copies go in 8-byte stores, and a short run or copy far enough from the row's end is stored as
// a whole 16 bytes, of which the bytes past the run are written again later. That makes the row
// in front of `column` scratch: whatever ends the row, a delta or a failure clears what the codes
// did not fill, so every byte of the row is as if it had been cleared first and no store ever
// passes rowBytes.
#include "bmpread/rle_decode.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "bmpformat/bmp_layout.h"

namespace tavrin {
namespace {

using bmp::kRleDelta;
using bmp::kRleEndOfBitmap;
using bmp::kRleEndOfLine;

// A short run or copy is stored as this many bytes when the row has room for them.
constexpr uint32_t kShortStore = 16;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the wide loads take bytes in memory order");

inline uint64_t Load8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void Store8(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, 8);
}

// `count` bytes of `value` at `out`, none elsewhere.
inline void FillBytes(uint8_t* out, uint8_t value, uint32_t count) {
    const uint64_t wide = value * 0x0101010101010101ull;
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

// The next two code bytes, from the buffer in one step where it holds both.
inline void FetchPair(BmpReadState& state, uint8_t* first, uint8_t* second) {
    if (state.bufferFill - state.bufferPos >= 2) {
        *first = state.buffer[state.bufferPos];
        *second = state.buffer[state.bufferPos + 1];
        state.bufferPos += 2;
        return;
    }
    *first = FetchByte(state);
    *second = FetchByte(state);
}

// Copies the next `count` input bytes to `out` across refills, a buffered stretch at a time.
// `column` moves on by `pixelsPerByte` for every byte delivered, so that a failure in between
// clears only what was not.
void FetchBytes(BmpReadState& state, uint8_t* out, uint32_t count, uint32_t& column,
                uint32_t pixelsPerByte) {
    while (count > 0) {
        uint32_t take = 1;
        if (state.bufferPos >= state.bufferFill) {
            *out = RefillReadBuffer(state.stream, state);
        } else {
            take = std::min<uint32_t>(count,
                                      static_cast<uint32_t>(state.bufferFill - state.bufferPos));
            CopyBytes(out, state.buffer + state.bufferPos, take);
            state.bufferPos += static_cast<int32_t>(take);
        }
        out += take;
        count -= take;
        column += take * pixelsPerByte;
    }
}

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

// The RLE-8 codes of one row from `column` on, until the row fills up (true) or an escape ends
// it (false; `column` is then where the codes stopped filling). `column` always tells how far the
// row is decoded, so that a failure can clear the rest.
bool DecodeRle8Codes(uint8_t* row, BmpReadState& state, uint32_t rowPixels, uint32_t& column) {
    while (column < rowPixels) {
        uint8_t count, value;
        FetchPair(state, &count, &value);
        const uint32_t room = rowPixels - column;
        if (count > 0) {
            const uint32_t n = std::min<uint32_t>(count, room);
            if (n <= kShortStore && room >= kShortStore) {
                const uint64_t wide = value * 0x0101010101010101ull;
                Store8(row + column, wide);
                Store8(row + column + 8, wide);
            } else {
                FillBytes(row + column, value, n);
            }
            column += n;
        } else if (value <= kRleDelta) {
            const uint32_t before = column;
            if (TakeEscape(state, value, rowPixels, &column)) {
                column = before;
                return false;
            }
            FillBytes(row + before, 0, column - before);
        } else {
            // An absolute run cut at the row's end leaves its other bytes unread.
            const uint32_t n = std::min<uint32_t>(value, room);
            const auto buffered = static_cast<uint32_t>(state.bufferFill - state.bufferPos);
            if (n <= buffered) {
                const uint8_t* in = state.buffer + state.bufferPos;
                state.bufferPos += static_cast<int32_t>(n);
                if (n <= kShortStore && room >= kShortStore && buffered >= kShortStore) {
                    Store8(row + column, Load8(in));
                    Store8(row + column + 8, Load8(in + 8));
                } else {
                    CopyBytes(row + column, in, n);
                }
                column += n;
            } else {
                FetchBytes(state, row + column, n, column, 1);
            }
            if (value & 1) FetchByte(state);  // pad to an even code position
        }
    }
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

// As DecodeRle8Codes for RLE-4; `column` counts pixels, pixel c being the high nibble of byte
// c / 2 when c is even.
bool DecodeRle4Codes(uint8_t* row, BmpReadState& state, uint32_t rowPixels, uint32_t& column) {
    while (column < rowPixels) {
        uint8_t count, value;
        FetchPair(state, &count, &value);
        const uint32_t room = rowPixels - column;
        if (count > 0) {
            // The run alternates high and low nibble of `value`, starting with the high one
            // wherever it starts: from an odd pixel the bytes hold the nibbles swapped.
            uint32_t n = std::min<uint32_t>(count, room);
            uint8_t pattern = value;
            if (column & 1) {
                row[column >> 1] = static_cast<uint8_t>((row[column >> 1] & 0xF0) | (value >> 4));
                ++column;
                --n;
                pattern = static_cast<uint8_t>((value << 4) | (value >> 4));
            }
            const uint32_t at = column >> 1;
            const uint32_t bytes = (n + 1) / 2;
            if (bytes <= kShortStore && state.rowBytes - at >= kShortStore) {
                const uint64_t wide = pattern * 0x0101010101010101ull;
                Store8(row + at, wide);
                Store8(row + at + 8, wide);
            } else {
                FillBytes(row + at, pattern, bytes);
            }
            column += n;
        } else if (value <= kRleDelta) {
            const uint32_t before = column;
            if (TakeEscape(state, value, rowPixels, &column)) {
                column = before;
                return false;
            }
            ClearNibbles(row, before, column);
        } else {
            const uint32_t n = std::min<uint32_t>(value, room);
            const uint32_t inBytes = (n + 1) / 2;
            const auto buffered = static_cast<uint32_t>(state.bufferFill - state.bufferPos);
            if (inBytes <= buffered) {
                const uint8_t* in = state.buffer + state.bufferPos;
                state.bufferPos += static_cast<int32_t>(inBytes);
                const uint32_t at = column >> 1;
                if (column & 1) {
                    ShiftNibbles(row + at, in, n);
                } else if (inBytes <= kShortStore && state.rowBytes - at >= kShortStore &&
                           buffered >= kShortStore) {
                    Store8(row + at, Load8(in));
                    Store8(row + at + 8, Load8(in + 8));
                } else {
                    CopyBytes(row + at, in, inBytes);
                }
                column += n;
            } else if ((column & 1) == 0) {
                const uint32_t end = column + n;
                FetchBytes(state, row + (column >> 1), inBytes, column, 2);
                column = end;
            } else {
                // Across a refill from an odd pixel: nibble by nibble, as rarely as refills.
                for (uint32_t k = 0; k < n; k += 2) {
                    uint8_t pair = FetchByte(state);
                    row[column >> 1] =
                        static_cast<uint8_t>((row[column >> 1] & 0xF0) | (pair >> 4));
                    ++column;
                    if (k + 1 < n) {
                        row[column >> 1] = static_cast<uint8_t>(pair << 4);
                        ++column;
                    }
                }
            }
            // The run's bytes, rounded up, are padded to an even count.
            if ((value & 3) == 1 || (value & 3) == 2) FetchByte(state);
        }
    }
    return true;
}

}  // namespace

uint8_t RefillReadBuffer(ConvStream* stream, BmpReadState& state) {
    state.bufferPos = 1;
    int32_t got = stream->Read(state.buffer, bmp::kRleInputBufferSize);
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
