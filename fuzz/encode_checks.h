// The encoder fuzzer's checks of the codes it is given, compiled without the fuzzer's coverage
// hooks: they look at every code and pixel, and their own branches would only steer the fuzzer.
#ifndef TAVRIN_FUZZ_ENCODE_CHECKS_H
#define TAVRIN_FUZZ_ENCODE_CHECKS_H

#include <cstdint>
#include <vector>

namespace tavrin::fuzz {

// True when the codes of one row of `width` pixels at `bits` (8 or 4) are only encoded runs and
// absolute runs of an even number of units, at least four, closed by the row's end of line: no
// end of bitmap, no delta, no pad byte.
bool CodesAreWriterForms(const uint8_t* codes, int32_t size, int bits, uint32_t width);

// The row as the decoders must deliver it: the pixel bytes, then zero up to rowBytes.
std::vector<uint8_t> ExpectedRow(const std::vector<uint8_t>& pixels, uint32_t rowBytes);

}  // namespace tavrin::fuzz

#endif  // TAVRIN_FUZZ_ENCODE_CHECKS_H
