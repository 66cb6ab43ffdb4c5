// The netpbm reader: a header parsed byte by byte, then one row of the file at a time.
#include "tools/formats/netpbm_read.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace tavrin::tools {
namespace {

// The module's sizes are signed 32-bit numbers.
constexpr uint32_t kNetpbmMaxSide = 0x7FFFFFFF;
// The largest value that a binary sample of two bytes can hold. Begin refuses more before it sizes
// the scaling tables, which index by sample value and so stay at 65536 entries or fewer.
constexpr uint32_t kNetpbmMaxMaxval = 65535;
// netpbm's own limit on a PAM header line (its buffer of 256 bytes).
constexpr std::size_t kPamMaxLine = 255;

// Takes an int so that the result of getc can be passed straight in; EOF counts as no blank, which
// ends the loops that skip blanks.
bool IsBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}

// Returns false in every case, so that a caller sets the reason and leaves in one return
// statement.
bool Refuse(const std::string& reason, std::string* error) {
    *error = reason;
    return false;
}

}  // namespace

int NetpbmReader::Next() {
    return std::getc(file_);
}

// For use after a read came up short: getc gives EOF both for a failed read and for the end of the
// file, and ferror tells the two apart.
bool NetpbmReader::Truncated(std::string* error) {
    return Refuse(std::ferror(file_) ? std::string("read failed: ") + std::strerror(errno)
                                     : std::string("the file is truncated"),
                  error);
}

// A number of the header of PBM, PGM and PPM: blanks and comments before it, and one blank or
// a comment after it, as netpbm reads them (a comment ends at its line's end).
bool NetpbmReader::HeaderNumber(const char* what, uint32_t* value, std::string* error) {
    // A whole comment collapses into the line end that closes it, which is a blank. So "12#note"
    // and a newline read as 12 followed by a blank, and a comment between two digits ends the
    // number.
    auto next = [this] {
        int c = Next();
        if (c == '#') {
            do {
                c = Next();
            } while (c != '\n' && c != '\r' && c != EOF);
        }
        return c;
    };
    int c = next();
    while (IsBlank(c))
        c = next();
    if (c == EOF) return Truncated(error);
    if (!IsDigit(c)) return Refuse(std::string("the header's ") + what + " is not a number", error);
    uint64_t number = 0;
    for (; IsDigit(c); c = next()) {
        number = number * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit: the number before it is at most 4294967295, so ten times that
        // plus 9 cannot overflow 64 bits.
        if (number > std::numeric_limits<uint32_t>::max()) {
            return Refuse(std::string("the header's ") + what + " is too large", error);
        }
    }
    // The end of the file right behind the digits is a truncation even though the number is
    // complete, since another number or the raster has to follow.
    if (c == EOF) return Truncated(error);
    // Just this one blank is consumed. In a binary file the next byte after the last header number
    // is already the first sample, even if its value looks like a blank.
    if (!IsBlank(c)) return Refuse(std::string("the header's ") + what + " is not a number", error);
    *value = static_cast<uint32_t>(number);
    return true;
}

