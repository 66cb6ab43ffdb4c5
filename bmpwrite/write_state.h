// The private state of one write pass and the steps that use it; the exports in
// write_exports.cpp are the only callers of the steps.
#ifndef TAVRIN_BMPWRITE_WRITE_STATE_H
#define TAVRIN_BMPWRITE_WRITE_STATE_H

#include <cstdint>

#include "host/exports.h"
#include "platform/stream_call.h"

namespace tavrin {

// Created zero-filled by the set-up, hung on ConvImageDesc.filterState and freed only by the
// clean-up. The RLE work area follows the record in the same allocation, so a pass makes exactly
// one allocation.
struct BmpWriteState {
    uint32_t rle;            // 1: Windows bitmap with RLE compression
    uint32_t os2;            // 1: OS/2 bitmap; never both
    uint32_t dataOffset;     // file offset of the pixel data, set by the header step
    uint32_t rleBufferSize;  // bytes of the work area: W x bandHeight, 0 without RLE
    // The picture the work area was sized for; an RLE band of a record changed since is refused,
    // so that no encoder reads or writes beyond what the set-up planned.
    uint32_t plannedWidth;
    uint32_t plannedRowBytes;
    uint32_t plannedBitCount;
    uint32_t reserved;
    // Bytes written so far, strictly in sequence (header, palette, RLE bands): the stream has no
    // length query, so this count gives the finished RLE file's length.
    uint64_t length;

    uint8_t* RleBuffer() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(BmpWriteState) % 8 == 0, "the work area follows the record aligned");

inline BmpWriteState* WriteStateOf(const ConvImageDesc& desc) {
    return static_cast<BmpWriteState*>(desc.filterState);
}

// One Write of `count` bytes that must all be taken; counts them into the state's length.
inline bool WriteExactly(ConvStream& stream, BmpWriteState& state, const void* data,
                         int32_t count) {
    if (platform::StreamWrite(&stream, data, count) != count) return false;
    state.length += static_cast<uint32_t>(count);
    return true;
}

// Row length, band height and work area of a pass, or nothing when the picture cannot be
// written soundly in that form.
struct WriteGeometry {
    uint32_t rowBytes;
    uint32_t bandHeight;
    uint32_t rleBufferSize;
};
bool PlanWriteGeometry(uint32_t width, uint32_t height, uint16_t bitCount, bool rle, bool os2,
                       WriteGeometry* geometry);

// The steps of a pass. Statuses are CONV_*; the stream steps let IOStreamException through to
// the export, which answers CONV_ERR_WRITE for it.
int32_t SetupWriting(ConvImageDesc& desc, ConvOptionList* options, bool showDialog);
void CleanUpWriting(ConvImageDesc& desc);
int32_t WriteHeader(const ConvImageDesc& desc, BmpWriteState& state);
int32_t WriteBand(const ConvImageDesc& desc, BmpWriteState& state, const uint8_t* band);
int32_t EndWriting(const ConvImageDesc& desc, BmpWriteState& state);

}  // namespace tavrin

#endif  // TAVRIN_BMPWRITE_WRITE_STATE_H
