// Exceptions as a host built with Microsoft's compiler raises them, imitated by the mingw-built
// tests: a C++ throw is RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, ...) with throw
// information built by hand, as that compiler's runtime does it. Windows only, but
// ExceptionChainHead is everywhere (null off Windows).
#ifndef TAVRIN_TESTS_SUPPORT_HOST_RAISE_H
#define TAVRIN_TESTS_SUPPORT_HOST_RAISE_H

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
// throw IOStreamException(): the one catchable type IOStreamException.
[[noreturn]] void RaiseMicrosoftStreamException();
// A class derived from IOStreamException: catchable as itself and, second in the list, as
// IOStreamException.
[[noreturn]] void RaiseMicrosoftDerivedStreamException();
// throw 42: catchable as int only, and no destructor.
[[noreturn]] void RaiseMicrosoftInt();
// A structured exception that is no C++ exception.
[[noreturn]] void RaiseStructuredException();

// Class objects raised above, and those destroyed through their throw information's destructor
// (with the address they were raised at).
int MicrosoftObjectsRaised();
int MicrosoftObjectsDestroyed();
#endif

}  // namespace tavrin::test

#endif  // TAVRIN_TESTS_SUPPORT_HOST_RAISE_H