// Fills the four numbers, then takes layout_ and alpha_ from the tuple type. Lines may come in any
// order, and a repeated number line replaces the earlier value. Ranges such as a width of zero are
// left to Begin. On success the stream stands right behind the newline of ENDHDR, at the raster.
bool NetpbmReader::ReadPamHeader(std::string* error) {
    // Lines "KEYWORD value" up to ENDHDR; comment lines begin with '#'.
    bool haveWidth = false, haveHeight = false, haveDepth = false, haveMaxval = false;
    std::string line;
    for (;;) {
        line.clear();
        int c = Next();
        // Only a '#' in a line's first byte starts a comment; with a blank before it, it is taken
        // as a keyword and refused as unknown.
        if (c == '#') {
            while (c != '\n' && c != EOF)
                c = Next();
            if (c == EOF) return Truncated(error);
            continue;
        }
        for (; c != '\n' && c != EOF; c = Next()) {
            // Tested before the append, so 255 bytes pass and the 256th is refused. This also
            // bounds the memory used on a file without newlines.
            if (line.size() == kPamMaxLine) {
                return Refuse("a PAM header line is longer than " + std::to_string(kPamMaxLine) +
                                  " bytes",
                              error);
            }
            line.push_back(static_cast<char>(c));
        }
        if (c == EOF) return Truncated(error);
        // Splits the line into its first word and the rest, with outer blanks removed from both: "
        // WIDTH  640 " gives "WIDTH" and "640". Blanks inside the value stay.
        std::size_t start = 0;
        while (start < line.size() && IsBlank(line[start]))
            ++start;
        if (start == line.size()) continue;
        std::size_t end = start;
        while (end < line.size() && !IsBlank(line[end]))
            ++end;
        const std::string key = line.substr(start, end - start);
        std::size_t from = end;
        while (from < line.size() && IsBlank(line[from]))
            ++from;
        std::size_t to = line.size();
        while (to > from && IsBlank(line[to - 1]))
            --to;
        const std::string value = line.substr(from, to - from);
        if (key == "ENDHDR") break;
        if (key == "TUPLTYPE") {
            // Several TUPLTYPE lines make one type, joined by blanks, as netpbm reads them.
            if (!tupleType_.empty()) tupleType_ += ' ';
            tupleType_ += value;
            // The line limit does not bound the joined type, as any number of TUPLTYPE lines may
            // add to it.
            if (tupleType_.size() > kPamMaxLine) return Refuse("the PAM TUPLTYPE is too long", error);
            continue;
        }
        uint32_t* field = nullptr;
        bool* seen = nullptr;
        if (key == "WIDTH") {
            field = &width_, seen = &haveWidth;
        } else if (key == "HEIGHT") {
            field = &height_, seen = &haveHeight;
        } else if (key == "DEPTH") {
            field = &depth_, seen = &haveDepth;
        } else if (key == "MAXVAL") {
            field = &maxval_, seen = &haveMaxval;
        } else {
            return Refuse("the PAM header has an unknown line '" + key + "'", error);
        }
        uint64_t number = 0;
        // An empty value is no number, and neither is one with a sign or an inner blank, such as
        // "-5" or "6 4".
        bool digits = !value.empty();
        for (char digit : value) {
            digits = digits && IsDigit(digit);
            if (!digits) break;
            number = number * 10 + static_cast<uint64_t>(digit - '0');
            if (number > std::numeric_limits<uint32_t>::max()) {
                return Refuse("the PAM " + key + " is too large", error);
            }
        }
        if (!digits) return Refuse("the PAM " + key + " is not a number", error);
        *field = static_cast<uint32_t>(number);
        *seen = true;
    }
    if (!haveWidth || !haveHeight || !haveDepth || !haveMaxval) {
        const char* missing = !haveWidth ? "WIDTH" : !haveHeight ? "HEIGHT" : !haveDepth ? "DEPTH" : "MAXVAL";
        return Refuse(std::string("the PAM header has no ") + missing, error);
    }
    // What the picture keeps of each kind; a PAM without a type is taken by its depth.
    struct Type {
        const char* name;
        uint32_t depth;
        Layout layout;
        bool alpha;
    };
    static const Type kTypes[] = {
        {"BLACKANDWHITE", 1, Layout::Bits, false}, {"BLACKANDWHITE_ALPHA", 2, Layout::Bits, true},
        {"GRAYSCALE", 1, Layout::Grey, false},     {"GRAYSCALE_ALPHA", 2, Layout::Grey, true},
        {"RGB", 3, Layout::Rgb, false},            {"RGB_ALPHA", 4, Layout::Rgb, true},
    };
    const Type* type = nullptr;
    // Without a type, depth 1 is taken as GRAYSCALE and depth 3 as RGB. Both are picked by their
    // index in kTypes, so reordering that table changes this choice.
    if (tupleType_.empty()) {
        if (depth_ == 1) type = &kTypes[2];
        if (depth_ == 3) type = &kTypes[4];
        if (type == nullptr) {
            return Refuse("a PAM of depth " + std::to_string(depth_) +
                              " without TUPLTYPE is not one tavrin reads",
                          error);
        }
    } else {
        for (const Type& known : kTypes) {
            if (tupleType_ == known.name) type = &known;
        }
        if (type == nullptr) {
            return Refuse("PAM TUPLTYPE " + tupleType_ + " is not one tavrin reads", error);
        }
        // ReadRow steps through depth_ samples for each pixel and takes the first ones as colour,
        // so the depth has to agree with the layout chosen here.
        if (depth_ != type->depth) {
            return Refuse("PAM TUPLTYPE " + tupleType_ + " needs DEPTH " +
                              std::to_string(type->depth) + ", not " + std::to_string(depth_),
                          error);
        }
    }
    // The one-bit layout has two palette entries and gets no scaling tables, so only samples 0 and
    // 1 can be represented.
    if (type->layout == Layout::Bits && maxval_ != 1) {
        return Refuse("PAM TUPLTYPE " + std::string(type->name) + " needs MAXVAL 1, not " +
                          std::to_string(maxval_),
                      error);
    }
    layout_ = type->layout;
    alpha_ = type->alpha;
    return true;
}

