// Stream calls under a structured-exception guard. The real host is built with Microsoft's
// compiler: its IOStreamException is a Microsoft C++ exception, a structured exception that GCC's
// unwinder never sees and that would otherwise pass through the module into the host's own
// frames. Each call links a record into the thread's exception chain (seh_guard.S); its handler
// claims what the call claims, unwinds the host's frames, destroys the thrown object and goes back
// to the guard, which throws HostStreamFault in the module's own runtime.
//
// Everything the handler reads of a record may be the host's garbage: the throw information is
// read only where its memory is, and nothing in it is trusted to be there.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/msvc_throw.h"
#include "platform/stream_call.h"

namespace tavrin::platform {

// A thrown object to destroy once the host's frames are unwound. Each run of the handler that
// claims an exception keeps one on its own stack, which the way back gives up only after they
// are all destroyed.
struct PendingObject {
    void* object;
    msvc::ObjectFunction destructor;
    PendingObject* next;
};

// The registration record and what the way back needs; offsets as seh_guard.S uses them, the
// fields from `unwinding` on are the handler's alone.
struct GuardFrame {
    GuardFrame* next;
    void* handler;
    uint32_t guardEbp;
    uint32_t claimAll;
    uint32_t claimed;
    uint32_t unwinding;  // the handler is unwinding the host's frames
    PendingObject* pending;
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

// Whether every byte of [address, address + bytes) can be read now, asked of the system rather
// than found out by a fault inside an exception handler.
bool Readable(const void* address, std::size_t bytes) {
    constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                                PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    auto at = reinterpret_cast<uintptr_t>(address);
    const uintptr_t end = at + bytes;
    if (address == nullptr || end < at) return false;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0) {
            return false;
        }
        if (region.State != MEM_COMMIT || (region.Protect & kReadable) == 0 ||
            (region.Protect & PAGE_GUARD) != 0) {
            return false;
        }
        const uintptr_t regionEnd =
            reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (regionEnd <= at) return true;  // the region runs to the top of the address space
        at = regionEnd;
    }
    return true;
}

// What a structured exception is to the guard.
enum class Kind {
    Other,       // no Microsoft C++ exception
    Rethrow,     // `throw;`: object and throw information both 0
    Unreadable,  // a C++ exception whose throw information cannot be read
    Thrown,      // a C++ exception with readable throw information
};

Kind KindOf(const EXCEPTION_RECORD& record, const msvc::ThrowInfo** info) {
    *info = nullptr;
    if (record.ExceptionCode != msvc::kCxxExceptionCode ||
        record.NumberParameters != msvc::kCxxParameterCount) {
        return Kind::Other;
    }
    const auto magic = static_cast<uint32_t>(record.ExceptionInformation[0]);
    if (magic < msvc::kCxxMagicFirst || magic > msvc::kCxxMagicLast) return Kind::Other;
    if (record.ExceptionInformation[1] == 0 && record.ExceptionInformation[2] == 0) {
        return Kind::Rethrow;
    }
    const auto* found = reinterpret_cast<const msvc::ThrowInfo*>(record.ExceptionInformation[2]);
    if (!Readable(found, sizeof *found)) return Kind::Unreadable;
    *info = found;
    return Kind::Thrown;
}

// Would `catch (IOStreamException&)` take it: the class itself or a public base of the thrown
// type. The host's descriptor is not ours, so the decorated name decides.
bool CatchableAsStreamException(const msvc::ThrowInfo& info) {
    const msvc::CatchableTypeArray* types = info.catchableTypes;
    if (!Readable(types, sizeof types->count)) return false;
    const int32_t count = types->count;
    if (count <= 0 || !Readable(types->types, sizeof(types->types[0]) * uint32_t(count))) {
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        const msvc::CatchableType* type = types->types[i];
        if (!Readable(type, sizeof *type) || !Readable(type->type, sizeof(msvc::TypeDescriptor))) {
            continue;
        }
        const char* name = type->type->name;
        if (Readable(name, sizeof msvc::kStreamExceptionName) &&
            std::memcmp(name, msvc::kStreamExceptionName, sizeof msvc::kStreamExceptionName) == 0) {
            return true;
        }
    }
    return false;
}

// This thread's stack, from its lowest committed page to its base (the thread information block).
bool OnThisStack(uintptr_t address) {
    uintptr_t base;
    uintptr_t limit;
    asm("movl %%fs:4, %0" : "=r"(base));
    asm("movl %%fs:8, %0" : "=r"(limit));
    return address >= limit && address < base;
}

