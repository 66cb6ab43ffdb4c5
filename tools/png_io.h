// PNG files to and from Pictures, through libpng. Only in builds with TAVRIN_HAVE_PNG.
#ifndef TAVRIN_TOOLS_PNG_IO_H
#define TAVRIN_TOOLS_PNG_IO_H

#include <string>

#include "tools/picture.h"

namespace tavrin::tools {

// Reads a PNG file into `picture` (rows top row first):
// - indexed colour of 1, 4 or 8 bits: the same depth with its palette; 2 bits widen to 4;
// - grey of any depth (and grey with alpha): 8-bit indices into a palette of 256 greys;
// - RGB and RGBA of 8 or 16 bits: 24-bit rows (blue, green, red), 16-bit channels cut to 8.
// An alpha channel or a transparency chunk is dropped and `alphaDropped` set, so that the
// caller can warn. False with a message in `error` when the file cannot be read.
bool ReadPng(const std::string& path, Picture* picture, std::string* error);

// Writes `picture` as PNG: 1-, 4- and 8-bit pictures as indexed colour of that depth with
// 2^bitCount palette entries, 24-bit ones as 8-bit RGB; the resolution, when known, as pHYs.
// False with a message in `error` on failure; the file may then be incomplete.
bool WritePng(const std::string& path, const Picture& picture, std::string* error);

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_PNG_IO_H
