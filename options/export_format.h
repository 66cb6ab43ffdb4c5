// The three forms a BMP file can be written in, their names, and the dialog that chooses one.
#ifndef TAVRIN_OPTIONS_EXPORT_FORMAT_H
#define TAVRIN_OPTIONS_EXPORT_FORMAT_H

#include <cstdint>

#include "host/conv.h"

namespace tavrin {

enum class BmpExportFormat : int32_t {
    Windows = 0,     // "Win": Windows bitmap without compression
    WindowsRle = 1,  // "RLE": Windows bitmap, RLE-4 or RLE-8 by bit count
    Os2 = 2,         // "OS2": OS/2 bitmap
};

// WindowsRle for the text of string 6, Os2 for string 7 (letter case ignored), else Windows.
BmpExportFormat ParseFormatName(const char* text);

// The string id of the form's name: 5, 6 or 7.
unsigned FormatNameId(BmpExportFormat form);

// Runs dialog 100 owned by `owner` starting from `form` (an invalid form, or RLE while it is not
// allowed, starts from Windows). 1 when the user confirmed and `form` now holds the choice; 0 when
// the dialog was cancelled or could not be shown, and `form` is unchanged.
int ShowExportDialog(ConvWindow owner, BmpExportFormat& form, bool rleAllowed);

}  // namespace tavrin

#endif  // TAVRIN_OPTIONS_EXPORT_FORMAT_H
