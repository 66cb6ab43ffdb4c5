// Character case in the ANSI code page over the real API.
#include <windows.h>

#include "platform/platform.h"

namespace tavrin::platform {

// CharUpperA takes a single character in the low word of its pointer argument.
char UpperChar(char c) {
    auto code = static_cast<UINT_PTR>(static_cast<unsigned char>(c));
    return static_cast<char>(reinterpret_cast<UINT_PTR>(CharUpperA(reinterpret_cast<LPSTR>(code))));
}

int CompareNoCase(const char* a, const char* b) {
    return lstrcmpiA(a, b);
}

}  // namespace tavrin::platform
