// The stream a BMP file is read through: the file itself when its header is one the module reads
// (40 or 12 bytes), and otherwise a 40-byte view of it, so that the later Windows headers and
// OS/2 2.x headers are read while the module keeps to the two forms it knows.
#ifndef TAVRIN_TOOLS_FORMATS_BMP_HEADER_VIEW_H
#define TAVRIN_TOOLS_FORMATS_BMP_HEADER_VIEW_H

#include <cstdint>

#include "host/conv.h"
#include "tools/formats/bmp_diagnosis.h"

namespace tavrin::tools {

// The view shows the module a file laid out as a 40-byte one:
//   0    the file header, its pixel-data offset moved to where the view puts the pixel data
//   14   a 40-byte header with the file's fields; code 6 (alpha bit fields) as 3
//   54   at 16 and 32 bits with bit fields: the red, green and blue masks from the header
//   then the palette, read from the file's palette (4-byte entries in both later forms)
//   then the pixel data, read from the file's pixel-data offset (for RLE data whose offset lies
//        outside the file or inside its headers: from behind the palette, as the module reads a
//        40-byte file)
// A file that the verdict refuses (JPEG, PNG, OS/2 Huffman or RLE-24 inside, any other reason) gets
// a code that the module refuses, so that it fails at the set-up like any other refused file.
class BmpHeaderView final : public ConvStream {
  public:
    // Reads the head of `file`, a file of `fileSize` bytes, at once; the view then stands at 0.
    BmpHeaderView(ConvStream* file, uint64_t fileSize);
    BmpHeaderView(const BmpHeaderView&) = delete;
    BmpHeaderView& operator=(const BmpHeaderView&) = delete;

    // "BM" and a header size arrived.
    bool isBmp() const { return isBmp_; }
    const BmpFacts& facts() const { return facts_; }
    const BmpVerdict& verdict() const { return verdict_; }

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    uint8_t Seek(int32_t position, int32_t arg2, int32_t arg3) override;

  private:
    // Where the view's byte `position` lies in the file.
    int64_t FilePosition(int64_t position) const;

    ConvStream* file_;
    BmpFacts facts_;
    BmpVerdict verdict_;
    bool isBmp_ = false;
    bool translated_ = false;
    uint8_t prefix_[14 + 40 + 12] = {};
    uint32_t prefixBytes_ = 0;
    uint32_t paletteBytes_ = 0;  // the palette the module reads, behind the prefix
    int64_t pixelStart_ = 0;     // the file offset of the view's pixel data
    int64_t position_ = 0;       // the view's position
    int64_t filePosition_ = -1;  // the file stream's, when known
};

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FORMATS_BMP_HEADER_VIEW_H
