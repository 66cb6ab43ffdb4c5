// The finishing step of a write pass: an RLE file gets its end-of-bitmap code and real sizes.
#include "bmpformat/bmp_layout.h"
#include "bmpwrite/write_state.h"

namespace tavrin {
namespace {

// Overwrites one u32 header field; the pass's length does not change.
bool PatchU32(ConvStream& stream, int32_t offset, uint32_t value) {
    uint8_t field[4];
    bmp::StoreU32(field, value);
    return platform::StreamSeek(&stream, offset) != 0 &&
           platform::StreamWrite(&stream, field, sizeof field) == sizeof field;
}

}  // namespace

int32_t EndWriting(const ConvImageDesc& desc, BmpWriteState& state) {
    // Uncompressed files got their final sizes with the header.
    if (state.rle == 0) return CONV_OK;
    constexpr uint8_t kEndOfBitmap[2] = {0, bmp::kRleEndOfBitmap};
    if (state.length + sizeof kEndOfBitmap > bmp::kMaxFileSize) return CONV_ERR_WRITE;
    ConvStream& stream = *desc.stream;
    if (!WriteExactly(stream, state, kEndOfBitmap, sizeof kEndOfBitmap)) return CONV_ERR_WRITE;
    // The file was written strictly in sequence, so the bytes counted are its length.
    auto length = static_cast<uint32_t>(state.length);
    if (!PatchU32(stream, bmp::kFileSizeOffset, length)) return CONV_ERR_WRITE;
    if (!PatchU32(stream, bmp::kImageSizeOffset, length - state.dataOffset)) {
        return CONV_ERR_WRITE;
    }
    return CONV_OK;
}

}  // namespace tavrin
