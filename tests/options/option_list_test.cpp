// The option list: lookups, sets, the 16-bit limit and lists a host got wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "options/option_list.h"
#include "tests/options/list_support.h"
#include "tests/support/temp_dir.h"

namespace tavrin::test {
namespace {

// Checks finding, setting and reading options in a host's list: a memory block of "key=value"
// entries, each ended by a NUL, with an empty entry at the end. The tests build the bytes with
// ListBytes or by hand, let a HostList own the block and pass its pointer to lookups or its
// reference to sets, which may replace the block. Afterwards they compare entries, raw bytes and
// block size, since growth is expected to be exact and a refused set must change nothing. The
// OptGetString tests add a settings file as the fallback behind the list.
struct FindCase {
    const char* name;
    std::vector<std::string> entries;
    const char* key;
    std::optional<std::string> value;  // nullopt: not found
};

class OptFindValueTest : public testing::TestWithParam<FindCase> {};

TEST_P(OptFindValueTest, FindsTheFirstMatchingEntry) {
    const FindCase& c = GetParam();
    // An empty vector still gives one NUL, so the EmptyList case is a list with just its final
    // entry and not a null pointer.
    HostList list(ListBytes(c.entries));
    uint32_t length = 0;
    char* value = OptFindValue(list.get(), c.key, &length);
    if (!c.value) {
        EXPECT_EQ(value, nullptr);
        return;
    }
    ASSERT_NE(value, nullptr);
    // Reading up to the NUL works because ListBytes ends each entry with one; for blocks without
    // it the length has to be used.
    EXPECT_EQ(std::string(value), *c.value);
    EXPECT_EQ(length, c.value->size());
}

// Blanks around the key and after the equals sign are skipped, while those after the value belong
// to it: "k= v  " gives "v  " with length 3. The whole key must match, the first match wins, and
// an empty key finds nothing even in "=1".
INSTANTIATE_TEST_SUITE_P(
    Lookups, OptFindValueTest,
    testing::Values(FindCase{"BlanksAndCase", {"  key =  value"}, "KEY", "value"},
                    FindCase{"TabsAreBlanks", {"\tk\t=\tv"}, "k", "v"},
                    FindCase{"TrailingBlanksKept", {"k= v  "}, "k", "v  "},
                    FindCase{"EmptyValueFound", {"k="}, "k", ""},
                    FindCase{"KeyIsPrefixOfEntry", {"abc=1"}, "ab", std::nullopt},
                    FindCase{"EntryIsPrefixOfKey", {"ab=1"}, "abc", std::nullopt},
                    FindCase{"EntryWithoutEquals", {"k"}, "k", std::nullopt},
                    FindCase{"EntryWithoutEqualsSkipped", {"k", "k=2"}, "k", "2"},
                    FindCase{"FirstOfTwo", {"a=1", "A=2"}, "a", "1"},
                    FindCase{"LaterEntry", {"x=5", "y=6", "z=7"}, "Z", "7"},
                    FindCase{"EmptyList", {}, "k", std::nullopt},
                    FindCase{"EmptyKey", {"=1"}, "", std::nullopt},
                    FindCase{"KoreanKey", {"비트맵 형식=RLE"}, "비트맵 형식", "RLE"}),
    [](const testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

TEST(OptFindValue, NullListOrKeyHasNoValue) {
    HostList list(ListBytes({"k=1"}));
    EXPECT_EQ(OptFindValue(nullptr, "k"), nullptr);
    EXPECT_EQ(OptFindValue(list.get(), nullptr), nullptr);
}

TEST(OptSetString, OnNullListCreatesExactBlock) {
    HostList list;
    ASSERT_EQ(OptSetString(list.ref(), "key", "value"), 1);
    ASSERT_NE(list.get(), nullptr);
    // The size is key, value and three more bytes: the equals sign, the entry's NUL and the final
    // NUL, here 11.
    EXPECT_EQ(list.BlockSize(), 3u + 5u + 3u);
    // The length is passed because a string made from the bare literal would stop at the first
    // NUL.
    EXPECT_EQ(list.Bytes(), std::string("key=value\0\0", 11));
}

// A null reference leaves nowhere to store a new block, unlike a reference to a null list, which
// gets one.
TEST(OptSetString, NullReferenceFails) {
    EXPECT_EQ(OptSetString(nullptr, "k", "v"), 0);
}

// The old entry is found without regard to case and removed, and the new one is appended in the
// caller's spelling: k=1, x=5 becomes x=5, K=2.
TEST(OptSetString, ReplacedKeyMovesToTheEnd) {
    HostList list(ListBytes({"k=1", "x=5"}));
    ASSERT_EQ(OptSetString(list.ref(), "K", "2"), 1);
    bool wellFormed = false;
    EXPECT_EQ(list.Entries(&wellFormed), (std::vector<std::string>{"x=5", "K=2"}));
    EXPECT_TRUE(wellFormed);
}

TEST(OptSetString, RemovingTheOnlyEntryReusesTheBlock) {
    HostList list(ListBytes({"k=1"}));
    char* before = list.get();
    ASSERT_EQ(OptSetString(list.ref(), "k", "2"), 1);
    // With the old entry gone the list is empty, and the new one needs 1 + 1 + 3 = 5 bytes, just
    // what the block has. It must therefore not be reallocated.
    EXPECT_EQ(list.get(), before);
    EXPECT_EQ(list.BlockSize(), 5u);
    EXPECT_EQ(list.Bytes(), std::string("k=2\0\0", 5));
}

TEST(OptSetString, GrowsTheBlockToExactlyWhatIsNeeded) {
    HostList list(ListBytes({"a=1"}));  // 5 bytes, no slack
    ASSERT_EQ(OptSetString(list.ref(), "b", "22"), 1);
    // The 4 is "a=1" with its NUL. The old final NUL is not counted, because the new entry
    // overwrites it.
    EXPECT_EQ(list.BlockSize(), 4u + 1u + 2u + 3u);
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"a=1", "b=22"}));
    ASSERT_EQ(OptSetString(list.ref(), "c", "3"), 1);
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"a=1", "b=22", "c=3"}));
}

