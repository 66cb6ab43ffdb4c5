// The table of picture formats by name and by signature.
#include "tools/formats/picture_formats.h"

#include <cctype>

#include "tools/formats/netpbm_read.h"
#include "tools/formats/netpbm_write.h"
#include "tools/formats/png_io.h"

namespace tavrin::tools {
namespace {

// Turns output arguments into formats and paths, and input bytes into readers. An output argument
// is tried first as a known prefix before a colon, then by its extension, and the resulting format
// is what MakePictureWriter takes to build a writer. On the input side, OpenPictureReader peeks at
// one byte and builds the reader that will check the rest. The name lookups and the usage list
// share one constant table, so a format added there also needs its case in the switches on the
// format.
struct Entry {
    PictureFormat format;
    const char* name;
};
// In the order the usage error lists them, which is ImageMagick's own for these names.
constexpr Entry kFormats[] = {
    {PictureFormat::Png, "png"}, {PictureFormat::Pbm, "pbm"}, {PictureFormat::Pgm, "pgm"},
    {PictureFormat::Ppm, "ppm"}, {PictureFormat::Pam, "pam"}, {PictureFormat::Pnm, "pnm"},
    {PictureFormat::Bmp, "bmp"},
};

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// above 127 may have.
std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Matches the whole name in any case, and leaves `*format` alone when nothing matches.
bool FormatNamed(const std::string& name, PictureFormat* format) {
    const std::string lower = Lower(name);
    for (const Entry& entry : kFormats) {
        if (lower == entry.name) {
            *format = entry.format;
            return true;
        }
    }
    return false;
}

// "ppm:rest": the format and what follows the colon.
bool SplitPrefix(const std::string& argument, PictureFormat* format, std::string* rest) {
    // The first colon splits, so "ppm:a:b" leaves "a:b" as the rest.
    const std::size_t colon = argument.find(':');
    // Without the npos test, substr would return the whole argument, and a file called just "png"
    // would pass for a prefix. On false, neither output has been touched.
    if (colon == std::string::npos || !FormatNamed(argument.substr(0, colon), format)) {
        return false;
    }
    *rest = argument.substr(colon + 1);
    return true;
}

// getc gives bytes as 0 to 255, so this compares as 137 whether or not char is signed.
constexpr uint8_t kPngFirstByte = 0x89;

}  // namespace

bool OutputTargetOf(const std::string& argument, PictureFormat plain,
                    OutputTarget* target) {
    // A prefix outranks the extension: "png:out.ppm" is a PNG. "png:" alone is refused for its
    // empty path, though the target's format has been set by then.
    if (SplitPrefix(argument, &target->format, &target->path)) return !target->path.empty();
    target->path = argument;
    const std::size_t slash = argument.find_last_of("/\\");
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = argument.rfind('.');
    // A dot before the file name belongs to a folder, and one that starts the name isn't an
    // extension. In "a.b/c" the dot is at 1 and the name starts at 4, so `plain` is taken;
    // "/tmp/.ppm" has both at 5 and takes it too.
    if (dot == std::string::npos || dot <= start) {
        // Standard output, a device or a FIFO: the name tells nothing, as with ImageMagick,
        // which then keeps the format it has.
        target->format = plain;
        return true;
    }
    // Only the last extension counts: "x.PNG" is a PNG, while "x.ppm.txt" and "x." are refused.
    return FormatNamed(argument.substr(dot + 1), &target->format);
}

bool FolderFormatOf(const std::string& argument, PictureFormat* format, std::string* folder) {
    // "ppm:" without a folder fails as well, after both outputs were written.
    return SplitPrefix(argument, format, folder) && !folder->empty();
}

const char* NameOf(PictureFormat format) {
    for (const Entry& entry : kFormats) {
        if (entry.format == format) return entry.name;
    }
    return "";
}

// Without a default label, a compiler that checks switches over enums can point out a format that
// has no case here.
const char* ExtensionOf(PictureFormat format) {
    switch (format) {
        case PictureFormat::Png:
            return ".png";
        case PictureFormat::Pbm:
            return ".pbm";
        case PictureFormat::Pgm:
            return ".pgm";
        case PictureFormat::Ppm:
            return ".ppm";
        case PictureFormat::Pam:
            return ".pam";
        case PictureFormat::Pnm:
            return ".pnm";
        case PictureFormat::Bmp:
            break;
    }
    return ".bmp";
}

std::string OutputNames() {
    std::string names;
    const std::size_t count = sizeof kFormats / sizeof kFormats[0];
    for (std::size_t i = 0; i < count; ++i) {
        // The last of the seven entries (i = 6) is joined with " or ", the earlier ones with
        // commas.
        if (i > 0) names += i + 1 == count ? " or " : ", ";
        names += ExtensionOf(kFormats[i].format);
    }
    return names;
}

// Null for Bmp, so callers must test the result. `png` is used by the PNG case alone; the netpbm
// writers share one class and differ in the form they are given.
std::unique_ptr<PictureWriter> MakePictureWriter(PictureFormat format, const PngSettings& png) {
    switch (format) {
        case PictureFormat::Png:
            return std::make_unique<PngWriter>(png);
        case PictureFormat::Pbm:
            return std::make_unique<NetpbmWriter>(NetpbmForm::Pbm);
        case PictureFormat::Pgm:
            return std::make_unique<NetpbmWriter>(NetpbmForm::Pgm);
        case PictureFormat::Ppm:
            return std::make_unique<NetpbmWriter>(NetpbmForm::Ppm);
        case PictureFormat::Pam:
            return std::make_unique<NetpbmWriter>(NetpbmForm::Pam);
        case PictureFormat::Pnm:
            return std::make_unique<NetpbmWriter>(NetpbmForm::Pnm);
        case PictureFormat::Bmp:
            break;
    }
    return nullptr;
}

InputFormat PeekInputFormat(std::FILE* file) {
    // One byte tells them apart: PNG's signature starts with 0x89, netpbm's magic with 'P' and
    // BMP's with 'B'; the reader checks the rest. C guarantees one byte of push-back.
    const int first = std::getc(file);
    if (first == EOF) return InputFormat::Empty;
    // The reader built afterwards must see the signature from its first byte, and a pipe can't
    // seek back.
    std::ungetc(first, file);
    switch (first) {
        case kPngFirstByte:
            return InputFormat::Png;
        case 'P':
            return InputFormat::Netpbm;
        case 'B':
            return InputFormat::Bmp;
        default:
            return InputFormat::Unknown;
    }
}

// `error` is set only when null is returned. The readers work on the same `file`, which must
// therefore outlive them while they read.
std::unique_ptr<PictureReader> OpenPictureReader(std::FILE* file, std::string* error) {
    switch (PeekInputFormat(file)) {
        case InputFormat::Png:
            return std::make_unique<PngReader>(file);
        case InputFormat::Netpbm:
            return std::make_unique<NetpbmReader>(file);
        case InputFormat::Bmp:
            *error = "a BMP file, which convert reads";
            return nullptr;
        case InputFormat::Empty:
            *error = "the file is empty";
            return nullptr;
        case InputFormat::Unknown:
            // Leaves the switch for the shared message below; the other refusals give their own
            // reason.
            break;
    }
    *error = "not a PNG or netpbm file";
    return nullptr;
}

}  // namespace tavrin::tools
