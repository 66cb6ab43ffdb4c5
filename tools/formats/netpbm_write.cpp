// The netpbm writer: a header, then each row in the form chosen at Begin.
#include "tools/formats/netpbm_write.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace tavrin::tools {
namespace {

using Rgb = std::array<uint8_t, 3>;

bool IsGrey(const Rgb& c) {
    return c[0] == c[1] && c[1] == c[2];
}
// Stricter than IsGrey: once the channels are known to be equal, testing the first decides for the
// three.
bool IsBlackOrWhite(const Rgb& c) {
    return IsGrey(c) && (c[0] == 0 || c[0] == 255);
}
// ppmtopgm's weights, .299 .587 .114, in 256ths.
uint8_t Luma(const Rgb& c) {
    // The weights add up to 256, so white stays 255 and black stays 0; the 128 rounds to the
    // nearest. Pure red gives (77 * 255 + 128) >> 8 = 77.
    return static_cast<uint8_t>((77u * c[0] + 150u * c[1] + 29u * c[2] + 128) >> 8);
}

// The colour of pixel x of a row in Picture layout.
Rgb PixelAt(const Picture& header, const uint8_t* row, uint32_t x) {
    switch (header.bitCount) {
        case 1:
            // The leftmost pixel sits in the highest bit: x = 10 reads byte 1 shifted right by 5.
            return header.palette[(row[x / 8] >> (7 - x % 8)) & 1];
        case 4:
            return header.palette[(row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF];
        case 8:
            return header.palette[row[x]];
        default: {
            // Rows hold blue, green, red, so the bytes are turned round here and the rest of the
            // writer sees red first.
            const uint8_t* p = row + 3 * static_cast<std::size_t>(x);
            return {p[2], p[1], p[0]};
        }
    }
}

}  // namespace

// A short count from fwrite is a failure, even when part of the data went out.
bool NetpbmWriter::Put(const void* data, std::size_t size, std::string* error) {
    if (std::fwrite(data, 1, size, file_) == size) return true;
    *error = std::string("write failed: ") + std::strerror(errno);
    return false;
}

// Settles everything that WriteRow relies on (the kind, the PAM flag, the header copy and the row
// buffer) and then writes the file's header, so it must succeed before the first row.
bool NetpbmWriter::Begin(std::FILE* file, const Picture& header, std::string* error) {
    const uint16_t bits = header.bitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
        *error = std::to_string(bits) + " bits per pixel have no netpbm form here";
        return false;
    }
    file_ = file;
    header_ = header;
    header_.pixels.clear();
    // The form that fits: only the entries that the depth can index count.
    Kind fit = Kind::Rgb;
    // 24-bit pictures have no palette to judge, so they stay colour even if their pixels are all
    // grey.
    if (bits != 24) {
        bool grey = true;
        // Only a 1-bit picture can fit Bits; a 4-bit palette of just black and white comes out as
        // Grey.
        bool blackWhite = bits == 1;
        for (uint32_t i = 0; i < (1u << bits); ++i) {
            grey = grey && IsGrey(header.palette[i]);
            blackWhite = blackWhite && IsBlackOrWhite(header.palette[i]);
        }
        // Black and white is tested first, because such a palette also counts as grey.
        fit = blackWhite ? Kind::Bits : grey ? Kind::Grey : Kind::Rgb;
    }
    switch (form_) {
        case NetpbmForm::Pbm:
            kind_ = Kind::Bits;
            break;
        case NetpbmForm::Pgm:
            kind_ = Kind::Grey;
            break;
        case NetpbmForm::Ppm:
            kind_ = Kind::Rgb;
            break;
        case NetpbmForm::Pam:
        case NetpbmForm::Pnm:
            kind_ = fit;
            break;
    }
    pam_ = form_ == NetpbmForm::Pam;
    const std::size_t width = header.width;
    // A width of 10 takes 30 bytes as colour, 10 as grey or any one-sample PAM, and 2 as PBM,
    // whose last byte is padded.
    std::size_t bytes = kind_ == Kind::Rgb ? 3 * width
                        : kind_ == Kind::Grey || pam_ ? width
                                                      : (width + 7) / 8;
    try {
        out_.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for a row";
        return false;
    }
    const std::string size = std::to_string(header.width) + " " + std::to_string(header.height);
    std::string head;
    if (pam_) {
        // Indexed by Kind's value, so the order must stay that of the enumerators.
        static const char* const kTypes[] = {"BLACKANDWHITE", "GRAYSCALE", "RGB"};
        const int k = static_cast<int>(kind_);
        head = "P7\nWIDTH " + std::to_string(header.width) + "\nHEIGHT " +
               std::to_string(header.height) + "\nDEPTH " + (kind_ == Kind::Rgb ? "3" : "1") +
               "\nMAXVAL " + (kind_ == Kind::Bits ? "1" : "255") + "\nTUPLTYPE " + kTypes[k] +
               "\nENDHDR\n";
    } else if (kind_ == Kind::Bits) {
        // PBM has no maxval line; its raster follows the size directly.
        head = "P4\n" + size + "\n";
    } else {
        head = (kind_ == Kind::Grey ? "P5\n" : "P6\n") + size + "\n255\n";
    }
    return Put(head.data(), head.size(), error);
}

bool NetpbmWriter::WriteRow(const uint8_t* row, std::string* error) {
    const uint32_t width = header_.width;
    uint8_t* out = out_.data();
    // PBM pixels are only ORed in, so the last row's bits must go first; this also leaves the
    // padding bits 0. The other forms overwrite every byte.
    if (kind_ == Kind::Bits && !pam_) std::memset(out, 0, out_.size());
    for (uint32_t x = 0; x < width; ++x) {
        const Rgb c = PixelAt(header_, row, x);
        if (kind_ == Kind::Rgb) {
            std::memcpy(out + 3 * static_cast<std::size_t>(x), c.data(), 3);
            continue;
        }
        uint8_t grey = c[0];
        if (!IsGrey(c)) {
            grey = Luma(c);
            // Set by pixels actually met, so an unused colour in the palette brings no warning.
            greyed_ = true;
        }
        if (kind_ == Kind::Grey) {
            out[x] = grey;
            continue;
        }
        // 127 becomes black and 128 white.
        const bool white = grey >= 128;
        // A colour's luma is tested too: pure red (77) forced to PBM turns black and sets both
        // flags.
        cut_ = cut_ || (grey != 0 && grey != 255);
        if (pam_) {
            out[x] = white ? 1 : 0;  // PAM's black is 0
        } else if (!white) {
            // Pixel 10 sets 0x20 in byte 1.
            out[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));  // PBM's black is 1
        }
    }
    return Put(out, out_.size(), error);
}

bool NetpbmWriter::Finish(std::string* error) {
    // Buffered bytes may fail only now, so the rows' success alone doesn't prove the file was
    // written. The file stays open.
    if (std::fflush(file_) == 0) return true;
    *error = std::string("write failed: ") + std::strerror(errno);
    return false;
}

std::vector<std::string> NetpbmWriter::Warnings() const {
    std::vector<std::string> warnings;
    if (greyed_) warnings.push_back("colours made grey");
    if (cut_) warnings.push_back("greys cut to black and white");
    return warnings;
}

}  // namespace tavrin::tools
