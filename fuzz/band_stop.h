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
// for every band after it. Uncompressed and bit-field bands seek to their own rows and carry
// nothing: the rule leaves them alone.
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

// Tracks the bands of one pass; Failed() answers whether the bands after this failed one can be
// left out.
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
