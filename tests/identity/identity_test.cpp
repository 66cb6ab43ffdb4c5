// The identity exports, as a host sees them through the loaded module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/module_fixture.h"
#include "tests/support/texts.h"
// After texts.h: <windows.h> must come first (see platform.h).
#include "platform/platform.h"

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

// ----- the string table, as LoadStringA delivers it from the module's resources ----------------

struct StringCase {
    const char* name;
    unsigned id;
    const char* utf8;
};

void PrintTo(const StringCase& row, std::ostream* out) {
    *out << row.name;
}

class StringTableTest : public testing::TestWithParam<StringCase> {};

TEST_P(StringTableTest, ArrivesInTheSystemCodePage) {
    TheModule();  // on Windows this points the platform layer at the DLL's resources
    char buffer[128];
    std::memset(buffer, 0x5A, sizeof buffer);
    int stored = platform::LoadString(GetParam().id, buffer, sizeof buffer);
    std::string expected = SystemText(GetParam().utf8);
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_EQ(stored, static_cast<int>(expected.size()));
}

const StringCase kStrings[] = {
    {"FilterName", 1, "Windows 비트맵 필터"},
    {"FileTypeName", 2, "비트맵 파일"},
    {"FilePatterns", 3, "*.BMP;*.DIB;*.RLE"},
    {"FormatKey", 4, "비트맵 형식"},
    {"FormatWin", 5, "Win"},
    {"FormatRle", 6, "RLE"},
    {"FormatOs2", 7, "OS2"},
    {"WindowsBitmap", 8, "Windows 비트맵"},
    {"Os2Bitmap", 9, "OS/2 비트맵"},
    {"Rle4Name", 10, "RLE-4 압축"},
    {"Rle8Name", 11, "RLE-8 압축"},
    {"AboutCaption", 12, "비트맵 필터 정보"},
};
INSTANTIATE_TEST_SUITE_P(Strings, StringTableTest, testing::ValuesIn(kStrings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StringTableTest, CutToTheBufferLessOne) {
    TheModule();
    char buffer[8];
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_EQ(platform::LoadString(3, buffer, 6), 5);
    EXPECT_STREQ(buffer, "*.BMP");
    EXPECT_EQ(buffer[6], 0x5A);
}

TEST(StringTableTest, AboutTextIsTwoLinesJoinedByOneCarriageReturn) {
    TheModule();
    char buffer[256];
    int stored = platform::LoadString(13, buffer, sizeof buffer);
    std::string text(buffer);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 1);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    std::size_t cr = text.find('\r');
    ASSERT_NE(cr, std::string::npos);
    EXPECT_GT(cr, 0u);
    EXPECT_LT(cr + 1, text.size());
    // The about box loads it into 100 bytes: it must arrive whole.
    EXPECT_LT(stored, 100);
}

#if defined(_WIN32)
// The .rc file's string table and dialog are stored under the Korean language only.
BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR out) {
    reinterpret_cast<std::vector<WORD>*>(out)->push_back(language);
    return TRUE;
}

std::vector<WORD> ResourceLanguages(LPCSTR type, LPCSTR name) {
    std::vector<WORD> languages;
    EnumResourceLanguagesA(static_cast<HMODULE>(TheModule().handle()), type, name, CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    return languages;
}

TEST(ResourcesTest, StringTableAndDialogAreKorean) {
    const std::vector<WORD> korean = {MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN)};
    // Strings 1 to 15 form string block 1.
    EXPECT_EQ(ResourceLanguages(RT_STRING, MAKEINTRESOURCEA(1)), korean);
    EXPECT_EQ(ResourceLanguages(RT_DIALOG, MAKEINTRESOURCEA(100)), korean);
}
#endif

// ----- under a Korean locale --------------------------------------------------------------------
// ctest runs this program a second time with LC_ALL=ko_KR.UTF-8 and TAVRIN_KOREAN_LOCALE=1.
// Wine then runs with the ANSI code page 949 and LoadStringA hands out CP949 bytes; the portable
// layer hands out UTF-8 whatever the locale, so on Linux these tests run in both passes.

// On Windows: skips outside the Korean pass, and fails in it when the code page is not 949.
class KoreanCodePage : public testing::Test {
  protected:
    void SetUp() override {
#if defined(_WIN32)
        if (std::getenv("TAVRIN_KOREAN_LOCALE") == nullptr) {
            GTEST_SKIP() << "runs under the Korean locale only";
        }
        ASSERT_EQ(GetACP(), 949u);
#endif
    }
};

struct KoreanCase {
    const char* name;
    unsigned id;
    const char* utf8;
    const char* cp949;
};

void PrintTo(const KoreanCase& row, std::ostream* out) {
    *out << row.name;
}

class KoreanLocaleTest : public KoreanCodePage, public testing::WithParamInterface<KoreanCase> {
  protected:
    static std::string Expected(const KoreanCase& row) {
#if defined(_WIN32)
        return row.cp949;
#else
        return row.utf8;
#endif
    }
};

TEST_P(KoreanLocaleTest, StringArrivesAsItsBytes) {
    TheModule();
    char buffer[128];
    platform::LoadString(GetParam().id, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), Expected(GetParam()));
}

const KoreanCase kKorean[] = {
    {"FilterName", 1, "Windows 비트맵 필터", "Windows \xba\xf1\xc6\xae\xb8\xca \xc7\xca\xc5\xcd"},
    {"FileTypeName", 2, "비트맵 파일", "\xba\xf1\xc6\xae\xb8\xca \xc6\xc4\xc0\xcf"},
    {"FormatKey", 4, "비트맵 형식", "\xba\xf1\xc6\xae\xb8\xca \xc7\xfc\xbd\xc4"},
    {"AboutCaption", 12, "비트맵 필터 정보",
     "\xba\xf1\xc6\xae\xb8\xca \xc7\xca\xc5\xcd \xc1\xa4\xba\xb8"},
};
INSTANTIATE_TEST_SUITE_P(Strings, KoreanLocaleTest, testing::ValuesIn(kKorean),
                         [](const auto& info) { return std::string(info.param.name); });

using KoreanLocaleDllInfoTest = KoreanCodePage;

TEST_F(KoreanLocaleDllInfoTest, TextsArriveAsTheirBytes) {
    ConvDllInfo info{};
    EXPECT_EQ(Export<ConvGetDllInfoFn>("ConvGetDllInfo")(&info, 0), 17);
#if defined(_WIN32)
    EXPECT_STREQ(info.filterName, kKorean[0].cp949);
    EXPECT_STREQ(info.fileTypeName, kKorean[1].cp949);
#else
    EXPECT_STREQ(info.filterName, kKorean[0].utf8);
    EXPECT_STREQ(info.fileTypeName, kKorean[1].utf8);
#endif
}

}  // namespace
}  // namespace tavrin::test
