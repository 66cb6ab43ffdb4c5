// The one verdict on a BMP file, by the read set-up's and the bands' rules, and its words.
#include "tools/formats/bmp_diagnosis.h"

namespace tavrin::tools {
namespace {

// File header (14 bytes): +0 "BM", +2 u32 file size, +10 u32 pixel-data offset.
// Information header, at 14; Windows forms (40, 52, 56, 108, 124 bytes) and OS/2 2.x (16 to 64):
//   +0 u32 size  +4 i32 width  +8 i32 height  +12 u16 planes  +14 u16 bits  +16 u32 compression
//   +20 u32 image size  +24 i32 x/m  +28 i32 y/m  +32 u32 colours used  +36 colours important
//   Windows from 52: +40 red, +44 green, +48 blue mask; from 56: +52 alpha mask; from 108:
//   +56 colour-space type, +60 36 bytes of endpoints, +96 three gammas; 124: +108 intent,
//   +112 profile offset (from the header's start), +116 profile size, +120 reserved.
// OS/2 core header (12 bytes): +4 u16 width, +6 u16 height, +8 u16 planes, +10 u16 bits.
constexpr uint32_t kFileHeader = 14;
constexpr uint32_t kWindowsHeader = 40;
constexpr uint32_t kOs2Header = 12;
constexpr uint32_t kOs2LaterMin = 16;
constexpr uint32_t kOs2LaterMax = 64;
// Holds for the width and for the height without its sign, so a top-down picture of 65535 rows
// still passes.
constexpr uint32_t kMaxDimension = 65535;
// The largest multiple of 4 that fits in 16 bits, since delivered rows are padded to 4 bytes.
constexpr uint32_t kMaxRowBytes = 65532;
constexpr uint32_t kColourSpaceCalibrated = 0;
constexpr uint32_t kProfileEmbedded = 0x4D424544;  // 'MBED'
constexpr uint32_t kProfileLinked = 0x4C494E4B;    // 'LINK'

// Little-endian whatever the host's own order. The top byte is widened to unsigned before its
// shift, because a byte of 0x80 or more would otherwise reach the sign bit of an int.
uint32_t U32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool IsWindowsLater(uint32_t size) {
    return size == 52 || size == 56 || size == 108 || size == 124;
}

// Rows in the file are padded to whole 32-bit units: 5 pixels of 24 bits are 120 bits, which round
// up to 128, or 16 bytes. A negative width counts as 0, as its cast to unsigned would give a huge
// row.
uint64_t StoredRowBytes(const BmpFacts& f) {
    const uint64_t width = f.storedWidth < 0 ? 0 : static_cast<uint64_t>(f.storedWidth);
    return (width * f.bits + 31) / 32 * 4;
}

// A negative height marks rows stored from the top down. The field is 64 bits wide, so even the
// lowest 32-bit value can be negated without overflow.
uint64_t AbsHeight(const BmpFacts& f) {
    return static_cast<uint64_t>(f.storedHeight < 0 ? -f.storedHeight : f.storedHeight);
}

}  // namespace

// The 12-byte header has no compression field, so it cannot be RLE. The test goes by the low 16
// bits that code() gives, not by the whole stored field.
bool BmpFacts::rle() const {
    return form != BmpForm::kOs2 && (code() == 1 || code() == 2);
}

// Needs 18 bytes, the file header and the size of the next one; with fewer, or without "BM", it
// leaves `facts` untouched. True does not mean readable: an odd header size is still recorded, as
// kUnknown, and left to DiagnoseBmp to refuse. `size` is what arrived in `head`, `fileSize` the
// length of the whole file.
bool ParseBmpHead(const uint8_t* head, std::size_t size, uint64_t fileSize, BmpFacts* facts) {
    if (size < kFileHeader + 4 || head[0] != 'B' || head[1] != 'M') return false;
    BmpFacts& f = *facts;
    f = BmpFacts{};
    f.fileSize = fileSize;
    f.fileSizeField = U32(head + 2);
    f.dataOffset = U32(head + 10);
    f.headerSize = U32(head + kFileHeader);
    const uint8_t* info = head + kFileHeader;
    const std::size_t have = size - kFileHeader;
    // A field is there when the header holds it and the bytes arrived; any other reads as 0.
    auto u32 = [&](uint32_t at) {
        // Both limits count. A 16-byte header ends after the bit depth, so its compression at +16
        // reads as 0, which is uncompressed, and not as the palette bytes that follow.
        return at + 4 <= f.headerSize && at + 4 <= have ? U32(info + at) : 0u;
    };
    auto u16 = [&](uint32_t at) {
        return static_cast<uint16_t>(at + 2 <= f.headerSize && at + 2 <= have ? U16(info + at) : 0);
    };
    if (f.headerSize == kOs2Header) {
        f.form = BmpForm::kOs2;
        // These two are unsigned 16-bit fields, so this form has neither a negative width nor
        // top-down rows.
        f.storedWidth = u16(4);
        f.storedHeight = u16(6);
        f.planes = u16(8);
        f.bits = u16(10);
        // Palette entries here have no fourth byte, which matters for the count of stored entries
        // below.
        f.entryBytes = 3;
    } else if (f.headerSize >= kOs2LaterMin) {
        // A header of another size still shows the fields it holds.
        f.form = f.headerSize == kWindowsHeader ? BmpForm::kWindows
                 : IsWindowsLater(f.headerSize) ? BmpForm::kWindowsLater
                 : f.headerSize <= kOs2LaterMax ? BmpForm::kOs2Later
                                                : BmpForm::kUnknown;
        // The casts to int32_t bring back the sign before the value is widened to 64 bits; without
        // them a top-down height of -100 would become 4294967196.
        f.storedWidth = static_cast<int32_t>(u32(4));
        f.storedHeight = static_cast<int32_t>(u32(8));
        f.planes = u16(12);
        f.bits = u16(14);
        f.compression = u32(16);
        f.imageSize = u32(20);
        f.xPixelsPerMetre = static_cast<int32_t>(u32(24));
        f.yPixelsPerMetre = static_cast<int32_t>(u32(28));
        f.coloursUsed = u32(32);
    }
    f.paletteStart = kFileHeader + f.headerSize;
    // Masks are taken at these two depths alone; at another depth a bit-field code leaves hasMasks
    // false.
    const bool deep = f.bits == 16 || f.bits == 32;
    if (f.form == BmpForm::kWindows && f.code() == 3 && deep) {
        // The masks follow the 40-byte header.
        f.hasMasks = true;
        for (uint32_t i = 0; i < 3; ++i) {
            // These bytes lie behind the header, so u32 would give 0 for them. The check is
            // therefore against the bytes that arrived and not against the header size.
            const std::size_t at = kWindowsHeader + 4 * i;
            f.masks[i] = at + 4 <= have ? U32(info + at) : 0;
        }
        // The masks push the palette back, from 54 to 66. In the later headers they lie inside the
        // header, and the start stays as it is.
        f.paletteStart += 12;
    } else if (f.form == BmpForm::kWindowsLater) {
        if ((f.code() == 3 || f.code() == 6) && deep) {
            f.hasMasks = true;
            for (uint32_t i = 0; i < 3; ++i)
                f.masks[i] = u32(40 + 4 * i);
            // In a 52-byte header this field lies past the end and reads as 0, so no alpha mask is
            // reported.
            f.masks[3] = u32(52);
        }
        f.colourSpace = u32(56);
        // Twelve words, the endpoints and then the gammas; one that is not zero is enough. Headers
        // of 52 and 56 bytes have none of them and leave the flag false.
        for (uint32_t at = 60; at < 108; at += 4)
            f.calibrated = f.calibrated || u32(at) != 0;
        f.profileOffset = u32(112);
        f.profileSize = u32(116);
    }
    // A count of 0 or 1, or one that is not below the full table, means the full table: at 8 bits,
    // 16 gives 16 entries, but 0 and 300 both give 256. Deeper pictures keep 0, as their pixels
    // are not indices.
    if (f.bits >= 1 && f.bits <= 8) {
        const uint32_t full = 1u << f.bits;
        f.paletteUsed = full;
        if (f.form != BmpForm::kOs2 && f.coloursUsed > 1 && f.coloursUsed < full)
            f.paletteUsed = f.coloursUsed;
    }
    // With a 40-byte header and pixel data at 1078, (1078 - 54) / 4 gives 256 entries. An offset
    // at or before the palette's start leaves 0, which also keeps the unsigned subtraction from
    // wrapping.
    if (f.dataOffset > f.paletteStart)
        f.paletteStored = (f.dataOffset - f.paletteStart) / f.entryBytes;
    return true;
}

// The same number can name different methods in different forms, so the form is looked at before
// the shared table. Codes 0 to 2 mean the same in OS/2 2.x as in Windows and fall through to it.
std::string CompressionName(const BmpFacts& f) {
    if (f.form == BmpForm::kOs2) return "uncompressed";
    if (f.form == BmpForm::kOs2Later) {
        // OS/2 2.x numbers its own two codes after RLE-4.
        if (f.code() == 3) return "OS/2 Huffman 1D";
        if (f.code() == 4) return "OS/2 RLE-24";
    }
    switch (f.code()) {
        case 0:
            return "uncompressed";
        case 1:
            return "RLE-8";
        case 2:
            return "RLE-4";
        case 3:
            return "bit fields";
        case 4:
            return "JPEG";
        case 5:
            return "PNG";
        case 6:
            return "alpha bit fields";
        default:
            return "unknown";
    }
}

std::string FormName(const BmpFacts& f) {
    switch (f.headerSize) {
        case 12:
        case 40:
            return f.form == BmpForm::kOs2 ? "OS/2" : "Windows";
        case 52:
            return "Windows v2";
        case 56:
            return "Windows v3";
        case 108:
            return "Windows v4";
        case 124:
            return "Windows v5";
        default:
            return f.form == BmpForm::kOs2Later ? "OS/2 2.x" : "unknown form";
    }
}

// A size that belongs to no form gives the byte count alone, so the text names no family for it.
std::string HeaderKind(const BmpFacts& f) {
    const std::string bytes = std::to_string(f.headerSize) + "-byte header";
    switch (f.headerSize) {
        case 12:
            return "OS/2, " + bytes;
        case 40:
            return "Windows, " + bytes;
        case 52:
            return "Windows version 2, " + bytes;
        case 56:
            return "Windows version 3, " + bytes;
        case 108:
            return "Windows version 4, " + bytes;
        case 124:
            return "Windows version 5, " + bytes;
        default:
            return f.form == BmpForm::kOs2Later ? "OS/2 2.x, " + bytes : bytes;
    }
}

// The first test that fails gives the reason, so the order of the tests decides what the user
// reads. Refusals through `refuse` are the set-up's; the two later returns leave refusedAtSetUp
// false, because there only the bands fail.
BmpVerdict DiagnoseBmp(const BmpFacts& f) {
    BmpVerdict v;
    auto refuse = [&](std::string reason) {
        v.reason = std::move(reason);
        v.refusedAtSetUp = true;
        return v;
    };
    const uint16_t code = f.code();
    const bool rle = f.rle();
    // Worked out before any refusal, so a refused verdict carries it too. 100 by 50 pixels at 24
    // bits take 50 rows of 300 bytes, which with data at 54 implies 15054. RLE rows have no fixed
    // length, so only the image-size field can tell; if that is 0, the implied size stays 0.
    if (!rle && f.form != BmpForm::kUnknown) {
        v.impliedSize = static_cast<uint64_t>(f.dataOffset) + StoredRowBytes(f) * AbsHeight(f);
    } else if (rle && f.imageSize != 0) {
        v.impliedSize = static_cast<uint64_t>(f.dataOffset) + f.imageSize;
    }
    if (f.form == BmpForm::kUnknown) {
        return refuse("an information header of " + std::to_string(f.headerSize) +
                      " bytes is no BMP form that is read (12, 16 to 64, 108 or 124)");
    }
    // Must come before the geometry: fields that did not arrive read as 0, and a file cut off in
    // its header would be blamed for a width of 0.
    if (f.fileSize < static_cast<uint64_t>(kFileHeader) + f.headerSize) {
        return refuse("the file ends inside its " + std::to_string(f.headerSize) + "-byte header");
    }
    // The read set-up's order: the geometry, the compression, then the depth.
    if (f.storedWidth <= 0) {
        return refuse(f.storedWidth == 0
                          ? std::string("the width is 0")
                          : "the width is negative (" + std::to_string(f.storedWidth) + ")");
    }
    if (f.storedWidth > kMaxDimension) {
        return refuse("a width of " + std::to_string(f.storedWidth) +
                      " pixels is more than the 65535 that are read");
    }
    if (AbsHeight(f) > kMaxDimension) {
        return refuse("a height of " + std::to_string(AbsHeight(f)) +
                      " rows is more than the 65535 that are read");
    }
    const std::string named =
        "compression " + std::to_string(code) + " (" + CompressionName(f) + ")";
    if (f.form != BmpForm::kOs2) {
        // Each RLE code is tied to one depth, as its runs hold whole bytes or pairs of 4-bit
        // indices.
        if (code == 1 && f.bits != 8) {
            return refuse(named + " needs 8 bits per pixel; this file has " +
                          std::to_string(f.bits));
        }
        if (code == 2 && f.bits != 4) {
            return refuse(named + " needs 4 bits per pixel; this file has " +
                          std::to_string(f.bits));
        }
        // Code 3 is left out for OS/2 2.x, where it stands for Huffman data and not for masks.
        // Code 6 needs a header with room for the masks inside it, so the 40-byte form is refused.
        const bool known = code <= 2 || (code == 3 && f.form != BmpForm::kOs2Later) ||
                           (code == 6 && f.form == BmpForm::kWindowsLater);
        if (!known) {
            if (code == 6) return refuse(named + " is read only from a header of 52 bytes or more");
            return refuse(named + " is not read");
        }
        if (rle && f.storedHeight < 0) return refuse("an RLE picture cannot be stored top-down");
    }
    switch (f.bits) {
        case 1:
        case 4:
        case 8:
        case 16:
        case 24:
        case 32:
            break;
        default:
            return refuse(std::to_string(f.bits) +
                          " bits per pixel is not a depth that is read (1, 4, 8, 16, 24 or 32)");
    }
    // 16- and 32-bit pixels are delivered as 24-bit ones.
    const uint64_t delivered =
        (static_cast<uint64_t>(f.storedWidth) * (f.bits == 16 || f.bits == 32 ? 24 : f.bits) + 31) /
        32 * 4;
    // The limit is on delivered rows, not stored ones. At 24 or 32 bits a width of 21844 gives
    // 65532 bytes and passes; 21845 gives 65535, padded to 65536, and is refused.
    if (delivered > kMaxRowBytes) {
        return refuse("rows of " + std::to_string(delivered) + " bytes are more than the " +
                      std::to_string(kMaxRowBytes) + " that are delivered");
    }
    // The set-up takes these; no band can be read.
    if (f.storedHeight == 0) {
        v.reason = "the picture has no pixels";
        return v;
    }
    if (!rle && v.impliedSize > f.fileSize) {
        // The rows there are are read, the others filled; a file without one row is no picture.
        const uint64_t held = f.dataOffset < f.fileSize ? f.fileSize - f.dataOffset : 0;
        // Whole rows only. If the file in the example above ends at 10054, it holds 10000 bytes of
        // pixels, or 33 rows of 300; the 100 bytes left over do not count, and 17 rows are filled.
        const uint64_t rows = StoredRowBytes(f) == 0 ? 0 : held / StoredRowBytes(f);
        if (rows == 0) {
            v.reason = "the file ends " + std::to_string(v.impliedSize - f.fileSize) +
                       " bytes before its pixel data do";
            return v;
        }
        // At least 1, since the implied size is past the file's end and so fewer whole rows are
        // held than the picture has.
        v.rowsFilled = static_cast<uint32_t>(AbsHeight(f) - rows);
        v.dataEnd = FilledRowsWords(v.rowsFilled, static_cast<uint32_t>(AbsHeight(f)), f.bits <= 8);
    }

    // From here on nothing refuses the file; what follows only adds warnings.
    v.readable = true;
    if (rle) {
        // RLE codes are read in sequence up to the end of the bitmap; neither field is used.
        if (f.dataOffset >= f.fileSize) {
            v.warnings.push_back("the pixel-data offset (" + std::to_string(f.dataOffset) +
                                 ") lies past the file's end; the RLE data are read from behind "
                                 "the palette");
        }
        // Cannot be true when the image-size field is 0, since the implied size is then 0 as well.
        if (v.impliedSize > f.fileSize) {
            v.warnings.push_back("the image-size field (" + std::to_string(f.imageSize) +
                                 ") reaches past the file's end; it is not used");
        }
    }
    if (f.hasMasks && f.masks[3] != 0) {
        v.warnings.push_back("the alpha mask is dropped: the picture is read without transparency");
    }
    // The shorter headers have no colour-space field. It reads as 0 for them, the same value as
    // the calibrated type, so the size has to be asked first.
    if (f.form == BmpForm::kWindowsLater && f.headerSize >= 108) {
        if (f.colourSpace == kProfileEmbedded) {
            v.warnings.push_back("the embedded colour profile (" + std::to_string(f.profileSize) +
                                 " bytes) is dropped");
        } else if (f.colourSpace == kProfileLinked) {
            v.warnings.push_back("the linked colour profile is dropped");
        } else if (f.colourSpace == kColourSpaceCalibrated && f.calibrated) {
            v.warnings.push_back("the colour-space endpoints and gammas are dropped");
        }
    }
    return v;
}

// `filled` and `height` are counts of rows. `indexed` is for pictures of up to 8 bits, whose
// filled rows take palette entry 0, whatever colour that is.
std::string FilledRowsWords(uint32_t filled, uint32_t height, bool indexed) {
    return "the picture's data end before its last row; " + std::to_string(filled) + " of " +
           std::to_string(height) + " rows filled with " + (indexed ? "index 0" : "black");
}

// The verdict's reason comes first, as with a height of 0 or a file without one whole row. A
// readable RLE file can still fail, because the headers cannot show where its codes stop.
std::string BandFailureReason(const BmpFacts& f, const BmpVerdict& v) {
    if (!v.readable && !v.reason.empty()) return v.reason;
    // The RLE decoders fail a band only when the data run out under it; the rows after a row
    // that was read are filled, so the data ended inside the first.
    if (f.rle()) return "the RLE data end before the picture's first row";
    return std::string();
}

// Each check stands by itself, so one file can give several lines, and an empty list means that no
// checked field disagrees. None of this changes the verdict: a file with a wrong size field or
// plane count can still be readable.
std::vector<std::string> BmpDisagreements(const BmpFacts& f, const BmpVerdict& v) {
    std::vector<std::string> out;
    const std::string size = std::to_string(f.fileSize);
    // The field has 32 bits, so a file of 4 GiB or more is reported here whatever it says.
    if (f.fileSizeField != f.fileSize) {
        out.push_back("file-size field: " + std::to_string(f.fileSizeField) + "; the file has " +
                      size + " bytes");
    }
    if (f.dataOffset > f.fileSize) {
        out.push_back("pixel-data offset: " + std::to_string(f.dataOffset) + "; the file has " +
                      size + " bytes");
    } else if (f.dataOffset < f.paletteStart) {
        out.push_back("pixel-data offset: " + std::to_string(f.dataOffset) +
                      "; the headers end at " + std::to_string(f.paletteStart));
    }
    // A size of 0 is taken as not given and is not reported. Uncompressed rows can be compared
    // exactly; RLE data can only be held against the end of the file.
    if (f.imageSize != 0 && f.form != BmpForm::kOs2) {
        const uint64_t stored = StoredRowBytes(f) * AbsHeight(f);
        if (!f.rle() && f.imageSize != stored) {
            out.push_back("image-size field: " + std::to_string(f.imageSize) + "; the rows take " +
                          std::to_string(stored) + " bytes");
        } else if (f.rle() && v.impliedSize > f.fileSize) {
            out.push_back("image-size field: " + std::to_string(f.imageSize) + "; the file ends " +
                          std::to_string(v.impliedSize - f.fileSize) + " bytes before it");
        }
    }
    if (f.planes != 1 && f.form != BmpForm::kUnknown) {
        out.push_back("planes: " + std::to_string(f.planes) + "; a BMP file has 1");
    }
    // The range of depths also keeps the shift valid. At 4 bits a count of 20 is reported against
    // 16, while ParseBmpHead has already settled on the full 16 entries.
    if (f.bits >= 1 && f.bits <= 8 && f.coloursUsed > (1u << f.bits)) {
        out.push_back("colours used: " + std::to_string(f.coloursUsed) + "; " +
                      std::to_string(f.bits) + " bits per pixel index " +
                      std::to_string(1u << f.bits));
    }
    return out;
}

}  // namespace tavrin::tools
