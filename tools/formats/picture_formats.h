// Which picture format a file is in: outputs by their name (or a FORMAT: prefix), as ImageMagick
// chooses them, inputs by their first bytes, never by their name.
#ifndef TAVRIN_TOOLS_FORMATS_PICTURE_FORMATS_H
#define TAVRIN_TOOLS_FORMATS_PICTURE_FORMATS_H

#include <cstdio>
#include <memory>
#include <string>

#include "tools/formats/picture_rows.h"
#include "tools/formats/png_io.h"

namespace tavrin::tools {

enum class PictureFormat { Bmp, Png, Pbm, Pgm, Ppm, Pam, Pnm };

// The format and the file of an output argument.
struct OutputTarget {
    PictureFormat format = PictureFormat::Bmp;
    std::string path;
};

// Reads "FORMAT:PATH" (png:out.data, ppm:-) or a path whose extension names the format (case
// ignored). Only the formats' own names are prefixes, so "C:\x.bmp" keeps its drive. A name
// without an extension ("-", /dev/null, a FIFO) takes `plain`, the command's own format. False
// for an extension of no format.
bool OutputTargetOf(const std::string& argument, PictureFormat plain, OutputTarget* target);
// A prefix alone on a folder, as -o takes it: "ppm:out/" gives Ppm and "out/"; false without one.
bool FolderFormatOf(const std::string& argument, PictureFormat* format, std::string* folder);

// ".png", ".ppm", ...: the extension an output of that format gets under -o.
const char* ExtensionOf(PictureFormat format);
// The format's name as the prefix spells it: "png", "ppm", ...
const char* NameOf(PictureFormat format);
// The usage error's list of the names: ".png, .pbm, .pgm, .ppm, .pam, .pnm or .bmp".
std::string OutputNames();

// A writer for every format but BMP, which the module writes; `png` is the PNG writer's.
std::unique_ptr<PictureWriter> MakePictureWriter(PictureFormat format, const PngSettings& png);

// What a file's first byte says it is; the byte is put back, so a pipe loses nothing.
enum class InputFormat { Bmp, Png, Netpbm, Unknown, Empty };
InputFormat PeekInputFormat(std::FILE* file);

// The reader for a PNG or netpbm file; null with the reason ("a BMP file, which convert reads",
// "not a PNG or netpbm file") for anything else.
std::unique_ptr<PictureReader> OpenPictureReader(std::FILE* file, std::string* error);

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FORMATS_PICTURE_FORMATS_H
