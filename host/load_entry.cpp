// The module's load-time entry: stores the instance handle on every notification.
#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD /*reason*/, LPVOID /*reserved*/) {
    tavrin::platform::SetInstance(instance);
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
