// The first PNG writer of the Linux build, libpng with all of its defaults (zlib level 6,
// Z_FILTERED, adaptive filters, 8 KiB IDAT chunks), kept unchanged as the reference that the
// tests, the fuzzer and the benchmarks hold the program's own writer against.
#ifndef TAVRIN_FUZZ_PNG_WRITE_REFERENCE_H
#define TAVRIN_FUZZ_PNG_WRITE_REFERENCE_H

#include <memory>

#include "tools/formats/picture_rows.h"

namespace tavrin::reference {

// Contract as tavrin::tools::PngWriter with its default settings.
class PngWriter : public tools::PictureWriter {
  public:
    PngWriter();
    ~PngWriter() override;
    PngWriter(const PngWriter&) = delete;
    PngWriter& operator=(const PngWriter&) = delete;

    bool Begin(std::FILE* file, const tools::Picture& header, std::string* error) override;
    bool WriteRow(const uint8_t* row, std::string* error) override;
    bool Finish(std::string* error) override;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tavrin::reference

#endif  // TAVRIN_FUZZ_PNG_WRITE_REFERENCE_H
