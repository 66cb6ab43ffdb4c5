// How each PNG kind maps to a Picture, shared by the libpng and the WIC codec so that both
// builds give the same pictures.
#ifndef TAVRIN_TOOLS_PNG_KINDS_H
#define TAVRIN_TOOLS_PNG_KINDS_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/picture.h"

namespace tavrin::tools {

constexpr int kPngSignatureBytes = 8;
extern const uint8_t kPngSignature[kPngSignatureBytes];

// Reads the 8 bytes of the signature from `file`; "not a PNG file" when they differ, "the file
// is truncated" when it ends inside them.
bool ReadSignature(std::FILE* file, std::string* error);

// The kind of a PNG file as its header gives it.
struct PngKind {
    int bitDepth = 0;  // 1, 2, 4, 8 or 16 bits per channel
    bool palette = false;
    bool color = false;
};

// The picture's bits per pixel for a PNG kind (see ReadPng).
uint16_t PictureBitsFor(const PngKind& kind);

// Checks the size against `maxPixels` (0: none) and against what one picture can address, then
// allocates `picture` (zero-filled, top row first) and gives a grey PNG its grey palette.
// Palette, resolution and flags are left to the caller.
bool StartPicture(uint32_t width, uint32_t height, const PngKind& kind, uint64_t maxPixels,
                  Picture* picture, std::string* error);

// Rows read as stored 2-bit indices, packed at the start of each 4-bit row, widened in place.
void WidenTwoBitRows(Picture* picture);

// Whether `header` has a PNG form (see PngWriter).
bool CheckWritable(const Picture& header, std::string* error);

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_PNG_KINDS_H
