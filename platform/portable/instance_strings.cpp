// Portable instance handle, string loading and message box.
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "resources/string_table.h"

namespace tavrin::platform {
namespace {

void* g_instance = nullptr;

}  // namespace

void SetInstance(void* instance) { g_instance = instance; }
void* Instance() { return g_instance; }

int LoadString(unsigned id, char* buffer, int size) {
    if (buffer == nullptr || size < 1) return 0;
    const char* text = res::FindString(id);
    if (text == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(size - 1)) length = static_cast<std::size_t>(size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

// There is no window system here: the box goes to standard error, each carriage return as a
// line break, and is confirmed at once so that no caller ever waits on it.
int ShowInfoMessage(ConvWindow /*owner*/, const char* text, const char* caption) {
    std::fprintf(stderr, "[%s]\n", caption);
    for (const char* p = text; *p != '\0'; ++p) std::fputc(*p == '\r' ? '\n' : *p, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return kMessageBoxOk;
}

}  // namespace tavrin::platform
