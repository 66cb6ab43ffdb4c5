// The project version is the one the module announces: its interface version, the version in
// its about text, and on Windows the DLL's version record.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/module_fixture.h"
#include "tests/support/texts.h"
// After texts.h: <windows.h> must come first (see platform.h).
#include "platform/platform.h"
#include "version.h"

namespace tavrin::test {
namespace {

// Each part gets its own byte, so version 1.2.3 packs to 0x010203; a minor or patch number above
// 255 would spill into the part above it.
constexpr int32_t kProjectVersion =
    (TAVRIN_VERSION_MAJOR << 16) | (TAVRIN_VERSION_MINOR << 8) | TAVRIN_VERSION_PATCH;

TEST(VersionTest, InterfaceVersionIsTheProjectVersion) {
    EXPECT_EQ(Export<ConvGetVersionFn>("ConvGetVersion")(), kProjectVersion);
}

TEST(VersionTest, AboutTextNamesMajorAndMinorVersion) {
    // Called only for its effect; the returned module is not used here.
    TheModule();
    char buffer[256];
    platform::LoadString(13, buffer, sizeof buffer);
    std::string text(buffer);
    // Without a carriage return, find gives npos and the whole text counts as the first line.
    std::string firstLine = text.substr(0, text.find('\r'));
    // The leading space keeps 1.2 from matching the tail of 11.2.
    std::string version =
        " " + std::to_string(TAVRIN_VERSION_MAJOR) + "." + std::to_string(TAVRIN_VERSION_MINOR);
    // A shorter line would make the subtraction below wrap, and substr would throw instead of
    // failing the check.
    ASSERT_GE(firstLine.size(), version.size()) << firstLine;
    EXPECT_EQ(firstLine.substr(firstLine.size() - version.size()), version) << firstLine;
}

#if defined(_WIN32)
TEST(VersionTest, DllVersionRecordIsTheProjectVersion) {
    char path[MAX_PATH];
    DWORD length =
        GetModuleFileNameA(static_cast<HMODULE>(TheModule().handle()), path, sizeof path);
    ASSERT_GT(length, 0u);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    ASSERT_GT(size, 0u);
    std::string data(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, data.data()));

    // VerQueryValueA hands back pointers into data, which must outlive them.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize));
    // Here the parts are 16-bit halves, unlike kProjectVersion: 1.2.3 is 0x00010002 and
    // 0x00030000.
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD{TAVRIN_VERSION_MAJOR << 16 | TAVRIN_VERSION_MINOR});
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD{TAVRIN_VERSION_PATCH << 16});
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);

    char* text = nullptr;
    UINT textSize = 0;
    // The block is named by language and code page in hex; a record filed under another pair fails
    // this query.
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo\\041204b0\\FileVersion",
                               reinterpret_cast<void**>(&text), &textSize));
    EXPECT_STREQ(text, TAVRIN_VERSION_STRING);
}
#endif

}  // namespace
}  // namespace tavrin::test
