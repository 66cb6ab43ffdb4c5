// The module's load-time entry: stores the instance handle on every notification.
#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>

// libstdc++'s emergency pool for exceptions, which the statically linked runtime keeps for the
// life of the process: a DLL that is freed and loaded again would leave it behind at every unload.
namespace __gnu_cxx {
void __freeres() noexcept;
}

// The compiler's start-up code registers the DLL's unwind tables, when the DLL loads, with
// libgcc_s_dw2-1.dll if the process already holds one (another plug-in's, a host's), asked for
// through this import, and with the libgcc linked in only otherwise. The module's exceptions are
// unwound by the libgcc linked in, which then knows none of its frames and ends the process. So
// the module's own calls of GetModuleHandleA come here, and that DLL is never found.
extern "C" HMODULE WINAPI TavrinGetModuleHandleA(LPCSTR name) {
    if (name != nullptr && lstrcmpiA(name, "libgcc_s_dw2-1.dll") == 0) return nullptr;
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, name, &module);
    return module;
}
extern "C" {
decltype(&TavrinGetModuleHandleA) tavrinGetModuleHandleImport
    __asm__("__imp__GetModuleHandleA@4") = TavrinGetModuleHandleA;
}

// The runtime's thread-local data (the exception globals) takes a TLS index at first use and
// never gives it back; the process has about a thousand, so a module loaded and freed again and
// again would end it. The module's own TlsAlloc calls come here, and the unload frees what they
// took.
namespace {
DWORD tlsTaken[8];
int tlsCount = 0;
}  // namespace

extern "C" DWORD WINAPI TavrinTlsAlloc() {
    // The import itself is this function: the system's is looked up, every time, rather than
    // kept in a guarded static, whose lock is the runtime's own.
    using TlsAllocFn = DWORD(WINAPI*)();
    const auto systemTlsAlloc = reinterpret_cast<TlsAllocFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "TlsAlloc")));
    const DWORD index = systemTlsAlloc != nullptr ? systemTlsAlloc() : TLS_OUT_OF_INDEXES;
    if (index != TLS_OUT_OF_INDEXES && tlsCount < int(sizeof tlsTaken / sizeof tlsTaken[0])) {
        tlsTaken[tlsCount++] = index;
    }
    return index;
}
extern "C" {
decltype(&TavrinTlsAlloc) tavrinTlsAllocImport __asm__("__imp__TlsAlloc@0") = TavrinTlsAlloc;
}

// The runtime's locks (the unwinder's, the thread-local data's, the emergency pool's) each make
// a semaphore at first use that nothing closes. Only a contended lock waits on its semaphore, and
// a module being freed runs on one thread, so the unload closes them all.
namespace {
HANDLE semaphoresMade[16];
int semaphoreCount = 0;
}  // namespace

extern "C" HANDLE WINAPI TavrinCreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initial,
                                                LONG maximum, LPCWSTR name) {
    using CreateSemaphoreWFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR);
    const auto systemCreateSemaphoreW = reinterpret_cast<CreateSemaphoreWFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"),
                                               "CreateSemaphoreW")));
    const HANDLE semaphore = systemCreateSemaphoreW != nullptr
                                 ? systemCreateSemaphoreW(attributes, initial, maximum, name)
                                 : nullptr;
    if (semaphore != nullptr &&
        semaphoreCount < int(sizeof semaphoresMade / sizeof semaphoresMade[0])) {
        semaphoresMade[semaphoreCount++] = semaphore;
    }
    return semaphore;
}
extern "C" {
decltype(&TavrinCreateSemaphoreW) tavrinCreateSemaphoreWImport
    __asm__("__imp__CreateSemaphoreW@16") = TavrinCreateSemaphoreW;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    tavrin::platform::SetInstance(instance);
    // Freed by FreeLibrary (not the process ending, when the system reclaims everything).
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        __gnu_cxx::__freeres();
        while (tlsCount > 0)
            TlsFree(tlsTaken[--tlsCount]);
        while (semaphoreCount > 0)
            CloseHandle(semaphoresMade[--semaphoreCount]);
    }
    return TRUE;
}

#else

namespace {

// The portable layer keeps its resources compiled in; the handle only names this module.
__attribute__((constructor)) void OnModuleLoad() {
    tavrin::platform::SetInstance(reinterpret_cast<void*>(&OnModuleLoad));
}

}  // namespace

#endif
