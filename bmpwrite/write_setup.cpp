// The write set-up: chooses the export form, announces the band geometry and creates the pass's
// state; and the clean-up that frees it.
#include <cstdlib>

#include "bmpformat/bmp_layout.h"
#include "bmpwrite/rle_encode.h"
#include "bmpwrite/write_state.h"
#include "options/export_format.h"
#include "options/option_list.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"

namespace tavrin {
namespace {

// Buffers of the settings lookup; a stored value is read to at most 9 characters.
constexpr int kSectionChars = 64;
constexpr int kKeyChars = 40;
constexpr int kValueChars = 10;

// The parts of the refusal that need no export form.
bool RowIsWritable(uint32_t width, uint16_t bitCount) {
    if (width == 0 || bitCount == 0) return false;  // no row, and no band height to divide by
    // rowBytes counts 32-bit words in 16 bits: a longer row would be cut, and the encoders would
    // read past the cut row.
    return (static_cast<uint64_t>(width) * bitCount + 31) / 32 <= bmp::kMaxWriteRowWords;
}

uint32_t PaletteColours(uint16_t bitCount) {
    return bitCount <= 8 ? 1u << bitCount : 0;
}

}  // namespace

bool PlanWriteGeometry(uint32_t width, uint32_t height, uint16_t bitCount, bool rle, bool os2,
                       WriteGeometry* geometry) {
    if (!RowIsWritable(width, bitCount)) return false;
    // The OS/2 header keeps 16 bits of each; the picture would be stored with other sizes.
    if (os2 && (width > bmp::kMaxOs2Dimension || height > bmp::kMaxOs2Dimension)) return false;
    uint32_t rowBytes = static_cast<uint32_t>(bmp::PaddedRowBytes(width, bitCount));
    uint32_t workRow = RleWorkRowBytes(rowBytes);

    // Stream positions are signed 32-bit. An RLE file's length is known only at its end, so its
    // largest possible length is checked here: refusing now leaves nothing half written.
    uint64_t colours = PaletteColours(bitCount);
    uint64_t dataOffset = os2 ? bmp::kOs2PaletteOffset + bmp::kOs2PaletteEntry * colours
                              : bmp::kWindowsPaletteOffset + bmp::kWindowsPaletteEntry * colours;
    uint64_t pixelBytes = static_cast<uint64_t>(rle ? workRow : rowBytes) * height;
    uint64_t endOfBitmap = rle ? 2 : 0;
    if (dataOffset + pixelBytes + endOfBitmap > bmp::kMaxFileSize) return false;

    uint32_t bandRowBytes = rle ? workRow : rowBytes;
    uint32_t bandHeight = bmp::kBandBudget / bandRowBytes;
    if (height < bandHeight) bandHeight = height;
    if (bandHeight == 0) bandHeight = 1;
    geometry->rowBytes = rowBytes;
    geometry->bandHeight = bandHeight;
    geometry->rleBufferSize = rle ? workRow * bandHeight : 0;
    return true;
}

int32_t SetupWriting(ConvImageDesc& desc, ConvOptionList* options, bool showDialog) {
    // A picture that cannot be written soundly is refused before anything changes: the checks
    // that need no form come first, before the option list is even read, and the others as soon
    // as the form is known, before the option list, the record or any state is touched. So a
    // refusal leaves the host's records exactly as they were.
    if (!RowIsWritable(desc.width, desc.bitCount)) return CONV_ERR_WRITE;

    bool rleAllowed = desc.bitCount == 4 || desc.bitCount == 8;
    char section[kSectionChars];
    char key[kKeyChars];
    char value[kValueChars];
    platform::LoadString(res::kFilterName, section, kSectionChars);
    platform::LoadString(res::kFormatKey, key, kKeyChars);
    uint32_t found = OptGetString(options, key, section, "", desc.profilePath, value, kValueChars);
    BmpExportFormat form = found == 0 ? BmpExportFormat::Windows : ParseFormatName(value);
    if (form == BmpExportFormat::WindowsRle && !rleAllowed) form = BmpExportFormat::Windows;

    if (showDialog && ShowExportDialog(desc.ownerWindow, form, rleAllowed) == 0) {
        return CONV_CANCELLED;
    }
    // The dialog disables RLE when it is not allowed; should it answer RLE anyway, the file and
    // the name stored agree on Windows.
    if (form == BmpExportFormat::WindowsRle && !rleAllowed) form = BmpExportFormat::Windows;
    bool rle = form == BmpExportFormat::WindowsRle;
    bool os2 = form == BmpExportFormat::Os2;

    WriteGeometry geometry;
    if (!PlanWriteGeometry(desc.width, desc.height, desc.bitCount, rle, os2, &geometry)) {
        return CONV_ERR_WRITE;
    }

    // Only the option list learns the choice; the settings file is ConvSetup's to write. A host
    // that passed no list gets nothing stored, and a failed store is not the pass's failure.
    char name[kValueChars];
    platform::LoadString(FormatNameId(form), name, kValueChars);
    OptSetString(options, key, name);

    desc.word32 = 1;
    desc.rowBytes = geometry.rowBytes;
    desc.dword40 = 1;
    desc.dword48 = 1;
    desc.accessMode = rle ? 2 : 3;
    desc.word74 = 2;
    desc.word76 = 0;
    desc.bandHeight = geometry.bandHeight;

    void* memory = std::calloc(1, sizeof(BmpWriteState) + geometry.rleBufferSize);
    if (memory == nullptr) return CONV_ERR_NOMEM;
    auto* state = static_cast<BmpWriteState*>(memory);
    state->rle = rle ? 1 : 0;
    state->os2 = os2 ? 1 : 0;
    state->rleBufferSize = geometry.rleBufferSize;
    state->plannedWidth = desc.width;
    state->plannedRowBytes = geometry.rowBytes;
    state->plannedBitCount = desc.bitCount;
    desc.filterState = state;
    return CONV_OK;
}

void CleanUpWriting(ConvImageDesc& desc) {
    std::free(desc.filterState);
    desc.filterState = nullptr;
}

}  // namespace tavrin
