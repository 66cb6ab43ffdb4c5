// The module's texts as the system delivers them: UTF-8 on Linux, the ANSI code page on Windows.
#ifndef TAVRIN_TESTS_SUPPORT_TEXTS_H
#define TAVRIN_TESTS_SUPPORT_TEXTS_H

#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tavrin::test {

// `utf8` converted to the bytes in which the platform layer hands out the module's strings.
inline std::string SystemText(const std::string& utf8) {
#if defined(_WIN32)
    int wide = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring buffer(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, buffer.data(), wide);
    int narrow = WideCharToMultiByte(CP_ACP, 0, buffer.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(narrow), '\0');
    WideCharToMultiByte(CP_ACP, 0, buffer.c_str(), -1, out.data(), narrow, nullptr, nullptr);
    out.resize(std::strlen(out.c_str()));
    return out;
#else
    return utf8;
#endif
}

}  // namespace tavrin::test

#endif  // TAVRIN_TESTS_SUPPORT_TEXTS_H
