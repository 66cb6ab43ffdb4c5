// PNG files to and from Pictures: libpng on Linux, the Windows Imaging Component on Windows,
// behind the same interface.
#ifndef TAVRIN_TOOLS_FORMATS_PNG_IO_H
#define TAVRIN_TOOLS_FORMATS_PNG_IO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/formats/picture.h"
#include "tools/formats/picture_rows.h"

namespace tavrin::tools {

// Errors are the reason alone, in words, without the file's name: the codec's own message, or
// "not a PNG file", "the file is truncated". A picture above the limit is refused with
// "W x H is more than the limit of N pixels (see --max-pixels)".

// Reads a PNG from `file` (opened binary, read sequentially, so it may be a pipe) row by row
// (see PictureReader). The picture comes out as:
// - indexed colour of 1, 4 or 8 bits: the same depth with its palette; 2 bits widen to 4;
// - grey of 1 bit: 1-bit indices into black and white; of 2 and 4 bits: 4-bit indices into the
//   2^depth greys from black to white; of 8 and 16 bits: 8-bit indices into 256 greys;
// - RGB and RGBA of 8 or 16 bits: 24-bit rows (blue, green, red).
// 16-bit channels keep their high byte and set `channelsCut` in the header; an alpha channel
// or a transparency chunk is dropped and sets `alphaDropped`; Warnings says both. Rows are
// decoded as they are asked for, so memory does not grow with the picture, except for an
// interlaced file, which is decoded whole at Begin (within maxPixels), and on the Windows
// build, where the system's decoder holds the picture. Nothing after the last row is decoded:
// compressed data behind it is left, with a warning.
class PngReader final : public PictureReader {
  public:
    // `taken`: the file's first `takenBytes` bytes (at most kPngLeadBytes), already read from
    // it by a caller that looked at the signature.
    explicit PngReader(std::FILE* file, const uint8_t* taken = nullptr,
                       std::size_t takenBytes = 0);
    ~PngReader() override;
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    bool Begin(Picture* header, uint64_t maxPixels, std::string* error) override;
    bool ReadRow(uint8_t* row, std::string* error) override;
    std::vector<std::string> Warnings() const override;

    struct State;  // named here for the codec's callbacks

  private:
    std::unique_ptr<State> state_;
};

// Reads a whole PNG into `picture`, top row first, through PngReader. On failure `picture` is
// unspecified.
bool ReadPng(std::FILE* file, Picture* picture, uint64_t maxPixels, std::string* error);

// Streams a PNG to `file` row by row: 1-, 4- and 8-bit pictures as indexed colour of that depth
// with 2^bitCount palette entries, 24-bit ones as 8-bit RGB; the resolution, when known, as pHYs
// in pixels per metre. Begin takes the geometry, palette and resolution of `header` (its pixels
// are not used); WriteRow is then called once per row, top row first, with a row in Picture
// layout (`header.rowBytes` long); Finish ends the file and flushes it. The file is written
// sequentially and never seeks, so it may be a pipe; it is not closed. After any failure the
// writer takes no more rows and the file may be incomplete.
class PngWriter {
  public:
    PngWriter();
    ~PngWriter();
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    bool Begin(std::FILE* file, const Picture& header, std::string* error);
    bool WriteRow(const uint8_t* row, std::string* error);
    bool Finish(std::string* error);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Writes the whole `picture` at once, through PngWriter.
bool WritePng(std::FILE* file, const Picture& picture, std::string* error);

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FORMATS_PNG_IO_H