// Consumes the two magic bytes and the rest of the header, and leaves layout_, depth_ and maxval_
// set for all seven kinds, so that Begin need not tell them apart when it checks ranges.
bool NetpbmReader::ReadHeader(std::string* error) {
    const int p = Next();
    const int kind = Next();
    if (p != 'P' || kind < '1' || kind > '7') return Refuse("not a PNG or netpbm file", error);
    magic_ = static_cast<char>(kind);
    plain_ = magic_ <= '3';
    if (magic_ == '7') {
        if (!IsBlank(Next())) return Refuse("not a PNG or netpbm file", error);
        return ReadPamHeader(error);
    }
    if (!HeaderNumber("width", &width_, error) || !HeaderNumber("height", &height_, error)) {
        return false;
    }
    // A PBM header ends after the height; reading a maxval here would eat into the raster.
    if (magic_ == '1' || magic_ == '4') {
        layout_ = Layout::Bits;
        depth_ = 1;
        maxval_ = 1;
        return true;
    }
    if (!HeaderNumber("maxval", &maxval_, error)) return false;
    const bool rgb = magic_ == '3' || magic_ == '6';
    layout_ = rgb ? Layout::Rgb : Layout::Grey;
    depth_ = rgb ? 3 : 1;
    return true;
}

// Has to succeed before ReadRow, which relies on the buffers and tables sized here. The checks run
// before the allocations, and `header` is written only once nothing can fail any more.
bool NetpbmReader::Begin(Picture* header, uint64_t maxPixels, std::string* error) {
    if (!ReadHeader(error)) return false;
    if (width_ == 0 || height_ == 0 || width_ > kNetpbmMaxSide || height_ > kNetpbmMaxSide) {
        return Refuse("the header gives an invalid size, " + std::to_string(width_) + " x " +
                          std::to_string(height_),
                      error);
    }
    if (maxval_ == 0 || maxval_ > kNetpbmMaxMaxval) {
        return Refuse("maxval " + std::to_string(maxval_) + " is not between 1 and 65535", error);
    }
    // Both sides fit in 31 bits, so the 64-bit product cannot overflow. A `maxPixels` of 0 means
    // no limit.
    const uint64_t pixels = static_cast<uint64_t>(width_) * height_;
    if (maxPixels != 0 && pixels > maxPixels) {
        return Refuse(std::to_string(width_) + " x " + std::to_string(height_) +
                          " is more than the limit of " + std::to_string(maxPixels) +
                          " pixels (see --max-pixels)",
                      error);
    }
    const uint16_t bits = layout_ == Layout::Bits ? 1 : layout_ == Layout::Grey ? 8 : 24;
    colourSamples_ = layout_ == Layout::Rgb ? 3 : 1;
    // Sizes in 64 bits: on the 32-bit build a row of the file can overflow size_t.
    const uint64_t sampleBytes = maxval_ > 255 ? 2 : 1;
    // A binary PBM packs eight pixels to a byte: width 10 takes 2 bytes. The other binary kinds
    // store whole samples: 10 pixels of depth 4 at maxval 65535 take 10 * 4 * 2 = 80 bytes.
    const uint64_t rawRowBytes = magic_ == '4' ? (static_cast<uint64_t>(width_) + 7) / 8
                                               : static_cast<uint64_t>(width_) * depth_ * sampleBytes;
    // Picture rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits are 72 bits, (72 + 31)
    // / 32 = 3 words, so 12 bytes.
    const uint64_t rowBytes = (static_cast<uint64_t>(width_) * bits + 31) / 32 * 4;
    if (rowBytes > std::numeric_limits<uint32_t>::max() ||
        rawRowBytes > std::numeric_limits<std::size_t>::max() / 4) {
        return Refuse("not enough memory for the picture", error);
    }
    try {
        if (!plain_) fileRow_.resize(static_cast<std::size_t>(rawRowBytes));
        fileRowBytes_ = static_cast<std::size_t>(rawRowBytes);
        if (layout_ != Layout::Bits) {
            // maxval 255 keeps every value; others are scaled to the nearest of 256 levels, and
            // a value lost is one that the nearest scaled back does not give again.
            scale_.resize(maxval_ + 1);
            lossy_.assign(maxval_ + 1, false);
            for (uint32_t v = 0; v <= maxval_; ++v) {
                // Adding half the divisor rounds to the nearest. With maxval 15, 7 becomes 119 and
                // scales back to 7, so it is kept; with maxval 65535, 1 becomes 0 and scales back
                // to 0, so it is marked lost.
                const uint32_t s = (v * 255 + maxval_ / 2) / maxval_;
                scale_[v] = static_cast<uint8_t>(s);
                lossy_[v] = (s * maxval_ + 127) / 255 != v;
            }
        }
    } catch (const std::bad_alloc&) {
        return Refuse("not enough memory for the picture", error);
    }

    Picture& h = *header;
    h = Picture{};
    h.width = width_;
    h.height = height_;
    h.bitCount = bits;
    h.rowBytes = static_cast<uint32_t>(rowBytes);
    rowBytes_ = h.rowBytes;
    if (layout_ == Layout::Bits) {
        h.palette[0] = {0, 0, 0};
        h.palette[1] = {255, 255, 255};
    } else if (layout_ == Layout::Grey) {
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<uint8_t>(i);
            h.palette[i] = {v, v, v};
        }
    }
    h.alphaDropped = alpha_;
    return true;
}

