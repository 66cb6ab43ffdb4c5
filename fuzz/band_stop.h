// When the read fuzzer stops asking for bands after a failure, and why the bands it leaves out
// would only repeat the work of the one before (tests/bmpread/band_stop_test.cpp shows it).
//
// The rule: in an RLE file, once a failed band leaves the carried state (the input buffer's
// place and fill, a delta's rows and column still to come, the end of the bitmap, the stream's
// position) as the failed band just before it left it, with the stream at its end and no
// injected fault still ahead, the bands after it are not asked for.
//
// Why: an RLE band decodes from the read state and the stream alone; the band's place is not
// read. The band before started from that state and ended in it without a byte arriving, so the
// next one starts from the same state over the same empty stream and does the same, and so on
// for every band after it.
//
// Uncompressed and bit-field bands carry nothing; each seeks to its own rows. When the bands
// are asked for in the order of their rows in the file (bottom-up files from the bottom band,
// top-down ones from the top band), once a failed band's rows begin at or past the end of the
// file, with no injected fault ahead, every later band begins further past it: each fails
// without a byte, leaving its buffer as it was, as that band did.
#ifndef TAVRIN_FUZZ_BAND_STOP_H
#define TAVRIN_FUZZ_BAND_STOP_H

#include <cstddef>
#include <cstdint>

#include "bmpformat/bmp_layout.h"
#include "bmpread/read_state.h"

namespace tavrin::fuzz {

struct CarriedState {
    int32_t bufferPos;
    int32_t bufferFill;
    uint32_t pendingZeroRows;
    uint32_t pendingColumn;
    bool endOfBitmap;
    std::size_t position;

    bool operator==(const CarriedState& other) const {
        return bufferPos == other.bufferPos && bufferFill == other.bufferFill &&
               pendingZeroRows == other.pendingZeroRows && pendingColumn == other.pendingColumn &&
               endOfBitmap == other.endOfBitmap && position == other.position;
    }
};

inline bool CarriesState(const BmpReadState& state) {
    return state.compression == bmp::kCompressionRle8 || state.compression == bmp::kCompressionRle4;
}

inline CarriedState Carried(const BmpReadState& state, std::size_t streamPosition) {
    return {state.bufferPos,     state.bufferFill,  state.pendingZeroRows,
            state.pendingColumn, state.endOfBitmap, streamPosition};
}

// The file offset at which band reading places a stored band's first row.
inline uint64_t StoredBandStart(const BmpReadState& state, uint32_t firstRow, uint32_t rows) {
    const uint64_t storedBytes = state.sourceBitCount == 0
                                     ? state.rowBytes
                                     : bmp::PaddedRowBytes(state.width, state.sourceBitCount);
    const uint64_t firstStored =
        state.topDown ? uint64_t{firstRow} + 1 - rows : uint64_t{state.height} - 1 - firstRow;
    return state.dataOffset + firstStored * storedBytes;
}

// Whether the bands after a failed stored band can be left out: `inFileOrder` when the bands
// come in the order of their rows in the file, `start` where the failed band began.
inline bool LaterStoredBandsRepeat(bool inFileOrder, uint64_t start, uint64_t fileSize,
                                   bool faultAhead) {
    return inFileOrder && start >= fileSize && !faultAhead;
}

// Tracks the bands of one RLE pass; Failed() answers whether the bands after this failed one
// can be left out.
class BandStop {
  public:
    void Succeeded() { havePrevious_ = false; }
    bool Failed(const BmpReadState& state, std::size_t position, bool streamAtEnd,
                bool faultAhead) {
        if (!CarriesState(state)) return false;
        const CarriedState now = Carried(state, position);
        const bool repeat = havePrevious_ && previous_ == now && streamAtEnd && !faultAhead;
        previous_ = now;
        havePrevious_ = true;
        return repeat;
    }

  private:
    CarriedState previous_{};
    bool havePrevious_ = false;
};

}  // namespace tavrin::fuzz

#endif  // TAVRIN_FUZZ_BAND_STOP_H
