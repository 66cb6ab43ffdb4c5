// Pictures passed row by row between a picture file and the module's passes, so that memory
// depends on a row's size, never on the picture's. Every picture format of the program reads
// through PictureReader and writes through PictureWriter.
#ifndef TAVRIN_TOOLS_FORMATS_PICTURE_ROWS_H
#define TAVRIN_TOOLS_FORMATS_PICTURE_ROWS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/formats/picture.h"

namespace tavrin::tools {

// Reads one picture from a file, top row first. Errors are the reason alone, in words, without
// the file's name. After any failure the reader takes no more calls but its destruction.
class PictureReader {
  public:
    virtual ~PictureReader() = default;
    // Reads up to the first row. `header` gets the geometry, palette and resolution, with
    // `pixels` left empty; a picture above `maxPixels` (0: no limit) is refused before any pixel
    // memory is taken, with LimitMessage's words.
    virtual bool Begin(Picture* header, uint64_t maxPixels, std::string* error) = 0;
    // The next row, top row first, in Picture layout (header.rowBytes long, padding cleared).
    virtual bool ReadRow(uint8_t* row, std::string* error) = 0;
    // After the last row: what the reading lost or left unread, one sentence a warning
    // ("16-bit channels cut to 8 bits"), for the caller to show.
    virtual std::vector<std::string> Warnings() const = 0;
};

// Writes one picture to a file, top row first. The file is written sequentially and never
// seeks, so it may be a pipe; it is not closed. After any failure the writer takes no more rows
// and the file may be incomplete.
class PictureWriter {
  public:
    virtual ~PictureWriter() = default;
    // Takes the geometry, palette and resolution of `header` (its pixels are not used).
    virtual bool Begin(std::FILE* file, const Picture& header, std::string* error) = 0;
    virtual bool WriteRow(const uint8_t* row, std::string* error) = 0;
    // Ends the file and flushes it.
    virtual bool Finish(std::string* error) = 0;
    // After Finish: what the file could not keep, one sentence a warning ("colours made grey").
    virtual std::vector<std::string> Warnings() const { return {}; }
};

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FORMATS_PICTURE_ROWS_H
