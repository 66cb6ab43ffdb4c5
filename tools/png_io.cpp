// PNG reading and writing with libpng's classic interface.
#include "tools/png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tavrin::tools {
namespace {

// libpng reports errors by longjmp; the message is kept here for the caller.
struct ErrorSink {
    // Stands until OnError overwrites it, so a failure that never passes through libpng still has
    // text. Longer messages are cut to 199 characters by snprintf.
    char message[200] = "libpng error";
};

// libpng requires an error handler that does not return. The sink is the pointer given when the
// png struct was created, so it has to live as long as that struct.
void OnError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    // Control resumes at the most recently armed setjmp on this png struct, which then yields 1
    // and makes the guarded function return false.
    png_longjmp(png, 1);
}

// An empty handler keeps libpng from printing its warnings to stderr; reading or writing simply
// goes on.
void OnWarning(png_structp, png_const_charp) {}

// What the reader learns before the pixels, so that the longjmp-guarded code keeps no C++ objects
// of its own.
struct ReadInfo {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    // Depth and colour type are the file's own, from before the transformations, because ReadPng
    // derives the picture's depth from them.
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    bool hasTransparency = false;
    // Points into memory owned by libpng's structs, so it must be copied before they are
    // destroyed.
    png_colorp palette = nullptr;
    int paletteSize = 0;
    png_uint_32 xPixelsPerUnit = 0;
    png_uint_32 yPixelsPerUnit = 0;
    // Stays -1 without a pHYs chunk, which matches no libpng unit, so no resolution is taken.
    int physUnit = -1;
};

// Reads everything up to the pixels and sets the transformations: indices one per byte, grey
// expanded to 8 bits, 16-bit channels cut, alpha stripped, RGB as BGR.
bool ReadHeaderPart(png_structp png, png_infop info, ReadInfo* out) {
    // Each guarded function arms its own jump target, because one set in a function that has
    // already returned must not be jumped to.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_get_IHDR(png, info, &out->width, &out->height, &out->bitDepth, &out->colorType,
                 &out->interlace, nullptr, nullptr);
    // Tested before the transformations are set: tRNS covers palette, grey and RGB transparency,
    // the mask covers real alpha channels.
    out->hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0 ||
                           (out->colorType & PNG_COLOR_MASK_ALPHA) != 0;
    if (out->colorType == PNG_COLOR_TYPE_PALETTE) {
        png_get_PLTE(png, info, &out->palette, &out->paletteSize);
        png_set_packing(png);
    } else {
        // Samples are scaled as well as widened: a 2-bit 2 becomes 170, so every grey depth ends
        // up on the 0 to 255 scale.
        if (out->bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (out->bitDepth == 16) png_set_strip_16(png);
        if (out->colorType & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
        if (out->colorType & PNG_COLOR_MASK_COLOR) png_set_bgr(png);
    }
    if (png_get_valid(png, info, PNG_INFO_pHYs)) {
        png_get_pHYs(png, info, &out->xPixelsPerUnit, &out->yPixelsPerUnit, &out->physUnit);
    }
    png_set_interlace_handling(png);
    // Makes libpng recompute the row layout, so that png_get_rowbytes in ReadPng returns the size
    // after the transformations. It has to follow every png_set call above.
    png_read_update_info(png, info);
    return true;
}

// `rows` needs one pointer per image row, each with room for png_get_rowbytes bytes. An error in
// the data after the pixels also fails the read, as png_read_end runs under the same guard.
bool ReadRows(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

// Rows of one byte per index packed to `bitCount` bits, most significant first.
void PackIndices(const uint8_t* indices, uint32_t width, uint16_t bitCount, uint8_t* out) {
    if (bitCount == 8) {
        std::memcpy(out, indices, width);
        return;
    }
    const uint32_t perByte = 8 / bitCount;
    for (uint32_t x = 0; x < width; ++x) {
        // The leftmost pixel takes the top bits. With 4 bits, x = 0 shifts by 4 and x = 1 by 0;
        // with 1 bit, x = 9 lands in byte 1 with a shift of 6.
        uint32_t shift = 8 - bitCount * (x % perByte + 1);
        // Bits are ORed in, so `out` must start zeroed and each index must fit in bitCount bits.
        out[x / perByte] |= static_cast<uint8_t>(indices[x] << shift);
    }
}

}  // namespace

// The buffers live here and not in the guarded functions, so a longjmp skips no destructor.
// `picture` is left untouched until all rows have been read.
bool ReadPng(const std::string& path, Picture* picture, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot open " + path;
        return false;
    }
    ErrorSink sink;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // One test covers both allocations, since info is null whenever png is.
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(file);
        *error = "out of memory reading " + path;
        return false;
    }
    png_init_io(png, file);
    ReadInfo header;
    bool ok = ReadHeaderPart(png, info, &header);
    std::vector<uint8_t> buffer;
    if (ok) {
        const png_size_t rowBytes = png_get_rowbytes(png, info);
        buffer.resize(rowBytes * header.height);
        std::vector<png_bytep> rows(header.height);
        for (png_uint_32 y = 0; y < header.height; ++y)
            rows[y] = buffer.data() + rowBytes * y;
        ok = ReadRows(png, info, rows.data());
        if (ok) {
            Picture& p = *picture;
            p = Picture{};
            const bool indexed = header.colorType == PNG_COLOR_TYPE_PALETTE;
            const bool color = !indexed && (header.colorType & PNG_COLOR_MASK_COLOR) != 0;
            uint16_t bitCount = 24;
            if (indexed) {
                // PNG allows 2-bit indices but the picture gets 4-bit ones; the values 0 to 3 stay
                // the same and only their packing changes.
                bitCount = header.bitDepth == 2 ? 4 : static_cast<uint16_t>(header.bitDepth);
            } else if (!color) {
                bitCount = 8;
            }
            p.Allocate(header.width, header.height, bitCount);
            p.alphaDropped = header.hasTransparency;
            // A pHYs chunk may give just an aspect ratio with no unit; its numbers are then not
            // pixels per metre and are left out.
            if (header.physUnit == PNG_RESOLUTION_METER) {
                p.xPixelsPerMetre = header.xPixelsPerUnit;
                p.yPixelsPerMetre = header.yPixelsPerUnit;
            }
            if (indexed) {
                for (int i = 0; i < header.paletteSize && i < 256; ++i) {
                    p.palette[i] = {header.palette[i].red, header.palette[i].green,
                                    header.palette[i].blue};
                }
            } else if (!color) {
                // Grey samples are 8 bits wide by now and serve directly as indices, so entry v
                // has to be the grey v.
                for (int i = 0; i < 256; ++i) {
                    uint8_t v = static_cast<uint8_t>(i);
                    p.palette[i] = {v, v, v};
                }
            }
            for (png_uint_32 y = 0; y < header.height; ++y) {
                const uint8_t* source = rows[y];
                if (indexed) {
                    PackIndices(source, header.width, bitCount, p.Row(y));
                } else {
                    // Only the pixel bytes are copied, since the picture's rows may be longer than
                    // libpng's unpadded ones.
                    std::memcpy(p.Row(y), source,
                                static_cast<std::size_t>(header.width) * (color ? 3 : 1));
                }
            }
        }
    }
    if (!ok) *error = path + ": " + sink.message;
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return ok;
}

