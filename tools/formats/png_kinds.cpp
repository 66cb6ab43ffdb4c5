// The PNG kinds of both codecs, and the whole-picture reader and writer over PngReader and
// PngWriter.
#include "tools/formats/png_kinds.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "tools/formats/png_io.h"

namespace tavrin::tools {

// Turns the start of a PNG file into a checked header, and that header into a picture's geometry
// and grey palette. ReadPngLead comes first, since StartPicture works from the size and kind it
// stores; the row helpers then bring stored rows into the picture's layout. ReadPng and WritePng
// drive a whole picture through Begin and then one call per row from row 0, with Finish closing a
// written file. Functions that can fail return false and leave the reason in `error`.
const uint8_t kPngSignature[kPngSignatureBytes] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Each shifted byte is widened first: as a plain int, a top byte of 0x80 or more would overflow in
// the shift by 24.
uint32_t BigEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t PngCrc(const uint8_t* bytes, std::size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// IHDR data: +0 width, +4 height, +8 bit depth, +9 colour type (1 palette, 2 colour, 4 alpha),
// +10 compression, +11 filter, +12 interlace.
bool ReadPngLead(std::FILE* file, uint8_t* lead, std::size_t taken, uint64_t maxPixels,
                 PngHeader* header, std::string* error) {
    // With the lead already complete nothing is read, and the subtraction cannot wrap.
    const std::size_t got =
        taken + (taken < kPngLeadBytes ? std::fread(lead + taken, 1, kPngLeadBytes - taken, file)
                                       : 0);
    // Tested before the contents, so that a failed read is not reported as a truncated or foreign
    // file.
    if (got < kPngLeadBytes && std::ferror(file)) {
        *error = std::strerror(errno);
        return false;
    }
    // A short file is compared on the bytes it has: 5 correct bytes pass here and are reported
    // below as truncated. An empty file needs its own test, as comparing 0 bytes finds no
    // difference.
    const std::size_t signature = got < kPngSignatureBytes ? got : kPngSignatureBytes;
    if (got == 0 || std::memcmp(lead, kPngSignature, signature) != 0) {
        *error = "not a PNG file";
        return false;
    }
    if (got < kPngLeadBytes) {
        *error = "the file is truncated";
        return false;
    }
    const uint8_t* chunk = lead + kPngSignatureBytes;
    if (BigEndian32(chunk) != kPngIhdrBytes || std::memcmp(chunk + 4, "IHDR", 4) != 0) {
        *error = "the PNG file does not begin with its header";
        return false;
    }
    const uint8_t* data = chunk + kPngChunkHeadBytes;
    // Checked here, as libpng checks it, because not every WIC decoder does.
    if (PngCrc(chunk + 4, 4 + kPngIhdrBytes) != BigEndian32(data + kPngIhdrBytes)) {
        *error = "IHDR: CRC error";
        return false;
    }
    header->width = BigEndian32(data);
    header->height = BigEndian32(data + 4);
    header->kind.bitDepth = data[8];
    // The flags combine: type 3 sets both palette and colour, type 6 colour and alpha.
    header->kind.palette = (data[9] & 1) != 0;
    header->kind.color = (data[9] & 2) != 0;
    header->kind.alpha = (data[9] & 4) != 0;
    constexpr uint32_t kPngMaxSide = 0x7FFFFFFF;
    if (header->width == 0 || header->height == 0 || header->width > kPngMaxSide ||
        header->height > kPngMaxSide) {
        *error = "the PNG header gives an invalid size";
        return false;
    }
    // Two sides below 2^31 multiply to less than 2^62, so the product cannot wrap past the limit.
    const uint64_t pixels = static_cast<uint64_t>(header->width) * header->height;
    if (maxPixels != 0 && pixels > maxPixels) {
        *error = std::to_string(header->width) + " x " + std::to_string(header->height) +
                 " is more than the limit of " + std::to_string(maxPixels) +
                 " pixels (see --max-pixels)";
        return false;
    }
    return true;
}

uint16_t PictureBitsFor(const PngKind& kind) {
    // Palette files carry the colour flag too, so they must be excluded here to keep their
    // indices.
    if (kind.color && !kind.palette) return 24;
    // Pictures have no 2-bit form; WidenTwoBitRow converts such rows.
    if (kind.bitDepth == 2) return 4;
    if (kind.bitDepth >= 8) return 8;
    return static_cast<uint16_t>(kind.bitDepth);
}

bool StartPicture(const PngHeader& header, Picture* picture, std::string* error) {
    const uint32_t width = header.width;
    const uint32_t height = header.height;
    const PngKind& kind = header.kind;
    const uint16_t bitCount = PictureBitsFor(kind);
    // In 64 bits: on the 32-bit build a row can overflow size_t.
    const uint64_t rowBytes = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
    // This bound also keeps the later cast to 32 bits lossless. Rows are padded to 4 bytes: 10
    // pixels of 24 bits take 240 bits, so 32 bytes.
    if (rowBytes > std::numeric_limits<uint32_t>::max() / 2) {
        *error = "not enough memory for the picture";
        return false;
    }
    Picture& p = *picture;
    p = Picture{};
    p.width = width;
    p.height = height;
    p.bitCount = bitCount;
    p.rowBytes = static_cast<uint32_t>(rowBytes);
    if (!kind.color && !kind.palette) {
        // Levels follow the file's depth, not bitCount: 2-bit grey fills four entries, 0, 85, 170
        // and 255, of its 4-bit picture. 16-bit grey is held to 256 levels.
        const int levels = 1 << (kind.bitDepth > 8 ? 8 : kind.bitDepth);
        for (int i = 0; i < levels; ++i) {
            const auto v = static_cast<uint8_t>(i * 255 / (levels - 1));
            p.palette[i] = {v, v, v};
        }
    }
    return true;
}

void WidenTwoBitRow(uint8_t* row, uint32_t width) {
    const uint32_t bytes = (width + 1) / 2;
    // From the right, so that each source byte is read before its place is written.
    for (uint32_t i = bytes; i-- > 0;) {
        // Output byte i holds two pixels, taken from the high half of source byte i / 2 when i is
        // even, else the low half. A source byte 0x1B (0, 1, 2, 3) becomes 0x01, 0x23.
        const uint8_t pair = static_cast<uint8_t>(row[i / 2] >> (i % 2 == 0 ? 4 : 0));
        row[i] = static_cast<uint8_t>(((pair >> 2) & 3) << 4 | (pair & 3));
    }
}

void ClearRowPadding(const Picture& header, uint8_t* row) {
    const uint64_t bits = static_cast<uint64_t>(header.width) * header.bitCount;
    const auto used = static_cast<uint32_t>(bits / 8);
    const int rest = static_cast<int>(bits % 8);
    uint32_t from = used;
    // Pixels fill a byte from its high bits: 5 pixels of 4 bits use 20 bits, so byte 2 is masked
    // with 0xF0 and clearing goes on from byte 3. With no bits left over, that byte may lie past
    // the row and is not touched.
    if (rest != 0) row[from++] &= static_cast<uint8_t>(0xFF << (8 - rest));
    std::memset(row + from, 0, header.rowBytes - from);
}

bool CheckWritable(const Picture& header, std::string* error) {
    if (header.width == 0 || header.height == 0) {
        *error = "a PNG file cannot hold an empty picture";
        return false;
    }
    if (header.bitCount != 1 && header.bitCount != 4 && header.bitCount != 8 &&
        header.bitCount != 24) {
        *error = "a picture of " + std::to_string(header.bitCount) + " bits has no PNG form";
        return false;
    }
    return true;
}

bool ReadPng(std::FILE* file, Picture* picture, uint64_t maxPixels, std::string* error) {
    PngReader reader(file);
    if (!reader.Begin(picture, maxPixels, error)) return false;
    // Begin has to come first, as it sets the row size and height used here.
    const uint64_t bytes = static_cast<uint64_t>(picture->rowBytes) * picture->height;
    if (bytes > std::numeric_limits<std::size_t>::max() / 2) {
        *error = "not enough memory for the picture";
        return false;
    }
    try {
        picture->pixels.resize(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the picture";
        return false;
    }
    // A failure here leaves the picture allocated, with the rows before it already filled.
    for (uint32_t y = 0; y < picture->height; ++y) {
        if (!reader.ReadRow(picture->Row(y), error)) return false;
    }
    return true;
}

bool WritePng(std::FILE* file, const Picture& picture, std::string* error,
              const PngSettings& settings) {
    PngWriter writer(settings);
    if (!writer.Begin(file, picture, error)) return false;
    for (uint32_t y = 0; y < picture.height; ++y) {
        if (!writer.WriteRow(picture.Row(y), error)) return false;
    }
    // The writer holds back its last rows until Finish, so returning without it would leave the
    // file without its end.
    return writer.Finish(error);
}

}  // namespace tavrin::tools
