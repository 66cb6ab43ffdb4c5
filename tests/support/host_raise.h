// Exceptions as a host built with Microsoft's compiler raises them, imitated by the mingw-built
// tests through the throw records of host/msvc_throw.h, and the odd records a host's runtime can
// hand the guard. Windows only, but ExceptionChainHead is everywhere (null off Windows).
#ifndef TAVRIN_TESTS_SUPPORT_HOST_RAISE_H
#define TAVRIN_TESTS_SUPPORT_HOST_RAISE_H

#include <functional>

namespace tavrin::test {

// The head of this thread's structured-exception chain (fs:[0]); a module that leaves it changed
// has left a record of a dead frame linked.
inline const void* ExceptionChainHead() {
#if defined(_WIN32) && defined(__i386__)
    const void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
#else
    return nullptr;
#endif
}

#if defined(_WIN32)
// Each raises and never returns.
// throw IOStreamException() of a class object with a counted destructor: the one catchable type
// IOStreamException.
[[noreturn]] void RaiseMicrosoftStreamException();
// A class derived from IOStreamException: catchable as itself and, second in the list, as
// IOStreamException.
[[noreturn]] void RaiseMicrosoftDerivedStreamException();
// throw 42: catchable as int only, and no destructor.
[[noreturn]] void RaiseMicrosoftInt();
// A structured exception that is no C++ exception.
[[noreturn]] void RaiseStructuredException();
// `throw;` as Microsoft's runtime raises it: the object and the throw information both 0.
[[noreturn]] void RaiseMicrosoftRethrow();
// A class object whose throw information lies in memory that cannot be read.
[[noreturn]] void RaiseMicrosoftUnreadableThrowInfo();
// RaiseMicrosoftStreamException from a frame whose own handler, when the guard unwinds it,
// raises a second stream exception of a counted object: two objects raised, each to be destroyed
// once.
[[noreturn]] void RaiseMicrosoftRaisingOnUnwind();

// Class objects raised above; those destroyed through their throw information's destructor
// (with the address they were raised at, once); and destructor calls on an object that was not
// live (destroyed twice, or never raised).
int MicrosoftObjectsRaised();
int MicrosoftObjectsDestroyed();
int MicrosoftObjectsMisdestroyed();

// Runs `call`, a host's call of an export, under a catch of every structured exception, as the
// host's outer `catch (...)`: true when an exception left the export. The export's own frames are
// then given up where they stood, as any host's catch gives them up.
bool LeavesTheExport(const std::function<void()>& call);
#endif

}  // namespace tavrin::test

#endif  // TAVRIN_TESTS_SUPPORT_HOST_RAISE_H