TEST(OptSetString, SlackIsUsedBeforeGrowing) {
    // The block has 5 + 20 = 25 bytes and the new list needs 9, so the size stays 25.
    std::string bytes = ListBytes({"a=1"}) + std::string(20, '\0');
    HostList list(bytes);
    ASSERT_EQ(OptSetString(list.ref(), "b", "2"), 1);
    EXPECT_EQ(list.BlockSize(), bytes.size());
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"a=1", "b=2"}));
}

// A list of one entry that makes the block `total` bytes with its final NUL.
std::string ListOfSize(std::size_t total) {
    // Six bytes are not filler: "big=" and the two NULs. A total of 60000 gives 59994 times x;
    // totals below 6 would wrap the unsigned subtraction.
    return ListBytes({"big=" + std::string(total - 6, 'x')});
}

TEST(OptSetString, ListMayReachTheLimitExactly) {
    HostList list(ListOfSize(60000));
    // u = 59999; "k=" + value + 2 NULs brings the list to 65,535 bytes.
    ASSERT_EQ(OptSetString(list.ref(), "k", std::string(65535 - 59999 - 4, 'v').c_str()), 1);
    // The value has 5532 bytes, and 59999 + 1 + 5532 + 3 is 65535, so the limit itself is still
    // allowed.
    EXPECT_EQ(list.BlockSize(), kMaxOptionListBytes);
    EXPECT_EQ(list.Entries().size(), 2u);
}

TEST(OptSetString, SetPastTheLimitLeavesTheListUnchanged) {
    HostList list(ListOfSize(60000));
    std::string before = list.Bytes();
    // One byte more than in the test above, which would make 65536.
    EXPECT_EQ(OptSetString(list.ref(), "k", std::string(65535 - 59999 - 3, 'v').c_str()), 0);
    EXPECT_EQ(list.Bytes(), before);
    // Also when the key's old entry would have been removed first.
    EXPECT_EQ(OptSetString(list.ref(), "big", std::string(65535, 'v').c_str()), 0);
    // A value of 65535 bytes cannot fit even in an emptied list. The refusal has to come before
    // the removal, or the old entry would be lost.
    EXPECT_EQ(list.Bytes(), before);
}

TEST(OptSetString, LengthsThatWouldWrapSixteenBitsAreRefused) {
    HostList list;
    // 1 + 65533 + 3 is 65537, which is 1 in 16 bits.
    EXPECT_EQ(OptSetString(list.ref(), "k", std::string(65533, 'v').c_str()), 0);
    // The refusal also comes before a block is allocated.
    EXPECT_EQ(list.get(), nullptr);
}

TEST(OptSetString, ReplacingNearTheLimitCountsTheRemovedEntry) {
    HostList list(ListOfSize(65535));
    // Without "big" the list needs only 3 + 5 + 3 = 11 bytes. Adding those to the full 65535 would
    // refuse a set that fits.
    ASSERT_EQ(OptSetString(list.ref(), "big", "small"), 1);
    EXPECT_EQ(list.Entries(), (std::vector<std::string>{"big=small"}));
}

// Lists whose end the host left out: read as ending at the block's end, mended by a set.
TEST(HostListWithoutEnd, FinalEmptyEntryMissing) {
    // The count of 8 leaves out the literal's own NUL, so the block ends right after the NUL of
    // the second entry.
    HostList list(std::string("a=1\0b=2\0", 8));
    EXPECT_STREQ(OptFindValue(list.get(), "b"), "2");
    // A key that is absent makes the search run through the whole block, where the block size is
    // what stops it.
    EXPECT_EQ(OptFindValue(list.get(), "c"), nullptr);
    ASSERT_EQ(OptSetString(list.ref(), "c", "3"), 1);
    bool wellFormed = false;
    EXPECT_EQ(list.Entries(&wellFormed), (std::vector<std::string>{"a=1", "b=2", "c=3"}));
    EXPECT_TRUE(wellFormed);
}

