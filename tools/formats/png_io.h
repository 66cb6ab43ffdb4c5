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

class WorkPool;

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

// The effort of the PNG writer, in the manner of gzip: 1 fastest, 9 smallest.
constexpr int kPngLevelFastest = 1;
constexpr int kPngLevelDefault = 6;
constexpr int kPngLevelSmallest = 9;

struct PngSettings {
    int level = kPngLevelDefault;  // kPngLevelFastest to kPngLevelSmallest
    // Where the row groups are filtered and compressed; nullptr: one at a time by the caller. The
    // bytes written are the same either way. Windows' codec has neither setting.
    WorkPool* pool = nullptr;
    // Filtered bytes per group of rows, 0 for the writer's own choice. The tests and the fuzzer
    // take small groups, so that small pictures span many.
    std::size_t groupBytes = 0;
};

// Streams a PNG to `file` row by row (see PictureWriter): 1-, 4- and 8-bit pictures as indexed
// colour of that depth with 2^bitCount palette entries, 24-bit ones as 8-bit RGB; the
// resolution, when known, as pHYs in pixels per metre. Rows come in Picture layout
// (`header.rowBytes` long). On Linux the program writes the file itself: rows are filtered and
// deflated in groups, each group on its own once the one before has been given, and the groups
// are joined into one zlib stream, so that a pool of threads shares the work; on Windows it goes
// through the Windows Imaging Component.
class PngWriter : public PictureWriter {
  public:
    explicit PngWriter(const PngSettings& settings = PngSettings());
    ~PngWriter() override;
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    bool Begin(std::FILE* file, const Picture& header, std::string* error) override;
    bool WriteRow(const uint8_t* row, std::string* error) override;
    bool Finish(std::string* error) override;

  private:
    struct State;
    PngSettings settings_;
    std::unique_ptr<State> state_;
};

// Writes the whole `picture` at once, through PngWriter.
bool WritePng(std::FILE* file, const Picture& picture, std::string* error,
              const PngSettings& settings = PngSettings());

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FORMATS_PNG_IO_H
