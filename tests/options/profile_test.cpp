// Settings-file reading and writing through the platform layer. On Windows the same cases run
// over the real calls, so they also check that the portable stand-in keeps their rules.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace tavrin::test {
namespace {

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

struct ReadCase {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    const char* section;
    const char* key;
    const char* fallback;
    uint32_t size;
    const char* expected;
};

class ProfileReadTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ProfileReadTest, ReadsAsGetPrivateProfileString) {
    const ReadCase& c = GetParam();
    TempDir dir("tavrin_profile_");
    std::string path = dir.File("read.ini");
    if (c.content) WriteFile(path, *c.content);
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    uint32_t count =
        platform::GetProfileString(c.section, c.key, c.fallback, buffer, c.size, path.c_str());
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(count, std::strlen(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileReadTest,
    testing::Values(
        ReadCase{"Plain", "[S]\r\nk=v\r\n", "S", "k", "d", 64, "v"},
        ReadCase{"LineFeedsOnly", "[S]\nk=v\n", "S", "k", "d", 64, "v"},
        ReadCase{"NoFinalLineEnd", "[S]\nk=v", "S", "k", "d", 64, "v"},
        ReadCase{"SectionAndKeyIgnoreCase", "[sEcT]\nKeY=v\n", "SecT", "kEy", "d", 64, "v"},
        ReadCase{"BlanksTrimmed", "[S]\n  k \t=  two words \t\n", "S", "k", "d", 64, "two words"},
        ReadCase{"QuotesDropped", "[S]\nk=\"quoted\"\n", "S", "k", "d", 64, "quoted"},
        ReadCase{"KeyInOtherSection", "[A]\nk=a\n[B]\nk=b\n", "B", "k", "d", 64, "b"},
        ReadCase{"FirstOfTwoEntries", "[S]\nk=1\nk=2\n", "S", "k", "d", 64, "1"},
        ReadCase{"EmptyValue", "[S]\nk=\n", "S", "k", "d", 64, ""},
        ReadCase{"MissingKey", "[S]\nother=v\n", "S", "k", "dflt", 64, "dflt"},
        ReadCase{"MissingSection", "[T]\nk=v\n", "S", "k", "dflt", 64, "dflt"},
        ReadCase{"MissingFile", std::nullopt, "S", "k", "dflt", 64, "dflt"},
        ReadCase{"DefaultLosesTrailingBlanks", std::nullopt, "S", "k", "dflt  ", 64, "dflt"},
        ReadCase{"ValueCutToSizeLessOne", "[S]\nk=abcdefghijkl\n", "S", "k", "", 10, "abcdefghi"},
        ReadCase{"DefaultCutToSizeLessOne", std::nullopt, "S", "k", "abcdefghijkl", 5, "abcd"},
        ReadCase{"SizeOne", "[S]\nk=v\n", "S", "k", "", 1, ""},
        ReadCase{"KoreanNames", "[Windows 비트맵 필터]\n비트맵 형식=RLE\n", "Windows 비트맵 필터",
                 "비트맵 형식", "", 10, "RLE"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(ProfileWrite, CreatesTheFileAndReadsBack) {
    TempDir dir("tavrin_profile_");
    std::string path = dir.File("new.ini");
    ASSERT_NE(platform::WriteProfileString("S", "k", "v1", path.c_str()), 0);
    ASSERT_NE(platform::WriteProfileString("S", "other", "o", path.c_str()), 0);
    ASSERT_NE(platform::WriteProfileString("T", "k", "t", path.c_str()), 0);
    ASSERT_NE(platform::WriteProfileString("s", "K", "v2", path.c_str()), 0);
    char buffer[16];
    EXPECT_EQ(platform::GetProfileString("S", "k", "", buffer, sizeof buffer, path.c_str()), 2u);
    EXPECT_STREQ(buffer, "v2");
    platform::GetProfileString("S", "other", "", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, "o");
    platform::GetProfileString("T", "k", "", buffer, sizeof buffer, path.c_str());
    EXPECT_STREQ(buffer, "t");
}

TEST(ProfileWrite, UnwritablePathFails) {
    TempDir dir("tavrin_profile_");
    std::string path = (dir.path() / "missing" / "x.ini").string();
    EXPECT_EQ(platform::WriteProfileString("S", "k", "v", path.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

#if !defined(_WIN32)
std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The stand-in's own promise: one line changes or is added, every other byte stays.
struct WriteCase {
    const char* name;
    std::optional<std::string> before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

class ProfileWriteTest : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWriteTest, ChangesOnlyTheEntry) {
    const WriteCase& c = GetParam();
    TempDir dir("tavrin_profile_");
    std::string path = dir.File("write.ini");
    if (c.before) WriteFile(path, *c.before);
    ASSERT_EQ(platform::WriteProfileString(c.section, c.key, c.value, path.c_str()), 1);
    EXPECT_EQ(ReadFile(path), c.after);
    // Nothing of the temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileWriteTest,
    testing::Values(WriteCase{"NewFile", std::nullopt, "S", "k", "v", "[S]\r\nk=v\r\n"},
                    WriteCase{"UpdateInPlaceKeepsOtherLines",
                              "; settings\n[S]\n a = 1\n  K  =  old  \nb=2\n\n[T]\nk=t\n", "s", "k",
                              "new", "; settings\n[S]\n a = 1\nK=new\nb=2\n\n[T]\nk=t\n"},
                    WriteCase{"MissingKeyAfterSectionsLastLine", "[S]\r\na=1\r\n\r\n[T]\r\nx=1\r\n",
                              "S", "k", "v", "[S]\r\na=1\r\nk=v\r\n\r\n[T]\r\nx=1\r\n"},
                    WriteCase{"MissingKeyInLastSectionWithoutLineEnd", "[S]\na=1", "S", "k", "v",
                              "[S]\na=1\nk=v\n"},
                    WriteCase{"MissingSectionAppended", "[T]\nx=1\n", "S", "k", "v",
                              "[T]\nx=1\n\n[S]\nk=v\n"},
                    WriteCase{"MissingSectionAfterTextWithoutLineEnd", "[T]\nx=1", "S", "k", "v",
                              "[T]\nx=1\n\n[S]\nk=v\n"},
                    WriteCase{"LinesThatAreNotEntriesKept", "[S]\ngarbage line\n;k=comment\nk=1\n",
                              "S", "k", "2", "[S]\ngarbage line\n;k=comment\nk=2\n"},
                    WriteCase{"ByteOrderMarkKept", "\xEF\xBB\xBFk=0\n[S]\nk=1\n", "S", "k", "2",
                              "\xEF\xBB\xBFk=0\n[S]\nk=2\n"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(ProfileWrite, PathThatIsADirectoryFails) {
    TempDir dir("tavrin_profile_");
    EXPECT_EQ(platform::WriteProfileString("S", "k", "v", dir.path().string().c_str()), 0);
}

TEST(ProfileWrite, WritesThroughASymbolicLink) {
    TempDir dir("tavrin_profile_");
    std::string target = dir.File("target.ini");
    std::string link = dir.File("link.ini");
    WriteFile(target, "[S]\nk=1\n");
    std::filesystem::create_symlink(target, link);
    ASSERT_EQ(platform::WriteProfileString("S", "k", "2", link.c_str()), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(target), "[S]\nk=2\n");
}
#endif

}  // namespace
}  // namespace tavrin::test
