// Private-profile files over the real API; texts in the ANSI code page.
#include <windows.h>

#include "platform/platform.h"

namespace tavrin::platform {

uint32_t GetProfileString(const char* section, const char* key, const char* fallback, char* buffer,
                          uint32_t size, const char* path) {
    return GetPrivateProfileStringA(section, key, fallback, buffer, size, path);
}

int WriteProfileString(const char* section, const char* key, const char* value, const char* path) {
    return WritePrivateProfileStringA(section, key, value, path);
}

}  // namespace tavrin::platform
