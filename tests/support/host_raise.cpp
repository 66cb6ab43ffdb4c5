// Microsoft C++ throws built by hand, for the stream-call guard: the throw records of
// host/msvc_throw.h for counted class objects, and records no compiler emits for a throw.
#include "tests/support/host_raise.h"

#include <windows.h>

#include <cstdint>

#include "host/msvc_throw.h"
#include "platform/stream_call.h"

namespace tavrin::test {
namespace {

namespace msvc = tavrin::msvc;

// The thrown class object; the destructor checks that it is handed a live object that was raised.
struct HostObject {
    uint32_t marker;
};
constexpr uint32_t kLive = 0x4C495645;
constexpr uint32_t kDead = 0x44454144;
int raised = 0;
int destroyed = 0;
int misdestroyed = 0;

void __attribute__((thiscall)) DestroyHostObject(void* object) {
    auto* host = static_cast<HostObject*>(object);
    if (host->marker == kLive) {
        ++destroyed;
    } else {
        ++misdestroyed;
    }
    host->marker = kDead;
}

const msvc::NamedTypeDescriptor<20> kDerivedType{msvc::kTypeInfoTable, nullptr,
                                                 ".?AVHostDiskFull@@"};
const msvc::NamedTypeDescriptor<3> kIntType{msvc::kTypeInfoTable, nullptr, ".H"};

const msvc::CatchableType kStreamCatchable =
    msvc::Catchable(msvc::kStreamExceptionType, sizeof(HostObject));
const msvc::CatchableType kDerivedCatchable = msvc::Catchable(kDerivedType, sizeof(HostObject));
const msvc::CatchableType kIntCatchable = msvc::Catchable(kIntType, sizeof(int));

const msvc::CatchableTypeList<1> kStreamTypes{1, {&kStreamCatchable}};
const msvc::CatchableTypeList<2> kDerivedTypes{2, {&kDerivedCatchable, &kStreamCatchable}};
const msvc::CatchableTypeList<1> kIntTypes{1, {&kIntCatchable}};

const msvc::ThrowInfo kStreamInfo{0, DestroyHostObject, nullptr, msvc::Types(kStreamTypes)};
const msvc::ThrowInfo kDerivedInfo{0, DestroyHostObject, nullptr, msvc::Types(kDerivedTypes)};
const msvc::ThrowInfo kIntInfo{0, nullptr, nullptr, msvc::Types(kIntTypes)};

[[noreturn]] void RaiseRecord(ULONG_PTR object, ULONG_PTR info) {
    const ULONG_PTR parameters[msvc::kCxxParameterCount] = {msvc::kCxxMagicFirst, object, info};
    RaiseException(msvc::kCxxExceptionCode, EXCEPTION_NONCONTINUABLE, msvc::kCxxParameterCount,
                   parameters);
    __builtin_trap();
}

[[noreturn]] __attribute__((noinline)) void RaiseClassObject(const msvc::ThrowInfo& info) {
    // In the raising frame, as a Microsoft-compiled throw leaves it.
    HostObject object{kLive};
    ++raised;
    msvc::Raise(&object, info);
}

// A page that is reserved and never committed: no read of it can succeed.
const void* UnreadablePage() {
    static const void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
    return page;
}

// A registration record of the raising frame, linked by hand as a Microsoft-compiled frame with
// a try block links one.
struct Registration {
    Registration* next;
    void* handler;
    bool raisedOnce;
};

extern "C" EXCEPTION_DISPOSITION RaiseWhenUnwound(EXCEPTION_RECORD* record, void* frame,
                                                  CONTEXT* /*context*/, void* /*dispatcher*/) {
    auto* registration = static_cast<Registration*>(frame);
    if ((record->ExceptionFlags & EXCEPTION_UNWINDING) != 0 && !registration->raisedOnce) {
        registration->raisedOnce = true;
        RaiseClassObject(kStreamInfo);
    }
    return ExceptionContinueSearch;
}

}  // namespace

void RaiseMicrosoftStreamException() {
    RaiseClassObject(kStreamInfo);
}

void RaiseMicrosoftDerivedStreamException() {
    RaiseClassObject(kDerivedInfo);
}

void RaiseMicrosoftInt() {
    int value = 42;
    msvc::Raise(&value, kIntInfo);
}

void RaiseStructuredException() {
    RaiseException(0xE0000042, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    __builtin_trap();
}

void RaiseMicrosoftRethrow() {
    RaiseRecord(0, 0);
}

void RaiseMicrosoftUnreadableThrowInfo() {
    HostObject object{kLive};
    RaiseRecord(reinterpret_cast<ULONG_PTR>(&object),
                reinterpret_cast<ULONG_PTR>(UnreadablePage()));
}

void RaiseMicrosoftRaisingOnUnwind() {
    Registration registration{nullptr, reinterpret_cast<void*>(RaiseWhenUnwound), false};
    asm volatile("movl %%fs:0, %0" : "=r"(registration.next));
    asm volatile("movl %0, %%fs:0" : : "r"(&registration) : "memory");
    RaiseClassObject(kStreamInfo);
}

bool LeavesTheExport(const std::function<void()>& call) {
    // The program's own copy of the stream guard, claiming everything, stands in for the host's
    // catch: a stream whose Read is the call.
    struct CallStream : ConvStream {
        const std::function<void()>* call;
        int32_t Read(void*, int32_t) override {
            (*call)();
            return 0;
        }
        int32_t Write(const void*, int32_t) override { return 0; }
        uint8_t Seek(int32_t, int32_t, int32_t) override { return 0; }
    } stream;
    stream.call = &call;
    try {
        platform::StreamRead(&stream, nullptr, 0, platform::Claim::Everything);
    } catch (const platform::HostStreamFault&) {
        return true;
    }
    return false;
}

int MicrosoftObjectsRaised() {
    return raised;
}

int MicrosoftObjectsDestroyed() {
    return destroyed;
}

int MicrosoftObjectsMisdestroyed() {
    return misdestroyed;
}

}  // namespace tavrin::test
