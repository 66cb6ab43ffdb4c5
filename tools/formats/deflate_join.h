// Turning a whole deflate stream into a part of a longer one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrin::tools {

// Makes `deflated`, a whole deflate stream (its last block final, padded to a byte with zero
// bits), go on as a zlib sync flush leaves a stream: the final block's BFINAL cleared, and an
// empty stored block after its end of block, so that the next part starts on a byte. The stream
// is walked block by block and symbol by symbol, never past its bytes; it must inflate to
// exactly `inflatedBytes` bytes and reach back no further than its own start. Returns false,
// with `deflated` unchanged, when it is anything else.
bool EndWithSyncFlush(std::vector<uint8_t>* deflated, std::size_t inflatedBytes);

}  // namespace tavrin::tools