// Returns the first byte that is neither blank nor in a comment, or EOF, also when the file ends
// inside a comment.
int NetpbmReader::NextInRaster() {
    int c = Next();
    for (;;) {
        while (IsBlank(c))
            c = Next();
        if (c != '#') return c;
        while (c != '\n' && c != '\r' && c != EOF)
            c = Next();
    }
}

bool NetpbmReader::SampleTooLarge(std::string* error) {
    return Refuse("row " + std::to_string(rowsRead_) + ": a sample is more than maxval " +
                      std::to_string(maxval_),
                  error);
}

// One sample of the plain PGM and PPM raster: decimal, after blanks and comments.
bool NetpbmReader::PlainSample(uint32_t* value, std::string* error) {
    int c = NextInRaster();
    if (c == EOF) return Truncated(error);
    if (!IsDigit(c)) return Refuse("row " + std::to_string(rowsRead_) + ": a sample is not a number", error);
    uint32_t number = 0;
    for (; IsDigit(c); c = Next()) {
        number = number * 10 + static_cast<uint32_t>(c - '0');
        // Stopping at the first excess keeps a long run of digits from overflowing: before each
        // step the number is at most 65535. The end of the file may end a sample, as the last one
        // needs no blank behind it.
        if (number > maxval_) break;
    }
    if (number > maxval_) return SampleTooLarge(error);
    // The byte that ended the number is a blank or the start of a comment; a comment is skipped
    // with the next sample's blanks.
    if (c == '#') std::ungetc(c, file_);
    *value = number;
    return true;
}

// `raw` and `index` matter only for binary files; a plain file gives its next sample from the
// stream, so samples have to be asked for in file order.
bool NetpbmReader::Sample(const uint8_t* raw, std::size_t index, uint32_t* value,
                          std::string* error) {
    uint32_t v = 0;
    if (plain_) {
        if (!PlainSample(&v, error)) return false;
    } else {
        // Two-byte samples have the high byte first: bytes 1 and 2 give 258.
        v = maxval_ > 255 ? static_cast<uint32_t>(raw[2 * index]) << 8 | raw[2 * index + 1]
                          : raw[index];
        // The value later indexes scale_ and lossy_, which have maxval_ + 1 entries, so this check
        // keeps those lookups in range.
        if (v > maxval_) return SampleTooLarge(error);
    }
    *value = v;
    return true;
}

