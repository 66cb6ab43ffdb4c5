// The band step of a write pass: uncompressed bands straight from the host's buffer, RLE bands
// encoded into the work area and appended.
#include <algorithm>

#include "bmpformat/bmp_layout.h"
#include "bmpwrite/rle_encode.h"
#include "bmpwrite/write_state.h"

namespace tavrin {
namespace {

constexpr uint16_t kHostAnyOrder = 3;
// Room kept behind the last band for the end-of-bitmap code.
constexpr uint64_t kEndOfBitmapBytes = 2;

int32_t WriteStoredBand(const ConvImageDesc& desc, BmpWriteState& state, const uint8_t* band) {
    uint64_t bytes = static_cast<uint64_t>(desc.bandRows) * desc.rowBytes;
    ConvStream& stream = *desc.stream;
    if (desc.hostAccessMode == kHostAnyOrder) {
        // Buffer row j is image row bandFirstRow - j: the band must lie inside the picture, and
        // then it lies inside the file whose size the set-up checked.
        if (desc.bandFirstRow >= desc.height ||
            desc.bandRows > static_cast<uint64_t>(desc.bandFirstRow) + 1) {
            return CONV_ERR_WRITE;
        }
        uint64_t position =
            static_cast<uint64_t>(desc.height - desc.bandFirstRow - 1) * desc.rowBytes +
            state.dataOffset;
        if (position + bytes > bmp::kMaxFileSize) return CONV_ERR_WRITE;
        if (platform::StreamSeek(&stream, static_cast<int32_t>(position)) == 0) {
            return CONV_ERR_WRITE;
        }
        return platform::StreamWrite(&stream, band, static_cast<int32_t>(bytes)) ==
                       static_cast<int32_t>(bytes)
                   ? CONV_OK
                   : CONV_ERR_WRITE;
    }
    // In stored order the band goes where the last one ended; a host that hands over more rows
    // than the picture has must still not push the stream past its signed positions.
    if (state.length + bytes > bmp::kMaxFileSize) return CONV_ERR_WRITE;
    return WriteExactly(stream, state, band, static_cast<int32_t>(bytes)) ? CONV_OK
                                                                          : CONV_ERR_WRITE;
}

int32_t WriteRleBand(const ConvImageDesc& desc, BmpWriteState& state, const uint8_t* band) {
    if (desc.width != state.plannedWidth || desc.rowBytes != state.plannedRowBytes ||
        desc.bitCount != state.plannedBitCount) {
        return CONV_ERR_WRITE;
    }
    auto encode = desc.bitCount == 4 ? EncodeRle4Rows : EncodeRle8Rows;
    auto width = static_cast<int32_t>(desc.width);
    uint32_t pieceRows = state.rleBufferSize / RleWorkRowBytes(desc.rowBytes);
    uint8_t* work = state.RleBuffer();
    const uint8_t* row = band;
    // The work area holds bandHeight rows; a longer band goes out in pieces of that many rows,
    // each with its own Write. A band of no rows is one Write of nothing.
    uint32_t left = desc.bandRows;
    do {
        uint32_t rows = std::min(left, pieceRows);
        int32_t used = encode(row, desc.rowBytes, static_cast<int32_t>(rows), width, work);
        row += static_cast<std::size_t>(rows) * desc.rowBytes;
        if (state.length + static_cast<uint32_t>(used) + kEndOfBitmapBytes > bmp::kMaxFileSize) {
            return CONV_ERR_WRITE;
        }
        if (!WriteExactly(*desc.stream, state, work, used)) return CONV_ERR_WRITE;
        left -= rows;
    } while (left > 0);
    return CONV_OK;
}

}  // namespace

int32_t WriteBand(const ConvImageDesc& desc, BmpWriteState& state, const uint8_t* band) {
    return state.rle != 0 ? WriteRleBand(desc, state, band) : WriteStoredBand(desc, state, band);
}

}  // namespace tavrin
