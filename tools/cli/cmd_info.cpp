// The info command: what a BMP file's headers say, and whether and how the module reads it, in
// the manner of `identify -verbose`, or as JSON.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/cli/commands.h"
#include "tools/files/file_stream.h"
#include "tools/module/host_passes.h"
#include "tools/files/safe_files.h"

namespace tavrin::tools {
namespace {

// File header (14 bytes):             Windows information header (40 bytes, at 14):
//   +0  u16 signature "BM"              +4  i32 width      +16 u32 compression
//   +2  u32 file size                   +8  i32 height     +20 u32 image size
//   +10 u32 pixel-data offset           +12 u16 planes     +24 i32 x pixels per metre
// OS/2 core header (12 bytes, at 14):   +14 u16 bits       +28 i32 y pixels per metre
//   +4 u16 width, +6 u16 height,                           +32 u32 colours used
//   +10 u16 bits per pixel
constexpr std::size_t kFileHeaderBytes = 14;
constexpr uint32_t kWindowsHeader = 40;
constexpr uint32_t kOs2Header = 12;
constexpr uint32_t kMaxRowBytes = 65532;

uint32_t U32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

struct Facts {
    uint32_t fileSizeField = 0;
    uint32_t dataOffset = 0;
    uint32_t headerSize = 0;
    int64_t storedWidth = 0;
    int64_t storedHeight = 0;
    uint16_t bits = 0;
    uint32_t compression = 0;  // as stored, all 32 bits
    uint32_t imageSize = 0;
    int32_t xPixelsPerMetre = 0;
    int32_t yPixelsPerMetre = 0;
    uint32_t coloursUsed = 0;
    bool hasMasks = false;
    uint32_t masks[3] = {};
    uint32_t paletteStored = 0;
    uint32_t paletteUsed = 0;
    uint64_t fileSize = 0;
    uint64_t impliedSize = 0;  // 0: the header does not say
    // What the read pass makes of it.
    bool readable = false;
    std::string reason;  // why not, in words
    ConvImageDesc desc{};
};

const char* CompressionName(uint32_t code) {
    switch (code) {
        case 0:
            return "none";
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

std::string HeaderKind(uint32_t size) {
    switch (size) {
        case kWindowsHeader:
            return "Windows, 40-byte header";
        case kOs2Header:
            return "OS/2, 12-byte header";
        case 64:
            return "OS/2 2.x, 64-byte header";
        case 108:
            return "Windows version 4, 108-byte header";
        case 124:
            return "Windows version 5, 124-byte header";
        default:
            return std::to_string(size) + "-byte header";
    }
}

std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Pixels per metre as dots per inch with two decimals, in integers so that both builds agree.
std::string Dpi(int64_t perMetre) {
    int64_t hundredths = (perMetre * 254 + (perMetre < 0 ? -50 : 50)) / 100;
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", hundredths < 0 ? "-" : "",
                  static_cast<long long>((hundredths < 0 ? -hundredths : hundredths) / 100),
                  static_cast<long long>((hundredths < 0 ? -hundredths : hundredths) % 100));
    return text;
}

// Why the read set-up refuses these headers, by its rules; "" when it should not.
std::string RefusalReason(const Facts& f) {
    if (f.headerSize != kWindowsHeader && f.headerSize != kOs2Header) {
        return "the module reads only the 40-byte Windows and 12-byte OS/2 headers";
    }
    const uint16_t code = static_cast<uint16_t>(f.compression);
    if (f.headerSize == kWindowsHeader) {
        if (code == 1 && f.bits != 8) return "RLE-8 compression needs 8 bits per pixel";
        if (code == 2 && f.bits != 4) return "RLE-4 compression needs 4 bits per pixel";
        if (code > 3) {
            return std::string("compression ") + CompressionName(code) + " is not read";
        }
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
            return std::to_string(f.bits) +
                   " bits per pixel is not a depth the module reads (1, 4, 8, 16, 24 or 32)";
    }
    if (f.storedWidth < 0) return "the width is negative";
    if (f.storedHeight < 0 && (code == 1 || code == 2)) {
        return "an RLE picture cannot be stored top-down";
    }
    if (f.storedWidth > 0xFFFF || f.storedHeight > 0xFFFF || f.storedHeight < -0xFFFF) {
        return "widths and heights above 65535 are not read";
    }
    return std::string();
}

// Reads the headers; false when the file is not a BMP file at all.
bool ReadFacts(FileStream& stream, Facts* f) {
    uint8_t head[kFileHeaderBytes + kWindowsHeader + 12] = {};
    stream.Seek(0, 0, 0);
    const int32_t got = stream.Read(head, sizeof head);
    if (got < static_cast<int32_t>(kFileHeaderBytes) + 4 || head[0] != 'B' || head[1] != 'M') {
        return false;
    }
    const uint8_t* info = head + kFileHeaderBytes;
    f->fileSizeField = U32(head + 2);
    f->dataOffset = U32(head + 10);
    f->headerSize = U32(info);
    uint32_t paletteStart = kFileHeaderBytes + f->headerSize;
    uint32_t entryBytes = 4;
    if (f->headerSize == kOs2Header) {
        f->storedWidth = U16(info + 4);
        f->storedHeight = U16(info + 6);
        f->bits = U16(info + 10);
        entryBytes = 3;
    } else if (f->headerSize >= kWindowsHeader && got >= static_cast<int32_t>(54)) {
        f->storedWidth = static_cast<int32_t>(U32(info + 4));
        f->storedHeight = static_cast<int32_t>(U32(info + 8));
        f->bits = U16(info + 14);
        f->compression = U32(info + 16);
        f->imageSize = U32(info + 20);
        f->xPixelsPerMetre = static_cast<int32_t>(U32(info + 24));
        f->yPixelsPerMetre = static_cast<int32_t>(U32(info + 28));
        f->coloursUsed = U32(info + 32);
        const uint16_t code = static_cast<uint16_t>(f->compression);
        if (code == 3 && (f->bits == 16 || f->bits == 32) && f->headerSize == kWindowsHeader &&
            got >= static_cast<int32_t>(sizeof head)) {
            f->hasMasks = true;
            for (int i = 0; i < 3; ++i)
                f->masks[i] = U32(info + kWindowsHeader + 4 * i);
            paletteStart += 12;
        }
    }
    if (f->bits <= 8 && f->bits > 0) {
        uint32_t full = 1u << f->bits;
        f->paletteUsed = full;
        if (f->headerSize != kOs2Header && f->coloursUsed > 1 && f->coloursUsed < full) {
            f->paletteUsed = f->coloursUsed;
        }
    }
    if (f->dataOffset > paletteStart)
        f->paletteStored = (f->dataOffset - paletteStart) / entryBytes;
    return true;
}

void Judge(Context& context, FileStream& stream, Facts* f) {
    ReadPass pass(context);
    int32_t status = pass.Open(&stream);
    if (status != CONV_OK) {
        f->reason = RefusalReason(*f);
        // Then the geometry shown is the stored one.
        f->desc.width =
            static_cast<uint32_t>(f->storedWidth < 0 ? -f->storedWidth : f->storedWidth);
        f->desc.height =
            static_cast<uint32_t>(f->storedHeight < 0 ? -f->storedHeight : f->storedHeight);
        if (f->reason.empty())
            f->reason = "the read set-up refused it: " + StatusMessage(context, status);
        return;
    }
    f->desc = pass.desc();
    const ConvImageDesc& d = f->desc;
    const uint16_t code = static_cast<uint16_t>(f->compression);
    if (f->headerSize == kOs2Header || code == 0 || code == 3) {
        uint64_t stored = (static_cast<uint64_t>(f->bits) * d.width + 31) / 32 * 4;
        f->impliedSize = static_cast<uint64_t>(f->dataOffset) + stored * d.height;
    } else if (f->imageSize != 0) {
        f->impliedSize = static_cast<uint64_t>(f->dataOffset) + f->imageSize;
    }
    if (d.width == 0 || d.height == 0) {
        f->reason = "the picture has no pixels";
    } else if (d.rowBytes > kMaxRowBytes) {
        f->reason = "rows of " + std::to_string(d.rowBytes) + " bytes are more than the " +
                    std::to_string(kMaxRowBytes) + " the module delivers";
    } else if (f->impliedSize > f->fileSize) {
        f->reason = "the file ends " + std::to_string(f->impliedSize - f->fileSize) +
                    " bytes before its pixel data do";
    } else {
        f->readable = true;
    }
}

std::string Orientation(const Facts& f) {
    return f.storedHeight < 0 ? "top-down" : "bottom-up";
}

std::string ReadAs(const Facts& f) {
    const ConvImageDesc& d = f.desc;
    return std::to_string(d.bitCount) + " bits per pixel, rows of " + std::to_string(d.rowBytes) +
           " bytes, " +
           (d.accessMode == 3 ? "bands of " + std::to_string(d.bandHeight) + " rows in any order"
                              : std::string("one row at a time in file order"));
}

std::string Text(const std::string& path, const Facts& f) {
    std::string out = "Image: " + path + "\n";
    auto line = [&](const char* name, const std::string& value) {
        out += std::string("  ") + name + ": " + value + "\n";
    };
    line("Header", HeaderKind(f.headerSize));
    line("Geometry", std::to_string(f.desc.width) + " x " + std::to_string(f.desc.height) +
                         " (stored " + std::to_string(f.storedWidth) + " x " +
                         std::to_string(f.storedHeight) + ")");
    line("Orientation", Orientation(f));
    line("Bits per pixel", std::to_string(f.bits));
    std::string compression = CompressionName(static_cast<uint16_t>(f.compression));
    if (f.compression > 0xFFFF) compression += " (stored " + Hex(f.compression, 8) + ")";
    line("Compression", compression);
    if (f.bits <= 8) {
        line("Palette", std::to_string(f.paletteStored) + " entries stored, " +
                            std::to_string(f.paletteUsed) + " used");
    } else if (f.paletteStored > 0) {
        line("Palette", std::to_string(f.paletteStored) + " entries stored, none used");
    }
    if (f.hasMasks) {
        line("Masks", "red " + Hex(f.masks[0], 8) + ", green " + Hex(f.masks[1], 8) + ", blue " +
                          Hex(f.masks[2], 8));
    }
    if (f.headerSize == kOs2Header) {
        line("Resolution", "none");
    } else {
        line("Resolution", std::to_string(f.xPixelsPerMetre) + " x " +
                               std::to_string(f.yPixelsPerMetre) + " pixels per metre (" +
                               Dpi(f.xPixelsPerMetre) + " x " + Dpi(f.yPixelsPerMetre) + " dpi)");
    }
    line("Pixel data offset", std::to_string(f.dataOffset));
    std::string size = std::to_string(f.fileSize) + " bytes";
    if (f.impliedSize != 0) size += ", the header implies " + std::to_string(f.impliedSize);
    line("File size", size);
    if (f.impliedSize > f.fileSize) {
        line("Warning", "the file is " + std::to_string(f.impliedSize - f.fileSize) +
                            " bytes shorter than its header implies");
    }
    line("Readable", f.readable ? "yes: " + ReadAs(f) : "no: " + f.reason);
    return out;
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Json(const std::string& path, const Facts& f) {
    auto n = [](int64_t value) { return std::to_string(value); };
    std::string out = "  {\"file\": " + Quoted(path);
    out += ", \"headerSize\": " + n(f.headerSize) +
           ", \"header\": " + Quoted(HeaderKind(f.headerSize));
    out += ", \"width\": " + n(f.desc.width) + ", \"height\": " + n(f.desc.height);
    out += ", \"storedWidth\": " + n(f.storedWidth) + ", \"storedHeight\": " + n(f.storedHeight);
    out += ", \"orientation\": " + Quoted(Orientation(f));
    out += ", \"bitsPerPixel\": " + n(f.bits);
    out += ", \"compression\": " + Quoted(CompressionName(static_cast<uint16_t>(f.compression)));
    out += ", \"compressionCode\": " + n(static_cast<uint16_t>(f.compression));
    out += ", \"compressionStored\": " + n(f.compression);
    out += ", \"paletteStored\": " + n(f.paletteStored) +
           ", \"paletteUsed\": " + n(f.bits <= 8 ? f.paletteUsed : 0);
    out += ", \"masks\": ";
    out += f.hasMasks ? "[" + n(f.masks[0]) + ", " + n(f.masks[1]) + ", " + n(f.masks[2]) + "]"
                      : std::string("null");
    out += ", \"xPixelsPerMetre\": " + n(f.xPixelsPerMetre) +
           ", \"yPixelsPerMetre\": " + n(f.yPixelsPerMetre);
    out += ", \"dataOffset\": " + n(f.dataOffset) +
           ", \"fileSize\": " + n(static_cast<int64_t>(f.fileSize));
    out += ", \"fileSizeField\": " + n(f.fileSizeField);
    out += ", \"impliedSize\": " +
           (f.impliedSize != 0 ? n(static_cast<int64_t>(f.impliedSize)) : "null");
    out += ", \"short\": " + std::string(f.impliedSize > f.fileSize ? "true" : "false");
    out += ", \"readable\": " + std::string(f.readable ? "true" : "false");
    out += ", \"reason\": " + (f.readable ? std::string("null") : Quoted(f.reason));
    if (f.readable) {
        out += ", \"rowBytes\": " + n(f.desc.rowBytes) +
               ", \"bandHeight\": " + n(f.desc.bandHeight) +
               ", \"anyOrder\": " + (f.desc.accessMode == 3 ? "true" : "false");
    }
    return out + "}";
}

}  // namespace

int CmdInfo(Context& context, const Request& request) {
    int exitCode = kExitOk;
    std::vector<std::string> reports;
    for (const std::string& path : request.files) {
        std::string error;
        int fd = OpenInput(path, true, &error, request.maxPixels, false);
        if (fd < 0) {
            exitCode = FailFile(path, error);
            continue;
        }
        Facts facts;
        facts.fileSize = static_cast<uint64_t>(FileSizeOf(fd));
        std::unique_ptr<FileStream> stream(FileStream::Adopt(fd, false));
        if (!ReadFacts(*stream, &facts)) {
            exitCode = FailFile(path, "not a BMP file");
            continue;
        }
        Judge(context, *stream, &facts);
        if (!facts.readable) exitCode = kExitFailure;
        if (request.json) {
            reports.push_back(Json(path, facts));
        } else {
            std::fputs(Text(path, facts).c_str(), stdout);
        }
    }
    if (request.json) {
        std::string out = "[";
        for (std::size_t i = 0; i < reports.size(); ++i)
            out += (i ? ",\n" : "\n") + reports[i];
        std::fputs((out + "\n]\n").c_str(), stdout);
    }
    return exitCode;
}

}  // namespace tavrin::tools
