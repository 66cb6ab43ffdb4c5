// PNG's row filters, for the PNG writer.
#ifndef TAVRIN_TOOLS_FORMATS_PNG_FILTER_H
#define TAVRIN_TOOLS_FORMATS_PNG_FILTER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin::tools {

// PNG's filter types, the first byte of each filtered line.
enum PngFilterType : uint8_t { kFilterNone, kFilterSub, kFilterUp, kFilterAverage, kFilterPaeth };

// One line of `lineBytes` bytes, whose pixels are `pixelBytes` apart, with one filter type: the
// bytes after the type byte. `above` is the line above (unused by None and Sub).
void FilterLine(PngFilterType type, std::size_t pixelBytes, const uint8_t* line,
                const uint8_t* above, std::size_t lineBytes, uint8_t* out);

// Filters the lines of one picture.
class LineFilter {
  public:
    LineFilter(std::size_t pixelBytes, std::size_t lineBytes);
    // Writes the filter type and the filtered `line` to `out` (lineBytes + 1 bytes). `above` is
    // the line above, or nullptr for the first line, which filters as if under a line of zeros.
    void Filter(PngFilterType type, const uint8_t* line, const uint8_t* above, uint8_t* out);

  private:
    std::size_t pixelBytes_;
    std::size_t lineBytes_;
    std::vector<uint8_t> zeros_;
};

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FORMATS_PNG_FILTER_H
