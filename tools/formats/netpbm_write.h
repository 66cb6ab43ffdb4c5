// Pictures written row by row as netpbm files: PBM, PGM and PPM in their raw forms, and PAM.
#ifndef TAVRIN_TOOLS_FORMATS_NETPBM_WRITE_H
#define TAVRIN_TOOLS_FORMATS_NETPBM_WRITE_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/formats/picture_rows.h"

namespace tavrin::tools {

// Pnm and Pam take the form that fits the picture: black and white (a 1-bit picture whose two
// colours are black or white), grey (a palette of greys only) or colour. Pbm, Pgm and Ppm are
// forced, as ImageMagick forces them: colours become greys by their luma (as ppmtopgm weighs
// them), and greys become black or white at the middle, each with a warning when a pixel lost
// something.
enum class NetpbmForm { Pbm, Pgm, Ppm, Pam, Pnm };

class NetpbmWriter final : public PictureWriter {
  public:
    explicit NetpbmWriter(NetpbmForm form) : form_(form) {}

    bool Begin(std::FILE* file, const Picture& header, std::string* error) override;
    bool WriteRow(const uint8_t* row, std::string* error) override;
    bool Finish(std::string* error) override;
    std::vector<std::string> Warnings() const override;

  private:
    enum class Kind { Bits, Grey, Rgb };
    bool Put(const void* data, std::size_t size, std::string* error);

    NetpbmForm form_;
    Kind kind_ = Kind::Rgb;
    bool pam_ = false;
    std::FILE* file_ = nullptr;
    Picture header_;  // geometry and palette only
    std::vector<uint8_t> out_;
    bool greyed_ = false;  // colours became greys
    bool cut_ = false;     // greys became black or white
};

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FORMATS_NETPBM_WRITE_H
