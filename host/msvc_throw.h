// IOStreamException thrown as a host built with Microsoft's compiler throws it, for 32-bit hosts
// built with GCC or clang for mingw-w64, whose own C++ exceptions cannot reach the module: it
// carries a C++ runtime of its own. Hosts built with Microsoft's compiler throw as they always do
// and need none of this.
//
// The rule: raise from the stream method's own frame (Read, Write or Seek, called by the module),
// with nothing left to destroy there: no local with a destructor, no lock held, not inside a
// catch block. The module unwinds only the frames that registered a structured-exception handler,
// which GCC's and clang's frames for mingw never do: such a frame is left as it stands.
//
//     int32_t Read(void* buffer, int32_t count) override {
//         if (!Fill(buffer, count)) tavrin::RaiseStreamException();
//         return count;
//     }
//
// What the raise is: RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, ...) with the throw
// information that Microsoft's compiler emits beside a throw, built here by hand. The module's
// guard reads the same records. x86 only: they hold absolute pointers there.
#ifndef TAVRIN_HOST_MSVC_THROW_H
#define TAVRIN_HOST_MSVC_THROW_H

#if !defined(_WIN32) || !defined(__i386__)
#error "msvc_throw.h is for 32-bit Windows hosts"
#endif

#include <cstddef>
#include <cstdint>

#include "conv.h"

// The one system call needed, declared as <windows.h> declares it, so that this header brings in
// none of that header's macros.
extern "C" __declspec(dllimport) void __stdcall RaiseException(unsigned long code,
                                                               unsigned long flags,
                                                               unsigned long count,
                                                               const unsigned long* arguments);

namespace tavrin::msvc {

// The exception code ("\xE0msc") and its three parameters:
//   [0] magic, one of the three below   [1] the thrown object   [2] its ThrowInfo
// A rethrow (`throw;`) raises the same code with [1] and [2] both 0.
constexpr uint32_t kCxxExceptionCode = 0xE06D7363;
constexpr uint32_t kCxxParameterCount = 3;
constexpr uint32_t kCxxMagicFirst = 0x19930520;  // ...0521 and ...0522 add fields never read here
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

// A descriptor with room for a name of kSize bytes, its NUL included.
template <std::size_t kSize>
struct NamedTypeDescriptor {
    const void* vftable;
    void* spare;
    char name[kSize];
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

template <int kCount>
struct CatchableTypeList {
    int32_t count;
    const CatchableType* types[kCount];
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

static_assert(sizeof(CatchableType) == 28 && sizeof(ThrowInfo) == 16);

// Stands in for the table of type_info that every descriptor points at: catch clauses match
// descriptors by name, and nothing reads the table.
inline const void* const kTypeInfoTable[1] = {nullptr};

// The catchable type of a class of `size` bytes described by `type`, without a copy constructor.
template <std::size_t kSize>
constexpr CatchableType Catchable(const NamedTypeDescriptor<kSize>& type, int32_t size) {
    return CatchableType{0, reinterpret_cast<const TypeDescriptor*>(&type), 0, -1, 0, size,
                         nullptr};
}

template <int kCount>
const CatchableTypeArray* Types(const CatchableTypeList<kCount>& list) {
    return reinterpret_cast<const CatchableTypeArray*>(&list);
}

// Raises `object`, described by `info`, as Microsoft's runtime raises a throw. Never returns.
[[noreturn]] inline void Raise(void* object, const ThrowInfo& info) {
    constexpr unsigned long kNoncontinuable = 1;  // EXCEPTION_NONCONTINUABLE
    const unsigned long parameters[kCxxParameterCount] = {
        kCxxMagicFirst, reinterpret_cast<unsigned long>(object),
        reinterpret_cast<unsigned long>(&info)};
    RaiseException(kCxxExceptionCode, kNoncontinuable, kCxxParameterCount, parameters);
    // Only a handler that answered "continue" to a non-continuable exception comes back here.
    __builtin_trap();
}

// The records of IOStreamException: one catchable type, no destructor.
inline const NamedTypeDescriptor<sizeof kStreamExceptionName> kStreamExceptionType{
    kTypeInfoTable, nullptr, ".?AVIOStreamException@@"};
inline const CatchableType kStreamExceptionCatchable =
    Catchable(kStreamExceptionType, sizeof(IOStreamException));
inline const CatchableTypeList<1> kStreamExceptionTypes{1, {&kStreamExceptionCatchable}};
inline const ThrowInfo kStreamExceptionInfo{0, nullptr, nullptr, Types(kStreamExceptionTypes)};

}  // namespace tavrin::msvc

namespace tavrin {

// throw IOStreamException(), the Microsoft way. The object is empty and has no destructor, so
// one object serves every throw.
[[noreturn]] inline void RaiseStreamException() {
    static IOStreamException object;
    msvc::Raise(&object, msvc::kStreamExceptionInfo);
}

}  // namespace tavrin

#endif  // TAVRIN_HOST_MSVC_THROW_H
