// Stream calls under a structured-exception guard. The real host is built with Microsoft's
// compiler: its IOStreamException is a Microsoft C++ exception, a structured exception that GCC's
// unwinder never sees and that would otherwise pass through the module into the host's own
// frames. Each call links a record into the thread's exception chain (seh_guard.S); its handler
// claims what the call claims, unwinds the host's frames, destroys the thrown object and goes back
// to the guard, which throws HostStreamFault in the module's own runtime.
#include <windows.h>

#include <cstddef>
#include <cstring>

#include "host/msvc_throw.h"
#include "platform/stream_call.h"

namespace tavrin::platform {

namespace msvc = tavrin::msvc;

// The registration record and what the way back needs; offsets as seh_guard.S uses them.
struct GuardFrame {
    GuardFrame* next;
    void* handler;
    uint32_t guardEbp;
    uint32_t claimAll;
    uint32_t claimed;
};
static_assert(offsetof(GuardFrame, guardEbp) == 8 && offsetof(GuardFrame, claimAll) == 12 &&
              offsetof(GuardFrame, claimed) == 16);

using StreamCall = int32_t (*)(void* context);

}  // namespace tavrin::platform

extern "C" {
int32_t tavrin_seh_call(tavrin::platform::GuardFrame* frame, tavrin::platform::StreamCall call,
                        void* context);
[[noreturn]] void tavrin_seh_resume(tavrin::platform::GuardFrame* frame);
void tavrin_seh_unwind(tavrin::platform::GuardFrame* frame, EXCEPTION_RECORD* record);
EXCEPTION_DISPOSITION tavrin_seh_handler(EXCEPTION_RECORD* record, void* establisherFrame,
                                         CONTEXT* context, void* dispatcherContext);
}

namespace tavrin::platform {
namespace {

// A Microsoft C++ exception whose parameters we know how to read.
const msvc::ThrowInfo* CxxThrowInfo(const EXCEPTION_RECORD& record) {
    if (record.ExceptionCode != msvc::kCxxExceptionCode ||
        record.NumberParameters != msvc::kCxxParameterCount) {
        return nullptr;
    }
    const auto magic = static_cast<uint32_t>(record.ExceptionInformation[0]);
    if (magic < msvc::kCxxMagicFirst || magic > msvc::kCxxMagicLast) return nullptr;
    return reinterpret_cast<const msvc::ThrowInfo*>(record.ExceptionInformation[2]);
}

// Would `catch (IOStreamException&)` take it: the class itself or a public base of the thrown
// type. The host's descriptor is not ours, so the decorated name decides.
bool CatchableAsStreamException(const msvc::ThrowInfo* info) {
    if (info == nullptr || info->catchableTypes == nullptr) return false;
    const msvc::CatchableTypeArray& types = *info->catchableTypes;
    for (int32_t i = 0; i < types.count; ++i) {
        const msvc::CatchableType* type = types.types[i];
        if (type != nullptr && type->type != nullptr &&
            std::strcmp(type->type->name, msvc::kStreamExceptionName) == 0) {
            return true;
        }
    }
    return false;
}

void SetChainHead(GuardFrame* head) {
    asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

int32_t Guarded(Claim claim, StreamCall call, void* context) {
    GuardFrame frame{};
    frame.claimAll = claim == Claim::Everything ? 1 : 0;
    int32_t result;
    try {
        result = tavrin_seh_call(&frame, call, context);
    } catch (...) {
        // A host sharing our runtime threw: GCC's unwinder knows nothing of the chain, so the
        // record, about to be a dead part of the stack, is taken out here.
        SetChainHead(frame.next);
        throw;
    }
    if (frame.claimed != 0) throw HostStreamFault{};
    return result;
}

struct ReadArgs {
    ConvStream* stream;
    void* buffer;
    int32_t count;
};
struct WriteArgs {
    ConvStream* stream;
    const void* buffer;
    int32_t count;
};
struct SeekArgs {
    ConvStream* stream;
    int32_t position;
};

}  // namespace

int32_t StreamRead(ConvStream* stream, void* buffer, int32_t count, Claim claim) {
    ReadArgs args{stream, buffer, count};
    return Guarded(
        claim,
        [](void* context) {
            auto* a = static_cast<ReadArgs*>(context);
            return a->stream->Read(a->buffer, a->count);
        },
        &args);
}

int32_t StreamWrite(ConvStream* stream, const void* buffer, int32_t count) {
    WriteArgs args{stream, buffer, count};
    return Guarded(
        Claim::StreamException,
        [](void* context) {
            auto* a = static_cast<WriteArgs*>(context);
            return a->stream->Write(a->buffer, a->count);
        },
        &args);
}

uint8_t StreamSeek(ConvStream* stream, int32_t position, Claim claim) {
    SeekArgs args{stream, position};
    return static_cast<uint8_t>(Guarded(
        claim,
        [](void* context) -> int32_t {
            auto* a = static_cast<SeekArgs*>(context);
            return a->stream->Seek(a->position, 0, 0);
        },
        &args));
}

}  // namespace tavrin::platform

// Called by the system for every exception raised below the guard's record, in the search pass,
// and again when something above it unwinds. It either lets the exception pass on or never
// returns: continuing execution is not an answer, the host's exceptions are not continuable.
extern "C" EXCEPTION_DISPOSITION tavrin_seh_handler(EXCEPTION_RECORD* record,
                                                    void* establisherFrame, CONTEXT* /*context*/,
                                                    void* /*dispatcherContext*/) {
    using namespace tavrin::platform;
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
        return ExceptionContinueSearch;
    }
    auto* frame = static_cast<GuardFrame*>(establisherFrame);
    const msvc::ThrowInfo* info = CxxThrowInfo(*record);
    if (frame->claimAll == 0 && !CatchableAsStreamException(info)) return ExceptionContinueSearch;
    // The host's frames below ours: their destructors run, their records leave the chain.
    tavrin_seh_unwind(frame, record);
    // The thrown object lives in the thrower's frame, which the way back gives up.
    if (info != nullptr && info->destructor != nullptr) {
        info->destructor(reinterpret_cast<void*>(record->ExceptionInformation[1]));
    }
    tavrin_seh_resume(frame);
}
