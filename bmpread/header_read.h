// Reading the file header and the information header, shared by the information export and the
// read set-up.
#ifndef TAVRIN_BMPREAD_HEADER_READ_H
#define TAVRIN_BMPREAD_HEADER_READ_H

#include <cstdint>

#include "host/conv.h"

namespace tavrin {

// The fields of both headers that reading uses, as the file gives them.
struct BmpHeaders {
    uint32_t dataOffset;
    uint32_t infoSize;  // 40 (Windows) or 12 (OS/2)
    int32_t width;      // OS/2: the 16-bit field
    int32_t height;     // OS/2: the 16-bit field; Windows: negative for top-down rows
    uint16_t bitCount;
    uint32_t compression;   // all 32 bits; 0 for OS/2
    int32_t xPelsPerMeter;  // 0 for OS/2
    int32_t yPelsPerMeter;
    uint32_t colorsUsed;  // 0 for OS/2
};

// Seeks to 0 and reads the file header and a Windows or OS/2 information header, leaving the
// stream behind the information header. CONV_ERR_NOT_BMP for a short file header or a wrong
// signature, CONV_ERR_READ for a failed seek to 0, a short information header, or a header size
// other than 40 or 12. The stream's exceptions pass through.
int32_t ReadBmpHeaders(ConvStream* stream, BmpHeaders* headers);

// Pixels per metre to the host's pixels per centimetre: a truncating division whose low 16 bits
// are the value, as stored pictures have always been reported.
uint32_t PelsPerMeterToCentimetre(int32_t pelsPerMeter);

}  // namespace tavrin

#endif  // TAVRIN_BMPREAD_HEADER_READ_H
