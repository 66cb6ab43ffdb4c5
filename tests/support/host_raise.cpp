// Microsoft C++ throws built by hand: the records that compiler emits beside a throw, and the
// structured exception its runtime raises for it.
#include "tests/support/host_raise.h"

#include <windows.h>

#include <cstdint>

#include "platform/win32/msvc_throw.h"

namespace tavrin::test {
namespace {

namespace msvc = platform::msvc;

// A type descriptor with room for its name; the module sees it through msvc::TypeDescriptor.
struct NamedType {
    const void* vftable;
    void* spare;
    char name[40];
};
// Stands in for the host's type_info table: the module never looks at it.
const void* const kTypeInfoTable[1] = {nullptr};

NamedType streamExceptionType{kTypeInfoTable, nullptr, ".?AVIOStreamException@@"};
NamedType derivedType{kTypeInfoTable, nullptr, ".?AVHostDiskFull@@"};
NamedType intType{kTypeInfoTable, nullptr, ".H"};

const msvc::CatchableType* Catchable(NamedType& type, int32_t size) {
    // The records live as long as the program; each is made once.
    auto* catchable = new msvc::CatchableType{};
    catchable->type = reinterpret_cast<const msvc::TypeDescriptor*>(&type);
    catchable->vbtableDisplacement = -1;
    catchable->size = size;
    return catchable;
}

template <int kCount>
struct TypeList {
    int32_t count = kCount;
    const msvc::CatchableType* types[kCount];
};

// The thrown class object; the destructor checks that it is handed the object that was raised.
struct HostObject {
    uint32_t marker;
};
constexpr uint32_t kLive = 0x4C495645;
int raised = 0;
int destroyed = 0;

void __attribute__((thiscall)) DestroyHostObject(void* object) {
    auto* host = static_cast<HostObject*>(object);
    if (host->marker == kLive) ++destroyed;
    host->marker = 0;
}

[[noreturn]] void Raise(void* object, const msvc::ThrowInfo& info) {
    const ULONG_PTR parameters[msvc::kCxxParameterCount] = {msvc::kCxxMagicFirst,
                                                            reinterpret_cast<ULONG_PTR>(object),
                                                            reinterpret_cast<ULONG_PTR>(&info)};
    RaiseException(msvc::kCxxExceptionCode, EXCEPTION_NONCONTINUABLE, msvc::kCxxParameterCount,
                   parameters);
    // A handler that answered "continue" to a non-continuable exception ends up here.
    __builtin_trap();
}

[[noreturn]] void RaiseClassObject(const msvc::ThrowInfo& info) {
    // In the raising frame, as a Microsoft-compiled throw leaves it.
    HostObject object{kLive};
    ++raised;
    Raise(&object, info);
}

const msvc::ThrowInfo& StreamExceptionInfo() {
    static const TypeList<1> types{1, {Catchable(streamExceptionType, sizeof(HostObject))}};
    static const msvc::ThrowInfo info{0, DestroyHostObject, nullptr,
                                      reinterpret_cast<const msvc::CatchableTypeArray*>(&types)};
    return info;
}

const msvc::ThrowInfo& DerivedInfo() {
    static const TypeList<2> types{2,
                                   {Catchable(derivedType, sizeof(HostObject)),
                                    Catchable(streamExceptionType, sizeof(HostObject))}};
    static const msvc::ThrowInfo info{0, DestroyHostObject, nullptr,
                                      reinterpret_cast<const msvc::CatchableTypeArray*>(&types)};
    return info;
}

const msvc::ThrowInfo& IntInfo() {
    static const TypeList<1> types{1, {Catchable(intType, sizeof(int))}};
    static const msvc::ThrowInfo info{0, nullptr, nullptr,
                                      reinterpret_cast<const msvc::CatchableTypeArray*>(&types)};
    return info;
}

}  // namespace

void RaiseMicrosoftStreamException() {
    RaiseClassObject(StreamExceptionInfo());
}

void RaiseMicrosoftDerivedStreamException() {
    RaiseClassObject(DerivedInfo());
}

void RaiseMicrosoftInt() {
    int value = 42;
    Raise(&value, IntInfo());
}

void RaiseStructuredException() {
    RaiseException(0xE0000042, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    __builtin_trap();
}

int MicrosoftObjectsRaised() {
    return raised;
}

int MicrosoftObjectsDestroyed() {
    return destroyed;
}

}  // namespace tavrin::test
