// Band reading: stored rows straight into the host's buffer, 16- and 32-bit pixels converted to
// 24 bits, and RLE rows through the decoders.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "bmpformat/bmp_layout.h"
#include "bmpread/bitfield_convert.h"
#include "bmpread/read_state.h"
#include "bmpread/rle_decode.h"
#include "host/exports.h"
#include "platform/stream_call.h"

namespace tavrin {
namespace {

using namespace bmp;

// Band reading lets no exception of any kind reach the host, the host's stream's included.
constexpr platform::Claim kBandClaim = platform::Claim::Everything;

// Converts `bytes` stored bytes at `stored`, which continue the run at stored row *k, byte
// *offset, into the band, and moves *k and *offset past them; stored row k of the run goes to
// band row k, or rows - 1 - k for top-down files. The bytes are whole pixels (rows are whole
// words, reads whole rows or pieces of kConvertReadSize).
void ConvertStored(const BmpReadState& state, const uint8_t* stored, uint32_t bytes, uint8_t* band,
                   uint32_t rows, uint32_t storedBytes, uint32_t* k, uint32_t* offset) {
    const uint32_t pixelBytes = state.sourceBitCount / 8;
    for (uint32_t at = 0; at < bytes;) {
        uint32_t take = std::min(bytes - at, storedBytes - *offset);
        uint32_t firstPixel = *offset / pixelBytes;
        uint32_t pixels = take / pixelBytes;
        // Padding words past the width are dropped.
        pixels = firstPixel >= state.width ? 0 : std::min(pixels, state.width - firstPixel);
        uint32_t bandRow = state.topDown ? rows - 1 - *k : *k;
        uint8_t* out = band + static_cast<std::size_t>(bandRow) * state.rowBytes +
                       static_cast<std::size_t>(firstPixel) * 3;
        ConvertBitFieldPixels(stored + at, out, pixels, state.layout);
        at += take;
        *offset += take;
        if (*offset == storedBytes) {
            *offset = 0;
            ++*k;
        }
    }
}

// Reads and converts `rows` consecutive stored rows of `storedBytes` each. The reads are those
// of a kConvertReadSize buffer: whole rows per read where they fit, else pieces of a row. Up to
// kConvertReads of them go one after the other into the state's buffer before their pixels are
// converted: a read that follows another at once streams faster than one after converting. The
// band ends as if each read were converted at once: a failed or throwing read leaves the rows
// it would have delivered untouched, and the reads before it converted.
int32_t ConvertRows(ConvStream* stream, const BmpReadState& state, uint8_t* band, uint32_t rows,
                    uint32_t storedBytes) {
    const bool wholeRows = storedBytes <= kConvertReadSize;
    const uint32_t rowsPerRead = wholeRows ? kConvertReadSize / storedBytes : 1;
    uint32_t k = 0, offset = 0;          // the next byte to convert: stored row k, byte offset
    uint32_t readK = 0, readOffset = 0;  // the next byte to read
    while (k < rows) {
        uint32_t filled = 0;
        bool failed = false;
        try {
            for (uint32_t i = 0; i < kConvertReads && readK < rows; ++i) {
                const uint32_t want = wholeRows
                                          ? std::min(rowsPerRead, rows - readK) * storedBytes
                                          : std::min(kConvertReadSize, storedBytes - readOffset);
                failed = platform::StreamRead(stream, state.convertBuffer + filled,
                                              static_cast<int32_t>(want),
                                              kBandClaim) != static_cast<int32_t>(want);
                if (failed) break;
                filled += want;
                readOffset += want;
                readK += readOffset / storedBytes;
                readOffset %= storedBytes;
            }
        } catch (...) {
            ConvertStored(state, state.convertBuffer, filled, band, rows, storedBytes, &k, &offset);
            throw;
        }
        ConvertStored(state, state.convertBuffer, filled, band, rows, storedBytes, &k, &offset);
        if (failed) return CONV_ERR_READ;
    }
    return CONV_OK;
}

// Uncompressed and bit-field bands. Band row i is image row bandFirstRow - i from the top; the
// band's stored rows are consecutive in the file, ascending for bottom-up files and descending
// for top-down ones, so each band is one stretch of the file read forward.
int32_t ReadStoredBand(const ConvImageDesc& desc, const BmpReadState& state, uint8_t* band) {
    const uint32_t first = desc.bandFirstRow;
    const uint32_t rows = desc.bandRows;
    // The host's band fields are untrusted: the band must lie inside the picture.
    if (first >= state.height || rows > first + 1) return CONV_ERR_READ;
    const uint64_t storedBytes = state.sourceBitCount == 0
                                     ? state.rowBytes
                                     : PaddedRowBytes(state.width, state.sourceBitCount);
    const uint64_t firstStored = state.topDown ? first + 1 - rows : state.height - 1 - first;
    const uint64_t position = state.dataOffset + firstStored * storedBytes;
    const uint64_t bytes = storedBytes * rows;
    if (position > kMaxFileSize || bytes > kMaxFileSize) return CONV_ERR_READ;

    ConvStream* stream = desc.stream;
    if ((platform::StreamSeek(stream, static_cast<int32_t>(position), kBandClaim) & 0xFF) == 0) {
        return CONV_ERR_READ;
    }
    if (rows == 0) return CONV_OK;
    if (state.sourceBitCount != 0) {
        return ConvertRows(stream, state, band, rows, static_cast<uint32_t>(storedBytes));
    }
    if (platform::StreamRead(stream, band, static_cast<int32_t>(bytes), kBandClaim) !=
        static_cast<int32_t>(bytes)) {
        return CONV_ERR_READ;
    }
    if (state.topDown) {
        // Read in file order; the band wants the lowest image row first.
        for (uint32_t i = 0, j = rows - 1; i < j; ++i, --j) {
            std::swap_ranges(band + static_cast<std::size_t>(i) * state.rowBytes,
                             band + static_cast<std::size_t>(i + 1) * state.rowBytes,
                             band + static_cast<std::size_t>(j) * state.rowBytes);
        }
    }
    return CONV_OK;
}

int32_t ReadBand(ConvImageDesc* desc, uint8_t* band) {
    auto* state = static_cast<BmpReadState*>(desc->filterState);
    if (state == nullptr || band == nullptr) return CONV_ERR_READ;
    switch (state->compression) {
        case kCompressionRle8:
            return DecodeRle8Row(band, *state);
        case kCompressionRle4:
            return DecodeRle4Row(band, *state);
        default:
            return ReadStoredBand(*desc, *state, band);
    }
}

}  // namespace
}  // namespace tavrin

CONV_EXPORT int32_t CONV_API RDReadBand(ConvImageDesc* desc, uint8_t* band) {
    // Nothing leaves here: the stream's exceptions, the RLE end of data and anything else.
    try {
        return tavrin::ReadBand(desc, band);
    } catch (...) {
        return CONV_ERR_READ;
    }
}
