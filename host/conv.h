// The module's boundary: the records, stream contract, status codes and calling convention that
// the host and the module share. Everything here is part of the ABI; change nothing lightly.
#ifndef TAVRIN_HOST_CONV_H
#define TAVRIN_HOST_CONV_H

// A host built without a C++ library (the Microsoft-ABI test host) gets the C headers, which
// declare the same names.
#if __has_include(<cstdint>)
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#endif

// The Windows API calling convention on 32-bit Windows (the callee removes its arguments); the
// platform default elsewhere.
#if defined(_WIN32) && !defined(_WIN64)
#define CONV_API __stdcall
#else
#define CONV_API
#endif

// Symbols of the module's export list. Linux builds use hidden visibility for everything else; on
// Windows the .def file decides.
#if defined(_WIN32)
#define CONV_EXPORT extern "C"
#else
#define CONV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// ---------------------------------------------------------------------------------------------
// Status codes. No export answers any other value.
enum : int32_t {
    CONV_OK = 0,
    CONV_ERR_NOMEM = 2,     // the pass's state could not be allocated
    CONV_ERR_NOT_BMP = 3,   // fewer than 14 header bytes, or no "BM" signature
    CONV_ERR_READ = 4,      // a seek or read failed or threw, or the file is not supported
    CONV_CANCELLED = 12,    // the user cancelled the export-options dialog
    CONV_ERR_WRITE = 13,    // a seek or write failed or threw, or the picture cannot be written
};

// Window handles and dialog message parameters have the width of a pointer.
using ConvWindow = void*;
using ConvWParam = uintptr_t;
using ConvLParam = intptr_t;

// ---------------------------------------------------------------------------------------------
// The host's stream. The module calls only Read (slot 1), Write (slot 4) and Seek (slot 7); the
// other slots are the host's and are never called. There is deliberately no virtual destructor:
// the host's table has none, and the module never deletes a stream.
//
// Read and Write answer the bytes actually moved; any count other than the one asked for is a
// failure wherever the module tests it. Seek takes a position from the start of the file and two
// further arguments that the module always passes as 0; only the low byte of its result is
// tested, and zero means failure. Each operation may throw IOStreamException, which the module
// catches by reference at every export that calls the stream.
class ConvStream {
public:
    virtual void HostSlot0() {}
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual void HostSlot2() {}
    virtual void HostSlot3() {}
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    virtual void HostSlot5() {}
    virtual void HostSlot6() {}
    virtual uint8_t Seek(int32_t position, int32_t arg2, int32_t arg3) = 0;

protected:
    ConvStream() = default;
    ConvStream(const ConvStream&) = default;
    ConvStream& operator=(const ConvStream&) = default;
    ~ConvStream() = default;
};

// Thrown by the host's stream. Complete and empty as far as the module knows: it is caught by
// reference and never inspected. Its name takes part in the ABI through run-time type information.
class IOStreamException {};

// ---------------------------------------------------------------------------------------------
// The record of one read or write pass. The host owns it; the module reads and writes exactly the
// named fields. On 32-bit targets the offsets below are the host's, to the byte.
//
//   +0   reserved0        +52  dataBitCount     +80  bandHeight
//   +4   profilePath      +56  palette          +84  hostAccessMode
//   +8   stream           +60  resolutionUnit   +88  reserved88
//   +12  ownerWindow      +64  xResolution      +92  bandFirstRow
//   +16  reserved16       +68  yResolution      +96  bandRows
//   +20  width            +72  accessMode       +100 filterState
//   +24  height           +74  word74
//   +28  colorType        +76  word76
//   +30  bitCount         +36  rowBytes
//   +32  word32           +40  dword40, +44 dword44, +48 dword48
struct ConvImageDesc {
    uint32_t reserved0;
    const char* profilePath;  // the host's settings file
    ConvStream* stream;
    ConvWindow ownerWindow;   // owner of the export-options dialog
    uint32_t reserved16;
    uint32_t width;
    uint32_t height;
    uint16_t colorType;       // 2 palette, 3 direct colour
    uint16_t bitCount;        // bits per pixel of the band data
    uint16_t word32;
    uint16_t reserved34;
    uint32_t rowBytes;        // bytes per band row, a multiple of 4
    uint32_t dword40;
    uint32_t dword44;
    uint32_t dword48;
    uint16_t dataBitCount;
    uint16_t reserved54;
    uint8_t* palette;         // 768 bytes: red, green and blue planes of 256 entries
    uint16_t resolutionUnit;  // 3: resolutions in pixels per centimetre; 0: none
    uint16_t reserved62;
    uint32_t xResolution;
    uint32_t yResolution;
    uint16_t accessMode;      // 3: bands in any order; 2: in file order
    uint16_t word74;
    uint16_t word76;
    uint16_t reserved78;
    uint32_t bandHeight;      // the most rows one band may hold
    uint16_t hostAccessMode;  // write pass: 3 when the host hands bands over in any order
    uint16_t reserved86;
    uint32_t reserved88;
    uint32_t bandFirstRow;    // image row, from the top, of the band buffer's first row
    uint32_t bandRows;        // rows in this band
    void* filterState;        // the module's state of the pass; 0 when there is none
};

