// The reference RLE row encoders: both searches go one unit at a time.

#include <cstring>

#include "bmpformat/bmp_layout.h"
#include "fuzz/reference.h"

namespace tavrin::reference {
namespace {

struct UnitRules {
    int32_t runCap;      // the most units one run may hold
    int32_t countScale;  // pixels per unit: the count byte holds pixels
};

// RLE-4 caps at 127 units so that the pixel count, twice that, still fits the count byte.
constexpr UnitRules kRle8Rules{255, 1};
constexpr UnitRules kRle4Rules{127, 2};

// Encodes `n` units from `units` into `out`; answers the bytes written. Each unit is looked at a
// bounded number of times: the two searches never pass the cap.
int32_t EncodeUnits(const uint8_t* units, int32_t n, const UnitRules& rules, uint8_t* out) {
    int32_t written = 0;
    int32_t p = 0;
    while (n > 0) {
        int32_t cap = n < rules.runCap ? n : rules.runCap;
        int32_t k = 1;
        while (k < cap && units[p + k] == units[p])
            ++k;
        // Runs of one or two units are coded as runs only near the row's end, where fewer than
        // four units are left for an absolute run (whose shortest form is four units).
        if (k > 2 || n < 4) {
            out[written++] = static_cast<uint8_t>(k * rules.countScale);
            out[written++] = units[p];
            p += k;
            n -= k;
            continue;
        }
        // An absolute run goes on until three equal units follow one another; the search starts
        // at the sixth unit, so equal units among the first five never end it.
        int32_t j = 5;
        int32_t equal = 0;
        while (j < cap && equal < 2) {
            equal = units[p + j] == units[p + j - 1] ? equal + 1 : 0;
            ++j;
        }
        if (equal == 2) j -= 3;
        if (j > cap) j = cap;
        // An even unit count keeps every code on a 16-bit boundary without a pad byte.
        if (j % 2 != 0) j = j < cap ? j + 1 : j - 1;
        out[written++] = 0;
        out[written++] = static_cast<uint8_t>(j * rules.countScale);
        std::memcpy(out + written, units + p, static_cast<std::size_t>(j));
        written += j;
        p += j;
        n -= j;
    }
    return written;
}

int32_t EndLine(uint8_t* out, int32_t written) {
    out[written++] = 0;
    out[written++] = bmp::kRleEndOfLine;
    return written;
}

}  // namespace

int32_t EncodeRle8Row(const uint8_t* row, uint8_t* out, int32_t width) {
    int32_t written = width > 0 ? EncodeUnits(row, width, kRle8Rules, out) : 0;
    return EndLine(out, written);
}

int32_t EncodeRle4Row(const uint8_t* row, uint8_t* out, int32_t width) {
    if (width <= 0) return EndLine(out, 0);
    int32_t units = width / 2;
    int32_t written = EncodeUnits(row, units, kRle4Rules, out);
    if (width % 2 != 0) {
        // The last pixel is the high nibble of its byte; the low nibble goes out as the row
        // holds it.
        out[written++] = 1;
        out[written++] = row[units];
    }
    return EndLine(out, written);
}

}  // namespace tavrin::reference
