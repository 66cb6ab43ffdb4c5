// The chunks of a PNG file after IHDR, gathered for a decoder that takes the file whole from
// memory (the Windows Imaging Component). Portable, so that it is tested and fuzzed on Linux.
#ifndef TAVRIN_TOOLS_FORMATS_PNG_CHUNKS_H
#define TAVRIN_TOOLS_FORMATS_PNG_CHUNKS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/formats/png_kinds.h"

namespace tavrin::tools {

// What the reader takes from the chunks after IHDR.
struct PngChunkInfo {
    bool hasTransparency = false;
    uint32_t xPixelsPerMetre = 0;
    uint32_t yPixelsPerMetre = 0;
};

// The bytes read in one step, and so the most a chunk's declared length can make the reader
// take ahead of the bytes that arrived.
constexpr std::size_t kPngChunkStepBytes = 64 * 1024;

// Reads the chunks after IHDR from `file` up to IEND, and appends to `bytes` only those the
// decoder needs for the pixels: the critical ones and tRNS, which says how the decoder delivers
// them. The others are skipped in bounded memory, so no gamma or colour chunk can change the
// pixels, and nothing after IEND is read. tRNS and pHYs count as libpng takes them: before the
// first IDAT, of a valid length, with a right CRC; otherwise they are ignored.
//
// A chunk's length is only a claim: its data is read in steps of kPngChunkStepBytes, and
// `bytes` grows with what arrived, to at most twice that or one step more, never to the length
// declared. Errors: "the file is truncated", "the PNG data is damaged" (a length above 2^31 - 1),
// "NAME: invalid chunk type", "NAME: CRC error" (a critical chunk), "out of memory".
bool ReadPngChunks(std::FILE* file, const PngKind& kind, std::vector<uint8_t>* bytes,
                   PngChunkInfo* info, std::string* error);

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FORMATS_PNG_CHUNKS_H
