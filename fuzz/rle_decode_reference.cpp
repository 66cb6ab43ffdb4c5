// The reference RLE-8 and RLE-4 row decoders: one byte fetch per code byte, a memset per run.
#include "bmpread/rle_decode.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "bmpformat/bmp_layout.h"
#include "fuzz/reference.h"

namespace tavrin::reference {
namespace {

using bmp::kRleDelta;
using bmp::kRleEndOfBitmap;
using bmp::kRleEndOfLine;

inline uint8_t FetchByte(BmpReadState& state) {
    if (state.bufferPos < state.bufferFill) return state.buffer[state.bufferPos++];
    return RefillReadBuffer(state.stream, state);
}

// Copies the next `count` input bytes to `out`, taking whole stretches of the buffer at a time.
void FetchBytes(BmpReadState& state, uint8_t* out, uint32_t count) {
    while (count > 0) {
        if (state.bufferPos >= state.bufferFill) {
            *out++ = RefillReadBuffer(state.stream, state);
            --count;
            continue;
        }
        uint32_t take =
            std::min<uint32_t>(count, static_cast<uint32_t>(state.bufferFill - state.bufferPos));
        std::memcpy(out, state.buffer + state.bufferPos, take);
        state.bufferPos += static_cast<int32_t>(take);
        out += take;
        count -= take;
    }
}

// Clears the row and decides whether it is decoded at all: after the end of the bitmap, and for
// the rows a delta jumped over, the empty row is the answer. Otherwise `column` is where
// decoding starts.
bool BeginRow(uint8_t* row, BmpReadState& state, uint32_t rowPixels, uint32_t* column) {
    std::memset(row, 0, state.rowBytes);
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

}  // namespace

int32_t DecodeRle8Row(uint8_t* row, BmpReadState& state) {
    const uint32_t rowPixels = state.rowBytes;
    uint32_t column = 0;
    if (!BeginRow(row, state, rowPixels, &column)) return CONV_OK;
    while (column < rowPixels) {
        uint8_t count = FetchByte(state);
        uint8_t value = FetchByte(state);
        if (count > 0) {
            uint32_t n = std::min<uint32_t>(count, rowPixels - column);
            std::memset(row + column, value, n);
            column += n;
        } else if (value <= kRleDelta) {
            if (TakeEscape(state, value, rowPixels, &column)) return CONV_OK;
        } else {
            // An absolute run cut at the row's end leaves its other bytes unread.
            uint32_t n = std::min<uint32_t>(value, rowPixels - column);
            FetchBytes(state, row + column, n);
            column += n;
            if (value & 1) FetchByte(state);  // pad to an even code position
        }
    }
    TakeRowEnd(state);
    return CONV_OK;
}

int32_t DecodeRle4Row(uint8_t* row, BmpReadState& state) {
    assert(state.rowBytes <= bmp::kMaxReadRowBytes);
    const uint32_t rowPixels = 2 * state.rowBytes;
    uint32_t column = 0;  // in pixels; pixel c is the high nibble of byte c / 2 when c is even
    if (!BeginRow(row, state, rowPixels, &column)) return CONV_OK;
    while (column < rowPixels) {
        uint8_t count = FetchByte(state);
        uint8_t value = FetchByte(state);
        if (count > 0) {
            // The run alternates high and low nibble of `value`, starting with the high one
            // wherever it starts.
            uint32_t n = std::min<uint32_t>(count, rowPixels - column);
            uint8_t first = value >> 4;
            uint8_t second = value & 0x0F;
            if (column & 1) {
                row[column >> 1] |= first;
                ++column;
                --n;
                std::swap(first, second);
            }
            uint32_t pairs = n >> 1;
            std::memset(row + (column >> 1), (first << 4) | second, pairs);
            column += 2 * pairs;
            if (n & 1) {
                row[column >> 1] = static_cast<uint8_t>(first << 4);
                ++column;
            }
        } else if (value <= kRleDelta) {
            if (TakeEscape(state, value, rowPixels, &column)) return CONV_OK;
        } else {
            uint32_t n = std::min<uint32_t>(value, rowPixels - column);
            if ((column & 1) == 0) {
                FetchBytes(state, row + (column >> 1), (n + 1) / 2);
                // An odd count leaves the last byte's low nibble out of the run.
                if (n & 1) row[(column + n) >> 1] &= 0xF0;
                column += n;
            } else {
                for (uint32_t k = 0; k < n; k += 2) {
                    uint8_t pair = FetchByte(state);
                    row[column >> 1] |= pair >> 4;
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
    TakeRowEnd(state);
    return CONV_OK;
}

}  // namespace tavrin::reference