TEST(HostListWithoutEnd, LastEntryWithoutNul) {
    HostList list(std::string("a=1\0b=22", 8));
    uint32_t length = 0;
    char* value = OptFindValue(list.get(), "b", &length);
    ASSERT_NE(value, nullptr);
    // The value ends with the block and has no NUL behind it, so it may be read only by its
    // length.
    EXPECT_EQ(std::string(value, length), "22");
    char buffer[10];
    // The copy in the caller's buffer does get a NUL. The null file name does not matter, as the
    // key is in the list.
    EXPECT_EQ(OptGetString(list.ref(), "b", "s", "", nullptr, buffer, sizeof buffer), 2u);
    EXPECT_STREQ(buffer, "22");

    // The set must first end "b=22" with a NUL, or the new entry would run into it as "b=22c=3".
    ASSERT_EQ(OptSetString(list.ref(), "c", "3"), 1);
    bool wellFormed = false;
    EXPECT_EQ(list.Entries(&wellFormed), (std::vector<std::string>{"a=1", "b=22", "c=3"}));
    EXPECT_TRUE(wellFormed);
}

TEST(HostListWithoutEnd, UnterminatedEntryReplaced) {
    HostList list(std::string("a=1\0b=22", 8));
    // Removing the unterminated entry leaves 4 bytes in use. The new list needs 9, one more than
    // the block has.
    ASSERT_EQ(OptSetString(list.ref(), "b", "9"), 1);
    bool wellFormed = false;
    EXPECT_EQ(list.Entries(&wellFormed), (std::vector<std::string>{"a=1", "b=9"}));
    EXPECT_TRUE(wellFormed);
}

TEST(HostListWithoutEnd, NoNulAtAll) {
    HostList list(std::string("k=123"));
    EXPECT_EQ(OptFindValue(list.get(), "x"), nullptr);
    ASSERT_EQ(OptSetString(list.ref(), "x", "1"), 1);
    bool wellFormed = false;
    EXPECT_EQ(list.Entries(&wellFormed), (std::vector<std::string>{"k=123", "x=1"}));
    EXPECT_TRUE(wellFormed);
}

// ----- OptGetString ------------------------------------------------------------------------------

class OptGetStringTest : public testing::Test {
  protected:
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // test reads it.
    void SetUp() override { std::ofstream(profile_, std::ios::binary) << "[s]\r\nk=from file\r\n"; }

    TempDir dir_{"tavrin_optget_"};
    std::string profile_ = dir_.File("host.ini");
};

TEST_F(OptGetStringTest, ValueIsCutToTheBuffer) {
    HostList list(ListBytes({"k=abcdefghijkl"}));
    char buffer[10];
    // The answer is the number of characters copied, 9 of 12, and the tenth byte holds the NUL.
    EXPECT_EQ(OptGetString(list.ref(), "k", "s", "", profile_.c_str(), buffer, sizeof buffer), 9u);
    EXPECT_STREQ(buffer, "abcdefghi");
}

// An empty value counts as found: neither "from file" nor "dflt" may appear, and the old "junk"
// must be overwritten.
TEST_F(OptGetStringTest, EmptyValueDoesNotReadTheFile) {
    HostList list(ListBytes({"k="}));
    char buffer[10] = "junk";
    EXPECT_EQ(OptGetString(list.ref(), "k", "s", "dflt", profile_.c_str(), buffer, sizeof buffer),
              0u);
    EXPECT_STREQ(buffer, "");
}

TEST_F(OptGetStringTest, MissingKeyFallsBackToTheFile) {
    HostList list(ListBytes({"other=1"}));
    char buffer[20];
    EXPECT_EQ(OptGetString(list.ref(), "k", "s", "", profile_.c_str(), buffer, sizeof buffer), 9u);
    EXPECT_STREQ(buffer, "from file");
    // No list at all, and a null reference, read the file too.
    HostList none;
    EXPECT_EQ(OptGetString(none.ref(), "k", "s", "", profile_.c_str(), buffer, sizeof buffer), 9u);
    EXPECT_EQ(OptGetString(nullptr, "k", "s", "", profile_.c_str(), buffer, sizeof buffer), 9u);
    EXPECT_STREQ(buffer, "from file");
}

TEST_F(OptGetStringTest, MissingEverywhereGivesTheDefault) {
    char buffer[20];
    EXPECT_EQ(OptGetString(nullptr, "nokey", "s", "dflt", profile_.c_str(), buffer, sizeof buffer),
              4u);
    EXPECT_STREQ(buffer, "dflt");
}

}  // namespace
}  // namespace tavrin::test