// Whether a host's catch block, still running, holds the exception of `record`, so that its own
// runtime destroys the object when the guard unwinds it. Wine's msvcrt copies the record of the
// exception a catch block handles over the record of a `throw;` inside it, so a rethrow reaches
// the guard looking like the first throw, and Wine's clean-up of that catch block, which the
// unwind runs, destroys the object. Microsoft's runtime leaves the rethrow's record as it is.
//
// A catch block runs inside the dispatch of its exception, on the stack below the frame that
// threw (where Microsoft's compiler builds the thrown object) and below the dispatcher's copy
// of the exception's record; the runtime links a registration record around it. So the runtime
// can destroy the object during the guard's unwind only if a record of the chain lies between
// the raised record and the object, with a second record of the same exception above it. A
// catch block that throws a new object holds only the record of the one it caught.
bool OwnedByARunningCatch(const EXCEPTION_RECORD& record, const GuardFrame& guard) {
    const auto raised = reinterpret_cast<uintptr_t>(&record);
    const uintptr_t object = record.ExceptionInformation[1];
    if (!OnThisStack(raised) || !OnThisStack(object)) return false;
    uintptr_t lowest = 0;  // the lowest registration record between the two
    auto* head = static_cast<const EXCEPTION_REGISTRATION_RECORD*>(nullptr);
    asm("movl %%fs:0, %0" : "=r"(head));
    for (const auto* at = head; at != nullptr && reinterpret_cast<uintptr_t>(at) != ~uintptr_t{0} &&
                                at != reinterpret_cast<const void*>(&guard);
         at = at->Next) {
        const auto address = reinterpret_cast<uintptr_t>(at);
        if (!OnThisStack(address)) break;
        if (address > raised && address < object && (lowest == 0 || address < lowest)) {
            lowest = address;
        }
    }
    if (lowest == 0) return false;
    // Records are word-aligned; the range lies inside this thread's committed stack.
    constexpr std::size_t kWords = sizeof(EXCEPTION_RECORD) / sizeof(uint32_t);
    const auto* words = reinterpret_cast<const uint32_t*>(lowest & ~uintptr_t{3});
    const auto* end = reinterpret_cast<const uint32_t*>(object);
    for (; words + kWords <= end; ++words) {
        const auto* copy = reinterpret_cast<const EXCEPTION_RECORD*>(words);
        if (copy != &record && copy->ExceptionCode == record.ExceptionCode &&
            copy->NumberParameters == record.NumberParameters &&
            copy->ExceptionInformation[0] == record.ExceptionInformation[0] &&
            copy->ExceptionInformation[1] == record.ExceptionInformation[1] &&
            copy->ExceptionInformation[2] == record.ExceptionInformation[2]) {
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
        // An exception of the module's own runtime, which only code linked into the same file
        // can throw: GCC's unwinder knows nothing of the chain, so the record, about to be a
        // dead part of the stack, is taken out here.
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
    const tavrin::msvc::ThrowInfo* info = nullptr;
    const Kind kind = KindOf(*record, &info);
    // Raised by a host frame while the handler unwinds: the guard has claimed already, so this
    // one is claimed too and the call still answers the status.
    const bool claim = frame->unwinding != 0 || frame->claimAll != 0 || kind == Kind::Rethrow ||
                       (kind == Kind::Thrown && CatchableAsStreamException(*info));
    if (!claim) return ExceptionContinueSearch;
    // The thrown object lives in the thrower's frame, which the way back gives up; it is
    // destroyed after the unwind, as a catch block's end destroys it. A rethrow's record has
    // none, and an object that a host's catch block still holds is its runtime's to destroy.
    PendingObject pending{};
    if (kind == Kind::Thrown && info->destructor != nullptr &&
        !OwnedByARunningCatch(*record, *frame)) {
        pending = {reinterpret_cast<void*>(record->ExceptionInformation[1]), info->destructor,
                   frame->pending};
        frame->pending = &pending;
    }
    // The host's frames below ours: their destructors run, their records leave the chain.
    frame->unwinding = 1;
    tavrin_seh_unwind(frame, record);
    frame->unwinding = 0;
    // Every object claimed on the way, this one and any raised while an earlier run unwound,
    // each once; the list is emptied first in case a destructor raises in turn.
    while (frame->pending != nullptr) {
        PendingObject* first = frame->pending;
        frame->pending = first->next;
        first->destructor(first->object);
    }
    tavrin_seh_resume(frame);
}
