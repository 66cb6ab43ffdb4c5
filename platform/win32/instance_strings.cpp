// Win32 instance handle, string loading and message box over the real API.
#include <windows.h>

#include "platform/platform.h"

namespace tavrin::platform {
namespace {

HINSTANCE g_instance = nullptr;

}  // namespace

void SetInstance(void* instance) { g_instance = static_cast<HINSTANCE>(instance); }
void* Instance() { return g_instance; }

int LoadString(unsigned id, char* buffer, int size) {
    return LoadStringA(g_instance, id, buffer, size);
}

int ShowInfoMessage(ConvWindow owner, const char* text, const char* caption) {
    return MessageBoxA(static_cast<HWND>(owner), text, caption, MB_OK | MB_ICONINFORMATION);
}

}  // namespace tavrin::platform
