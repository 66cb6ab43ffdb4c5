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

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    tavrin::platform::SetInstance(instance);
    // Freed by FreeLibrary (not the process ending, when the system reclaims everything).
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        __xl_f(instance, DLL_THREAD_DETACH, nullptr);
        __gnu_cxx::__freeres();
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
