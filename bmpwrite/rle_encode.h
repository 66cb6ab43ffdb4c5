// The RLE-8 and RLE-4 row encoders of the write side: one stored row in, its run codes out.
#ifndef TAVRIN_BMPWRITE_RLE_ENCODE_H
#define TAVRIN_BMPWRITE_RLE_ENCODE_H

#include <cstddef>
#include <cstdint>

namespace tavrin {

// Each encoder appends the codes of one row of `width` pixels to `out`, closed by the
// end-of-line code 00 00, and answers the bytes written. Only encoded runs and absolute runs of
// an even number of units are produced, so no pad byte is ever needed; never an end of bitmap or
// a delta.
//
// Neither fails nor allocates. They read only the row's stored bytes (`width` bytes at 8 bits,
// (width + 1) / 2 at 4 bits) and write at most RleWorkRowBytes(rowBytes) bytes: a row of n units
// takes at most 3n/2 + 4 bytes, and RLE-4 adds 2 for an odd last pixel. Bytes of `out` past the
// answer may be written over as scratch, within that bound.
int32_t EncodeRle8Row(const uint8_t* row, uint8_t* out, int32_t width);
int32_t EncodeRle4Row(const uint8_t* row, uint8_t* out, int32_t width);

// The codes of `count` rows of `rowBytes` bytes one after another, each row's as the one-row
// encoder makes them; answers the bytes written. Several rows are encoded at once, so this is
// faster than a row at a time. `out` has room for `count` work rows (RleWorkRowBytes(rowBytes)
// each), all of which may be written over.
int32_t EncodeRle8Rows(const uint8_t* rows, std::size_t rowBytes, int32_t count, int32_t width,
                       uint8_t* out);
int32_t EncodeRle4Rows(const uint8_t* rows, std::size_t rowBytes, int32_t count, int32_t width,
                       uint8_t* out);

// The work row size W of a row of `rowBytes` bytes: room for the codes of any such row.
constexpr uint32_t RleWorkRowBytes(uint32_t rowBytes) {
    return rowBytes * 3 / 2 + 16;
}

}  // namespace tavrin

#endif  // TAVRIN_BMPWRITE_RLE_ENCODE_H
