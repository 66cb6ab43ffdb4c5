// The encoder fuzzer's checks, outside the instrumented code.
#include "fuzz/encode_checks.h"

#include <algorithm>

namespace tavrin::fuzz {

bool CodesAreWriterForms(const uint8_t* codes, int32_t size, int bits, uint32_t width) {
    if (size < 2 || codes[size - 2] != 0 || codes[size - 1] != 0) return false;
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
        if (value < 3) return false;  // an end of line inside the row, an end of bitmap, a delta
        uint32_t units = bits == 8 ? value : value / 2u;
        if (value % (bits == 8 ? 1 : 2) != 0 || units % 2 != 0 || units < 4) return false;
        at += static_cast<int32_t>(units);
        pixels += value;
    }
    return at == size - 2 && pixels == width;
}

std::vector<uint8_t> ExpectedRow(const std::vector<uint8_t>& pixels, uint32_t rowBytes) {
    std::vector<uint8_t> row(rowBytes, 0);
    std::copy_n(pixels.begin(), std::min<std::size_t>(pixels.size(), rowBytes), row.begin());
    return row;
}

}  // namespace tavrin::fuzz