// Filled by RDGetImageInfo; the first 128 bytes and bytes 208 to 211 are the host's.
struct ConvImageInfo {
    uint8_t reserved0[128];
    char formatName[40];
    char compressionName[40];
    uint32_t reserved208;
    uint32_t width;
    uint32_t height;
    uint16_t colorType;       // 0 for 1-bit pictures, 2 up to 8 bits, 3 above
    uint16_t bitCount;        // as stored in the file
    uint16_t resolutionUnit;
    uint16_t reserved226;
    uint32_t xResolution;
    uint32_t yResolution;
};

// Filled by ConvGetDllInfo; the first 128 bytes are the host's.
struct ConvDllInfo {
    uint8_t reserved0[128];
    uint32_t dword128;
    uint32_t dword132;
    uint16_t word136;
    char filterName[128];
    char fileTypeName[40];
    char filePatterns[40];
    uint16_t reserved346;
};

static_assert(sizeof(ConvImageInfo) == 236 && offsetof(ConvImageInfo, formatName) == 128 &&
              offsetof(ConvImageInfo, compressionName) == 168 &&
              offsetof(ConvImageInfo, width) == 212 && offsetof(ConvImageInfo, height) == 216 &&
              offsetof(ConvImageInfo, colorType) == 220 &&
              offsetof(ConvImageInfo, bitCount) == 222 &&
              offsetof(ConvImageInfo, resolutionUnit) == 224 &&
              offsetof(ConvImageInfo, xResolution) == 228 &&
              offsetof(ConvImageInfo, yResolution) == 232);
static_assert(sizeof(ConvDllInfo) == 348 && offsetof(ConvDllInfo, dword128) == 128 &&
              offsetof(ConvDllInfo, dword132) == 132 && offsetof(ConvDllInfo, word136) == 136 &&
              offsetof(ConvDllInfo, filterName) == 138 &&
              offsetof(ConvDllInfo, fileTypeName) == 266 &&
              offsetof(ConvDllInfo, filePatterns) == 306);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ConvImageDesc) == 104);
static_assert(offsetof(ConvImageDesc, profilePath) == 4 && offsetof(ConvImageDesc, stream) == 8 &&
              offsetof(ConvImageDesc, ownerWindow) == 12 && offsetof(ConvImageDesc, width) == 20 &&
              offsetof(ConvImageDesc, height) == 24 && offsetof(ConvImageDesc, colorType) == 28 &&
              offsetof(ConvImageDesc, bitCount) == 30 && offsetof(ConvImageDesc, word32) == 32 &&
              offsetof(ConvImageDesc, rowBytes) == 36 && offsetof(ConvImageDesc, dword40) == 40 &&
              offsetof(ConvImageDesc, dword44) == 44 && offsetof(ConvImageDesc, dword48) == 48 &&
              offsetof(ConvImageDesc, dataBitCount) == 52 &&
              offsetof(ConvImageDesc, palette) == 56 &&
              offsetof(ConvImageDesc, resolutionUnit) == 60 &&
              offsetof(ConvImageDesc, xResolution) == 64 &&
              offsetof(ConvImageDesc, yResolution) == 68 &&
              offsetof(ConvImageDesc, accessMode) == 72 && offsetof(ConvImageDesc, word74) == 74 &&
              offsetof(ConvImageDesc, word76) == 76 &&
              offsetof(ConvImageDesc, bandHeight) == 80 &&
              offsetof(ConvImageDesc, hostAccessMode) == 84 &&
              offsetof(ConvImageDesc, bandFirstRow) == 92 &&
              offsetof(ConvImageDesc, bandRows) == 96 &&
              offsetof(ConvImageDesc, filterState) == 100);
#endif

#endif  // TAVRIN_HOST_CONV_H
