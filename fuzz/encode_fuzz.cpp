// Fuzzes the RLE row encoders: rows from the input are encoded with both encoders, the codes are
// checked against the forms the writer may produce, and decoded again through the module's own
// decoders, which must give back the rows. The input's last two bytes choose the width (12 bits),
// the number of rows (1 to 4) and whether the pixels are folded to few values, so that runs are
// common; the rest gives the pixels, repeated as needed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bmpformat/bmp_layout.h"
#include "bmpread/read_state.h"
#include "bmpread/rle_decode.h"
#include "bmpwrite/rle_encode.h"
#include "tests/support/memory_stream.h"

namespace {

using tavrin::test::MemoryStream;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

// The pixel value at x of a stored row.
uint8_t Pixel(const uint8_t* row, int bits, uint32_t x) {
    if (bits == 8) return row[x];
    return static_cast<uint8_t>(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F);
}

// The codes of one row are only encoded runs and absolute runs of an even number of units, and
// the row ends with its end of line: no end of bitmap, no delta, no pad byte.
void CheckCodes(const uint8_t* codes, int32_t size, int bits, uint32_t width) {
    Check(size >= 2 && codes[size - 2] == 0 && codes[size - 1] == 0);
    uint32_t pixels = 0;
    int32_t at = 0;
    while (at < size - 2) {
        uint8_t count = codes[at];
        uint8_t value = codes[at + 1];
        at += 2;
        if (count != 0) {
            pixels += count;
            continue;
        }
        Check(value >= 3);  // never an end of line inside the row, an end of bitmap or a delta
        uint32_t units = bits == 8 ? value : value / 2u;
        Check(value % (bits == 8 ? 1 : 2) == 0 && units % 2 == 0 && units >= 4);
        at += static_cast<int32_t>(units);
        pixels += value;
    }
    Check(at == size - 2 && pixels == width);
}

void RoundTrip(const std::vector<std::vector<uint8_t>>& rows, int bits, uint32_t width) {
    const auto rowBytes = static_cast<uint32_t>(tavrin::bmp::PaddedRowBytes(width, bits));
    const uint32_t units = bits == 8 ? width : width / 2;
    const uint32_t bound = units * 3 / 2 + 4 + (bits == 4 && width % 2 != 0 ? 2 : 0);
    std::vector<uint8_t> stream;
    for (const std::vector<uint8_t>& row : rows) {
        // Exactly the work row: the sanitizer catches any write beyond it.
        std::vector<uint8_t> out(tavrin::RleWorkRowBytes(rowBytes));
        int32_t written =
            bits == 8 ? tavrin::EncodeRle8Row(row.data(), out.data(), static_cast<int32_t>(width))
                      : tavrin::EncodeRle4Row(row.data(), out.data(), static_cast<int32_t>(width));
        Check(written >= 2 && static_cast<uint32_t>(written) <= bound);
        CheckCodes(out.data(), written, bits, width);
        stream.insert(stream.end(), out.begin(), out.begin() + written);
    }
    stream.push_back(0);
    stream.push_back(tavrin::bmp::kRleEndOfBitmap);

    MemoryStream input(stream);
    std::vector<uint8_t> buffer(tavrin::bmp::kRleInputBufferSize);
    tavrin::BmpReadState state{};
    state.stream = &input;
    state.rowBytes = rowBytes;
    state.compression = bits == 8 ? tavrin::bmp::kCompressionRle8 : tavrin::bmp::kCompressionRle4;
    state.buffer = buffer.data();
    state.width = width;
    state.height = static_cast<uint32_t>(rows.size());
    // At least one byte: a row of width 0 still gets a real buffer, as a host would pass.
    std::vector<uint8_t> decoded(rowBytes > 0 ? rowBytes : 1);
    for (const std::vector<uint8_t>& row : rows) {
        int32_t status = bits == 8 ? tavrin::DecodeRle8Row(decoded.data(), state)
                                   : tavrin::DecodeRle4Row(decoded.data(), state);
        Check(status == CONV_OK);
        for (uint32_t x = 0; x < width; ++x)
            Check(Pixel(decoded.data(), bits, x) == Pixel(row.data(), bits, x));
        // Pixel positions past the width stay empty.
        for (uint32_t x = width; x < rowBytes * (8u / bits); ++x)
            Check(Pixel(decoded.data(), bits, x) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const uint32_t width = data[size - 2] | ((data[size - 1] & 0x0Fu) << 8);
    const std::size_t rowCount = 1 + ((data[size - 1] >> 4) & 3u);
    const bool folded = (data[size - 1] & 0x40) != 0;
    const std::size_t payload = size - 2;
    for (int bits : {8, 4}) {
        // Each row holds only its pixel bytes, so that reading past them is caught too.
        const std::size_t pixelBytes = bits == 8 ? width : (width + 1) / 2;
        std::vector<std::vector<uint8_t>> rows(rowCount, std::vector<uint8_t>(pixelBytes));
        std::size_t at = 0;
        for (std::vector<uint8_t>& row : rows) {
            for (uint8_t& byte : row) {
                byte = data[at++ % payload];
                if (folded) byte &= bits == 8 ? 0x03 : 0x11;
            }
            // The pixel of an odd width's last byte is its high nibble; the low one is padding,
            // which the decoder leaves 0.
            if (bits == 4 && width % 2 != 0) row.back() &= 0xF0;
        }
        RoundTrip(rows, bits, width);
    }
    return 0;
}
