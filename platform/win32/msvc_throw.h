// How a 32-bit program built with Microsoft's C++ compiler describes a thrown exception: the
// structured exception that its runtime's _CxxThrowException raises, and the throw information the
// compiler emits beside every throw. Read by the stream-call guard; the tests build the same
// records by hand to imitate such a throw. x86 only: these are absolute pointers there.
#ifndef TAVRIN_PLATFORM_WIN32_MSVC_THROW_H
#define TAVRIN_PLATFORM_WIN32_MSVC_THROW_H

#include <cstdint>

namespace tavrin::platform::msvc {

// The exception code ("\xE0msc") and its three parameters:
//   [0] magic, one of the three below   [1] the thrown object   [2] its ThrowInfo
constexpr uint32_t kCxxExceptionCode = 0xE06D7363;
constexpr uint32_t kCxxParameterCount = 3;
constexpr uint32_t kCxxMagicFirst = 0x19930520;  // ...0521 and ...0522 add fields we never read
constexpr uint32_t kCxxMagicLast = 0x19930522;

// The decorated name that the compiler gives the global class IOStreamException.
constexpr char kStreamExceptionName[] = ".?AVIOStreamException@@";

// A thiscall member function of the thrown type: its destructor, or its copy constructor.
using ObjectFunction = void(__attribute__((thiscall)) *)(void* object);

// The type's run-time type information; `name` is its decorated name, NUL-terminated. Each module
// has its own descriptor for a type, so types are matched by name, never by address.
//   +0 vftable of type_info  +4 spare  +8 name
struct TypeDescriptor {
    const void* vftable;
    void* spare;
    char name[1];
};

// One type the thrown object may be caught as: the thrown type itself and each of its bases.
//   +0 properties  +4 type  +8 this-displacement (mdisp, pdisp, vdisp)  +20 size  +24 copy
struct CatchableType {
    uint32_t properties;
    const TypeDescriptor* type;
    int32_t memberDisplacement;
    int32_t vbtableDisplacement;
    int32_t vbaseDisplacement;
    int32_t size;
    ObjectFunction copyFunction;
};

//   +0 count  +4 the count's pointers
struct CatchableTypeArray {
    int32_t count;
    const CatchableType* types[1];
};

// Emitted beside every throw.
//   +0 attributes (const, volatile)  +4 destructor of the thrown object, or null
//   +8 forward compatibility  +12 catchable types
struct ThrowInfo {
    uint32_t attributes;
    ObjectFunction destructor;
    const void* forwardCompat;
    const CatchableTypeArray* catchableTypes;
};

static_assert(sizeof(void*) == 4, "the 32-bit layout");
static_assert(sizeof(CatchableType) == 28 && sizeof(ThrowInfo) == 16);

}  // namespace tavrin::platform::msvc

#endif  // TAVRIN_PLATFORM_WIN32_MSVC_THROW_H
