// The header step of a write pass: file header, Windows or OS/2 information header and palette.
#include "bmpformat/bmp_layout.h"
#include "bmpwrite/write_state.h"

namespace tavrin {
namespace {

// Resolutions cross the boundary in pixels per centimetre under unit 3; files hold pixels per
// metre.
constexpr uint16_t kUnitPixelsPerCentimetre = 3;
constexpr uint32_t kCentimetresPerMetre = 100;

// Palette entries are written in file order, blue, green, red, from the host's three planes; a
// host that gave no palette gets black entries rather than a read through a null pointer.
bool WritePalette(const ConvImageDesc& desc, BmpWriteState& state, uint32_t colours,
                  uint32_t entryBytes) {
    for (uint32_t i = 0; i < colours; ++i) {
        uint8_t entry[bmp::kWindowsPaletteEntry] = {};
        if (desc.palette != nullptr) {
            entry[0] = desc.palette[bmp::kPalettePlaneBlue + i];
            entry[1] = desc.palette[bmp::kPalettePlaneGreen + i];
            entry[2] = desc.palette[bmp::kPalettePlaneRed + i];
        }
        if (!WriteExactly(*desc.stream, state, entry, static_cast<int32_t>(entryBytes))) {
            return false;
        }
    }
    return true;
}

}  // namespace

int32_t WriteHeader(const ConvImageDesc& desc, BmpWriteState& state) {
    uint32_t colours = desc.bitCount <= 8 ? 1u << desc.bitCount : 0;
    bool os2 = state.os2 != 0;
    // The host hands the stream over at the start of the file: the count of the pass's bytes
    // starts here.
    state.length = 0;
    state.dataOffset = os2 ? bmp::kOs2PaletteOffset + bmp::kOs2PaletteEntry * colours
                           : bmp::kWindowsPaletteOffset + bmp::kWindowsPaletteEntry * colours;
    // The set-up refused pictures whose file would not fit in 31 bits, so neither wraps. An RLE
    // file gets the uncompressed sizes here; the finishing step writes the real ones.
    uint32_t imageSize = desc.rowBytes * desc.height;
    uint32_t fileSize = imageSize + state.dataOffset;

    uint8_t fileHeader[bmp::kFileHeaderSize] = {};
    bmp::StoreU16(fileHeader + bmp::kFhSignature, bmp::kSignature);
    bmp::StoreU32(fileHeader + bmp::kFhFileSize, fileSize);
    bmp::StoreU32(fileHeader + bmp::kFhDataOffset, state.dataOffset);
    if (!WriteExactly(*desc.stream, state, fileHeader, sizeof fileHeader)) return CONV_ERR_WRITE;

    if (os2) {
        uint8_t core[bmp::kCoreHeaderSize] = {};
        bmp::StoreU32(core + bmp::kChSize, bmp::kCoreHeaderSize);
        bmp::StoreU16(core + bmp::kChWidth, static_cast<uint16_t>(desc.width));
        bmp::StoreU16(core + bmp::kChHeight, static_cast<uint16_t>(desc.height));
        bmp::StoreU16(core + bmp::kChPlanes, 1);
        bmp::StoreU16(core + bmp::kChBitCount, desc.bitCount);
        if (!WriteExactly(*desc.stream, state, core, sizeof core)) return CONV_ERR_WRITE;
        return WritePalette(desc, state, colours, bmp::kOs2PaletteEntry) ? CONV_OK : CONV_ERR_WRITE;
    }

    uint16_t compression = bmp::kCompressionNone;
    if (state.rle != 0) {
        compression = desc.bitCount == 4 ? bmp::kCompressionRle4 : bmp::kCompressionRle8;
    }
    bool resolution = desc.resolutionUnit == kUnitPixelsPerCentimetre;
    uint8_t info[bmp::kInfoHeaderSize] = {};
    bmp::StoreU32(info + bmp::kIhSize, bmp::kInfoHeaderSize);
    bmp::StoreU32(info + bmp::kIhWidth, desc.width);
    bmp::StoreU32(info + bmp::kIhHeight, desc.height);
    bmp::StoreU16(info + bmp::kIhPlanes, 1);
    bmp::StoreU16(info + bmp::kIhBitCount, desc.bitCount);
    bmp::StoreU32(info + bmp::kIhCompression, compression);
    bmp::StoreU32(info + bmp::kIhImageSize, imageSize);
    bmp::StoreU32(info + bmp::kIhXPelsPerMeter,
                  resolution ? desc.xResolution * kCentimetresPerMetre : 0);
    bmp::StoreU32(info + bmp::kIhYPelsPerMeter,
                  resolution ? desc.yResolution * kCentimetresPerMetre : 0);
    bmp::StoreU32(info + bmp::kIhColorsUsed, colours);
    bmp::StoreU32(info + bmp::kIhColorsImportant, colours);
    if (!WriteExactly(*desc.stream, state, info, sizeof info)) return CONV_ERR_WRITE;
    return WritePalette(desc, state, colours, bmp::kWindowsPaletteEntry) ? CONV_OK : CONV_ERR_WRITE;
}

}  // namespace tavrin
