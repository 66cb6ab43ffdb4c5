// The RLE-8 and RLE-4 row decoders and their buffered input, used by band reading.
#ifndef TAVRIN_BMPREAD_RLE_DECODE_H
#define TAVRIN_BMPREAD_RLE_DECODE_H

#include <cstdint>

#include "bmpread/read_state.h"

namespace tavrin {

// Each call decodes the next row of the compressed data into row[0, state.rowBytes): RLE-8 one
// pixel per byte, RLE-4 two (high nibble first); the row's padding counts as pixel positions. The
// row starts all zero, so pixels that an end of line, a delta or the end of the bitmap skips are
// index 0. Runs that would pass the row's end are cut there; nothing is ever written outside
// the row. A delta moves right within the row and, when it goes up, ends the row and leaves
// state.pendingZeroRows empty rows and a start column for the row after them; the end of the
// bitmap leaves every later row empty without reading. The pair that follows a row that filled
// up is examined for these escapes and otherwise dropped.
//
// Answers CONV_OK. When the input runs out the refill throws RleEndOfData; an IOStreamException
// from the stream passes through as it is. Either leaves the bytes written so far in the row and
// the input position as the failure found it.
int32_t DecodeRle8Row(uint8_t* row, BmpReadState& state);
int32_t DecodeRle4Row(uint8_t* row, BmpReadState& state);

// Refills state.buffer with one Read of up to kRleInputBufferSize bytes and answers its first
// byte, leaving bufferPos at 1. A result below 1 throws RleEndOfData.
uint8_t RefillReadBuffer(ConvStream* stream, BmpReadState& state);

}  // namespace tavrin

#endif  // TAVRIN_BMPREAD_RLE_DECODE_H
