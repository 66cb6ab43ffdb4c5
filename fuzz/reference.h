// The module's first scalar RLE decoders, RLE encoders and bit-field conversion, kept unchanged
// as the reference that the fuzzers and benchmarks hold the fast code against.
#ifndef TAVRIN_FUZZ_REFERENCE_H
#define TAVRIN_FUZZ_REFERENCE_H

#include <cstdint>

#include "bmpread/read_state.h"

namespace tavrin::reference {

// Contracts as DecodeRle8Row and DecodeRle4Row of bmpread/rle_decode.h.
int32_t DecodeRle8Row(uint8_t* row, BmpReadState& state);
int32_t DecodeRle4Row(uint8_t* row, BmpReadState& state);

// Contracts as EncodeRle8Row and EncodeRle4Row of bmpwrite/rle_encode.h.
int32_t EncodeRle8Row(const uint8_t* row, uint8_t* out, int32_t width);
int32_t EncodeRle4Row(const uint8_t* row, uint8_t* out, int32_t width);

// Converts `count` pixels of `bitCount` (16 or 32) bits to 24-bit blue, green, red, with the
// masks red, green, blue when `hasMasks`, else the default layout of the depth.
void ConvertBitFields(const uint8_t* source, uint8_t* out, uint32_t count, uint32_t bitCount,
                      bool hasMasks, const uint32_t masks[3]);

}  // namespace tavrin::reference

#endif  // TAVRIN_FUZZ_REFERENCE_H
