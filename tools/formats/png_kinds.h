// How each PNG kind maps to a Picture, shared by the libpng and the WIC codec so that both
// builds give the same pictures.
#ifndef TAVRIN_TOOLS_FORMATS_PNG_KINDS_H
#define TAVRIN_TOOLS_FORMATS_PNG_KINDS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/formats/picture.h"

namespace tavrin::tools {

constexpr std::size_t kPngSignatureBytes = 8;
extern const uint8_t kPngSignature[kPngSignatureBytes];
// Chunk layout: +0 length (4, big-endian), +4 type (4), +8 data (length), then CRC (4).
constexpr std::size_t kPngChunkHeadBytes = 8;
constexpr std::size_t kPngChunkCrcBytes = 4;
constexpr std::size_t kPngIhdrBytes = 13;
// The signature and the whole IHDR chunk, which must come first: enough to check the size
// against the limit before anything else is read.
constexpr std::size_t kPngLeadBytes =
    kPngSignatureBytes + kPngChunkHeadBytes + kPngIhdrBytes + kPngChunkCrcBytes;

uint32_t BigEndian32(const uint8_t* p);
// CRC-32 as PNG computes it over a chunk's type and data.
uint32_t PngCrc(const uint8_t* bytes, std::size_t length);

// The kind of a PNG file as its header gives it.
struct PngKind {
    int bitDepth = 0;  // 1, 2, 4, 8 or 16 bits per channel
    bool palette = false;
    bool color = false;
    bool alpha = false;  // an alpha channel, not a transparency chunk
};

struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    PngKind kind;
};

// Reads the first kPngLeadBytes of `file` into `lead`, past the first `taken` bytes that the
// caller already put there, and takes the size and kind from IHDR.
// Refuses a file whose signature differs ("not a PNG file"), that ends inside them ("the file
// is truncated"), whose first chunk is not IHDR or has a wrong CRC ("IHDR: CRC error", as
// libpng says), whose size is 0 or above 2^31 - 1 as PNG
// allows, or whose pixels are more than `maxPixels` (0: no limit). The rest of IHDR is left to
// the codec.
bool ReadPngLead(std::FILE* file, uint8_t* lead, std::size_t taken, uint64_t maxPixels,
                 PngHeader* header,
                 std::string* error);

// The picture's bits per pixel for a PNG kind (see ReadPng).
uint16_t PictureBitsFor(const PngKind& kind);

// Checks the size against what one picture row can address, then sets the geometry of
// `picture` (top row first, `pixels` left empty) and gives a grey PNG its grey palette.
// Palette, resolution and flags are left to the caller.
bool StartPicture(const PngHeader& header, Picture* picture, std::string* error);

// A row read as stored 2-bit indices, packed at the start of a 4-bit row, widened in place.
void WidenTwoBitRow(uint8_t* row, uint32_t width);

// Clears the bits and bytes after the last pixel of a row of `header`'s layout, which a file
// may leave set.
void ClearRowPadding(const Picture& header, uint8_t* row);

// Whether `header` has a PNG form (see PngWriter).
bool CheckWritable(const Picture& header, std::string* error);

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FORMATS_PNG_KINDS_H
