// PNG's row filters. Every loop reads only the unfiltered lines, so that the compiler can run it
// many bytes a step; the build gives this file its widest optimisation for that.
#include "tools/formats/png_filter.h"

#include <cstring>

namespace tavrin::tools {
namespace {

// PNG's predictor with its distances written without the sum p = a + b - c (p - a = b - c, and
// so on), in 16 bits and without branches, so that the loop vectorises.
inline uint8_t Paeth(uint8_t left, uint8_t up, uint8_t upLeft) {
    const int16_t a = left, b = up, c = upLeft;
    const int16_t pa = static_cast<int16_t>(b > c ? b - c : c - b);
    const int16_t pb = static_cast<int16_t>(a > c ? a - c : c - a);
    const int16_t sum = static_cast<int16_t>(a + b - 2 * c);
    const int16_t pc = static_cast<int16_t>(sum < 0 ? -sum : sum);
    const int16_t bOrC = pb <= pc ? b : c;
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : bOrC);
}

// The loops per type, with the pixel distance a constant where it is a common one. The first
// pixel has nothing on its left: the predictors read zero there.
template <std::size_t kStep>
void FilterWith(PngFilterType type, std::size_t step, const uint8_t* line, const uint8_t* above,
                std::size_t n, uint8_t* out) {
    if (kStep != 0) step = kStep;
    const std::size_t head = step < n ? step : n;
    switch (type) {
        case kFilterNone:
            std::memcpy(out, line, n);
            return;
        case kFilterSub:
            std::memcpy(out, line, head);
            for (std::size_t i = head; i < n; ++i)
                out[i] = static_cast<uint8_t>(line[i] - line[i - step]);
            return;
        case kFilterUp:
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<uint8_t>(line[i] - above[i]);
            return;
        case kFilterAverage:
            for (std::size_t i = 0; i < head; ++i)
                out[i] = static_cast<uint8_t>(line[i] - (above[i] >> 1));
            for (std::size_t i = head; i < n; ++i)
                out[i] = static_cast<uint8_t>(line[i] - ((line[i - step] + above[i]) >> 1));
            return;
        case kFilterPaeth:
            for (std::size_t i = 0; i < head; ++i)
                out[i] = static_cast<uint8_t>(line[i] - above[i]);
            for (std::size_t i = head; i < n; ++i)
                out[i] = static_cast<uint8_t>(line[i] -
                                              Paeth(line[i - step], above[i], above[i - step]));
            return;
    }
}

}  // namespace

void FilterLine(PngFilterType type, std::size_t pixelBytes, const uint8_t* line,
                const uint8_t* above, std::size_t lineBytes, uint8_t* out) {
    if (pixelBytes == 3) return FilterWith<3>(type, 3, line, above, lineBytes, out);
    if (pixelBytes == 1) return FilterWith<1>(type, 1, line, above, lineBytes, out);
    FilterWith<0>(type, pixelBytes, line, above, lineBytes, out);
}

LineFilter::LineFilter(std::size_t pixelBytes, std::size_t lineBytes)
    : pixelBytes_(pixelBytes), lineBytes_(lineBytes) {}

void LineFilter::Filter(PngFilterType type, const uint8_t* line, const uint8_t* above,
                        uint8_t* out) {
    if (above == nullptr && type != kFilterNone && type != kFilterSub) {
        if (zeros_.size() != lineBytes_) zeros_.assign(lineBytes_, 0);
        above = zeros_.data();
    }
    out[0] = type;
    FilterLine(type, pixelBytes_, line, above, lineBytes_, out + 1);
}

}  // namespace tavrin::tools
