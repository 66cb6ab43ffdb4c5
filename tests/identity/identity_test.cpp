// The identity exports, as a host sees them through the loaded module.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/module_fixture.h"
#include "tests/support/texts.h"

namespace tavrin::test {
namespace {

TEST(IdentityTest, VersionNeedsNoEarlierCall) {
    // The first call of this program into the module.
    EXPECT_EQ(Export<ConvGetVersionFn>("ConvGetVersion")(), 0x30300);
}

TEST(IdentityTest, DllInfoWritesOnlyItsFields) {
    ConvDllInfo info;
    std::memset(&info, 0xA5, sizeof info);
    int32_t stored = Export<ConvGetDllInfoFn>("ConvGetDllInfo")(&info, 0);
    EXPECT_EQ(stored, 17);
    EXPECT_EQ(info.dword128, 31u);
    EXPECT_EQ(info.dword132, 561u);
    EXPECT_EQ(info.word136, 8u);
    EXPECT_EQ(std::string(info.filterName), SystemText("Windows 비트맵 필터"));
    EXPECT_EQ(std::string(info.fileTypeName), SystemText("비트맵 파일"));
    EXPECT_STREQ(info.filePatterns, "*.BMP;*.DIB;*.RLE");

    // Every byte outside the six fields, and behind each text's terminator, is as it was.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    auto untouched = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            if (bytes[i] != 0xA5) return false;
        }
        return true;
    };
    EXPECT_TRUE(untouched(0, offsetof(ConvDllInfo, dword128)));
    EXPECT_TRUE(untouched(offsetof(ConvDllInfo, filterName) + std::strlen(info.filterName) + 1,
                          offsetof(ConvDllInfo, fileTypeName)));
    EXPECT_TRUE(untouched(offsetof(ConvDllInfo, fileTypeName) + std::strlen(info.fileTypeName) + 1,
                          offsetof(ConvDllInfo, filePatterns)));
    EXPECT_TRUE(untouched(offsetof(ConvDllInfo, filePatterns) + 18, sizeof info));
}

}  // namespace
}  // namespace tavrin::test