// Rows come in file order, and `row` needs room for the rowBytes_ that Begin reported. After a
// failure the stream has moved on and the row may be partly filled, so the call cannot simply be
// repeated.
bool NetpbmReader::ReadRow(uint8_t* row, std::string* error) {
    if (rowsRead_ >= height_) return Refuse("no rows are left", error);
    const uint8_t* raw = fileRow_.data();
    if (!plain_ && std::fread(fileRow_.data(), 1, fileRowBytes_, file_) != fileRowBytes_) {
        return Truncated(error);
    }
    // The one-bit branches below only set bits, so they need a cleared row; this also zeroes the
    // padding at its end.
    std::memset(row, 0, rowBytes_);
    if (magic_ == '4') {
        // A PBM's 1 is black, the picture's index 1 white.
        for (std::size_t i = 0; i < fileRowBytes_; ++i)
            row[i] = static_cast<uint8_t>(~raw[i]);
        // The inversion also flips the unused low bits of the last byte. At width 10, 6 bits are
        // spare and the mask 0xC0 keeps just the two pixels.
        const uint32_t spare = (8 - width_ % 8) % 8;
        row[fileRowBytes_ - 1] &= static_cast<uint8_t>(0xFF << spare);
    } else if (magic_ == '1') {
        for (uint32_t x = 0; x < width_; ++x) {
            const int c = NextInRaster();
            if (c == EOF) return Truncated(error);
            if (c != '0' && c != '1') {
                return Refuse("row " + std::to_string(rowsRead_) + ": a PBM pixel is not 0 or 1",
                              error);
            }
            if (c == '0') row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    } else {
        std::size_t index = 0;
        for (uint32_t x = 0; x < width_; ++x) {
            uint32_t colour[3] = {0, 0, 0};
            // Alpha samples are read and checked too, since skipping them would put the following
            // pixels out of step; they are just not stored.
            for (uint32_t s = 0; s < depth_; ++s, ++index) {
                uint32_t v = 0;
                if (!Sample(raw, index, &v, error)) return false;
                if (s < colourSamples_) colour[s] = v;
            }
            if (layout_ == Layout::Bits) {
                // Here a sample of 1 is white, the reverse of PBM, so it sets the bit without
                // inversion.
                if (colour[0] != 0) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            } else if (layout_ == Layout::Grey) {
                row[x] = scale_[colour[0]];
                lost_ = lost_ || lossy_[colour[0]];
            } else {
                uint8_t* pixel = row + 3 * static_cast<std::size_t>(x);
                // The file gives red, green, blue; the picture's row holds blue first.
                pixel[0] = scale_[colour[2]];
                pixel[1] = scale_[colour[1]];
                pixel[2] = scale_[colour[0]];
                lost_ = lost_ || lossy_[colour[0]] || lossy_[colour[1]] || lossy_[colour[2]];
            }
        }
    }
    // Only after the last row, because until then the bytes ahead belong to the raster.
    if (++rowsRead_ == height_) LookPastEnd();
    return true;
}

// Another picture may follow the first, after blanks (netpbm's streams of several pictures).
void NetpbmReader::LookPastEnd() {
    int c = Next();
    while (IsBlank(c))
        c = Next();
    // Other trailing bytes are ignored without an error; only a 'P' with a digit from 1 to 7
    // behind it counts as another picture.
    if (c != 'P') return;
    c = Next();
    morePictures_ = c >= '1' && c <= '7';
}

// Complete only after the last row: lost samples are noted as rows are read, and later pictures
// are looked for at the end. A file of maxval 65535 gives no scaling warning if its values all
// survive, as 257 does by becoming 1 and scaling back to 257.
std::vector<std::string> NetpbmReader::Warnings() const {
    std::vector<std::string> warnings;
    if (lost_) warnings.push_back("samples of maxval " + std::to_string(maxval_) + " scaled to 8 bits");
    if (alpha_) warnings.push_back("alpha dropped, a BMP file has no alpha");
    if (morePictures_) warnings.push_back("more pictures follow the first; only the first is read");
    return warnings;
}

}  // namespace tavrin::tools
