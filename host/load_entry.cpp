// The module's load-time entry: stores the instance handle on every notification.
#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>

// Parts of the statically linked C++ runtime that hold memory and handles for the life of the
// process, which a DLL that is freed and loaded again would otherwise leave behind at every
// unload: libstdc++'s emergency pool for exceptions, and winpthread's record of the thread that
// frees the module (its event and thread handle), which winpthread releases only when a thread
// ends. Its TLS callback releases it as it does for an ending thread.
namespace __gnu_cxx {
void __freeres() noexcept;
}
extern "C" PIMAGE_TLS_CALLBACK __xl_f;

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

// winpthread takes a TLS index when the module loads and never gives it back; the process has
// about a thousand, so a module loaded and freed again and again would end it. The module's own
// TlsAlloc calls come here, and the unload frees what they took.
namespace {
DWORD tlsTaken[8];
int tlsCount = 0;
}  // namespace

extern "C" DWORD WINAPI TavrinTlsAlloc() {
    // The import itself is this function: the system's is looked up, every time, since a guarded
    // static would take the runtime's once-lock, which takes a TLS index in turn.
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

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    tavrin::platform::SetInstance(instance);
    // Freed by FreeLibrary (not the process ending, when the system reclaims everything).
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        __xl_f(instance, DLL_THREAD_DETACH, nullptr);
        __gnu_cxx::__freeres();
        while (tlsCount > 0)
            TlsFree(tlsTaken[--tlsCount]);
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
