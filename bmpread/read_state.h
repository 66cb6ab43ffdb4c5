// The private state of one read pass, shared by the read set-up, band reading and the RLE
// decoders.
#ifndef TAVRIN_BMPREAD_READ_STATE_H
#define TAVRIN_BMPREAD_READ_STATE_H

#include <cstdint>

#include "bmpread/bitfield_convert.h"
#include "host/conv.h"

namespace tavrin {

// Created zero-filled by RDReadHeader in one allocation (with the RLE input buffer behind it for
// compressed files, then the conversion's buffer for 16- and 32-bit files) and freed by
// RDCleanUp. Band reading takes the picture's geometry from here,
// not from the host's record, so that a host that changes width, height or rowBytes between bands
// cannot make the converters write past the rows it sized.
struct BmpReadState {
    ConvStream* stream;
    uint32_t rowBytes;        // bytes per delivered row, as announced to the host
    uint32_t dataOffset;      // file offset of the first stored row
    uint16_t compression;     // bmp::Compression
    int32_t bufferPos;        // next unread byte of buffer
    int32_t bufferFill;       // valid bytes in buffer
    uint8_t* buffer;          // kRleInputBufferSize bytes; null for uncompressed files
    uint32_t sourceBitCount;  // 16 or 32 when stored pixels are converted to 24 bits, else 0
    int32_t hasMasks;         // 1 when the file's compression code is 3
    uint32_t masks[3];        // red, green, blue as read; zero when none were read
    BitFieldLayout layout;    // sourceBitCount 16 or 32: the conversion, made once for the pass
    uint8_t* convertBuffer;   // kConvertReads * kConvertReadSize bytes when sourceBitCount != 0

    uint32_t width;
    uint32_t height;
    bool topDown;  // a negative Windows height: stored rows run from the top

    // RLE decoding carried from one row to the next: a delta's rows still to deliver empty, the
    // column at which the row after them starts, and whether the end of the bitmap was seen.
    uint32_t pendingZeroRows;
    uint32_t pendingColumn;
    bool endOfBitmap;
};

// Raised by the RLE input refill when the stream has nothing more to give; band reading answers
// it with CONV_ERR_READ. It never leaves the module.
struct RleEndOfData {};

}  // namespace tavrin

#endif  // TAVRIN_BMPREAD_READ_STATE_H
