// What a BMP file's headers say, and whether the program reads it: the one verdict, in the words
// that info, import and convert all print. It reads only bytes handed in, so any host can use it.
#ifndef TAVRIN_TOOLS_FORMATS_BMP_DIAGNOSIS_H
#define TAVRIN_TOOLS_FORMATS_BMP_DIAGNOSIS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::tools {

// The longest header read (124 bytes) behind the file header, and the masks that follow a
// 40-byte one: the bytes from the start of a file that ParseBmpHead wants.
constexpr std::size_t kBmpHeadBytes = 14 + 124 + 12;

enum class BmpForm {
    kWindows,       // the 40-byte header the module reads
    kOs2,           // the 12-byte header the module reads
    kWindowsLater,  // 52, 56, 108 or 124 bytes: read through the 40-byte view
    kOs2Later,      // OS/2 2.x, 16 to 64 bytes: read through the 40-byte view
    kUnknown,       // any other size
};

struct BmpFacts {
    uint64_t fileSize = 0;  // the file's own length
    uint32_t fileSizeField = 0;
    uint32_t dataOffset = 0;
    uint32_t headerSize = 0;
    BmpForm form = BmpForm::kUnknown;
    int64_t storedWidth = 0;
    int64_t storedHeight = 0;
    uint16_t planes = 0;
    uint16_t bits = 0;
    uint32_t compression = 0;  // as stored, all 32 bits; 0 in the OS/2 12-byte form
    uint32_t imageSize = 0;
    int32_t xPixelsPerMetre = 0;
    int32_t yPixelsPerMetre = 0;
    uint32_t coloursUsed = 0;
    bool hasMasks = false;  // red, green, blue (and alpha) masks that the read pass uses
    uint32_t masks[4] = {};
    uint32_t colourSpace = 0;  // the later headers' colour-space type
    bool calibrated = false;   // calibration endpoints or gammas are given
    uint32_t profileOffset = 0, profileSize = 0;
    uint32_t paletteStart = 0;   // file offset of the palette
    uint32_t entryBytes = 4;     // bytes per palette entry
    uint32_t paletteUsed = 0;    // entries the read pass takes
    uint32_t paletteStored = 0;  // entries between the palette's start and the pixel data

    uint16_t code() const { return static_cast<uint16_t>(compression); }  // as the module reads it
    bool rle() const;
    bool throughView() const {
        return form == BmpForm::kWindowsLater || form == BmpForm::kOs2Later;
    }
};

// Fills `facts` from the first `size` bytes of a file of `fileSize` bytes; false when they are no
// BMP file's ("BM" and a header size).
bool ParseBmpHead(const uint8_t* head, std::size_t size, uint64_t fileSize, BmpFacts* facts);

// "RLE-8", "bit fields", "OS/2 Huffman 1D", "unknown"; the name of the file's own code.
std::string CompressionName(const BmpFacts& facts);
// "Windows", "OS/2", "Windows v5", "OS/2 2.x": the form in a few words.
std::string FormName(const BmpFacts& facts);
// "Windows version 5, 124-byte header": the header in full.
std::string HeaderKind(const BmpFacts& facts);

struct BmpVerdict {
    bool readable = false;
    std::string reason;                 // why not, in words; "" when readable
    bool refusedAtSetUp = false;        // the read set-up refuses it (not only its bands)
    std::vector<std::string> warnings;  // what the read pass drops or does not use
    uint64_t impliedSize = 0;           // the length the header implies, 0 when it does not say
    // Uncompressed rows that the file does not hold, read as index 0 (or black); the words of
    // FilledRowsWords in `dataEnd`.
    uint32_t rowsFilled = 0;
    std::string dataEnd;
};

// "the picture's data end before its last row; N of H rows filled with index 0" ("black" for
// pictures delivered at 24 bits), the words of every read that fills rows.
std::string FilledRowsWords(uint32_t filled, uint32_t height, bool indexed);

// What the read pass makes of the file: refused with the reason the set-up or the bands would
// fail on, or read, with warnings.
BmpVerdict DiagnoseBmp(const BmpFacts& facts);

// Why a band of a file that the set-up took failed: the verdict's reason when the headers
// foretold it, for RLE data that they end (or break off) before the last row; "" when the
// headers say nothing of it.
std::string BandFailureReason(const BmpFacts& facts, const BmpVerdict& verdict);

// Header fields that disagree with the file, each as "field: what it says; what is so".
std::vector<std::string> BmpDisagreements(const BmpFacts& facts, const BmpVerdict& verdict);

}  // namespace tavrin::tools

#endif  // TAVRIN_TOOLS_FORMATS_BMP_DIAGNOSIS_H
