// Stream calls where the host and the module share one C++ runtime: plain calls, whose
// exceptions unwind through the module as they are.
#include "platform/stream_call.h"

namespace tavrin::platform {

int32_t StreamRead(ConvStream* stream, void* buffer, int32_t count, Claim /*claim*/) {
    return stream->Read(buffer, count);
}

int32_t StreamWrite(ConvStream* stream, const void* buffer, int32_t count) {
    return stream->Write(buffer, count);
}

uint8_t StreamSeek(ConvStream* stream, int32_t position, Claim /*claim*/) {
    return stream->Seek(position, 0, 0);
}

}  // namespace tavrin::platform
