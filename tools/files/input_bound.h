// How much of a picture file on standard input is worth keeping: the most bytes a file can hold
// whose first bytes are known, so that a pipe is spooled only as far as its header allows.
#ifndef TAVRIN_TOOLS_FILES_INPUT_BOUND_H
#define TAVRIN_TOOLS_FILES_INPUT_BOUND_H

#include <cstddef>
#include <cstdint>

namespace tavrin::tools {

// The first bytes of a file handed to a bound: as many as there are, up to this.
constexpr std::size_t kBoundHeadBytes = 4096;

// What a format's bound answers.
struct InputBoundAnswer {
    uint64_t bytes = 0;  // the largest length that a reader of the format can use
    // The picture is over the pixel limit, which its reader refuses before any row: only the
    // header is kept, and what follows is no error.
    bool overLimit = false;
};

// A format's bound: `head` holds the file's first `size` bytes (all of them when fewer than
// kBoundHeadBytes). Answers false when the bytes are not of the format; else true with the
// bound, its rows bounded by `maxPixels` (0: no limit).
using InputBoundFn = bool (*)(const uint8_t* head, std::size_t size, uint64_t maxPixels,
                              InputBoundAnswer* answer);

// BMP: file header, information header, bit masks and palette, then the rows from the
// pixel-data offset, or for RLE the worst case of their codes.
bool BmpInputBound(const uint8_t* head, std::size_t size, uint64_t maxPixels,
                   InputBoundAnswer* answer);

// The bound of whichever format the head is of (each format's function is tried in turn: a new
// input format adds its own to the list in input_bound.cpp); false for a head of no known format.
bool InputBound(const uint8_t* head, std::size_t size, uint64_t maxPixels,
                InputBoundAnswer* answer);

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FILES_INPUT_BOUND_H
