// The PNG kinds of both codecs, and the whole-picture writer over PngWriter.
#include "tools/png_kinds.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include "tools/png_io.h"

namespace tavrin::tools {

const uint8_t kPngSignature[kPngSignatureBytes] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Consumes the eight bytes, leaving the file positioned just after them on success.
bool ReadSignature(std::FILE* file, std::string* error) {
    uint8_t signature[kPngSignatureBytes];
    const std::size_t got = std::fread(signature, 1, sizeof signature, file);
    if (got < sizeof signature && std::ferror(file)) {
        *error = std::strerror(errno);
        return false;
    }
    // Only the bytes received are compared, so a file that ends inside a correct signature is
    // reported as truncated, while an empty one is not a PNG file.
    if (std::memcmp(signature, kPngSignature, got) != 0 || got == 0) {
        *error = "not a PNG file";
        return false;
    }
    if (got < sizeof signature) {
        *error = "the file is truncated";
        return false;
    }
    return true;
}

uint16_t PictureBitsFor(const PngKind& kind) {
    // Palette kinds must fall through to the depth tests even when marked as colour, as their
    // pixels are indices.
    if (kind.color && !kind.palette) return 24;
    if (kind.bitDepth == 2) return 4;
    if (kind.bitDepth >= 8) return 8;
    return static_cast<uint16_t>(kind.bitDepth);
}

bool StartPicture(uint32_t width, uint32_t height, const PngKind& kind, uint64_t maxPixels,
                  Picture* picture, std::string* error) {
    // Two 32-bit factors cannot overflow 64 bits. A maxPixels of 0 means no limit.
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (maxPixels != 0 && pixels > maxPixels) {
        *error = std::to_string(width) + " x " + std::to_string(height) +
                 " is more than the limit of " + std::to_string(maxPixels) +
                 " pixels (see --max-pixels)";
        return false;
    }
    const uint16_t bitCount = PictureBitsFor(kind);
    // Sizes in 64 bits: on the 32-bit build a row or the whole picture can overflow size_t.
    const uint64_t rowBytes = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
    // Rows are padded to 4 bytes: 9 pixels of 4 bits are 36 bits, hence 8 bytes. Testing rowBytes
    // first keeps its product with the height within 64 bits.
    if (rowBytes > std::numeric_limits<uint32_t>::max() ||
        rowBytes * height > std::numeric_limits<std::size_t>::max() / 2) {
        *error = "not enough memory for the picture";
        return false;
    }
    Picture& p = *picture;
    p = Picture{};
    try {
        p.Allocate(width, height, bitCount);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the picture";
        return false;
    }
    if (!kind.color && !kind.palette) {
        // Greys are spread evenly from black to white: 2 bits give 0, 85, 170 and 255. 16-bit
        // samples count as 8-bit ones, with 256 levels.
        const int levels = 1 << (kind.bitDepth > 8 ? 8 : kind.bitDepth);
        for (int i = 0; i < levels; ++i) {
            const auto v = static_cast<uint8_t>(i * 255 / (levels - 1));
            p.palette[i] = {v, v, v};
        }
    }
    return true;
}

// Expects each row to hold four 2-bit indices a byte at its start, and turns them in place into
// two 4-bit indices a byte. The byte 0x1B (0, 1, 2, 3) becomes 0x01, 0x23.
void WidenTwoBitRows(Picture* picture) {
    const uint32_t bytes = (picture->width + 1) / 2;
    for (uint32_t y = 0; y < picture->height; ++y) {
        uint8_t* row = picture->Row(y);
        // From the right, so that each source byte is read before its place is written.
        for (uint32_t i = bytes; i-- > 0;) {
            // Source byte i / 2 feeds two output bytes: its high half goes to the even one, its
            // low half to the odd one.
            const uint8_t pair = static_cast<uint8_t>(row[i / 2] >> (i % 2 == 0 ? 4 : 0));
            row[i] = static_cast<uint8_t>(((pair >> 2) & 3) << 4 | (pair & 3));
        }
    }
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

// Stops at the first failure with the writer's message in `error`. The file is not closed here, so
// that remains with the caller.
bool WritePng(std::FILE* file, const Picture& picture, std::string* error) {
    PngWriter writer;
    if (!writer.Begin(file, picture, error)) return false;
    for (uint32_t y = 0; y < picture.height; ++y) {
        if (!writer.WriteRow(picture.Row(y), error)) return false;
    }
    return writer.Finish(error);
}

}  // namespace tavrin::tools
