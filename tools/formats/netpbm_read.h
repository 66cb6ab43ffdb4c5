// netpbm pictures (PBM, PGM, PPM in their plain and raw forms, and PAM) read row by row into
// Pictures, with no memory beyond a row and a sample table whatever the header claims.
#ifndef TAVRIN_TOOLS_FORMATS_NETPBM_READ_H
#define TAVRIN_TOOLS_FORMATS_NETPBM_READ_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/formats/picture_rows.h"

namespace tavrin::tools {

// The picture comes out as:
// - PBM and PAM BLACKANDWHITE: 1-bit indices, 0 black and 1 white (as a 1-bit grey PNG);
// - PGM and PAM GRAYSCALE: 8-bit indices into 256 greys;
// - PPM and PAM RGB: 24-bit rows.
// Samples of another maxval than 255 are scaled to 8 bits; the _ALPHA forms lose their alpha.
// A PAM without TUPLTYPE is taken by its depth, as pamtopnm does. Comments may stand wherever
// the header allows blanks (and between the samples of the plain forms). Only the first picture
// of a stream is read; the bytes after it are looked at only to say so.
class NetpbmReader final : public PictureReader {
  public:
    // Reads from `file` (binary, sequential: it may be a pipe), which stays the caller's.
    explicit NetpbmReader(std::FILE* file) : file_(file) {}

    bool Begin(Picture* header, uint64_t maxPixels, std::string* error) override;
    bool ReadRow(uint8_t* row, std::string* error) override;
    std::vector<std::string> Warnings() const override;

  private:
    enum class Layout { Bits, Grey, Rgb };  // what the picture's rows hold

    int Next();  // the next byte, or EOF
    int NextInRaster();  // the next byte of a plain raster past blanks and comments, or EOF
    bool ReadHeader(std::string* error);
    bool ReadPamHeader(std::string* error);
    bool HeaderNumber(const char* what, uint32_t* value, std::string* error);
    bool PlainSample(uint32_t* value, std::string* error);
    bool Sample(const uint8_t* raw, std::size_t index, uint32_t* value, std::string* error);
    bool Truncated(std::string* error);
    bool SampleTooLarge(std::string* error);
    void LookPastEnd();

    std::FILE* file_;
    char magic_ = 0;  // '1' to '7'
    bool plain_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t depth_ = 0;  // samples per pixel in the file
    uint32_t maxval_ = 1;
    std::string tupleType_;
    Layout layout_ = Layout::Grey;
    uint32_t colourSamples_ = 1;  // the samples of a pixel that the picture keeps
    uint32_t rowBytes_ = 0;  // of the picture's rows
    std::size_t fileRowBytes_ = 0;
    std::vector<uint8_t> fileRow_;
    std::vector<uint8_t> scale_;  // sample value -> 8 bits
    std::vector<bool> lossy_;     // whether that value's 8 bits lose it
    uint32_t rowsRead_ = 0;
    bool lost_ = false;
    bool alpha_ = false;
    bool morePictures_ = false;
};

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FORMATS_NETPBM_READ_H
