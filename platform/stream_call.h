// Every call the module makes into the host's stream goes through here. On win32 each call runs
// under a structured-exception guard (win32/stream_call.cpp), because the real host is built with
// Microsoft's compiler and its IOStreamException is a Microsoft C++ exception that GCC's unwinder
// never sees. Elsewhere the calls are plain.
#ifndef TAVRIN_PLATFORM_STREAM_CALL_H
#define TAVRIN_PLATFORM_STREAM_CALL_H

#include <cstdint>

#include "host/conv.h"

namespace tavrin::platform {

// What a guarded call claims of the host's structured exceptions. Whatever it does not claim
// passes on to the host untouched.
enum class Claim : uint8_t {
    StreamException,  // a Microsoft C++ exception whose type is (or derives from) IOStreamException
    Everything,       // every exception of any kind: band reading lets nothing reach the host
};

// Thrown in the module's own runtime when the guard has claimed a host exception: the host's
// frames are unwound and its exception object destroyed. The exports that call the stream catch
// it where they catch IOStreamException, so it takes the same way out. Never thrown off win32.
struct HostStreamFault {};

// The stream's Read, Write and Seek (the two further arguments 0). Exceptions of a host that
// shares the module's C++ runtime pass through as they are.
int32_t StreamRead(ConvStream* stream, void* buffer, int32_t count,
                   Claim claim = Claim::StreamException);
int32_t StreamWrite(ConvStream* stream, const void* buffer, int32_t count);
uint8_t StreamSeek(ConvStream* stream, int32_t position, Claim claim = Claim::StreamException);

}  // namespace tavrin::platform

#endif  // TAVRIN_PLATFORM_STREAM_CALL_H
