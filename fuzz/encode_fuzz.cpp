// Fuzzes the RLE row encoders: rows from the input are encoded with both encoders, which must
// write byte for byte what the first scalar encoders kept in reference.h write; the codes are
// checked against the forms the writer may produce, and decoded again through the module's own
// decoders, which must give back the rows. The checks that look at every code and pixel live in
// encode_checks.cpp, compiled without coverage hooks. The input's last two bytes choose the width
// (12 bits), the number of rows (1 to 4) and whether the pixels are folded to few values, so that
// runs are common; the rest gives the pixels, repeated as needed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bmpformat/bmp_layout.h"
#include "bmpread/read_state.h"
#include "bmpread/rle_decode.h"
#include "bmpwrite/rle_encode.h"
#include "fuzz/encode_checks.h"
#include "fuzz/reference.h"
#include "tests/support/memory_stream.h"

namespace {

using tavrin::test::MemoryStream;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

void RoundTrip(const std::vector<std::vector<uint8_t>>& rows, int bits, uint32_t width) {
    const auto rowBytes = static_cast<uint32_t>(tavrin::bmp::PaddedRowBytes(width, bits));
    const uint32_t units = bits == 8 ? width : width / 2;
    const uint32_t bound = units * 3 / 2 + 4 + (bits == 4 && width % 2 != 0 ? 2 : 0);
    std::vector<uint8_t> stream;
    for (const std::vector<uint8_t>& row : rows) {
        // Exactly the work row: the sanitizer catches any write beyond it.
        std::vector<uint8_t> out(tavrin::RleWorkRowBytes(rowBytes));
        std::vector<uint8_t> expected(out.size());
        const auto w = static_cast<int32_t>(width);
        int32_t written = bits == 8 ? tavrin::EncodeRle8Row(row.data(), out.data(), w)
                                    : tavrin::EncodeRle4Row(row.data(), out.data(), w);
        int32_t reference = bits == 8
                                ? tavrin::reference::EncodeRle8Row(row.data(), expected.data(), w)
                                : tavrin::reference::EncodeRle4Row(row.data(), expected.data(), w);
        Check(written == reference && written >= 0 &&
              std::memcmp(out.data(), expected.data(), static_cast<std::size_t>(written)) == 0);
        Check(written >= 2 && static_cast<uint32_t>(written) <= bound);
        Check(tavrin::fuzz::CodesAreWriterForms(out.data(), written, bits, width));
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
        // The row's pixels, and empty positions past the width.
        Check(rowBytes == 0 ||
              std::memcmp(decoded.data(), tavrin::fuzz::ExpectedRow(row, rowBytes).data(),
                          rowBytes) == 0);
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