namespace {

// Plain pointers to what WritePng owns, so that WriteAll holds nothing with a destructor when a
// longjmp leaves it.
struct WriteInfo {
    const Picture* picture;
    png_colorp palette;
    int paletteSize;
    png_bytepp rows;
};

bool WriteAll(png_structp png, png_infop info, const WriteInfo& w) {
    if (setjmp(png_jmpbuf(png))) return false;
    const Picture& p = *w.picture;
    const bool indexed = p.bitCount <= 8;
    png_set_IHDR(png, info, p.width, p.height, indexed ? p.bitCount : 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) png_set_PLTE(png, info, w.palette, w.paletteSize);
    if (p.xPixelsPerMetre != 0 && p.yPixelsPerMetre != 0) {
        png_set_pHYs(png, info, p.xPixelsPerMetre, p.yPixelsPerMetre, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    // The picture's rows are blue first while PNG stores red first; libpng swaps them in its own
    // row copy, so the const picture stays unchanged.
    if (!indexed) png_set_bgr(png);
    png_write_image(png, w.rows);
    png_write_end(png, info);
    return true;
}

}  // namespace

bool WritePng(const std::string& path, const Picture& picture, std::string* error) {
    if (picture.width == 0 || picture.height == 0) {
        *error = "a PNG file cannot hold an empty picture";
        return false;
    }
    // Both checks come before the file is opened, because "wb" would already have emptied an
    // existing file.
    if (picture.bitCount != 1 && picture.bitCount != 4 && picture.bitCount != 8 &&
        picture.bitCount != 24) {
        *error = "a picture of " + std::to_string(picture.bitCount) + " bits has no PNG form";
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        *error = "cannot create " + path;
        return false;
    }
    ErrorSink sink;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnError, OnWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        *error = "out of memory writing " + path;
        return false;
    }
    png_init_io(png, file);
    std::vector<png_color> palette;
    if (picture.bitCount <= 8) {
        // A full table for the depth, 16 entries for 4 bits, so no index in the rows can point
        // past it.
        palette.resize(std::size_t{1} << picture.bitCount);
        for (std::size_t i = 0; i < palette.size(); ++i) {
            palette[i] = {picture.palette[i][0], picture.palette[i][1], picture.palette[i][2]};
        }
    }
    std::vector<png_bytep> rows(picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) {
        // The cast is needed only because libpng's row array type is not const.
        rows[y] = const_cast<png_bytep>(picture.Row(y));
    }
    WriteInfo w{&picture, palette.data(), static_cast<int>(palette.size()), rows.data()};
    bool ok = WriteAll(png, info, w);
    png_destroy_write_struct(&png, &info);
    // fclose flushes the last buffered bytes, so a full disk may show only here. It stands first
    // in the expression so that the file is closed after a failed write too.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) *error = "cannot write " + path + ": " + sink.message;
    return ok;
}

}  // namespace tavrin::tools
